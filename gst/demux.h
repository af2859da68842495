// The element's state and the functions its units share. One Demux per
// element instance: nothing is shared between instances.
//
// The units, by what they do:
//   header.cpp    the header callbacks and what the header says (streams, tags,
//                 chapters, languages)
//   assembly.cpp  payload pieces into media objects (shares of the input memory)
//   input.cpp     feeding the library, its diagnostics, the index and the send
//                 times of the packets seen
//   output.cpp    the gate between assembly and pads: the start, a seek's snap
//                 point, reverse chunks; segments, pushing, EOS
//   pads.cpp      source pads, their events and queries
//   seek.cpp      where to start reading for a time: the index or a bisection
//                 on send times; seek events
//   pull.cpp, push.cpp  the two ways the bytes come in
//   reverse.cpp   reverse playback, key frame by key frame (pull mode)
//   element.cpp   the GObject, activation and state changes
#pragma once

#include "asfpushdemux.h"
#include "caps.h"

#include <asf_assembly.h>
#include <asf_demux.h>

#include <gst/base/gstadapter.h>
#include <gst/base/gstflowcombiner.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_EXTERN(asfpushdemux_debug);
#define GST_CAT_DEFAULT asfpushdemux_debug

struct _GstAsfPushDemux {
    GstElement parent;
    GstPad *sinkpad;
    struct AsfDemuxState *d;
};

namespace asfgst
{

enum class Entry { feed, index };

// The Header Object's size is the u64 at this offset of the file.
constexpr gsize kHeaderSizeField = 16;
constexpr gsize kObjectHead = 24;
// The Data Object's fields before its first packet.
constexpr guint64 kDataHead = 50;
// Stream numbers are 7 bits.
constexpr int kStreamSlots = 128;
constexpr uint64_t kNoOffset = G_MAXUINT64;
constexpr uint32_t kNoSendTime = G_MAXUINT32;

struct Stream;

// A whole media object on its way to the pads.
struct Done {
    Stream *stream;
    GstBuffer *buf;
    uint32_t pts_ms; // as stored
    bool pts_valid;
    bool key;
    uint64_t start; // file offset of its first byte
};

// A stream with a source pad.
struct Stream {
    StreamInfo info;
    GstPad *pad = nullptr;
    GstCaps *caps = nullptr;
    std::string codec_name;
    std::string language; // from the Language List, through the Extended Stream Properties
    GstTagList *tags = nullptr;
    GstStream *collected = nullptr; // its GstStream in the stream collection
    // H.264 parameter sets sent in band before a key frame (see caps.h).
    GstBuffer *headers = nullptr;
    bool need_headers = true;
    bool need_segment = true;
    bool discont = true;
    bool at_stop = false; // forward: a buffer at or past the segment's stop came

    // Timing, from the objects seen.
    bool seen = false;
    bool checked = false; // its first time was checked against the file's
    uint32_t first_pts_ms = 0;
    uint64_t rebase_ms = 0;          // subtracted from its times (see output.cpp)
    std::vector<uint32_t> early_pts; // the first objects' times, for the frame rate
    // After a seek, until an object past the start: the last one at or
    // before it (see output.cpp).
    GstClockTime trim_to = GST_CLOCK_TIME_NONE;
    Done trimmed{};
    bool has_trimmed = false;

