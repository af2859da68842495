// Feeding the library: memory by memory, each call's diagnostics turned
// into warnings at their file offsets; the send time of the packets seen;
// the index objects after the Data Object.
#include "demux.h"

#include <asf_describe.h>

#include <cstring>

namespace asfgst
{

namespace
{

// Diagnostics of one call located to their byte; more are reported as a
// range (locating one parses the call's buffer about log2(size) times).
constexpr size_t kMaxLocated = 8;
// Send times kept for at most this many packets, every stride-th and at
// least every kMinSendStride-th (reading every packet's head would cost more
// than the library's parse of it; a bisection ends from there in a few reads).
constexpr uint64_t kSendSamples = 65536;
constexpr uint64_t kMinSendStride = 16;
// Bytes of a packet head looked at for its send time: it is at most 1 + 15
// + 1 + 1 + 3 * 4 + 4 + 2 = 36 bytes.
constexpr uint64_t kPacketHeadBytes = 36;

int32_t run_entry(asf_demux_state_t *st, Entry entry, const uint8_t *data, gsize n)
{
    return entry == Entry::feed ? asf_demux(st, data, n) : asf_demux_construct_index(st, data, n);
}

// One call of the library on bytes that lie in file order at file_offset.
// Its faults arrive through on_diagnostic, each with its file offset; those
// beyond the first kMaxLocated of the call are told together, as a range.
int32_t call(Demux *d, Entry entry, const uint8_t *data, gsize n, guint64 file_offset)
{
    d->call_faults = 0;
    d->call_entry = entry;
    const int32_t r = run_entry(d->st(), entry, data, n);
    if (d->probing)
        return r;
    if (d->call_faults > kMaxLocated) {
        const guint64 to = file_offset + n - 1;
        char m[200];
        g_snprintf(m, sizeof m,
                   "%zu more damaged packets between byte offsets %" G_GUINT64_FORMAT
                   " and %" G_GUINT64_FORMAT,
                   d->call_faults - kMaxLocated, d->last_located, to);
        warn(d, m, "asf_demux: " + d->range_condition);
    }
    post_deferred(d);
    return r;
}

// The send times of the packets whose heads lie in [data, data + n), at
// file offset `at`, every stride-th packet.
void sample_send_times(Demux *d, const uint8_t *data, gsize n, guint64 at)
{
    const guint64 first = data_start(d), end = MIN(at + n, data_end(d));
    if (d->packet_size == 0 || end <= first || at >= end)
        return;
    const uint64_t stride = d->sends.stride;
    const uint64_t head = MIN(kPacketHeadBytes, static_cast<uint64_t>(d->packet_size));
    // The packet reading started at, whatever the stride.
    const guint64 landed = packet_offset(d, d->landed_packet);
    if (d->landed_send == kNoSendTime && landed >= at && landed + head <= end) {
        auto h = asf_describe::decode_packet_head(data + (landed - at), head);
        if (h.ok())
            d->landed_send = h.value.send_time;
    }
    uint64_t k = at <= first ? 0 : (at - first + d->packet_size - 1) / d->packet_size;
    k = (k + stride - 1) / stride * stride;
    for (; packet_offset(d, k) + head <= end; k += stride) {
        const guint64 p = packet_offset(d, k);
        auto h = asf_describe::decode_packet_head(data + (p - at), head);
        if (h.ok())
            note_send_time(d, k, h.value.send_time);
    }
}

// A seek that started at a packet an unchecked index gave: once that
// packet's send time is read, before any of its payloads, the index is
// checked against it; refuted, the seek is planned again (d->replan).
bool seek_from_refuted_index(Demux *d)
{
    if (d->gate != Gate::seek || !d->seek.from_index || d->landed_send == kNoSendTime)
        return false;
    d->seek.from_index = false;
    d->replan = index_refuted_by(d, d->seek.start_packet, d->landed_send);
    return d->replan;
}

} // namespace

void on_diagnostic(void *ud, asf_demux_check_t, const char *, int32_t, const char *condition,
                   uint64_t file_offset, uint32_t, asf_demux_next_t next)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->probing)
        return;
    if (!asf_demux_finished_parsing_header(d->st()) || d->phase == Phase::header) {
        // The header walk's faults: the first one says why a header is
        // refused; advisory ones are warnings once the header is in.
        d->header_faults.emplace_back(condition, next);
        return;
    }
    // A payload cut by the fault lacks its last bytes: so does its object.
    cut_open_payload(d);
    if (++d->call_faults > kMaxLocated) {
        if (d->call_faults == kMaxLocated + 1)
            d->range_condition = condition;
        return;
    }
    d->last_located = file_offset;
    char m[200];
    if (d->call_entry == Entry::index || file_offset >= index_offset(d))
        g_snprintf(m, sizeof m,
                   "Damaged index at byte offset %" G_GUINT64_FORMAT
                   ": seeking may be less precise",
                   file_offset);
    else
        g_snprintf(m, sizeof m,
                   "Damaged data at byte offset %" G_GUINT64_FORMAT
                   ": playback goes on at the next packet",
                   file_offset);
    warn(d, m, std::string("asf_demux: ") + condition);
}

