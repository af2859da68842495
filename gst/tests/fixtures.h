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

// The decoder chain (a bin description) for a demuxer pad's caps, with
// GStreamer's libav decoders; empty when the caps are raw or unknown.
std::string libav_decoder(const GstCaps *caps);

} // namespace gsttest