    // The media object in progress (see assembly.cpp): its pieces, with
    // their offsets in it, pieces of the input memories.
    bool quiet_gap = true; // pieces of objects cut by a seek are expected
    std::vector<std::pair<uint64_t, GstMemory *>> pieces;
    GstClockTime duration = GST_CLOCK_TIME_NONE; // from its Sample Duration extension
};

enum class Mode { none, push, pull };

// Where push mode stands (pull mode uses header and data only).
enum class Phase {
    header,  // gathering the Header Object and the Data Object's fields
    data,    // packets, and whatever follows them
    fetch,   // a seek needs the index: reading it from upstream
    probe,   // a bisection reads the head of one packet from upstream
    seeking, // the byte seek to the packet to play from is on its way
};

// What happens to whole objects (output.cpp).
enum class Gate {
    start,   // held until the first times of the streams are known
    seek,    // held until a seek's snap point is known
    reverse, // gathered for the reverse chunk being read
    open,    // pushed as they come
};

// A table from time to packet: the Simple Index, or what the Index Object
// gives for the stream it indexes.
struct Index {
    std::vector<uint32_t> packets; // entry i: time i * interval_ms, the preroll included
    uint64_t interval_ms = 0;
    enum class Trust { none, unchecked, trusted, refuted } trust = Trust::none;
    bool complete = false; // the object was read to its end
};

// The send times of the packets seen, every stride-th packet.
struct SendTimes {
    uint64_t stride = 1;
    std::vector<uint32_t> at; // kNoSendTime: not seen
};

// The bisection on send times: the last packet sent at or before a time.
// lo and hi bound it by packets known to be sent at or before (lo) and
// after (hi) the time; -1 and the packet count stand for none.
class Bisection
{
  public:
    void start(const AsfDemuxState *d, uint32_t target);
    bool done() const
    {
        return hi_ - lo_ <= 1;
    }
    // The packet to read next.
    uint64_t probe() const;
    void answer(uint64_t packet, uint32_t send_ms);
    uint32_t result() const
    {
        return lo_ < 0 ? 0 : static_cast<uint32_t>(lo_);
    }
    unsigned steps() const
    {
        return steps_;
    }

  private:
    int64_t lo_ = -1, hi_ = 0;
    uint32_t lo_send_ = 0, hi_send_ = 0, target_ = 0;
    unsigned steps_ = 0;
};

// A seek being carried out, until its snap point is known.
struct SeekPlan {
    GstSegment segment; // the segment it asks for
    guint32 seqnum = 0;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstClockTime target = 0; // in buffer time
    uint32_t start_packet = 0;
    uint64_t back_ms = 0;    // how far before the target reading started
    bool from_index = false; // start_packet came from an unchecked index
    // The reference stream's key frames around the target, as indexes into
    // the held objects (-1 none).
    long key_before = -1;
    long key_after = -1;
    bool passed = false; // the reference stream went past the target
    uint64_t held_bytes = 0;
};

// Reverse playback (reverse.cpp): the chunk being read.
struct ReverseChunk {
    uint32_t end_packet = 0;      // objects of other streams start before this packet
    uint64_t end_key = kNoOffset; // reference objects start before this offset
    GstClockTime end_key_pts = 0; // the time of that key frame
    uint32_t scan_packet = 0;     // where reading the chunk started
    uint64_t back_ms = 0;
    bool last = false;
};

// A push-mode seek in progress: the steps it still takes upstream.
struct PushSeek {
    bool active = false;
    bool user_flush = true; // the next flush from upstream is the user's, for downstream
    bool fetched = false;   // the index was asked for already
    bool earlier = false;   // the start must come before the plan's start packet
    SeekPlan plan;
    Bisection bisection;
    bool bisecting = false;
    uint64_t expect = 0; // the byte offset asked for
};

} // namespace asfgst

namespace asfgst
{
// Keeps the bytes of the objects the assembler puts together (assembly.cpp).
struct ObjectReceiver : asf_assembly::Receiver {
    AsfDemuxState *d;
    explicit ObjectReceiver(AsfDemuxState *demux) : d(demux) {}
    void begins(const asf_assembly::Object &object) override;
    void piece(const asf_assembly::Piece &piece, const uint8_t *data, uint64_t at) override;
    void ends(const asf_assembly::Object &object) override;
};
} // namespace asfgst

// What the library calls back into (user_data of every callback).
struct AsfDemuxState {
    GstAsfPushDemux *element = nullptr;
    std::vector<uint64_t> record;
    bool probing = false; // reading the last packets for the duration

    // Faults of the library (on_diagnostic): the header walk's, and the
    // count of the call in progress.
    std::vector<std::pair<std::string, asf_demux_next_t>> header_faults;
    size_t call_faults = 0;
    asfgst::Entry call_entry = asfgst::Entry::feed;
    uint64_t last_located = 0;   // the offset of the last fault told on its own
    std::string range_condition; // the first fault told in a range

