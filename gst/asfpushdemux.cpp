// asfpushdemux: the element. The library parses; this file feeds it the
// bytes of the file (pushed by upstream, or pulled in large blocks), turns
// the streams the header describes into source pads and the payloads it
// hands out into one buffer per media object, built from shares of the
// input buffers' memory.
#include "asfpushdemux.h"

#include "caps.h"
#include "diagnostics.h"
#include "tags.h"

#include <asf_demux.h>

#include <gst/base/gstadapter.h>
#include <gst/base/gstflowcombiner.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(asfpushdemux_debug);
#define GST_CAT_DEFAULT asfpushdemux_debug

namespace
{

// The Header Object's size is the u64 at this offset of the file.
constexpr gsize kHeaderSizeField = 16;
constexpr gsize kObjectHead = 24;
// The Data Object's fields before its first packet.
constexpr guint64 kDataHead = 50;
// Larger headers are refused rather than gathered in memory.
constexpr guint64 kMaxHeaderSize = 64ull << 20;
// Pull mode reads packets in blocks of about this size.
constexpr guint64 kPullBlock = 256 * 1024;
// The index is read in blocks of this size.
constexpr guint kIndexBlock = 64 * 1024;
// Stream numbers are 7 bits.
constexpr int kStreamSlots = 128;
// The payload extension system carrying the sample duration (milliseconds).
constexpr uint16_t kSampleDurationSystem = 0x20;
constexpr GstClockTime kHundredNs = 100;
// Diagnostics of one call located to their byte; more are reported as a
// range (locating one parses the call's buffer about log2(size) times).
constexpr size_t kMaxLocated = 8;

// A stream with a source pad, and the media object being put together.
struct Stream {
    asfgst::StreamInfo info;
    GstPad *pad = nullptr;
    GstCaps *caps = nullptr;
    std::string codec_name;
    GstTagList *tags = nullptr;
    // H.264 parameter sets sent in band before a key frame (see caps.h).
    GstBuffer *headers = nullptr;
    bool need_headers = true;
    bool need_segment = true;
    bool discont = true;
    bool need_key = false;                          // after a seek: video waits for its key frame
    std::vector<std::pair<GstBuffer *, bool>> held; // frames from that key frame on
    bool quiet_gap = true;                          // pieces of objects cut by a seek are expected
    // The object in progress: its pieces, shares of the input memories.
    bool open = false;
    std::vector<GstMemory *> pieces;
    uint32_t media_object = 0;
    uint32_t pts_ms = 0;
    bool pts_valid = false;
    bool key = false;
    uint64_t filled = 0;
    bool broken = false;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    uint64_t start_offset = 0; // file offset of its first byte
    uint64_t emit_start = 0;   // that of the object being emitted
};

// A buffer waiting to be pushed, with the file offsets of its object's first
// byte and of the payload that closed it (to tell whether a damaged packet
// fell inside it).
struct Ready {
    Stream *stream;
    GstBuffer *buf;
    uint64_t start;
    uint64_t closed_by;
};

constexpr uint64_t kNoOffset = G_MAXUINT64;

enum class Mode { none, push, pull };

enum class Phase {
    header,     // gathering the Header Object and the Data Object's fields
    index_seek, // push: the seek to the objects after the Data Object is on its way
    index,      // push: reading them
    data_seek,  // push: the seek back to the first packet is on its way
    data,       // packets
};

// What the library calls back into: user_data of every callback.
struct Demux {
    GstAsfPushDemux *element = nullptr;
    std::vector<uint64_t> record, snapshot, trial;
    bool muted = false; // replaying on a copy of the record: ignore callbacks

    // From the header.
    uint64_t header_size = 0;
    uint64_t preroll_ms = 0;
    uint64_t play_duration = 0; // 100 ns
    uint64_t packets = 0;
    uint32_t packet_size = 0;
    uint32_t max_bitrate = 0;
    bool broadcast = false;
    bool have_file_properties = false;
    std::array<uint32_t, kStreamSlots> bitrates{};
    std::map<unsigned, asfgst::StreamTiming> timing;
    std::array<std::pair<uint32_t, uint32_t>, kStreamSlots> aspect{};
    std::vector<Stream> streams;
    std::array<int, kStreamSlots> slot{}; // stream number -> index in streams, -1 none
    std::vector<std::pair<std::array<uint8_t, 16>, std::vector<uint8_t>>> described;
    GstTagList *global_tags = nullptr;

    // Simple Index.
    uint64_t index_interval = 0; // 100 ns
    std::vector<uint32_t> index;

    // Input.
    Mode mode = Mode::none;
    Phase phase = Phase::header;
    GstAdapter *adapter = nullptr;
    guint64 offset = 0; // file offset of the next byte to feed
    guint64 skip = 0;   // bytes to drop before the next packet (after a byte seek)
    guint64 upstream_size = 0;
    bool upstream_seekable = false;
    bool library_done = false;
    GstMemory *cur_mem = nullptr;      // the memory being fed
    const uint8_t *cur_base = nullptr; // the first byte fed, mapped
    gsize cur_mem_offset = 0;          // where cur_base lies in cur_mem
    uint64_t cur_file_offset = 0;      // where cur_base lies in the file
    int open_payload = -1;             // stream whose payload awaits more pieces
    uint32_t open_payload_remaining = 0;
    // Sample duration extension of the payload to come.
    uint8_t ext_stream = 0;
    uint32_t ext_object = 0;
    uint8_t ext_bytes[2] = {};
    uint16_t ext_got = 0;
    bool ext_valid = false;

    // Output.
    std::vector<Ready> ready;
    uint64_t closing_at = kNoOffset; // file offset of the payload closing objects
    GstFlowCombiner *combiner = nullptr;
    GstSegment segment;
    guint32 seqnum = 0;
    GstClockTime seek_target = GST_CLOCK_TIME_NONE;
    bool have_pending_seek = false; // push: a user seek awaits its byte segment
    GstSegment pending_segment;
    guint32 pending_seqnum = 0;
    // The last seek carried out: a pipeline sends one seek to each sink,
    // and each sink's copy arrives on another source pad.
    guint32 last_seek_seqnum = GST_SEQNUM_INVALID;
    gboolean last_seek_answer = FALSE;
    uint64_t copied_bytes = 0; // of objects beyond a GstBuffer's memories
    std::vector<std::pair<std::string, std::string>> deferred;

    asf_demux_state_t *st()
    {
        return reinterpret_cast<asf_demux_state_t *>(record.data());
    }
};

} // namespace

struct _GstAsfPushDemux {
    GstElement parent;
    GstPad *sinkpad;
    Demux *d;
};

