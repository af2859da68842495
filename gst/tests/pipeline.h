// Runs GStreamer pipelines around a demuxer and records what each of its
// source pads (or each decoder after them) delivered.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gsttest
{

struct Buf {
    uint64_t size = 0;
    uint32_t crc = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool delta = false;
    bool discont = false;
    unsigned memories = 0;
    // Set on the first buffer after a flush went through the pad.
    bool after_flush = false;
};

struct PadOut {
    std::string name;      // the demuxer's pad
    unsigned stream = 0;   // from the stream id's last field
    std::string caps;      // the demuxer pad's caps
    std::string sink_caps; // the caps of the buffers at the sink
    std::vector<Buf> bufs; // at the sink
    std::string tags;      // the tags it sent, merged, as text
    // What went through the demuxer's pad.
    std::vector<GstSegment> segments;
    guint group_id = 0;
    bool has_group_id = false;
    bool eos = false;
    bool segment_done = false;
};

struct Chapter {
    gint64 start = -1, stop = -1;
    std::string title;
};

struct RunResult {
    std::map<std::string, PadOut> pads; // by demuxer pad name
    std::vector<std::string> warnings;  // "message | debug"
    std::string error;                  // empty unless an error was posted
    bool eos = false;
    bool segment_done = false; // the run ended on a SEGMENT_DONE message
    bool timed_out = false;
    bool stream_start = false;        // the pipeline posted STREAM_START
    unsigned collection = 0;          // streams of the stream collection posted, if any
    std::vector<Chapter> chapters;    // of the table of contents posted, if any
    double seconds = 0;               // from PLAYING to the end
    double first_buffer_seconds = -1; // from PLAYING to the first buffer at a sink
};

struct Options {
    // Elements between the demuxer's pad and the sink, chosen from the
    // pad's caps (empty: none). Returns a bin description for
    // gst_parse_bin_from_description, e.g. "avdec_wmv2".
    std::function<std::string(const GstCaps *)> decoder;
    // Called with the pipeline once it prerolled (PAUSED); then it plays.
    std::function<void(GstElement *)> on_paused;
    // Called with the pipeline once it was set to PLAYING (e.g. to feed an
    // appsrc); used when on_paused is not set.
    std::function<void(GstElement *)> on_start;
    // Checks every buffer the demuxer pushes (a pad probe), on its thread.
    std::function<void(GstBuffer *)> inspect;
    // Seconds before the run is abandoned.
    double timeout = 30;
    // Sinks that play in real time (sync=true) rather than as fast as
    // buffers come.
    bool sync = false;
    // A SEGMENT_DONE message ends the run, like EOS.
    bool until_segment_done = false;
    // Queues of two buffers before the sinks (else unbounded): the demuxer
    // waits while the sinks preroll, as it would before real sinks.
    bool small_queues = false;
};

// Runs `source ! DEMUX name=d` (source is a launch description, demux the
// factory name) to EOS or error; every demuxer pad goes to an appsink
// (through a queue that grows as the file's layout needs: asfmux, for one,
// writes a whole stream before another).
RunResult run(const std::string &source, const std::string &demux, const Options &options = {});

// What playbin did with a file (fakesinks for audio and video).
struct PlaybinResult {
    bool eos = false;
    std::string error; // empty unless an error was posted
    int ours = 0;      // asfpushdemux elements it made
    double seconds = 0;
};

// Plays a file with playbin to EOS or error (at most timeout seconds), its
// sinks syncing to the clock or not.
PlaybinResult play_with_playbin(const std::string &path, bool sync, double timeout);

// A pipeline description reading a file in push mode with blocks of the
// given size, or in pull mode (block 0).
std::string file_source(const std::string &path, unsigned block);

uint32_t crc32_of(const uint8_t *data, size_t size);

// The file offsets a run's damage warnings name: "Damaged data at byte
// offset N" (one byte, first == second), "... damaged packets between byte
// offsets A and B" (a range, when one buffer held many damaged packets).
std::vector<std::pair<uint64_t, uint64_t>> warning_offsets(const RunResult &r);

// Stream number of a demuxer pad's stream id ("…/001" for stream 1).
unsigned stream_of_id(const char *stream_id);

} // namespace gsttest