    // From the header.
    uint64_t header_size = 0;
    uint64_t data_size = 0; // the Data Object's Object Size
    uint64_t preroll_ms = 0;
    uint64_t play_duration = 0; // 100 ns
    uint64_t send_duration = 0; // 100 ns
    uint64_t packets = 0;
    uint32_t packet_size = 0;
    uint32_t max_bitrate = 0;
    bool broadcast = false;
    bool have_file_properties = false;
    std::array<uint32_t, asfgst::kStreamSlots> bitrates{};
    std::array<uint16_t, asfgst::kStreamSlots> language_index{};
    std::array<bool, asfgst::kStreamSlots> has_language{};
    std::vector<std::string> languages; // the Language List
    std::array<std::pair<uint32_t, uint32_t>, asfgst::kStreamSlots> aspect{};
    std::vector<asfgst::Stream> streams;
    std::array<int, asfgst::kStreamSlots> slot{}; // stream number -> index in streams, -1 none
    std::vector<std::pair<std::array<uint8_t, 16>, std::vector<uint8_t>>> described;
    GstTagList *global_tags = nullptr;
    GstToc *toc = nullptr;

    // The index, and the objects after the Data Object.
    std::mutex tables; // index and sends: a push-mode seek reads them on another thread
    asfgst::Index index;
    std::vector<uint8_t> tail_body; // of an Index Object, gathered
    // Bodies from the pieces the library hands out: the header's objects it
    // does not decode, the objects after the Data Object. Larger ones are
    // not kept (their tags, or the index, are lost).
    asf_assembly::Bodies header_bodies{16u << 20};
    asf_assembly::Bodies tail_bodies{16u << 20};
    asfgst::SendTimes sends;
    // The packet the library was last positioned at, and its send time.
    uint64_t landed_packet = 0;
    uint32_t landed_send = asfgst::kNoSendTime;
    bool replan = false; // a seek's index was refuted by the packet it gave
    uint32_t tail_max_pts_ms[asfgst::kStreamSlots] = {}; // pull: the last packets' times

    // Input.
    asfgst::Mode mode = asfgst::Mode::none;
    asfgst::Phase phase = asfgst::Phase::header;
    GstAdapter *adapter = nullptr;
    GstAllocator *pieces = nullptr; // of the payload pieces (see pieces.h)
    asfgst::ObjectReceiver receiver{this};
    asf_assembly::Assembler assembler{receiver};
    guint64 offset = 0; // file offset of the next byte to feed
    guint64 skip = 0;   // bytes to drop before the next packet (after a byte seek)
    guint64 upstream_size = 0;
    bool upstream_seekable = false;
    bool library_done = false;
    GstMemory *cur_mem = nullptr;      // the memory being fed
    const uint8_t *cur_base = nullptr; // the first byte fed, mapped
    gsize cur_mem_offset = 0;          // where cur_base lies in cur_mem
    uint64_t cur_file_offset = 0;      // where cur_base lies in the file
    // Sample duration extension of the payload to come.
    uint8_t ext_stream = 0;
    uint32_t ext_object = 0;
    uint8_t ext_bytes[2] = {};
    uint16_t ext_got = 0;
    bool ext_valid = false;

    // Output.
    asfgst::Gate gate = asfgst::Gate::start;
    std::vector<asfgst::Done> fresh; // closed during the library call in progress
    std::vector<asfgst::Done> held;  // behind the gate
    std::vector<asfgst::Done> ready; // to push
    uint64_t held_bytes = 0;
    GstFlowCombiner *combiner = nullptr;
    guint group_id = 0;
    bool pads_added = false;
    int reference = -1; // the stream whose key frames a seek snaps to (index in streams)
    // The longest interval between its key frames seen, and the last one.
    std::atomic<uint32_t> key_interval_ms{0};
    uint32_t last_key_ms = 0;
    bool have_last_key = false;
    bool first_known = false;
    uint32_t first_ms = 0; // the file's first time, less the preroll
    asfgst::SeekPlan seek;
    asfgst::ReverseChunk reverse;
    asfgst::PushSeek push_seek; // the streaming thread's
    // A push seek planned by the thread that sent it, until its flush
    // reaches the streaming thread (under the object lock).
    asfgst::PushSeek pending;
    asfgst::Phase pending_phase = asfgst::Phase::data;
    bool pending_seek = false;
    bool segment_done_sent = false;
    uint64_t copied_bytes = 0; // of objects beyond a GstBuffer's memories
    std::vector<std::pair<std::string, std::string>> deferred;