G_DEFINE_TYPE(GstAsfPushDemux, gst_asf_push_demux, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(asfpushdemux, "asfpushdemux", GST_RANK_NONE, GST_TYPE_ASF_PUSH_DEMUX)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-ms-asf"));
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

namespace
{

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

Stream *stream_of(Demux *d, uint8_t number)
{
    int i = d->slot[number & 0x7f];
    return i < 0 ? nullptr : &d->streams[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------
// Media objects

GstClockTime object_pts(const Demux *d, const Stream &s)
{
    if (!s.pts_valid)
        return GST_CLOCK_TIME_NONE;
    uint64_t ms = s.pts_ms > d->preroll_ms ? s.pts_ms - d->preroll_ms : 0;
    return ms * GST_MSECOND;
}

void release_held(Stream &s);

void drop_object(Stream &s)
{
    for (GstMemory *m : s.pieces)
        gst_memory_unref(m);
    s.pieces.clear();
    s.open = false;
    s.filled = 0;
    s.broken = false;
}

void warn(Demux *d, const std::string &message, const std::string &detail)
{
    GST_ELEMENT_WARNING(d->element, STREAM, DEMUX, ("%s", message.c_str()), ("%s", detail.c_str()));
}

// Warnings found inside a library call wait for its end, so that the
// diagnostic that explains them comes first.
void warn_later(Demux *d, const std::string &message, const std::string &detail)
{
    d->deferred.emplace_back(message, detail);
}

void post_deferred(Demux *d)
{
    for (auto &w : d->deferred)
        warn(d, w.first, w.second);
    d->deferred.clear();
}

// Queues a buffer to push on the stream's pad.
void emit(Demux *d, Stream &s, GstBuffer *buf, bool key)
{
    if (s.headers != nullptr && key && s.need_headers) {
        gst_buffer_prepend_memory(buf, gst_buffer_get_all_memory(s.headers));
        s.need_headers = false;
    }
    if (s.discont) {
        buf = gst_buffer_make_writable(buf);
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
        s.discont = false;
    }
    d->ready.push_back({&s, buf, s.emit_start, d->closing_at});
}

void release_held(Stream &s)
{
    for (auto &h : s.held)
        gst_buffer_unref(h.first);
    s.held.clear();
}

void emit_held(Demux *d, Stream &s)
{
    for (auto &h : s.held)
        emit(d, s, h.first, h.second);
    s.held.clear();
}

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

// Ends the object in progress: a whole one goes to the queue of buffers to
// push, a damaged one is dropped (the next buffer of the pad is a DISCONT).
void close_object(Demux *d, Stream &s)
{
    if (!s.open)
        return;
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
    const bool key = s.key;
    const GstClockTime pts = object_pts(d, s);
    s.emit_start = s.start_offset;
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = s.duration;
    if (s.info.video && !key)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    drop_object(s);
    if (!s.need_key) {
        emit(d, s, buf, key);
        return;
    }
    // After a seek, video starts at the last key frame at or before the
    // target: frames up to the target are held until it is passed.
    bool before = GST_CLOCK_TIME_IS_VALID(d->seek_target) && GST_CLOCK_TIME_IS_VALID(pts) &&
                  pts <= d->seek_target;
    if (before) {
        if (key) {
            release_held(s);
            s.held.emplace_back(buf, key);
        } else if (!s.held.empty()) {
            s.held.emplace_back(buf, key);
        } else {
            gst_buffer_unref(buf);
        }
        return;
    }
    if (s.held.empty() && !key) {
        gst_buffer_unref(buf); // still waiting for a key frame
        return;
    }
    s.need_key = false;
    emit_held(d, s);
    emit(d, s, buf, key);
}

void close_all(Demux *d)
{
    for (Stream &s : d->streams) {
        close_object(d, s);
        emit_held(d, s);
        s.need_key = false;
    }
}

// A payload that never received its last piece: its object lacks bytes.
void cut_open_payload(Demux *d)
{
    if (d->open_payload >= 0) {
        if (Stream *s = stream_of(d, static_cast<uint8_t>(d->open_payload)))
            s->broken = true;
    }
    d->open_payload = -1;
}

// ---------------------------------------------------------------------------
// Library callbacks

void on_unknown(void *ud, const uint8_t *guid, const asf_guid_t *, const uint8_t *data,
                uint64_t length, uint64_t total)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->muted || d->phase != Phase::header)
        return;
    // The header arrives whole, so each body comes in one piece; gather
    // pieces all the same.
    std::array<uint8_t, 16> g;
    memcpy(g.data(), guid, 16);
    if (d->described.empty() || d->described.back().first != g ||
        d->described.back().second.size() >= total)
        d->described.emplace_back(g, std::vector<uint8_t>());
    auto &body = d->described.back().second;
    if (body.size() + length <= total)
        body.insert(body.end(), data, data + length);
}

void on_file_properties(void *ud, uint64_t, uint64_t, uint64_t packets, uint64_t play_duration,
                        uint64_t, uint64_t preroll, uint32_t, uint32_t max_packet,
                        uint32_t max_bitrate, uint8_t broadcast, uint8_t)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->muted)
        return;
    d->packets = packets;
    d->play_duration = play_duration;
    d->preroll_ms = preroll;
    d->packet_size = max_packet;
    d->max_bitrate = max_bitrate;
    d->broadcast = broadcast != 0;
    d->have_file_properties = true;
}

void on_bitrate(void *ud, uint8_t stream, uint32_t bitrate)
{
    Demux *d = static_cast<Demux *>(ud);
    if (!d->muted)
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

// The stream a Stream Properties callback describes; null while the
// callbacks are muted or when the stream cannot be added.
Stream *stream_described(void *ud, uint8_t stream)
{
    Demux *d = static_cast<Demux *>(ud);
    return d->muted ? nullptr : new_stream(d, stream);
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

void on_metadata(void *ud, uint16_t stream, uint32_t x, uint32_t y)
{
    Demux *d = static_cast<Demux *>(ud);
    if (!d->muted)
        d->aspect[stream & 0x7f] = {x, y};
}

void on_payload_extension(void *ud, uint8_t stream, uint32_t media_object, uint8_t,
                          uint16_t system_bit, const uint8_t *data, uint16_t size,
                          uint16_t extension_size, uint16_t remaining)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->muted || system_bit != kSampleDurationSystem || extension_size != sizeof d->ext_bytes)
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
    if (d->muted)
        return;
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
            s->open = true;
            s->start_offset = piece_at;
            s->media_object = media_object;
            s->pts_ms = pts;
            s->pts_valid = pts_valid != 0;
            s->key = key != 0;
            s->filled = 0;
            s->broken = false;
            s->duration = GST_CLOCK_TIME_NONE;
            if (d->ext_valid && d->ext_stream == stream_number && d->ext_object == media_object)
                s->duration = (static_cast<uint64_t>(d->ext_bytes[0]) |
                               static_cast<uint64_t>(d->ext_bytes[1]) << 8) *
                              GST_MSECOND;
        }
        d->ext_valid = false;
        if (offset != s->filled)
            s->broken = true;
    }
    if (s->broken)
        return;
    if (d->cur_mem == nullptr)
        return;
    // The piece as a share of the input memory: no byte is copied. Memory
    // that forbids sharing is the one case that takes a copy.
    gssize at = static_cast<gssize>(d->cur_mem_offset + static_cast<gsize>(data - d->cur_base));
    GstMemory *piece = GST_MEMORY_FLAG_IS_SET(d->cur_mem, GST_MEMORY_FLAG_NO_SHARE)
                           ? gst_memory_copy(d->cur_mem, at, size)
                           : gst_memory_share(d->cur_mem, at, size);
    s->pieces.push_back(piece);
    s->filled += size;
}