guint64 data_start(const Demux *d)
{
    return d->header_size + kDataHead;
}

guint64 packet_offset(const Demux *d, uint64_t packet)
{
    return data_start(d) + packet * d->packet_size;
}

uint64_t packet_at(const Demux *d, uint64_t offset)
{
    if (offset <= data_start(d) || d->packet_size == 0)
        return 0;
    return (offset - data_start(d)) / d->packet_size;
}

guint64 data_end(const Demux *d)
{
    if (!d->broadcast && d->data_size > kDataHead)
        return d->header_size + d->data_size;
    return d->upstream_size != 0 ? d->upstream_size : G_MAXUINT64;
}

guint64 index_offset(const Demux *d)
{
    if (d->broadcast || d->data_size <= kDataHead)
        return G_MAXUINT64;
    return d->header_size + d->data_size;
}

uint32_t known_send_time(const Demux *d, uint64_t packet)
{
    if (packet % d->sends.stride != 0)
        return kNoSendTime;
    uint64_t i = packet / d->sends.stride;
    return i < d->sends.at.size() ? d->sends.at[i] : kNoSendTime;
}

void init_send_times(Demux *d)
{
    std::lock_guard<std::mutex> guard(d->tables);
    d->sends.stride = MAX(kMinSendStride, (d->packets + kSendSamples - 1) / kSendSamples);
    d->sends.at.assign(d->packets / d->sends.stride + 1, kNoSendTime);
}

void note_send_time(Demux *d, uint64_t packet, uint32_t send_ms)
{
    std::lock_guard<std::mutex> guard(d->tables);
    if (packet % d->sends.stride != 0)
        return;
    uint64_t i = packet / d->sends.stride;
    if (i < d->sends.at.size())
        d->sends.at[i] = send_ms;
}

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
            if (entry == Entry::feed && !d->probing)
                sample_send_times(d, map.data + skip, map.size - skip, at);
            if (seek_from_refuted_index(d)) {
                gst_memory_unmap(mem, &map);
                break;
            }
            r = call(d, entry, map.data + skip, map.size - skip, at);
            gst_memory_unmap(mem, &map);
            if (!d->probing)
                route(d);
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

void on_index(void *ud, uint8_t, uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
              uint16_t)
{
    Demux *d = static_cast<Demux *>(ud);
    if (d->probing)
        return;
    std::lock_guard<std::mutex> guard(d->tables);
    Index &x = d->index;
    if (x.packets.size() != count) {
        x.packets.assign(count, 0);
        x.trust = Index::Trust::unchecked;
        x.complete = false;
    }
    if (entry < count)
        x.packets[entry] = packet;
    x.interval_ms = interval / 10000;
    if (entry + 1 == count)
        x.complete = true;
}

void on_tail_object(Demux *d, const uint8_t *guid, const uint8_t *data, uint64_t length,
                    uint64_t total)
{
    if (d->probing || !asf_describe::is_index_object(guid))
        return;
    if (d->tail_bodies.piece(guid, data, length, total))
        d->tail_body = d->tail_bodies.body();
}

void index_read(Demux *d)
{
    std::lock_guard<std::mutex> guard(d->tables);
    Index &x = d->index;
    if (x.trust == Index::Trust::none && !d->tail_body.empty()) {
        // No Simple Index: the Index Object's entries for the first stream
        // it indexes, the video stream when it indexes one.
        auto r = asf_describe::decode_index(d->tail_body.data(), d->tail_body.size());
        const asf_describe::Index &io = r.value;
        size_t spec = 0;
        for (size_t i = 0; i < io.specifiers.size(); i++) {
            Stream *s = stream_of(d, static_cast<uint8_t>(io.specifiers[i].stream_number));
            if (s != nullptr && s->info.video) {
                spec = i;
                break;
            }
        }
        if (r.ok() && !io.specifiers.empty() && io.time_interval > 0 && d->packet_size > 0) {
            x.packets.clear();
            for (const asf_describe::IndexBlock &b : io.blocks)
                for (const std::vector<uint32_t> &entry : b.offsets)
                    x.packets.push_back(
                        static_cast<uint32_t>((b.positions[spec] + entry[spec]) / d->packet_size));
            x.interval_ms = io.time_interval;
            x.trust = x.packets.empty() ? Index::Trust::none : Index::Trust::unchecked;
            x.complete = true;
        } else if (!r.ok()) {
            // VLC writes a Simple Index Object's fields under this GUID.
            GST_INFO_OBJECT(d->element, "Index Object not used: %s", r.error.c_str());
        }
        d->tail_body.clear();
    }
    if (x.trust == Index::Trust::unchecked && x.interval_ms == 0)
        x.trust = Index::Trust::refuted;
    GST_DEBUG_OBJECT(d->element, "index: %zu entries every %" G_GUINT64_FORMAT " ms",
                     x.packets.size(), x.interval_ms);
}

} // namespace asfgst
