/*
 * Builds the GstCaps for one stream from the values in its StreamInfo. stream_caps() picks the
 * video or the audio builder; each looks first in a table of Windows Media codes, then asks
 * GStreamer's RIFF library, and last falls back to an unknown type that carries the raw code.
 * Either way the caps are then made writable, cut to one structure and given the header's own
 * dimensions or rate. set_codec_data() comes last, because it decides by the media type and fields
 * already in the caps.
 */
#include "caps.h"

#include <gst/riff/riff-media.h>
#include <gst/video/video.h>

namespace asfgst
{

namespace
{

// The first character lands in the lowest byte, as a little-endian read of the four bytes gives:
// 'W', 'M', 'V', '1' become 0x31564D57.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    // Going through uint8_t keeps a negative char from being sign-extended into the higher bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Windows Media Video: the version each four-character code decodes with.
struct WmvCode {
    uint32_t code;
    int version;
    // Goes into the caps as "format": it tells apart the three codes that share version 3.
    const char *format;
    const char *name;
};
// Codes must be unique: the loop in video_caps() does not stop at a match, so a second one would
// overwrite the first caps and leak them.
constexpr WmvCode wmv_codes[] = {
    {fourcc('W', 'M', 'V', '1'), 1, "WMV1", "Windows Media Video 7"},
    {fourcc('W', 'M', 'V', '2'), 2, "WMV2", "Windows Media Video 8"},
    {fourcc('W', 'M', 'V', '3'), 3, "WMV3", "Windows Media Video 9"},
    {fourcc('W', 'V', 'C', '1'), 3, "WVC1", "VC-1 Advanced Profile"},
    {fourcc('W', 'M', 'V', 'A'), 3, "WMVA", "VC-1 Advanced Profile"},
};

// Windows Media Audio format tags and their versions.
struct WmaCode {
    uint16_t tag;
    int version;
    const char *name;
};
// Tags must be unique here too, as the loop in audio_caps() also runs to the end.
constexpr WmaCode wma_codes[] = {
    {0x0160, 1, "Windows Media Audio 7"},
    {0x0161, 2, "Windows Media Audio 8"},
    {0x0162, 3, "Windows Media Audio 9 Professional"},
    {0x0163, 4, "Windows Media Audio 9 Lossless"},
};

// Returns a copy of the codec data that the caller must unref, or null when there is none.
GstBuffer *codec_data_buffer(const StreamInfo &info)
{
    if (info.codec_data.empty())
        return nullptr;
    return gst_buffer_new_memdup(info.codec_data.data(), info.codec_data.size());
}

// Expects writable caps with at least one structure, and changes only the first.
void set_codec_data(GstCaps *caps, const StreamInfo &info)
{
    GstStructure *s = gst_caps_get_structure(caps, 0);
    if (gst_structure_has_name(s, "video/x-h264")) {
        // Codec data that starts with a start code is the parameter sets of
        // a byte stream: they go in band (see annex_b_headers), not as
        // codec_data, which decoders would read as an avcC record.
        if (annex_b_headers(info)) {
            // The RIFF library was handed the same bytes and may have put them in the caps
            // already.
            gst_structure_remove_field(s, "codec_data");
            gst_structure_set(s, "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                              G_TYPE_STRING, "au", NULL);
            return;
        }
        if (!info.codec_data.empty())
            gst_structure_set(s, "stream-format", G_TYPE_STRING, "avc", "alignment", G_TYPE_STRING,
                              "au", NULL);
    }
    // A codec_data field that is already there is kept.
    if (info.codec_data.empty() || gst_structure_has_field(s, "codec_data"))
        return;
    GstBuffer *cd = codec_data_buffer(info);
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, cd, NULL);
    // The caps hold their own reference, so the one from codec_data_buffer() is dropped.
    gst_buffer_unref(cd);
}

// The codec name gst_riff_create_*_caps() gave, if it gave one.
void take_codec_name(char *name, std::string *codec_name)
{
    // Without a name, the caller's string keeps its value.
    if (name == nullptr)
        return;
    *codec_name = name;
    g_free(name);
}

// The caps as given, or null for none or empty caps (released).
GstCaps *non_empty(GstCaps *caps)
{
    if (caps != nullptr && gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        return nullptr;
    }
    return caps;
}

GstCaps *video_caps(const StreamInfo &info, std::string *codec_name)
{
    GstCaps *caps = nullptr;
    for (const WmvCode &w : wmv_codes) {
        if (w.code != info.fourcc)
            continue;
        caps = gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, w.version, "format",
                                   G_TYPE_STRING, w.format, NULL);
        *codec_name = w.name;
    }
    if (caps == nullptr) {
        gst_riff_strf_vids strf = {};
        // The structure's own 40 bytes count too: 10 bytes of codec data give 50.
        strf.size = 40 + static_cast<guint32>(info.codec_data.size());
        strf.width = info.width;
        strf.height = info.height;
        strf.planes = 1;
        strf.compression = info.fourcc;
        GstBuffer *cd = codec_data_buffer(info);
        char *name = nullptr;
        caps = gst_riff_create_video_caps(info.fourcc, nullptr, &strf, cd, nullptr, &name);
        // The RIFF call does not take over the buffer, so it is released here.
        if (cd != nullptr)
            gst_buffer_unref(cd);
        take_codec_name(name, codec_name);
    }
    caps = non_empty(caps);
    // Reached for a null result and for empty caps alike, so the code below has a structure to
    // fill.
    if (caps == nullptr) {
        caps = gst_caps_new_simple("video/x-asf-unknown", "fourcc", G_TYPE_UINT, info.fourcc, NULL);
    }
    // Both calls take over the reference passed in and may return another object, hence the
    // reassignment.
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<gint>(info.width), "height",
                        G_TYPE_INT, static_cast<gint>(info.height), NULL);
    // Both halves are needed: a fraction cannot have a zero denominator.
    if (info.par_x != 0 && info.par_y != 0)
        gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION,
                            static_cast<gint>(info.par_x), static_cast<gint>(info.par_y), NULL);
    // Snapped to the usual rates: 333333 x 100 ns is 30/1, 333667 is
    // 30000/1001. Left out when not known: 0/1 would say the rate varies.
    gint num = 0, den = 1;
    // The duration is turned into nanoseconds: 400000 becomes 40000000, which gives 25/1. When no
    // usual rate is close, the guess returns false and no rate is set here.
    if (info.frame_duration != 0 &&
        gst_video_guess_framerate(info.frame_duration * 100, &num, &den))
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, NULL);
    set_codec_data(caps, info);
    return caps;
}