void on_index(void *ud, uint8_t, uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
              uint16_t)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->muted)
        return;
    if (d->index.size() != count)
        d->index.assign(count, 0);
    if (entry < count)
        d->index[entry] = packet;
    d->index_interval = interval;
}

void register_callbacks(Demux *d)
{
    asf_demux_register_callbacks(d->st(), on_unknown, on_file_properties, on_bitrate, on_video,
                                 on_audio, nullptr, nullptr, nullptr, on_payload_extension, nullptr,
                                 nullptr, nullptr, on_payload, on_index, nullptr, on_metadata);
}

// ---------------------------------------------------------------------------
// Feeding the library

enum class Entry { feed, index };

int32_t run_entry(asf_demux_state_t *st, Entry entry, const uint8_t *data, gsize n)
{
    return entry == Entry::feed ? asf_demux(st, data, n) : asf_demux_construct_index(st, data, n);
}

// After the packets at the fault offsets were abandoned: every object that
// was in progress at a fault may lack the bytes the packet held, so it is
// dropped (the diagnostic's warning reports it), and each stream goes on
// with a DISCONT.
void drop_damaged(Demux *d, size_t ready_before,
                  const std::vector<std::pair<uint64_t, uint64_t>> &faults)
{
    auto spans_fault = [&](uint64_t start, uint64_t end) {
        for (const auto &f : faults)
            if (start <= f.second && f.first < end)
                return true;
        return false;
    };
    cut_open_payload(d);
    std::vector<Ready> kept(d->ready.begin(), d->ready.begin() + static_cast<long>(ready_before));
    for (size_t i = ready_before; i < d->ready.size(); i++) {
        Ready &r = d->ready[i];
        if (spans_fault(r.start, r.closed_by)) {
            gst_buffer_unref(r.buf);
            r.stream->discont = true;
            continue;
        }
        if (r.stream->discont && !GST_BUFFER_FLAG_IS_SET(r.buf, GST_BUFFER_FLAG_DISCONT)) {
            r.buf = gst_buffer_make_writable(r.buf);
            GST_BUFFER_FLAG_SET(r.buf, GST_BUFFER_FLAG_DISCONT);
            r.stream->discont = false;
        }
        kept.push_back(r);
    }
    d->ready.swap(kept);
    for (Stream &s : d->streams) {
        if (s.open && spans_fault(s.start_offset, kNoOffset)) {
            s.broken = true;
            s.quiet_gap = true; // reported by the diagnostic
        }
        if (s.open && s.broken)
            s.discont = true;
        s.need_headers = true;
    }
}

// The byte at which the k-th diagnostic of a call is written: the shortest
// prefix of the buffer that makes a copy of the record write k+1 lines.
gsize locate_diagnostic(Demux *d, Entry entry, const uint8_t *data, gsize n, size_t k)
{
    const size_t bytes = d->record.size() * sizeof(uint64_t);
    d->trial.resize(d->record.size());
    auto *copy = reinterpret_cast<asf_demux_state_t *>(d->trial.data());
    d->muted = true;
    gsize lo = 1, hi = n;
    while (lo < hi) {
        gsize mid = lo + (hi - lo) / 2;
        memcpy(copy, d->snapshot.data(), bytes);
        auto lines = asfgst::catch_diagnostics([&] { run_entry(copy, entry, data, mid); });
        if (lines.size() > k)
            hi = mid;
        else
            lo = mid + 1;
    }
    d->muted = false;
    return lo - 1;
}

// One call of the library on bytes that lie in file order at file_offset.
// Diagnostics become element warnings located at their byte.
int32_t call(Demux *d, Entry entry, const uint8_t *data, gsize n, guint64 file_offset)
{
    const size_t bytes = d->record.size() * sizeof(uint64_t);
    d->snapshot.resize(d->record.size());
    memcpy(d->snapshot.data(), d->record.data(), bytes);
    const size_t ready_before = d->ready.size();
    int32_t r = 0;
    auto lines = asfgst::catch_diagnostics([&] { r = run_entry(d->st(), entry, data, n); });
    // Each diagnostic is located to its byte, up to a bound per call; the
    // rest are reported together, as a range.
    std::vector<std::pair<uint64_t, uint64_t>> faults;
    const size_t located = MIN(lines.size(), kMaxLocated);
    for (size_t k = 0; k < located; k++) {
        guint64 at = file_offset + locate_diagnostic(d, entry, data, n, k);
        faults.emplace_back(at, at);
        char m[200];
        if (entry == Entry::index)
            g_snprintf(m, sizeof m,
                       "Damaged index at byte offset %" G_GUINT64_FORMAT
                       ": seeking may be less precise",
                       at);
        else
            g_snprintf(m, sizeof m,
                       "Damaged data at byte offset %" G_GUINT64_FORMAT
                       ": playback goes on at the next packet",
                       at);
        warn(d, m, "asf_demux: " + asfgst::diagnostic_condition(lines[k]));
    }
    if (lines.size() > located) {
        guint64 from = faults.back().first, to = file_offset + n - 1;
        faults.emplace_back(from, to);
        char m[200];
        g_snprintf(m, sizeof m,
                   "%zu more damaged packets between byte offsets %" G_GUINT64_FORMAT
                   " and %" G_GUINT64_FORMAT,
                   lines.size() - located, from, to);
        warn(d, m, "asf_demux: " + asfgst::diagnostic_condition(lines[located]));
    }
    if (!lines.empty() && entry == Entry::feed)
        drop_damaged(d, ready_before, faults);
    post_deferred(d);
    return r;
}

