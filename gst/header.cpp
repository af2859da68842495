// What the header says: the header callbacks of the library, the streams
// they describe, and the tags and chapters of the descriptive objects (the
// header is parsed in one call, so every field arrives in one piece).
#include "demux.h"
#include "tags.h"
#include "tsan.h"

#include <asf_describe.h>

#include <cstring>

namespace asfgst
{

namespace
{

// Larger headers are refused rather than gathered in memory.
constexpr guint64 kMaxHeaderSize = 64ull << 20;

void on_unknown(void *ud, const uint8_t *guid, const asf_guid_t *, const uint8_t *data,
                uint64_t length, uint64_t total)
{
    Demux *d = static_cast<Demux *>(ud);
    if (asf_demux_finished_parsing_header(d->st())) {
        on_tail_object(d, guid, data, length, total);
        return;
    }
    // The header arrives whole, so each body comes in one piece; gathered
    // from pieces all the same.
    if (d->header_bodies.piece(guid, data, length, total)) {
        std::array<uint8_t, 16> g;
        memcpy(g.data(), d->header_bodies.guid(), 16);
        d->described.emplace_back(g, d->header_bodies.body());
    }
}

void on_file_properties(void *ud, uint64_t, uint64_t, uint64_t packets, uint64_t play_duration,
                        uint64_t send_duration, uint64_t preroll, uint32_t, uint32_t max_packet,
                        uint32_t max_bitrate, uint8_t broadcast, uint8_t)
{
    Demux *d = static_cast<Demux *>(ud);
    d->packets = packets;
    d->play_duration = play_duration;
    d->send_duration = send_duration;
    d->preroll_ms = preroll;
    d->packet_size = max_packet;
    d->max_bitrate = max_bitrate;
    d->broadcast = broadcast != 0;
    d->have_file_properties = true;
}

void on_bitrate(void *ud, uint8_t stream, uint32_t bitrate)
{
    Demux *d = static_cast<Demux *>(ud);
    d->bitrates[stream & 0x7f] = bitrate;
}

Stream *new_stream(Demux *d, uint8_t number)
{
    number &= 0x7f;
    if (d->slot[number] >= 0)
        return nullptr; // described twice: the first description holds
    d->slot[number] = static_cast<int>(d->streams.size());
    d->streams.emplace_back();
    d->streams.back().info.number = number;
    return &d->streams.back();
}

// The stream a Stream Properties callback describes; null when the stream
// cannot be added.
Stream *stream_described(void *ud, uint8_t stream)
{
    return new_stream(static_cast<Demux *>(ud), stream);
}

void on_video(void *ud, uint8_t stream, uint32_t fourcc, uint32_t width, uint32_t height,
              const uint8_t *codec_data, uint32_t length, uint32_t)
{
    Stream *s = stream_described(ud, stream);
    if (s == nullptr)
        return;
    s->info.video = true;
    s->info.fourcc = fourcc;
    s->info.width = width;
    s->info.height = height;
    if (codec_data != nullptr)
        s->info.codec_data.assign(codec_data, codec_data + length);
}

void on_audio(void *ud, uint8_t stream, uint16_t codec_id, uint16_t channels, uint32_t rate,
              uint32_t bytes_per_second, uint16_t block_align, uint16_t bits,
              const uint8_t *codec_data, uint32_t length, uint16_t)
{
    Stream *s = stream_described(ud, stream);
    if (s == nullptr)
        return;
    s->info.format_tag = codec_id;
    s->info.channels = channels;
    s->info.rate = rate;
    s->info.bytes_per_second = bytes_per_second;
    s->info.block_align = block_align;
    s->info.bits_per_sample = bits;
    if (codec_data != nullptr)
        s->info.codec_data.assign(codec_data, codec_data + length);
}

void on_language(void *ud, uint16_t, uint16_t index, const uint8_t *id, uint8_t piece,
                 uint8_t length)
{
    Demux *d = static_cast<Demux *>(ud);
    if (piece != length)
        return;
    if (d->languages.size() <= index)
        d->languages.resize(size_t{index} + 1);
    d->languages[index] = asf_describe::utf16le_to_utf8(id, piece);
}

void on_extended_stream(void *ud, uint16_t stream, uint16_t language_index, uint16_t, uint16_t,
                        uint16_t, const uint8_t *, uint16_t, uint16_t, uint16_t, uint16_t)
{
    Demux *d = static_cast<Demux *>(ud);
    d->language_index[stream & 0x7f] = language_index;
    d->has_language[stream & 0x7f] = true;
}

void on_metadata(void *ud, uint16_t stream, uint32_t x, uint32_t y)
{
    Demux *d = static_cast<Demux *>(ud);
    d->aspect[stream & 0x7f] = {x, y};
}

// The chapters of a Marker Object, as a table of contents. Each chapter
// runs to the next one; the last to the end of the file (set once the
// duration is known, see extend_duration).
GstToc *markers_toc(const Demux *d, const asf_describe::Markers &m)
{
    if (m.markers.empty())
        return nullptr;
    GstToc *toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
    GstTocEntry *edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "edition");
    const GstClockTime preroll = d->preroll_ms * GST_MSECOND;
    auto time_of = [&](const asf_describe::Marker &k) {
        GstClockTime t = k.presentation_time * 100;
        return t > preroll ? t - preroll : 0;
    };
    for (size_t i = 0; i < m.markers.size(); i++) {
        gchar *uid = g_strdup_printf("chapter%zu", i);
        GstTocEntry *chapter = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, uid);
        g_free(uid);
        GstClockTime start = time_of(m.markers[i]);
        GstClockTime stop =
            i + 1 < m.markers.size() ? time_of(m.markers[i + 1]) : header_duration(d);
        gst_toc_entry_set_start_stop_times(chapter, static_cast<gint64>(start),
                                           GST_CLOCK_TIME_IS_VALID(stop) ? static_cast<gint64>(stop)
                                                                         : -1);
        if (!m.markers[i].description.empty()) {
            GstTagList *tags =
                gst_tag_list_new(GST_TAG_TITLE, m.markers[i].description.c_str(), NULL);
            gst_toc_entry_set_tags(chapter, tags);
        }
        gst_toc_entry_append_sub_entry(edition, chapter);
    }
    gst_toc_append_entry(toc, edition);
    return toc;
}

