// Payload pieces into media objects, with the assembly the tool shares
// (tools/assembly): it says where objects begin and end and whether they
// are whole; this file keeps their bytes. Each piece the library hands out
// lies in the memory being fed; it becomes a piece of that memory (see
// pieces.h), and an object a buffer of its pieces: no payload byte is copied
// (but for objects of more pieces than a GstBuffer holds, see
// object_buffer).
#include "demux.h"
#include "pieces.h"

#include <algorithm>
#include <cstring>

namespace asfgst
{

namespace
{

// The payload extension system carrying the sample duration (milliseconds).
constexpr uint16_t kSampleDurationSystem = 0x20;

void release_pieces(Stream &s)
{
    for (auto &p : s.pieces)
        gst_memory_unref(p.second);
    s.pieces.clear();
}

// The object's buffer, its pieces in the order of their offsets. A GstBuffer
// holds at most gst_buffer_get_max_memory() memories (16) and merges them
// into a copy beyond that, again at every further append; so an object of
// more pieces keeps its first 15 as shares and has the rest copied once into
// one memory, the least that a GstBuffer allows.
GstBuffer *object_buffer(Demux *d, Stream &s)
{
    if (!std::is_sorted(s.pieces.begin(), s.pieces.end(),
                        [](const auto &a, const auto &b) { return a.first < b.first; }))
        std::sort(s.pieces.begin(), s.pieces.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
    GstBuffer *buf = gst_buffer_new();
    const size_t max = gst_buffer_get_max_memory();
    const size_t shared = s.pieces.size() <= max ? s.pieces.size() : max - 1;
    for (size_t i = 0; i < shared; i++)
        gst_buffer_append_memory(buf, s.pieces[i].second);
    if (shared < s.pieces.size()) {
        gsize rest = 0;
        for (size_t i = shared; i < s.pieces.size(); i++)
            rest += gst_memory_get_sizes(s.pieces[i].second, nullptr, nullptr);
        GstMemory *tail = gst_allocator_alloc(nullptr, rest, nullptr);
        GstMapInfo out;
        gsize at = 0;
        if (tail != nullptr && gst_memory_map(tail, &out, GST_MAP_WRITE)) {
            for (size_t i = shared; i < s.pieces.size(); i++) {
                GstMapInfo in;
                if (gst_memory_map(s.pieces[i].second, &in, GST_MAP_READ)) {
                    memcpy(out.data + at, in.data, in.size);
                    at += in.size;
                    gst_memory_unmap(s.pieces[i].second, &in);
                }
            }
            gst_memory_unmap(tail, &out);
            gst_buffer_append_memory(buf, tail);
        }
        for (size_t i = shared; i < s.pieces.size(); i++)
            gst_memory_unref(s.pieces[i].second);
        d->copied_bytes += at;
    }
    s.pieces.clear();
    return buf;
}

} // namespace

void ObjectReceiver::begins(const asf_assembly::Object &o)
{
    Stream *s = stream_of(d, o.stream);
    if (s == nullptr)
        return;
    release_pieces(*s);
    s->duration = GST_CLOCK_TIME_NONE;
    if (d->ext_valid && d->ext_stream == o.stream && d->ext_object == o.media_object)
        s->duration =
            (static_cast<uint64_t>(d->ext_bytes[0]) | static_cast<uint64_t>(d->ext_bytes[1]) << 8) *
            GST_MSECOND;
}

void ObjectReceiver::piece(const asf_assembly::Piece &p, const uint8_t *data, uint64_t at)
{
    Stream *s = stream_of(d, p.stream);
    if (s == nullptr)
        return;
    // A piece of the input memory (see pieces.h): no byte is copied. Memory
    // that forbids sharing is the one case that takes a copy.
    GstMemory *piece = nullptr;
    if (d->cur_mem != nullptr) {
        const gsize in = d->cur_mem_offset + static_cast<gsize>(data - d->cur_base);
        piece = GST_MEMORY_FLAG_IS_SET(d->cur_mem, GST_MEMORY_FLAG_NO_SHARE)
                    ? gst_memory_copy(d->cur_mem, static_cast<gssize>(in), p.size)
                    : piece_new(d->pieces, d->cur_mem, in, p.size);
    }
    if (piece == nullptr) {
        d->assembler.spoil(p.stream);
        return;
    }
    s->pieces.emplace_back(at, piece);
}

void ObjectReceiver::ends(const asf_assembly::Object &o)
{
    Stream *s = stream_of(d, o.stream);
    if (s == nullptr)
        return;
    if (!o.complete || s->pieces.empty()) {
        if (!s->quiet_gap) {
            char m[160];
            g_snprintf(m, sizeof m,
                       "Media object %u of stream %u has missing or overlapping "
                       "bytes: dropped",
                       o.media_object, o.stream);
            warn_later(d, m, "the payloads of the object do not add up to it");
        }
        release_pieces(*s);
        s->discont = true;
        s->need_headers = true;
        return;
    }
    s->quiet_gap = false;
    GstBuffer *buf = object_buffer(d, *s);
    GST_BUFFER_DURATION(buf) = s->duration;
    if (s->info.video && !o.key)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    d->fresh.push_back({s, buf, o.pts, o.pts_valid, o.key, o.file_offset});
}

void forget_objects(Demux *d)
{
    d->assembler.forget();
    for (Stream &s : d->streams)
        release_pieces(s);
}

void close_all(Demux *d)
{
    d->assembler.end_all();
}

void cut_open_payload(Demux *d)
{
    d->assembler.cut();
}

bool open_before(const Demux *d, uint64_t offset)
{
    return d->assembler.open_before(offset);
}

void on_payload_extension(void *ud, uint8_t stream, uint32_t media_object, uint8_t,
                          uint16_t system_bit, const uint8_t *data, uint16_t size,
                          uint16_t extension_size, uint16_t remaining)
{
    Demux *d = static_cast<Demux *>(ud);
    if (system_bit != kSampleDurationSystem || extension_size != sizeof d->ext_bytes)
        return;
    if (remaining + size == extension_size) { // first piece
        d->ext_stream = stream;
        d->ext_object = media_object;
        d->ext_got = 0;
        d->ext_valid = false;
    }
    for (uint16_t i = 0; i < size && d->ext_got < sizeof d->ext_bytes; i++)
        d->ext_bytes[d->ext_got++] = data[i];
    d->ext_valid = remaining == 0 && d->ext_got == sizeof d->ext_bytes;
}

void on_payload(void *ud, uint8_t stream_number, const uint8_t *data, uint32_t size,
                uint32_t remaining, uint8_t key, uint32_t media_object, uint8_t present,
                uint32_t pts, uint8_t pts_valid, uint32_t offset)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->probing) {
        // Reading the last packets for the duration: only their times count.
        uint32_t &max = d->tail_max_pts_ms[stream_number & 0x7f];
        if (pts_valid && pts > max)
            max = pts;
        return;
    }
    asf_assembly::Piece p;
    p.stream = stream_number;
    p.size = size;
    p.remaining = remaining;
    p.key = key != 0;
    p.media_object = media_object;
    p.media_object_present = present != 0;
    p.pts = pts;
    p.pts_valid = pts_valid != 0;
    p.offset = offset;
    p.file_offset = d->cur_file_offset + static_cast<uint64_t>(data - d->cur_base);
    p.at_buffer_start = data == d->cur_base;
    // The object's Media Object Size, read when a payload begins one.
    if (d->assembler.would_begin(p)) {
        asf_demux_position_t pos;
        p.media_object_size =
            asf_demux_get_position(d->st(), &pos) == 0 ? pos.media_object_size : 0;
    }
    d->assembler.payload(p, data);
    // A sample duration belongs to the payload it came before.
    d->ext_valid = false;
}

} // namespace asfgst