// Feeds the bytes of buf from byte `from` on, memory by memory, so that
// every payload piece is a share of one input memory (never of a merged
// copy).
int32_t feed_buffer(Demux *d, GstBuffer *buf, gsize from, Entry entry)
{
    int32_t r = -1;
    guint n = gst_buffer_n_memory(buf);
    gsize mem_start = 0;
    for (guint i = 0; i < n; i++) {
        GstMemory *mem = gst_buffer_peek_memory(buf, i);
        gsize mem_size = gst_memory_get_sizes(mem, nullptr, nullptr);
        gsize mem_end = mem_start + mem_size;
        if (mem_end > from && mem_size > 0) {
            GstMapInfo map;
            if (!gst_memory_map(mem, &map, GST_MAP_READ))
                return -1;
            gsize skip = from > mem_start ? from - mem_start : 0;
            d->cur_mem = mem;
            d->cur_base = map.data + skip;
            d->cur_mem_offset = skip;
            guint64 at = d->offset + (mem_start + skip - from);
            d->cur_file_offset = at;
            r = call(d, entry, map.data + skip, map.size - skip, at);
            gst_memory_unmap(mem, &map);
            if (r == 0) {
                if (entry == Entry::feed)
                    d->library_done = true;
                break;
            }
        }
        mem_start = mem_end;
    }
    d->cur_mem = nullptr;
    d->cur_base = nullptr;
    return r;
}

// ---------------------------------------------------------------------------
// Pads and events

GstClockTime file_duration(const Demux *d)
{
    if (d->play_duration == 0)
        return GST_CLOCK_TIME_NONE;
    GstClockTime total = d->play_duration * kHundredNs;
    GstClockTime preroll = d->preroll_ms * GST_MSECOND;
    return total > preroll ? total - preroll : 0;
}

gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event);
gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query);

void add_pads(Demux *d)
{
    GstElement *el = GST_ELEMENT(d->element);
    guint videos = 0, audios = 0;
    for (Stream &s : d->streams) {
        s.info.bitrate = d->bitrates[s.info.number];
        auto t = d->timing.find(s.info.number);
        if (t != d->timing.end()) {
            s.info.frame_duration = t->second.frame_duration;
            if (s.info.bitrate == 0)
                s.info.bitrate = t->second.bitrate;
        }
        if (s.info.video) {
            // The Metadata Object's ratio is for the whole file or for this
            // stream.
            auto a = d->aspect[s.info.number].first != 0 ? d->aspect[s.info.number] : d->aspect[0];
            if (a.first == 0) {
                for (auto &other : d->aspect)
                    if (other.first != 0)
                        a = other;
            }
            s.info.par_x = a.first;
            s.info.par_y = a.second;
        }
        s.caps = asfgst::stream_caps(s.info, &s.codec_name);
        if (asfgst::annex_b_headers(s.info))
            s.headers = gst_buffer_new_memdup(s.info.codec_data.data(), s.info.codec_data.size());
        gchar *name = s.info.video ? g_strdup_printf("video_%u", videos++)
                                   : g_strdup_printf("audio_%u", audios++);
        s.pad = gst_pad_new_from_static_template(s.info.video ? &video_template : &audio_template,
                                                 name);
        g_free(name);
        gst_pad_set_event_function(s.pad, src_event);
        gst_pad_set_query_function(s.pad, src_query);
        gst_pad_use_fixed_caps(s.pad);
        gst_pad_set_active(s.pad, TRUE);
        gchar *stream_id =
            gst_pad_create_stream_id_printf(s.pad, el, "%03u", static_cast<guint>(s.info.number));
        GstEvent *start = gst_event_new_stream_start(stream_id);
        g_free(stream_id);
        gst_event_set_group_id(start, gst_util_group_id_next());
        gst_event_set_stream_flags(start, GST_STREAM_FLAG_NONE);
        gst_pad_push_event(s.pad, start);
        gst_pad_set_caps(s.pad, s.caps);
        s.tags = gst_tag_list_new_empty();
        gst_tag_list_set_scope(s.tags, GST_TAG_SCOPE_STREAM);
        if (!s.codec_name.empty())
            gst_tag_list_add(s.tags, GST_TAG_MERGE_REPLACE,
                             s.info.video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                             s.codec_name.c_str(), NULL);
        if (s.info.bitrate != 0)
            gst_tag_list_add(s.tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, s.info.bitrate, NULL);
        gst_element_add_pad(el, s.pad);
        gst_flow_combiner_add_pad(d->combiner, s.pad);
    }
    gst_element_no_more_pads(el);
}

void remove_pads(Demux *d)
{
    for (Stream &s : d->streams) {
        drop_object(s);
        release_held(s);
        if (s.pad != nullptr) {
            gst_flow_combiner_remove_pad(d->combiner, s.pad);
            gst_pad_set_active(s.pad, FALSE);
            gst_element_remove_pad(GST_ELEMENT(d->element), s.pad);
        }
        if (s.caps != nullptr)
            gst_caps_unref(s.caps);
        if (s.tags != nullptr)
            gst_tag_list_unref(s.tags);
        if (s.headers != nullptr)
            gst_buffer_unref(s.headers);
    }
    d->streams.clear();
    d->slot.fill(-1);
}

void send_segment(Demux *d, Stream &s)
{
    GstEvent *seg = gst_event_new_segment(&d->segment);
    if (d->seqnum != 0)
        gst_event_set_seqnum(seg, d->seqnum);
    gst_pad_push_event(s.pad, seg);
    if (d->global_tags != nullptr)
        gst_pad_push_event(s.pad, gst_event_new_tag(gst_tag_list_ref(d->global_tags)));
    if (s.tags != nullptr)
        gst_pad_push_event(s.pad, gst_event_new_tag(gst_tag_list_ref(s.tags)));
    s.need_segment = false;
}

GstFlowReturn push_ready(Demux *d)
{
    GstFlowReturn combined = GST_FLOW_OK;
    for (auto &r : d->ready) {
        Stream &s = *r.stream;
        if (s.need_segment)
            send_segment(d, s);
        GstClockTime pts = GST_BUFFER_PTS(r.buf);
        if (GST_CLOCK_TIME_IS_VALID(pts) &&
            (!GST_CLOCK_TIME_IS_VALID(d->segment.position) || pts > d->segment.position))
            d->segment.position = pts;
        GstFlowReturn ret = gst_pad_push(s.pad, r.buf);
        combined = gst_flow_combiner_update_pad_flow(d->combiner, s.pad, ret);
    }
    d->ready.clear();
    return combined;
}