// The tags and chapters of the descriptive objects gathered in the header.
void describe(Demux *d)
{
    d->global_tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "ASF", NULL);
    gst_tag_list_set_scope(d->global_tags, GST_TAG_SCOPE_GLOBAL);
    for (auto &obj : d->described) {
        const uint8_t *guid = obj.first.data();
        if (asf_describe::kind_of(guid) == asf_describe::Kind::marker && d->toc == nullptr) {
            auto m = asf_describe::decode_marker(obj.second.data(), obj.second.size());
            if (!m.ok())
                warn(d, "Damaged Marker Object in the ASF header: some chapters are lost", m.error);
            d->toc = markers_toc(d, m.value);
            continue;
        }
        std::string err =
            add_object_tags(d->global_tags, guid, obj.second.data(), obj.second.size());
        if (!err.empty())
            warn(d, "Damaged descriptive object in the ASF header: some tags are lost", err);
    }
    d->described.clear();
}

} // namespace

void warn(Demux *d, const std::string &message, const std::string &detail)
{
    if (d->probing)
        return;
    GST_ELEMENT_WARNING(d->element, STREAM, DEMUX, ("%s", message.c_str()), ("%s", detail.c_str()));
}

void warn_later(Demux *d, const std::string &message, const std::string &detail)
{
    if (!d->probing)
        d->deferred.emplace_back(message, detail);
}

void post_deferred(Demux *d)
{
    for (auto &w : d->deferred)
        warn(d, w.first, w.second);
    d->deferred.clear();
}

Stream *stream_of(Demux *d, uint8_t number)
{
    int i = d->slot[number & 0x7f];
    return i < 0 ? nullptr : &d->streams[static_cast<size_t>(i)];
}

bool take_header_size(Demux *d, const uint8_t *head)
{
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--)
        size = size << 8 | head[kHeaderSizeField + static_cast<size_t>(i)];
    if (size < kObjectHead || size > kMaxHeaderSize) {
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX, ("The ASF header cannot be parsed"),
                          ("its declared size is %" G_GUINT64_FORMAT " bytes", size));
        return false;
    }
    d->header_size = size;
    return true;
}

