// Reverse playback (rate < 0, pull mode), key frame by key frame as
// GStreamer's decoders expect it: the file is read in chunks from the end
// of the segment backwards, each chunk from a key frame of the reference
// stream up to where the chunk after it began, and pushed in file order
// with a DISCONT on each pad's first buffer. Every object goes out in
// exactly one chunk: the reference stream's by the offset of its first
// byte against the chunks' key frames, the other streams' by the packet it
// starts in.
#include "demux.h"
#include "tsan.h"

namespace asfgst
{

namespace
{

// A chunk spans at least this much time when its stream allows (an audio
// stream's every frame is a key frame).
constexpr uint64_t kMinChunkMs = 500;
// Packets read past a chunk's end for its last objects to end, at most.
constexpr uint64_t kChunkTailPackets = 64;

Stream *reference(Demux *d)
{
    return d->reference >= 0 ? &d->streams[static_cast<size_t>(d->reference)] : nullptr;
}

// Starts reading the chunk that ends at the reverse state's end.
void scan_chunk(Demux *d)
{
    ReverseChunk &r = d->reverse;
    const GstClockTime back = (r.back_ms + kMinChunkMs) * GST_MSECOND;
    const GstClockTime from = r.end_key_pts > back ? r.end_key_pts - back : 0;
    uint32_t packet = locate(d, from, pull_reader(d));
    if (packet >= r.end_packet)
        packet = r.end_packet > 0 ? r.end_packet - 1 : 0;
    r.scan_packet = packet;
    forget_objects(d);
    for (Stream &s : d->streams) {
        s.discont = true;
        s.need_headers = true;
        s.quiet_gap = true;
    }
    release_all(d->fresh);
    release_all(d->held);
    d->ext_valid = false;
    d->library_done = false;
    asf_demux_reset_packet(d->st(), packet);
    d->offset = packet_offset(d, packet);
    GST_DEBUG_OBJECT(d->element, "reverse: chunk before packet %u read from packet %u",
                     r.end_packet, packet);
}

// The chunk's first object of the reference stream: its last key frame that
// starts before the chunk's end, at least kMinChunkMs before the chunk
// after it when there is one so early. -1: none.
long chunk_key(const Demux *d, const Stream *ref)
{
    const ReverseChunk &r = d->reverse;
    long last = -1, early = -1;
    for (size_t i = 0; i < d->held.size(); i++) {
        const Done &o = d->held[i];
        if (o.stream != ref || !o.key || o.start >= r.end_key)
            continue;
        last = static_cast<long>(i);
        const GstClockTime t = GST_BUFFER_PTS(o.buf);
        if (GST_CLOCK_TIME_IS_VALID(t) && t + kMinChunkMs * GST_MSECOND <= r.end_key_pts)
            early = static_cast<long>(i);
    }
    return early >= 0 ? early : last;
}

// Whether the chunk's key frame is the first one of the reference stream
// that reading met.
bool first_key(const Demux *d, const Stream *ref, long k)
{
    for (long i = 0; i < k; i++) {
        const Done &o = d->held[static_cast<size_t>(i)];
        if (o.stream == ref && o.key)
            return false;
    }
    return true;
}

// The chunk read: its objects go to be pushed; the next chunk ends where
// this one begins. The last chunk (nothing before it: reading started at
// the first packet and met no earlier key frame, or the segment starts
// within it) takes the other streams' objects from the first packet on.
void take_chunk(Demux *d, long k)
{
    ReverseChunk &r = d->reverse;
    const Stream *ref = reference(d);
    const uint64_t key_start = k >= 0 ? d->held[static_cast<size_t>(k)].start : 0;
    const GstClockTime key_pts = k >= 0 ? GST_BUFFER_PTS(d->held[static_cast<size_t>(k)].buf) : 0;
    lock_state(GST_OBJECT(d->element));
    const GstClockTime stop = d->segment.stop;
    const GstClockTime start = d->segment.start;
    unlock_state(GST_OBJECT(d->element));
    r.last = k < 0 || (r.scan_packet == 0 && first_key(d, ref, k)) ||
             (GST_CLOCK_TIME_IS_VALID(key_pts) && key_pts <= start);
    const uint64_t first = r.last ? 0 : packet_offset(d, packet_at(d, key_start));
    const uint64_t end = packet_offset(d, r.end_packet);
    std::vector<Done> held;
    held.swap(d->held);
    for (Done &o : held) {
        bool keep = o.stream == ref ? o.start >= key_start && o.start < r.end_key
                                    : o.start >= first && o.start < end;
        const GstClockTime t = GST_BUFFER_PTS(o.buf);
        if (keep && o.stream != ref && GST_CLOCK_TIME_IS_VALID(t) &&
            GST_CLOCK_TIME_IS_VALID(stop) && t > stop)
            keep = false;
        if (keep)
            d->ready.push_back(o);
        else
            gst_buffer_unref(o.buf);
    }
    if (GST_CLOCK_TIME_IS_VALID(key_pts) && r.end_key_pts > key_pts)
        r.back_ms = MAX(r.back_ms, (r.end_key_pts - key_pts) / GST_MSECOND);
    GST_DEBUG_OBJECT(d->element,
                     "reverse: chunk from offset %" G_GUINT64_FORMAT " (key at %" G_GUINT64_FORMAT
                     ", %" GST_TIME_FORMAT ") to %" G_GUINT64_FORMAT ", %zu objects%s",
                     first, key_start, GST_TIME_ARGS(key_pts), end, d->ready.size(),
                     r.last ? ", the last" : "");
    r.end_packet = static_cast<uint32_t>(packet_at(d, first));
    r.end_key = key_start;
    r.end_key_pts = GST_CLOCK_TIME_IS_VALID(key_pts) ? key_pts : 0;
}

} // namespace

void reverse_start(Demux *d)
{
    SeekPlan &p = d->seek;
    lock_state(GST_OBJECT(d->element));
    d->segment = p.segment;
    d->seqnum = p.seqnum;
    const GstClockTime duration = d->duration;
    unlock_state(GST_OBJECT(d->element));
    ReverseChunk &r = d->reverse;
    r = ReverseChunk();
    const GstClockTime stop = p.segment.stop;
    if (!GST_CLOCK_TIME_IS_VALID(stop) || stop >= duration) { // the end of the file
        r.end_packet = static_cast<uint32_t>(d->packets);
    } else {
        // Objects up to the stop were sent by the stop's presentation time,
        // the preroll included.
        const GstClockTime last = stop + d->preroll_ms * GST_MSECOND;
        r.end_packet = static_cast<uint32_t>(
            MIN(static_cast<uint64_t>(last_sent_by(d, last, pull_reader(d))) + 2, d->packets));
    }
    r.end_key = packet_offset(d, r.end_packet);
    r.end_key_pts = GST_CLOCK_TIME_IS_VALID(stop) ? stop : 0;
    r.back_ms = d->key_interval_ms;
    for (Stream &s : d->streams) {
        s.need_segment = true;
        s.at_stop = false;
    }
    release_all(d->ready);
    gst_flow_combiner_reset(d->combiner);
    d->segment_done_sent = false;
    d->gate = Gate::reverse;
    scan_chunk(d);
}

bool reverse_step(Demux *d, GstFlowReturn *ret)
{
    ReverseChunk &r = d->reverse;
    *ret = GST_FLOW_OK;
    // Read up to the next chunk's key frame (the reference objects before
    // it in its packet belong to this chunk), and on while an object that
    // began before it is open.
    const guint64 end = MAX(packet_offset(d, r.end_packet), r.end_key + 1);
    const guint64 limit = MIN(data_end(d), end + kChunkTailPackets * d->packet_size);
    const bool read_all = d->library_done || d->offset >= limit;
    if (!read_all && (d->offset < end || open_before(d, r.end_key))) {
        // One packet's worth at a time past the end, a block before.
        guint64 want = d->offset < end ? MIN(end - d->offset, static_cast<guint64>(256 * 1024))
                                       : d->packet_size;
        want = MIN(want, limit - d->offset);
        GstBuffer *buf = nullptr;
        GstFlowReturn pr =
            gst_pad_pull_range(d->element->sinkpad, d->offset, static_cast<guint>(want), &buf);
        if (pr == GST_FLOW_OK && gst_buffer_get_size(buf) > 0) {
            gsize n = gst_buffer_get_size(buf);
            feed_buffer(d, buf, 0, Entry::feed);
            gst_buffer_unref(buf);
            d->offset += n;
            return true;
        }
        if (buf != nullptr)
            gst_buffer_unref(buf);
        if (pr != GST_FLOW_OK && pr != GST_FLOW_EOS) {
            *ret = pr;
            return false;
        }
    }
    // The chunk is read: the objects still open end here.
    cut_open_payload(d);
    close_all(d);
    route(d);
    const long k = chunk_key(d, reference(d));
    if (k < 0 && r.scan_packet > 0) {
        r.back_ms = next_back_ms(d, r.back_ms);
        scan_chunk(d);
        return true;
    }
    take_chunk(d, k);
    *ret = push_ready(d);
    lock_state(GST_OBJECT(d->element));
    d->segment.position = r.end_key_pts;
    unlock_state(GST_OBJECT(d->element));
    if (*ret != GST_FLOW_OK || r.last)
        return false;
    scan_chunk(d);
    return true;
}

} // namespace asfgst