void push_all(Demux *d, GstEvent *event)
{
    for (Stream &s : d->streams) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && s.need_segment)
            send_segment(d, s);
        gst_pad_push_event(s.pad, gst_event_ref(event));
    }
    gst_event_unref(event);
}

// End of the file: the objects still open are whole.
guint64 data_end(Demux *d);

void finish(Demux *d)
{
    if (d->phase == Phase::data && !d->library_done && !d->broadcast && d->offset < data_end(d) &&
        data_end(d) != G_MAXUINT64) {
        char m[200];
        g_snprintf(m, sizeof m,
                   "The file ends at byte offset %" G_GUINT64_FORMAT
                   ", before the end of its data packets at %" G_GUINT64_FORMAT,
                   d->offset, data_end(d));
        warn(d, m, "the last media objects may be incomplete");
    }
    cut_open_payload(d);
    close_all(d);
    post_deferred(d);
    push_ready(d);
    if (d->streams.empty()) {
        if (d->phase == Phase::header)
            GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                              ("The file ends before its ASF header is complete"), (nullptr));
        else
            GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                              ("The ASF file holds no audio or video stream"), (nullptr));
        return;
    }
    GST_INFO_OBJECT(d->element,
                    "%" G_GUINT64_FORMAT " bytes copied for objects of more "
                    "pieces than a buffer holds",
                    d->copied_bytes);
    GstEvent *eos = gst_event_new_eos();
    if (d->seqnum != 0)
        gst_event_set_seqnum(eos, d->seqnum);
    push_all(d, eos);
}

// Forgets the objects in progress and positions the library at a packet.
void reposition(Demux *d, uint32_t packet)
{
    for (Stream &s : d->streams) {
        drop_object(s);
        release_held(s);
        s.need_segment = true;
        s.discont = true;
        s.need_headers = true;
        s.need_key = s.info.video;
        s.quiet_gap = true;
    }
    for (auto &r : d->ready)
        gst_buffer_unref(r.buf);
    d->ready.clear();
    d->open_payload = -1;
    d->ext_valid = false;
    d->library_done = false;
    asf_demux_reset_packet(d->st(), packet);
    d->offset = d->header_size + kDataHead + static_cast<guint64>(packet) * d->packet_size;
    gst_flow_combiner_reset(d->combiner);
}

guint64 data_start(const Demux *d)
{
    return d->header_size + kDataHead;
}

// Where the packets end: as the Data Object declares, else at the end of
// upstream (a broadcast file).
guint64 data_end(Demux *d)
{
    uint64_t size = asf_demux_get_data_objects_size(d->st());
    if (!d->broadcast && size > kDataHead)
        return d->header_size + size;
    return d->upstream_size != 0 ? d->upstream_size : G_MAXUINT64;
}

// The packet to play from for a time: from the Simple Index, else estimated
// from the bitrate (the key frame search then goes forward).
uint32_t packet_for_time(Demux *d, GstClockTime t)
{
    uint64_t last = d->packets > 0 ? d->packets - 1 : 0;
    if (!d->index.empty() && d->index_interval > 0) {
        // Index times include the preroll, as presentation times do.
        uint64_t entry = (t / kHundredNs + d->preroll_ms * 10000) / d->index_interval;
        if (entry >= d->index.size())
            entry = d->index.size() - 1;
        return static_cast<uint32_t>(MIN(static_cast<uint64_t>(d->index[entry]), last));
    }
    if (d->max_bitrate == 0 || d->packet_size == 0)
        return 0;
    uint64_t bytes = gst_util_uint64_scale(t, d->max_bitrate, 8 * GST_SECOND);
    return static_cast<uint32_t>(MIN(bytes / d->packet_size, last));
}

// Parses the Header Object and the Data Object's fields (size bytes at
// data), then makes the pads. False (an error was posted) when the header
// cannot be parsed.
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
    int32_t r = 0;
    auto lines = asfgst::catch_diagnostics(
        [&] { r = asf_demux(d->st(), map.data, static_cast<uint64_t>(map.size)); });
    if (d->header_size <= map.size)
        d->timing = asfgst::stream_timing(map.data, d->header_size);
    gst_buffer_unmap(buf, &map);
    if (r == -2 || !asf_demux_finished_parsing_header(d->st())) {
        std::string why = lines.empty() ? std::string("the header is incomplete")
                                        : "asf_demux: " + asfgst::diagnostic_condition(lines[0]);
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX, ("The ASF header cannot be parsed"),
                          ("%s", why.c_str()));
        return false;
    }
    // A header object that breaks the format costs that object only (or is
    // read as it stands): the rest of the header was read all the same.
    for (const std::string &line : lines)
        warn(d,
             line.rfind("[asf_header:", 0) == 0 || line.rfind("[GUID:", 0) == 0
                 ? "Damaged ASF header object: the rest of the header was read"
                 : "Damaged ASF data after the header",
             "asf_demux: " + asfgst::diagnostic_condition(line));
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
    d->global_tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "ASF", NULL);
    gst_tag_list_set_scope(d->global_tags, GST_TAG_SCOPE_GLOBAL);
    for (auto &obj : d->described) {
        std::string err = asfgst::add_object_tags(d->global_tags, obj.first.data(),
                                                  obj.second.data(), obj.second.size());
        if (!err.empty())
            warn(d, "Damaged descriptive object in the ASF header: some tags are lost", err);
    }
    d->described.clear();
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    d->segment.duration = file_duration(d);
    add_pads(d);
    d->offset = data_start(d);
    return true;
}

// ---------------------------------------------------------------------------
// Pull mode

GstFlowReturn pull(Demux *d, guint64 offset, guint size, GstBuffer **buf)
{
    *buf = nullptr;
    GstFlowReturn ret = gst_pad_pull_range(d->element->sinkpad, offset, size, buf);
    if (ret == GST_FLOW_OK && gst_buffer_get_size(*buf) == 0) {
        gst_buffer_unref(*buf);
        *buf = nullptr;
        ret = GST_FLOW_EOS;
    }
    return ret;
}