    // Read by queries and seek events on other threads: under the object lock.
    GstSegment segment;
    guint32 seqnum = 0;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    GstClockTime posted_duration = GST_CLOCK_TIME_NONE; // with DURATION_CHANGED
    // The last seek carried out: a pipeline sends one seek to each sink,
    // and each sink's copy arrives on another source pad.
    guint32 last_seek_seqnum = GST_SEQNUM_INVALID;
    gboolean last_seek_answer = FALSE;

    asf_demux_state_t *st()
    {
        return reinterpret_cast<asf_demux_state_t *>(record.data());
    }
};

namespace asfgst
{

using Demux = AsfDemuxState;

// --- header.cpp
void register_callbacks(Demux *d);
// The Header Object's size from the file's first 24 bytes, into
// d->header_size; false (an error was posted) when it cannot be one.
bool take_header_size(Demux *d, const uint8_t *head);
// Parses the Header Object and the Data Object's fields (one buffer of
// exactly those bytes). False (an error was posted) when the header cannot
// be parsed.
bool parse_header(Demux *d, GstBuffer *buf);
Stream *stream_of(Demux *d, uint8_t number);
// The file's duration as the header states it: its play duration less the
// preroll, or its send duration when longer.
GstClockTime header_duration(const Demux *d);
void warn(Demux *d, const std::string &message, const std::string &detail);
// Warnings found inside a library call wait for its end, so that the
// diagnostic that explains them comes first.
void warn_later(Demux *d, const std::string &message, const std::string &detail);
void post_deferred(Demux *d);

// --- assembly.cpp
void on_payload_extension(void *ud, uint8_t stream, uint32_t media_object, uint8_t,
                          uint16_t system_bit, const uint8_t *data, uint16_t size,
                          uint16_t extension_size, uint16_t remaining);
void on_payload(void *ud, uint8_t stream_number, const uint8_t *data, uint32_t size,
                uint32_t remaining, uint8_t key, uint32_t media_object, uint8_t present,
                uint32_t pts, uint8_t pts_valid, uint32_t offset);
// Forgets the objects in progress (repositioned, flushed).
void forget_objects(Demux *d);
// Ends every object in progress (the end of the data).
void close_all(Demux *d);
// A payload that never received its last piece: its object lacks bytes.
void cut_open_payload(Demux *d);
// Whether an object that began before this file offset is still open.
bool open_before(const Demux *d, uint64_t offset);

// --- input.cpp
// Feeds the bytes of buf from byte `from` on (at file offset d->offset +
// from), memory by memory, so that every payload piece is a share of one
// input memory. Returns the last result of the library.
int32_t feed_buffer(Demux *d, GstBuffer *buf, gsize from, Entry entry);
void on_index(void *ud, uint8_t, uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
              uint16_t);
// A fault of the library: a warning at its file offset.
void on_diagnostic(void *ud, asf_demux_check_t check, const char *unit, int32_t line,
                   const char *condition, uint64_t file_offset, uint32_t packet,
                   asf_demux_next_t next);
// A body after the Data Object (an Index Object is kept, see Index).
void on_tail_object(Demux *d, const uint8_t *guid, const uint8_t *data, uint64_t length,
                    uint64_t total);
// Called once the objects after the Data Object were read (or the file
// ended in them): the index is taken from an Index Object if that is all
// there is, then checked against the send times known.
void index_read(Demux *d);
// File offset of packet n, and the packet holding an offset.
guint64 packet_offset(const Demux *d, uint64_t packet);
uint64_t packet_at(const Demux *d, uint64_t offset);
guint64 data_start(const Demux *d);
// Where the packets end: as the Data Object declares, else at the end of
// upstream (a broadcast file).
guint64 data_end(const Demux *d);
// Where the objects after the Data Object begin (0: unknown).
guint64 index_offset(const Demux *d);
// The table of send times, for the packets the header counts.
void init_send_times(Demux *d);
uint32_t known_send_time(const Demux *d, uint64_t packet);
void note_send_time(Demux *d, uint64_t packet, uint32_t send_ms);

// --- output.cpp
// After each library call: the objects it closed go through the gate.
void route(Demux *d);
// Pushes what is ready; the combined flow.
GstFlowReturn push_ready(Demux *d);
// The end of the data (or of the segment): everything held goes out, then
// EOS or SEGMENT_DONE on every pad.
void finish(Demux *d);
// Forgets the objects in progress and positions the library at a packet;
// the gate becomes `gate`.
void reposition(Demux *d, uint32_t packet, Gate gate);
void release_all(std::vector<Done> &list);
// A buffer time from a stored time of a stream (its rebasing applied).
GstClockTime buffer_time(const Demux *d, const Stream &s, uint32_t pts_ms);
// Whether pushing is over for the segment (every pad at its stop).
bool all_at_stop(const Demux *d);
// The seek gate asks to start reading earlier: the mode's driver does it.
bool wants_earlier(const Demux *d);
void push_all(Demux *d, GstEvent *event);

// --- pads.cpp
void add_pads(Demux *d);
void remove_pads(Demux *d);
void send_segment(Demux *d, Stream &s);
gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event);
gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query);
// The segment's stop for a duration: the first whole millisecond past it.
// Writers truncate times to milliseconds, so the last object may end up to
// a millisecond after the duration they state; a stop there would clip it.
GstClockTime stop_of(GstClockTime duration);
// A longer duration than known: the segment's stop and the duration query
// follow.
void extend_duration(Demux *d, GstClockTime end);

