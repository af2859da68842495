// Payload pieces into media objects. Each piece the library hands out lies
// in the memory being fed; it becomes a share of that memory, and an object
// a buffer of its pieces' shares: no payload byte is copied (but for objects
// of more pieces than a GstBuffer holds, see object_buffer).
#include "demux.h"
#include "pieces.h"

#include <cstring>

namespace asfgst
{

namespace
{

// The payload extension system carrying the sample duration (milliseconds).
constexpr uint16_t kSampleDurationSystem = 0x20;

// The object's buffer. A GstBuffer holds at most gst_buffer_get_max_memory()
// memories (16) and merges them into a copy beyond that, again at every
// further append; so an object of more pieces keeps its first 15 as shares
// and has the rest copied once into one memory, the least that a GstBuffer
// allows.
GstBuffer *object_buffer(Demux *d, Stream &s)
{
    GstBuffer *buf = gst_buffer_new();
    const size_t max = gst_buffer_get_max_memory();
    const size_t shared = s.pieces.size() <= max ? s.pieces.size() : max - 1;
    for (size_t i = 0; i < shared; i++)
        gst_buffer_append_memory(buf, s.pieces[i]);
    if (shared < s.pieces.size()) {
        gsize rest = 0;
        for (size_t i = shared; i < s.pieces.size(); i++)
            rest += gst_memory_get_sizes(s.pieces[i], nullptr, nullptr);
        GstMemory *tail = gst_allocator_alloc(nullptr, rest, nullptr);
        GstMapInfo out;
        gsize at = 0;
        if (tail != nullptr && gst_memory_map(tail, &out, GST_MAP_WRITE)) {
            for (size_t i = shared; i < s.pieces.size(); i++) {
                GstMapInfo in;
                if (gst_memory_map(s.pieces[i], &in, GST_MAP_READ)) {
                    memcpy(out.data + at, in.data, in.size);
                    at += in.size;
                    gst_memory_unmap(s.pieces[i], &in);
                }
            }
            gst_memory_unmap(tail, &out);
            gst_buffer_append_memory(buf, tail);
        }
        for (size_t i = shared; i < s.pieces.size(); i++)
            gst_memory_unref(s.pieces[i]);
        d->copied_bytes += at;
    }
    s.pieces.clear();
    return buf;
}

// Ends the object in progress: a whole one joins the objects of the call, a
// damaged one is dropped (the next buffer of the pad is a DISCONT). An object
// whose payloads state its size is whole when its bytes add up to it; one
// that stated none, when nothing is missing between its payloads.
void close_object(Demux *d, Stream &s)
{
    if (!s.open)
        return;
    if (s.size != 0 && s.filled != s.size)
        s.broken = true;
    if (s.broken || s.pieces.empty()) {
        if (!s.quiet_gap) {
            char m[160];
            g_snprintf(m, sizeof m,
                       "Media object %u of stream %u has missing or overlapping "
                       "bytes: dropped",
                       s.media_object, s.info.number);
            warn_later(d, m, "the payloads of the object do not join up");
        }
        drop_object(s);
        s.discont = true;
        s.need_headers = true;
        return;
    }
    s.quiet_gap = false;
    GstBuffer *buf = object_buffer(d, s);
    GST_BUFFER_DURATION(buf) = s.duration;
    if (s.info.video && !s.key)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    d->fresh.push_back({&s, buf, s.pts_ms, s.pts_valid, s.key, s.start_offset, d->closing_at});
    drop_object(s);
}

// Opens a new object of the stream with the payload starting at piece_at.
void open_object(Demux *d, Stream &s, uint8_t stream_number, uint32_t media_object, uint32_t pts,
                 bool pts_valid, bool key, uint64_t piece_at)
{
    s.open = true;
    s.start_offset = piece_at;
    s.media_object = media_object;
    s.pts_ms = pts;
    s.pts_valid = pts_valid;
    s.key = key;
    s.filled = 0;
    s.broken = false;
    s.duration = GST_CLOCK_TIME_NONE;
    // Its Media Object Size, from the payload's replicated data (0: none).
    asf_demux_position_t pos;
    s.size = asf_demux_get_position(d->st(), &pos) == 0 ? pos.media_object_size : 0;
    if (d->ext_valid && d->ext_stream == stream_number && d->ext_object == media_object)
        s.duration =
            (static_cast<uint64_t>(d->ext_bytes[0]) | static_cast<uint64_t>(d->ext_bytes[1]) << 8) *
            GST_MSECOND;
}

// While reading the last packets for the duration: only their times count.
void probe_payload(Demux *d, uint8_t stream_number, uint32_t pts, uint8_t pts_valid)
{
    uint32_t &max = d->tail_max_pts_ms[stream_number & 0x7f];
    if (pts_valid && pts > max)
        max = pts;
}

} // namespace

void drop_object(Stream &s)
{
    for (GstMemory *m : s.pieces)
        gst_memory_unref(m);
    s.pieces.clear();
    s.open = false;
    s.filled = 0;
    s.broken = false;
}

void close_all(Demux *d)
{
    // In the order they were opened, so that each pad's objects keep their
    // file order.
    std::vector<Stream *> open;
    for (Stream &s : d->streams)
        if (s.open)
            open.push_back(&s);
    std::sort(open.begin(), open.end(),
              [](const Stream *a, const Stream *b) { return a->start_offset < b->start_offset; });
    for (Stream *s : open)
        close_object(d, *s);
}

void cut_open_payload(Demux *d)
{
    if (d->open_payload >= 0) {
        if (Stream *s = stream_of(d, static_cast<uint8_t>(d->open_payload)))
            s->broken = true;
    }
    d->open_payload = -1;
}

bool open_before(const Demux *d, uint64_t offset)
{
    for (const Stream &s : d->streams)
        if (s.open && s.start_offset < offset)
            return true;
    return false;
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
        probe_payload(d, stream_number, pts, pts_valid);
        return;
    }
    // The later pieces of a payload cut by the end of a buffer start the
    // next buffer; anything else means its last pieces were lost.
    bool continues = d->open_payload == stream_number && data == d->cur_base &&
                     static_cast<uint64_t>(size) + remaining == d->open_payload_remaining;
    if (!continues)
        cut_open_payload(d);
    if (remaining != 0) {
        d->open_payload = stream_number;
        d->open_payload_remaining = remaining;
    } else {
        d->open_payload = -1;
    }
    Stream *s = stream_of(d, stream_number);
    if (s == nullptr)
        return;