// Reads the objects after the Data Object, for the Simple Index.
void pull_index(Demux *d)
{
    guint64 at = d->header_size + asf_demux_get_data_objects_size(d->st());
    if (d->broadcast || asf_demux_get_data_objects_size(d->st()) <= kDataHead ||
        at + kObjectHead > d->upstream_size)
        return;
    asf_demux_init_index_construction(d->st());
    guint64 saved = d->offset;
    while (at < d->upstream_size) {
        GstBuffer *buf = nullptr;
        if (pull(d, at, kIndexBlock, &buf) != GST_FLOW_OK)
            break;
        d->offset = at;
        gsize n = gst_buffer_get_size(buf);
        int32_t r = feed_buffer(d, buf, 0, Entry::index);
        gst_buffer_unref(buf);
        at += n;
        if (r == 0)
            break;
    }
    d->offset = saved;
    GST_DEBUG_OBJECT(d->element, "index: %zu entries every %" G_GUINT64_FORMAT " x 100 ns",
                     d->index.size(), d->index_interval);
}

GstFlowReturn pull_header(Demux *d)
{
    GstBuffer *head = nullptr;
    GstFlowReturn ret = pull(d, 0, kObjectHead, &head);
    if (ret != GST_FLOW_OK)
        return ret;
    uint8_t bytes[kObjectHead] = {};
    gsize got = gst_buffer_extract(head, 0, bytes, kObjectHead);
    gst_buffer_unref(head);
    if (got < kObjectHead) {
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                          ("The file ends before its ASF header is complete"), (nullptr));
        return GST_FLOW_ERROR;
    }
    uint64_t size = le64(bytes + kHeaderSizeField);
    if (size < kObjectHead || size > kMaxHeaderSize) {
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX, ("The ASF header cannot be parsed"),
                          ("its declared size is %" G_GUINT64_FORMAT " bytes", size));
        return GST_FLOW_ERROR;
    }
    d->header_size = size;
    GstBuffer *header = nullptr;
    ret = pull(d, 0, static_cast<guint>(size + kDataHead), &header);
    if (ret != GST_FLOW_OK || gst_buffer_get_size(header) < size + kDataHead) {
        if (header != nullptr)
            gst_buffer_unref(header);
        GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                          ("The file ends before its ASF header is complete"), (nullptr));
        return GST_FLOW_ERROR;
    }
    bool ok = parse_header(d, header);
    gst_buffer_unref(header);
    if (!ok)
        return GST_FLOW_ERROR;
    pull_index(d);
    reposition(d, 0);
    for (Stream &s : d->streams) {
        s.need_key = false;
        s.discont = true;
    }
    d->phase = Phase::data;
    return GST_FLOW_OK;
}

void pause_task(Demux *d, GstFlowReturn ret)
{
    GstAsfPushDemux *self = d->element;
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(self->sinkpad);
    if (ret == GST_FLOW_EOS) {
        finish(d);
    } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        if (!d->streams.empty()) {
            GST_ELEMENT_FLOW_ERROR(self, ret);
            push_all(d, gst_event_new_eos());
        }
    }
}

void loop(gpointer data)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(data);
    Demux *d = self->d;
    GstFlowReturn ret = GST_FLOW_OK;
    if (d->phase == Phase::header) {
        ret = pull_header(d);
        if (ret != GST_FLOW_OK) {
            pause_task(d, ret == GST_FLOW_EOS ? GST_FLOW_ERROR : ret);
            return;
        }
    }
    guint64 end = data_end(d);
    if (d->library_done || d->offset >= end) {
        pause_task(d, GST_FLOW_EOS);
        return;
    }
    guint64 block = d->packet_size * MAX(static_cast<guint64>(1), kPullBlock / d->packet_size);
    guint size = static_cast<guint>(MIN(block, end - d->offset));
    GstBuffer *buf = nullptr;
    ret = pull(d, d->offset, size, &buf);
    if (ret != GST_FLOW_OK) {
        pause_task(d, ret);
        return;
    }
    gsize n = gst_buffer_get_size(buf);
    feed_buffer(d, buf, 0, Entry::feed);
    gst_buffer_unref(buf);
    d->offset += n;
    ret = push_ready(d);
    if (ret != GST_FLOW_OK)
        pause_task(d, ret);
}

// ---------------------------------------------------------------------------
// Push mode

void query_upstream(Demux *d)
{
    GstPad *sink = d->element->sinkpad;
    gint64 size = 0;
    if (gst_pad_peer_query_duration(sink, GST_FORMAT_BYTES, &size) && size > 0)
        d->upstream_size = static_cast<guint64>(size);
    GstQuery *q = gst_query_new_seeking(GST_FORMAT_BYTES);
    gboolean seekable = FALSE;
    if (gst_pad_peer_query(sink, q))
        gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    d->upstream_seekable = seekable != FALSE;
}

gboolean seek_upstream(Demux *d, guint64 offset, GstSeekFlags flags, guint32 seqnum)
{
    GstEvent *ev = gst_event_new_seek(1.0, GST_FORMAT_BYTES, flags, GST_SEEK_TYPE_SET,
                                      static_cast<gint64>(offset), GST_SEEK_TYPE_NONE, -1);
    if (seqnum != 0)
        gst_event_set_seqnum(ev, seqnum);
    return gst_pad_push_event(d->element->sinkpad, ev);
}

// Feeds a pushed buffer of packets (or of the index), dropping the bytes a
// byte seek left before the next packet boundary.
GstFlowReturn push_data(Demux *d, GstBuffer *buf)
{
    gsize n = gst_buffer_get_size(buf);
    gsize from = 0;
    if (d->skip > 0) {
        from = static_cast<gsize>(MIN(static_cast<guint64>(n), d->skip));
        d->skip -= from;
        d->offset += from;
    }
    if (from < n && !d->library_done) {
        if (d->phase == Phase::index) {
            if (feed_buffer(d, buf, from, Entry::index) == 0) {
                d->phase = Phase::data_seek;
                if (!seek_upstream(d, data_start(d), GST_SEEK_FLAG_FLUSH, 0)) {
                    GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                                      ("Cannot go back to the packets after reading the index"),
                                      (nullptr));
                    return GST_FLOW_ERROR;
                }
                return GST_FLOW_OK;
            }
        } else {
            feed_buffer(d, buf, from, Entry::feed);
        }
    }
    d->offset += n - from;
    return push_ready(d);
}

