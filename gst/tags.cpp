/*
 * Maps what the asf_describe decoders read to GStreamer tags and per-stream timing.
 * add_object_tags handles one object per call and adds to the caller's list, so tags from several
 * objects build up there and the merge modes settle which value wins. stream_timing is separate:
 * it walks a whole header and collects its results by stream number.
 */
#include "tags.h"

#include <asf_describe.h>

#include <cstring>

namespace asfgst
{

namespace
{

// An empty value is skipped, so in replace mode it cannot wipe out a value that is already there.
void add_string(GstTagList *tags, const char *tag, const std::string &value,
                GstTagMergeMode mode = GST_TAG_MERGE_REPLACE)
{
    if (!value.empty())
        gst_tag_list_add(tags, mode, tag, value.c_str(), NULL);
}

// Extended Content Description descriptors that name a tag of their own
// (names compare without regard to case). Some writers (ffmpeg) put the
// Content Description's fields here too; the Content Description's own
// value is kept when both are present.
struct DescriptorTag {
    const char *name;
    const char *tag;
    GstTagMergeMode mode;
};
// The keep rows yield to a value already in the list, and add_object_tags adds the Content
// Description's fields in replace mode. Its value therefore wins whichever of the two objects
// comes first.
constexpr DescriptorTag descriptor_tags[] = {
    {"WM/AlbumTitle", GST_TAG_ALBUM, GST_TAG_MERGE_REPLACE},
    {"WM/Genre", GST_TAG_GENRE, GST_TAG_MERGE_REPLACE},
    {"WM/AlbumArtist", GST_TAG_ALBUM_ARTIST, GST_TAG_MERGE_REPLACE},
    {"WM/Composer", GST_TAG_COMPOSER, GST_TAG_MERGE_REPLACE},
    {"WM/Year", GST_TAG_DATE_TIME, GST_TAG_MERGE_REPLACE},
    {"Title", GST_TAG_TITLE, GST_TAG_MERGE_KEEP},
    {"Author", GST_TAG_ARTIST, GST_TAG_MERGE_KEEP},
    {"Copyright", GST_TAG_COPYRIGHT, GST_TAG_MERGE_KEEP},
    {"Description", GST_TAG_DESCRIPTION, GST_TAG_MERGE_KEEP},
};

void add_descriptor(GstTagList *tags, const asf_describe::Descriptor &d)
{
    using asf_describe::ValueType;
    for (const DescriptorTag &t : descriptor_tags) {
        if (g_ascii_strcasecmp(d.name.c_str(), t.name) != 0)
            continue;
        // This tag holds a GstDateTime and not a string, so the text is parsed first. A value that
        // is not text, or does not parse, adds nothing.
        if (strcmp(t.tag, GST_TAG_DATE_TIME) == 0) {
            GstDateTime *dt = d.value.type == static_cast<uint16_t>(ValueType::unicode)
                                  ? gst_date_time_new_from_iso8601_string(d.value.text.c_str())
                                  : nullptr;
            if (dt != nullptr) {
                gst_tag_list_add(tags, t.mode, GST_TAG_DATE_TIME, dt, NULL);
                // The tag list keeps its own reference, so ours is released.
                gst_date_time_unref(dt);
            }
        } else if (d.value.type == static_cast<uint16_t>(ValueType::unicode)) {
            add_string(tags, t.tag, d.value.text, t.mode);
        }
    }
    // Unlike the table above, these names are compared with regard to case.
    if (d.name == "WM/TrackNumber" || d.name == "WM/Track") {
        uint64_t n = d.value.number;
        // Parsing stops at the first character that is not a digit, so "3/12" gives 3.
        if (d.value.type == static_cast<uint16_t>(ValueType::unicode))
            n = g_ascii_strtoull(d.value.text.c_str(), nullptr, 10);
        // WM/Track counts from 0, WM/TrackNumber from 1.
        if (d.name == "WM/Track")
            n += 1;
        // Zero is not a track number and is dropped. The upper bound keeps the cast to guint from
        // cutting off high bits.
        if (n > 0 && n < G_MAXUINT)
            gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER,
                             static_cast<guint>(n), NULL);
    }
}

} // namespace

std::string add_object_tags(GstTagList *tags, const uint8_t *guid, const uint8_t *body,
                            uint64_t size)
{
    switch (asf_describe::kind_of(guid)) {
    case asf_describe::Kind::content_description: {
        auto r = asf_describe::decode_content_description(body, size);
        add_string(tags, GST_TAG_TITLE, r.value.title);
        add_string(tags, GST_TAG_ARTIST, r.value.author);
        add_string(tags, GST_TAG_COPYRIGHT, r.value.copyright);
        add_string(tags, GST_TAG_DESCRIPTION, r.value.description);
        // The error goes back together with the tags added above, so a caller can report the fault
        // and still use them.
        return r.error;
    }
    case asf_describe::Kind::extended_content_description: {
        auto r = asf_describe::decode_extended_content_description(body, size);
        for (const asf_describe::Descriptor &d : r.value.descriptors)
            add_descriptor(tags, d);
        return r.error;
    }
    default:
        return std::string();
    }
}

std::map<unsigned, StreamTiming> stream_timing(const uint8_t *header, uint64_t size)
{
    std::map<unsigned, StreamTiming> out;
    auto children = asf_describe::header_children(header, size);
    for (const asf_describe::HeaderChild &c : children.value) {
        if (asf_describe::kind_of(c.guid) != asf_describe::Kind::extended_stream_properties)
            continue;
        auto e = asf_describe::decode_extended_stream_properties(c.body, c.body_size);
        // A stream whose object does not decode gets no entry from it, so callers must expect
        // stream numbers that are absent from the map.
        if (!e.ok())
            continue;
        // The mask keeps the low seven bits, so 0x82 is stream 2. A second object for the same
        // stream overwrites the values of the first.
        StreamTiming &t = out[e.value.stream_number & 0x7f];
        t.frame_duration = e.value.average_time_per_frame;
        t.bitrate = e.value.data_bitrate;
    }
    return out;
}

} // namespace asfgst