GstClockTime header_duration(const Demux *d)
{
    if (d->play_duration == 0 && d->send_duration == 0)
        return GST_CLOCK_TIME_NONE;
    // The play duration counts the preroll; some writers (VLC) leave it out,
    // and the send duration, the span of the packets' send times, then says
    // longer.
    const GstClockTime total = d->play_duration * 100;
    const GstClockTime preroll = d->preroll_ms * GST_MSECOND;
    const GstClockTime play = total > preroll ? total - preroll : 0;
    return MAX(play, d->send_duration * 100);
}

void register_callbacks(Demux *d)
{
    asf_demux_register_callbacks(d->st(), on_unknown, on_file_properties, on_bitrate, on_video,
                                 on_audio, nullptr, nullptr, nullptr, on_payload_extension, nullptr,
                                 on_language, on_extended_stream, on_payload, on_index, nullptr,
                                 on_metadata);
    // Faults come as data, with their offsets: nothing on standard error.
    asf_demux_set_diagnostic_callback(d->st(), on_diagnostic);
}

bool parse_header(Demux *d, GstBuffer *buf)
{
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(d->element, RESOURCE, READ, ("Cannot read the ASF header"), (nullptr));
        return false;
    }
    // Exactly the header and the Data Object's fields: no payload here.
    d->cur_mem = nullptr;
    d->cur_base = map.data;
    d->header_faults.clear();
    const int32_t r = asf_demux(d->st(), map.data, static_cast<uint64_t>(map.size));
    std::map<unsigned, StreamTiming> timing;
    if (d->header_size <= map.size)
        timing = stream_timing(map.data, d->header_size);
    gst_buffer_unmap(buf, &map);
    if (r == -2 || !asf_demux_finished_parsing_header(d->st())) {
        std::string why = d->header_faults.empty() ? std::string("the header is incomplete")
                                                   : "asf_demux: " + d->header_faults.front().first;
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX, ("The ASF header cannot be parsed"),
                          ("%s", why.c_str()));
        return false;
    }
    // A header object that breaks the format costs that object only: the
    // rest of the header was read all the same.
    for (const auto &fault : d->header_faults)
        warn(d,
             fault.second == ASF_DEMUX_OBJECT_SKIPPED
                 ? "Damaged ASF header object: the rest of the header was read"
                 : "Damaged ASF data after the header",
             "asf_demux: " + fault.first);
    d->header_faults.clear();
    if (!d->have_file_properties || d->packet_size == 0) {
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX, ("The ASF header holds no file properties"),
                          (nullptr));
        return false;
    }
    if (d->streams.empty()) {
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                          ("The ASF file holds no audio or video stream"), (nullptr));
        return false;
    }
    for (Stream &s : d->streams) {
        const unsigned n = s.info.number;
        s.info.bitrate = d->bitrates[n];
        auto t = timing.find(n);
        if (t != timing.end()) {
            s.info.frame_duration = t->second.frame_duration;
            if (s.info.bitrate == 0)
                s.info.bitrate = t->second.bitrate;
        }
        // An audio stream without a bitrate record still states its bytes
        // per second.
        if (s.info.bitrate == 0 && !s.info.video)
            s.info.bitrate = s.info.bytes_per_second * 8;
        if (d->has_language[n] && d->language_index[n] < d->languages.size())
            s.language = d->languages[d->language_index[n]];
        if (s.info.video) {
            // The Metadata Object's ratio is for the whole file or for this
            // stream.
            auto a = d->aspect[n].first != 0 ? d->aspect[n] : d->aspect[0];
            if (a.first == 0) {
                for (auto &other : d->aspect)
                    if (other.first != 0)
                        a = other;
            }
            s.info.par_x = a.first;
            s.info.par_y = a.second;
        }
    }
    d->data_size = asf_demux_get_data_objects_size(d->st());
    init_send_times(d);
    // Seeks snap to the key frames of the first video stream, else of the
    // first stream.
    d->reference = 0;
    for (size_t i = 0; i < d->streams.size(); i++) {
        if (d->streams[i].info.video) {
            d->reference = static_cast<int>(i);
            break;
        }
    }
    describe(d);
    lock_state(GST_OBJECT(d->element));
    d->duration = header_duration(d);
    unlock_state(GST_OBJECT(d->element));
    d->offset = data_start(d);
    return true;
}

} // namespace asfgst