// With the header parsed: reads the index first when upstream can seek,
// else plays on with what the adapter holds.
GstFlowReturn after_push_header(Demux *d)
{
    query_upstream(d);
    guint64 index_at = d->header_size + asf_demux_get_data_objects_size(d->st());
    bool has_tail = !d->broadcast && asf_demux_get_data_objects_size(d->st()) > kDataHead &&
                    d->upstream_size >= index_at + kObjectHead;
    d->phase = Phase::data;
    asf_demux_reset_packet(d->st(), 0);
    if (has_tail && d->upstream_seekable) {
        d->phase = Phase::index_seek;
        if (seek_upstream(d, index_at, GST_SEEK_FLAG_FLUSH, 0)) {
            gst_adapter_clear(d->adapter);
            return GST_FLOW_OK;
        }
        d->phase = Phase::data;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    gsize rest = gst_adapter_available(d->adapter);
    if (rest > 0) {
        GstBuffer *buf = gst_adapter_take_buffer_fast(d->adapter, rest);
        ret = push_data(d, buf);
        gst_buffer_unref(buf);
    }
    return ret;
}

GstFlowReturn chain(GstPad *, GstObject *parent, GstBuffer *buf)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    Demux *d = self->d;
    switch (d->phase) {
    case Phase::header: {
        gst_adapter_push(d->adapter, buf);
        gsize avail = gst_adapter_available(d->adapter);
        if (d->header_size == 0) {
            if (avail < kObjectHead)
                return GST_FLOW_OK;
            uint8_t head[kObjectHead];
            gst_adapter_copy(d->adapter, head, 0, kObjectHead);
            uint64_t size = le64(head + kHeaderSizeField);
            if (size < kObjectHead || size > kMaxHeaderSize) {
                GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("The ASF header cannot be parsed"),
                                  ("its declared size is %" G_GUINT64_FORMAT " bytes", size));
                return GST_FLOW_ERROR;
            }
            d->header_size = size;
        }
        if (avail < d->header_size + kDataHead)
            return GST_FLOW_OK;
        GstBuffer *header =
            gst_adapter_take_buffer(d->adapter, static_cast<gsize>(d->header_size + kDataHead));
        bool ok = parse_header(d, header);
        gst_buffer_unref(header);
        if (!ok)
            return GST_FLOW_ERROR;
        return after_push_header(d);
    }
    case Phase::index_seek:
    case Phase::data_seek:
        // Bytes from before the seek took effect.
        gst_buffer_unref(buf);
        return GST_FLOW_OK;
    case Phase::index:
    case Phase::data:
        break;
    }
    GstFlowReturn ret = push_data(d, buf);
    gst_buffer_unref(buf);
    return ret;
}

// A byte segment from upstream: where the next pushed byte lies.
void byte_segment(Demux *d, guint64 start)
{
    switch (d->phase) {
    case Phase::index_seek:
        d->phase = Phase::index;
        d->offset = start;
        asf_demux_init_index_construction(d->st());
        return;
    case Phase::data_seek:
        d->phase = Phase::data;
        reposition(d, 0);
        for (Stream &s : d->streams)
            s.need_key = false;
        d->skip = start <= d->offset ? d->offset - start : 0;
        d->offset = start;
        return;
    case Phase::data: {
        GST_OBJECT_LOCK(d->element);
        bool seeking = d->have_pending_seek;
        if (seeking) {
            d->segment = d->pending_segment;
            d->seek_target = d->segment.start;
            d->seqnum = d->pending_seqnum;
            d->have_pending_seek = false;
        }
        GST_OBJECT_UNLOCK(d->element);
        if (!seeking && start == d->offset)
            return;
        // The first whole packet at or after start.
        guint64 first = data_start(d);
        uint64_t packet = 0;
        if (start > first)
            packet = (start - first + d->packet_size - 1) / d->packet_size;
        reposition(d, static_cast<uint32_t>(MIN(packet, static_cast<uint64_t>(G_MAXUINT32))));
        if (!seeking) {
            for (Stream &s : d->streams)
                s.need_key = false;
        }
        d->skip = d->offset > start ? d->offset - start : 0;
        d->offset = start;
        return;
    }
    default:
        return;
    }
}

gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    Demux *d = self->d;
    // During the element's own seeks to and from the index, nothing goes
    // downstream.
    bool own_seek =
        d->phase == Phase::index_seek || d->phase == Phase::index || d->phase == Phase::data_seek;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
        const GstSegment *seg = nullptr;
        gst_event_parse_segment(event, &seg);
        if (seg->format == GST_FORMAT_BYTES && d->phase != Phase::header)
            byte_segment(d, seg->start);
        gst_event_unref(event);
        return TRUE;
    }
    case GST_EVENT_EOS:
        gst_event_unref(event);
        if (d->phase == Phase::index) {
            // The file ends inside the objects after the data: play without
            // the rest of the index.
            d->phase = Phase::data_seek;
            if (seek_upstream(d, data_start(d), GST_SEEK_FLAG_FLUSH, 0))
                return TRUE;
            d->phase = Phase::data;
        }
        finish(d);
        return TRUE;
    case GST_EVENT_FLUSH_START:
        if (own_seek) {
            gst_event_unref(event);
            return TRUE;
        }
        push_all(d, event);
        return TRUE;
    case GST_EVENT_FLUSH_STOP:
        if (own_seek) {
            gst_event_unref(event);
            return TRUE;
        }
        gst_adapter_clear(d->adapter);
        for (Stream &s : d->streams) {
            drop_object(s);
            release_held(s);
            s.need_segment = true;
        }
        d->open_payload = -1;
        gst_flow_combiner_reset(d->combiner);
        push_all(d, event);
        return TRUE;
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_TAG:
        gst_event_unref(event);
        return TRUE;
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

// ---------------------------------------------------------------------------
// Seeking and queries

gboolean carry_out_seek(Demux *d, GstEvent *event)
{
    GstAsfPushDemux *self = d->element;
    gdouble rate = 1.0;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format != GST_FORMAT_TIME || rate <= 0.0 || d->streams.empty() || d->broadcast ||
        d->packets == 0 || d->phase != Phase::data)
        return FALSE;
    guint32 seqnum = gst_event_get_seqnum(event);
    bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;

    if (d->mode == Mode::push) {
        if (!d->upstream_seekable)
            return FALSE;
        GstSegment seg = d->segment;
        gboolean update = FALSE;
        gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
        uint32_t packet = packet_for_time(d, seg.start);
        GST_OBJECT_LOCK(self);
        d->pending_segment = seg;
        d->pending_seqnum = seqnum;
        d->have_pending_seek = true;
        GST_OBJECT_UNLOCK(self);
        GstSeekFlags byte_flags =
            static_cast<GstSeekFlags>(flags & (GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT));
        gboolean ok = seek_upstream(
            d, data_start(d) + static_cast<guint64>(packet) * d->packet_size, byte_flags, seqnum);
        if (!ok) {
            GST_OBJECT_LOCK(self);
            d->have_pending_seek = false;
            GST_OBJECT_UNLOCK(self);
        }
        return ok;
    }

    if (flush) {
        GstEvent *fs = gst_event_new_flush_start();
        gst_event_set_seqnum(fs, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(fs));
        push_all(d, fs);
    } else {
        gst_pad_pause_task(self->sinkpad);
    }
    GST_PAD_STREAM_LOCK(self->sinkpad);
    if (flush) {
        GstEvent *fs = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(fs, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(fs));
        push_all(d, fs);
    }
    gboolean update = FALSE;
    gst_segment_do_seek(&d->segment, rate, format, flags, start_type, start, stop_type, stop,
                        &update);
    d->seqnum = seqnum;
    reposition(d, packet_for_time(d, d->segment.start));
    d->seek_target = d->segment.start;
    gst_pad_start_task(self->sinkpad, loop, self, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    return TRUE;
}