GstCaps *audio_caps(const StreamInfo &info, std::string *codec_name)
{
    GstCaps *caps = nullptr;
    for (const WmaCode &w : wma_codes) {
        if (w.tag != info.format_tag)
            continue;
        // The bitrate is in bits: 16000 bytes per second become 128000.
        caps =
            gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, w.version, "block_align",
                                G_TYPE_INT, static_cast<gint>(info.block_align), "bitrate",
                                G_TYPE_INT, static_cast<gint>(info.bytes_per_second * 8), NULL);
        if (info.bits_per_sample != 0)
            gst_caps_set_simple(caps, "depth", G_TYPE_INT, static_cast<gint>(info.bits_per_sample),
                                NULL);
        *codec_name = w.name;
    }
    if (caps == nullptr) {
        gst_riff_strf_auds strf = {};
        strf.format = info.format_tag;
        strf.channels = info.channels;
        strf.rate = info.rate;
        strf.av_bps = info.bytes_per_second;
        strf.blockalign = info.block_align;
        strf.bits_per_sample = info.bits_per_sample;
        GstBuffer *cd = codec_data_buffer(info);
        char *name = nullptr;
        caps = gst_riff_create_audio_caps(info.format_tag, nullptr, &strf, cd, nullptr, &name,
                                          nullptr);
        if (cd != nullptr)
            gst_buffer_unref(cd);
        take_codec_name(name, codec_name);
    }
    caps = non_empty(caps);
    if (caps == nullptr) {
        caps = gst_caps_new_simple("audio/x-asf-unknown", "format-tag", G_TYPE_UINT,
                                   static_cast<guint>(info.format_tag), NULL);
    }
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<gint>(info.rate), "channels",
                        G_TYPE_INT, static_cast<gint>(info.channels), NULL);
    set_codec_data(caps, info);
    return caps;
}

} // namespace

bool annex_b_headers(const StreamInfo &info)
{
    const std::vector<uint8_t> &c = info.codec_data;
    // Each size test comes before the indexing and asks for at least one byte after the start
    // code. An avcC record starts with its version byte, 1, so it fails both patterns.
    bool start_code = (c.size() > 3 && c[0] == 0 && c[1] == 0 && c[2] == 1) ||
                      (c.size() > 4 && c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1);
    // The codes compare exactly, so upper and lower case are listed separately.
    return info.video && start_code &&
           (info.fourcc == fourcc('H', '2', '6', '4') ||
            info.fourcc == fourcc('h', '2', '6', '4') ||
            info.fourcc == fourcc('X', '2', '6', '4') ||
            info.fourcc == fourcc('x', '2', '6', '4') ||
            info.fourcc == fourcc('A', 'V', 'C', '1') || info.fourcc == fourcc('a', 'v', 'c', '1'));
}

// codec_name must not be null, as the builders write through it unchecked. The caller owns the
// returned caps.
GstCaps *stream_caps(const StreamInfo &info, std::string *codec_name)
{
    return info.video ? video_caps(info, codec_name) : audio_caps(info, codec_name);
}

} // namespace asfgst