// --- seek.cpp
// Reads the send time of a packet (kNoSendTime when it cannot).
using ReadSend = std::function<uint32_t(uint64_t packet)>;
// The packet to start reading at for a buffer time: from the index when it
// is trusted, else by bisection on the send times.
uint32_t locate(Demux *d, GstClockTime t, const ReadSend &read_send);
// The send time the bisection looks for, for a buffer time.
uint32_t send_target(const Demux *d, GstClockTime t);
// By bisection only: the last packet sent at or before a buffer time.
uint32_t last_sent_by(Demux *d, GstClockTime t, const ReadSend &read_send);
// A seek's first packet to read (d->seek), and an earlier one when the
// target was passed without a key frame.
uint32_t first_start(Demux *d, const ReadSend &read_send);
uint32_t earlier_start(Demux *d, const ReadSend &read_send);
bool index_usable(const Demux *d);
uint32_t index_packet(const Demux *d, GstClockTime t);
// Checks index entries against send times read with read_send (those known
// when it is null).
void check_index(Demux *d, const ReadSend &read_send);
// An unchecked index whose entry names a packet sent later than the entry's
// time is refuted (true); an entry the packet agrees with makes it trusted.
bool index_refuted_by(Demux *d, uint32_t packet, uint32_t send_ms);
// A new seek plan from a seek event's values; false when it cannot be
// carried out.
bool plan_seek(Demux *d, GstEvent *event, SeekPlan *plan, gdouble *rate);
// How far before the target the next try starts reading.
uint64_t next_back_ms(const Demux *d, uint64_t back_ms);
gboolean handle_seek(Demux *d, GstEvent *event);

// --- pull.cpp / push.cpp / reverse.cpp
void pull_loop(gpointer data);
// Reads packet heads with pull_range.
ReadSend pull_reader(Demux *d);
gboolean pull_seek(Demux *d, const SeekPlan &plan, gdouble rate);
GstFlowReturn push_chain(GstPad *, GstObject *parent, GstBuffer *buf);
gboolean push_sink_event(GstPad *pad, GstObject *parent, GstEvent *event);
gboolean push_seek(Demux *d, const SeekPlan &plan);
// Reverse: reads and pushes the next chunk; false at the end of the segment.
bool reverse_step(Demux *d, GstFlowReturn *ret);
void reverse_start(Demux *d);

// --- element.cpp
void reset(Demux *d);

} // namespace asfgst