    const uint64_t piece_at = d->cur_file_offset + static_cast<uint64_t>(data - d->cur_base);
    if (!continues) {
        bool same = s->open && s->media_object == media_object && (present || offset != 0);
        if (!same) {
            d->closing_at = piece_at;
            close_object(d, *s);
            d->closing_at = kNoOffset;
            open_object(d, *s, stream_number, media_object, pts, pts_valid != 0, key != 0,
                        piece_at);
        }
        d->ext_valid = false;
        if (offset != s->filled)
            s->broken = true;
    }
    // A closed object gets no more pieces (it was whole: these make it long).
    if (!s->open || s->broken || d->cur_mem == nullptr)
        return;
    // The piece as a piece of the input memory (see pieces.h): no byte is
    // copied. Memory that forbids sharing is the one case that takes a copy.
    const gsize at = d->cur_mem_offset + static_cast<gsize>(data - d->cur_base);
    GstMemory *piece = GST_MEMORY_FLAG_IS_SET(d->cur_mem, GST_MEMORY_FLAG_NO_SHARE)
                           ? gst_memory_copy(d->cur_mem, static_cast<gssize>(at), size)
                           : piece_new(d->pieces, d->cur_mem, at, size);
    if (piece == nullptr) {
        s->broken = true;
        return;
    }
    s->pieces.push_back(piece);
    s->filled += size;
    // Its last byte: it goes out now, not when the next one begins. A
    // payload that goes on past the size makes it long.
    if (s->size != 0 && s->filled >= s->size) {
        if (remaining != 0)
            s->broken = true;
        d->closing_at = piece_at;
        close_object(d, *s);
        d->closing_at = kNoOffset;
    }
}

} // namespace asfgst