// A seek from downstream. The same seek through another pad (same seqnum)
// was carried out already: it gets the first one's answer. Carried out
// again, it would flush the first one's output and, in push mode, its byte
// segment could arrive after the first one's data and be taken for a plain
// jump.
gboolean handle_seek(Demux *d, GstEvent *event)
{
    const guint32 seqnum = gst_event_get_seqnum(event);
    GST_OBJECT_LOCK(d->element);
    const bool again = seqnum != GST_SEQNUM_INVALID && seqnum == d->last_seek_seqnum;
    const gboolean answer = d->last_seek_answer;
    GST_OBJECT_UNLOCK(d->element);
    if (again)
        return answer;
    const gboolean ok = carry_out_seek(d, event);
    GST_OBJECT_LOCK(d->element);
    d->last_seek_seqnum = seqnum;
    d->last_seek_answer = ok;
    GST_OBJECT_UNLOCK(d->element);
    return ok;
}

gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        gboolean ok = handle_seek(self->d, event);
        gst_event_unref(event);
        return ok;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    Demux *d = self->d;
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format;
        gst_query_parse_duration(query, &format, nullptr);
        GstClockTime dur = file_duration(d);
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(dur))
            return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(dur));
        return TRUE;
    }
    case GST_QUERY_POSITION: {
        GstFormat format;
        gst_query_parse_position(query, &format, nullptr);
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(d->segment.position))
            return FALSE;
        gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(d->segment.position));
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_TIME)
            return FALSE;
        gboolean seekable =
            !d->broadcast && d->packets > 0 && (d->mode == Mode::pull || d->upstream_seekable);
        GstClockTime dur = file_duration(d);
        gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, 0,
                              GST_CLOCK_TIME_IS_VALID(dur) ? static_cast<gint64>(dur) : -1);
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

// ---------------------------------------------------------------------------
// Activation and state

void reset(Demux *d)
{
    remove_pads(d);
    for (auto &r : d->ready)
        gst_buffer_unref(r.buf);
    d->ready.clear();
    asf_demux_init(d->st(), d);
    register_callbacks(d);
    d->header_size = 0;
    d->preroll_ms = 0;
    d->play_duration = 0;
    d->packets = 0;
    d->packet_size = 0;
    d->max_bitrate = 0;
    d->broadcast = false;
    d->have_file_properties = false;
    d->bitrates.fill(0);
    d->timing.clear();
    d->aspect.fill({0, 0});
    d->described.clear();
    if (d->global_tags != nullptr)
        gst_tag_list_unref(d->global_tags);
    d->global_tags = nullptr;
    d->index_interval = 0;
    d->index.clear();
    d->phase = Phase::header;
    gst_adapter_clear(d->adapter);
    d->offset = 0;
    d->skip = 0;
    d->upstream_size = 0;
    d->upstream_seekable = false;
    d->library_done = false;
    d->open_payload = -1;
    d->ext_valid = false;
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    d->seqnum = 0;
    d->have_pending_seek = false;
    d->last_seek_seqnum = GST_SEQNUM_INVALID;
}

gboolean sink_activate(GstPad *pad, GstObject *)
{
    GstQuery *q = gst_query_new_scheduling();
    gboolean pull = FALSE;
    if (gst_pad_peer_query(pad, q))
        pull = gst_query_has_scheduling_mode_with_flags(q, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(q);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    Demux *d = self->d;
    switch (mode) {
    case GST_PAD_MODE_PUSH:
        d->mode = active ? Mode::push : Mode::none;
        return TRUE;
    case GST_PAD_MODE_PULL:
        if (active) {
            d->mode = Mode::pull;
            gint64 size = 0;
            if (gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) && size > 0)
                d->upstream_size = static_cast<guint64>(size);
            return gst_pad_start_task(pad, loop, self, nullptr);
        }
        d->mode = Mode::none;
        return gst_pad_stop_task(pad);
    default:
        return FALSE;
    }
}

} // namespace

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
        reset(self->d);
    GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_asf_push_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        reset(self->d);
    return ret;
}

static void finalize(GObject *object)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(object);
    Demux *d = self->d;
    remove_pads(d);
    if (d->global_tags != nullptr)
        gst_tag_list_unref(d->global_tags);
    g_object_unref(d->adapter);
    gst_flow_combiner_free(d->combiner);
    delete d;
    G_OBJECT_CLASS(gst_asf_push_demux_parent_class)->finalize(object);
}

static void gst_asf_push_demux_class_init(GstAsfPushDemuxClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    gobject_class->finalize = finalize;
    element_class->change_state = change_state;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_add_static_pad_template(element_class, &audio_template);
    gst_element_class_set_static_metadata(
        element_class, "ASF demuxer (asf_demux)", "Codec/Demuxer",
        "Demultiplexes ASF files (.asf, .wmv, .wma) without copying media data",
        "asf_demux developers");
    GST_DEBUG_CATEGORY_INIT(asfpushdemux_debug, "asfpushdemux", 0, "ASF demuxer on asf_demux");
}

static void gst_asf_push_demux_init(GstAsfPushDemux *self)
{
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->sinkpad, sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
    gst_pad_set_chain_function(self->sinkpad, chain);
    gst_pad_set_event_function(self->sinkpad, sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    Demux *d = new Demux();
    d->element = self;
    d->record.assign((asf_demux_state_t_getsize() + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    d->slot.fill(-1);
    d->adapter = gst_adapter_new();
    d->combiner = gst_flow_combiner_new();
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    self->d = d;
    asf_demux_init(d->st(), d);
    register_callbacks(d);
}

static gboolean plugin_init(GstPlugin *plugin)
{
    return GST_ELEMENT_REGISTER(asfpushdemux, plugin);
}

#ifndef PACKAGE
#define PACKAGE "asf_demux"
#endif

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, asfpushdemux,
                  "ASF demuxer on the asf_demux library, zero-copy", plugin_init, "1.0.0",
                  GST_LICENSE_UNKNOWN, "asf_demux", "the asf_demux project")
