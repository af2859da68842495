// Files made with ffmpeg's ASF muxer for the element's tests, once per run,
// in the scratch directory; and damaged copies of files.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gsttest
{

struct MadeFile {
    const char *name;   // file name in the scratch directory
    const char *codecs; // ffmpeg arguments choosing the codecs
    bool video;
    bool audio;
};

// The files ffmpeg makes: 4 s, 160x120 at 25 frames/s with a key frame
// every second, and/or a 1 kHz tone.
extern const MadeFile k_made_files[];
extern const size_t k_made_count;

// The path of a made file, making it on first use (empty when ffmpeg
// failed).
std::string made_file(const MadeFile &f);
std::string made_file(const std::string &name);

// What follows the packets of ff_wmv2_wmav2.wmv in a variant of it.
enum class Tail {
    simple_index,     // as ffmpeg writes it
    index_object,     // an Index Object with the same entries instead
    cut_index,        // the Simple Index Object cut in its middle (the file ends there)
    garbage,          // 3000 bytes that are no object
    none,             // nothing: the file ends with the last packet
    misleading_index, // a Simple Index whose every entry names the last packet
};
const char *tail_name(Tail t);
// ff_wmv2_wmav2.wmv with its tail replaced (its packets, hence its media
// objects, are those of the file).
std::string tail_variant(Tail t);

// Files of other writers, or with other times, made on first use (empty
// when the writer is missing). 3 s of 160x120 video at 25 frames/s and a
// tone, unless said otherwise.
// ffmpeg, its content starting at 100 s.
std::string offset_file();
// GStreamer's asfmux: the video timestamps start at 3,600,000 s (its video
// encoder's offset), after every audio packet; its index names one packet.
std::string asfmux_file();
// VLC (run as nobody when the tests run as root, which VLC refuses): an
// Index Object after the packets, a play duration that leaves the preroll
// out. When VLC cannot be run: tail_variant(Tail::index_object).
std::string vlc_file();
// ffmpeg with two chapters (Marker Object), and languages for its streams:
// English video, French audio.
std::string chapters_file();

// The decoder chain (a bin description) for a demuxer pad's caps, with
// GStreamer's libav decoders; empty when the caps are raw or unknown.
std::string libav_decoder(const GstCaps *caps);

} // namespace gsttest
