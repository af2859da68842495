// Caps of one ASF stream, from what the header says about it.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace asfgst
{

struct StreamInfo {
    uint8_t number = 0;
    bool video = false;
    // Video: the bitmap header.
    uint32_t fourcc = 0;
    uint32_t width = 0, height = 0;
    // Audio: the WAVEFORMATEX fields.
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    // Codec specific data after either structure.
    std::vector<uint8_t> codec_data;
    // Stream Bitrate Properties, bits per second (0 when not given).
    uint32_t bitrate = 0;
    // Pixel aspect ratio from the Metadata Object (0 when not given).
    uint32_t par_x = 0, par_y = 0;
    // Average time per frame, 100 ns units (0 when not known): from the
    // Extended Stream Properties, else from the first timestamps.
    uint64_t frame_duration = 0;
};

// The caps for a stream, never null: a known codec gets its decoders' caps,
// any other gets video/x-asf-unknown or audio/x-asf-unknown with its code.
// codec_name receives a name for the codec tag (may stay empty).
GstCaps *stream_caps(const StreamInfo &info, std::string *codec_name);

// True for an H.264 stream whose codec data is its parameter sets in Annex B
// form (as ffmpeg writes them): the element sends them in band, before the
// first key frame and after every discontinuity.
bool annex_b_headers(const StreamInfo &info);

} // namespace asfgst
