// Push mode: upstream pushes the file, from its first byte. Nothing is
// asked of upstream before the first buffer: the packets play as they come,
// the index is taken when the bytes reach it, and whatever follows the
// packets (an index, garbage, nothing) ends in EOS when upstream ends.
//
// A seek needs upstream to seek in bytes. It is planned on the thread that
// sent it (the first byte seek upstream carries the user's flush); the
// steps it may take after that are made on the streaming thread: reading
// the index once if none was seen, reading packet heads of a bisection, and
// the seek to the packet to play from.
#include "demux.h"
#include "tsan.h"

#include <asf_describe.h>

namespace asfgst
{

namespace
{

// A packet head is at most this long (see asf_describe::decode_packet_head).
constexpr guint64 kPacketHeadBytes = 36;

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
    lock_state(GST_OBJECT(d->element));
    d->upstream_seekable = seekable != FALSE;
    unlock_state(GST_OBJECT(d->element));
}

gboolean seek_upstream(Demux *d, guint64 offset, guint32 seqnum)
{
    GST_DEBUG_OBJECT(d->element, "byte seek upstream to %" G_GUINT64_FORMAT, offset);
    GstEvent *ev =
        gst_event_new_seek(1.0, GST_FORMAT_BYTES,
                           static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                           GST_SEEK_TYPE_SET, static_cast<gint64>(offset), GST_SEEK_TYPE_NONE, -1);
    if (seqnum != 0)
        gst_event_set_seqnum(ev, seqnum);
    return gst_pad_push_event(d->element->sinkpad, ev);
}

GstClockTime earlier(GstClockTime t, uint64_t back_ms)
{
    const GstClockTime back = back_ms * GST_MSECOND;
    return t > back ? t - back : 0;
}

// The next step of a push seek: the phase it takes and, in ps.expect, the
// byte offset it reads. It reads only what the header set and the tables
// (under their lock): the thread that sent the seek plans its first step.
Phase plan_step(Demux *d, PushSeek &ps)
{
    std::lock_guard<std::mutex> guard(d->tables);
    SeekPlan &p = ps.plan;
    const bool indexed = index_usable(d);
    const guint64 index_at = index_offset(d);
    if (!indexed && !ps.fetched && d->index.trust == Index::Trust::none &&
        index_at != G_MAXUINT64 && index_at + kObjectHead <= d->upstream_size) {
        ps.fetched = true;
        ps.expect = index_at;
        return Phase::fetch;
    }
    if (!ps.bisecting) {
        if (indexed) {
            uint32_t packet = index_packet(d, earlier(p.target, p.back_ms));
            if (!ps.earlier || packet < p.start_packet) {
                p.start_packet = packet;
                p.from_index = d->index.trust == Index::Trust::unchecked;
                ps.expect = packet_offset(d, packet);
                return Phase::seeking;
            }
            // The index's packet holds no key frame before the target.
            d->index.trust = Index::Trust::refuted;
        }
        ps.bisection.start(d, send_target(d, earlier(p.target, p.back_ms)));
        ps.bisecting = true;
    }
    while (!ps.bisection.done()) {
        const uint64_t probe = ps.bisection.probe();
        const uint32_t s = known_send_time(d, probe);
        if (s == kNoSendTime) {
            ps.expect = packet_offset(d, probe);
            return Phase::probe;
        }
        ps.bisection.answer(probe, s);
    }
    ps.bisecting = false;
    uint32_t packet = ps.bisection.result();
    p.from_index = false;
    if (ps.earlier && packet >= p.start_packet)
        packet = p.start_packet / 2;
    p.start_packet = packet;
    ps.expect = packet_offset(d, packet);
    return Phase::seeking;
}

// On the streaming thread: the next step, asked of upstream. False when
// upstream refused it (the seek ends here: the file ends).
bool take_step(Demux *d)
{
    PushSeek &ps = d->push_seek;
    d->phase = plan_step(d, ps);
    if (d->phase == Phase::fetch)
        asf_demux_init_index_construction(d->st());
    gst_adapter_clear(d->adapter);
    // A seqnum of its own: upstream takes a seek with the user's seqnum for
    // the user's seek again, and would not flush.
    if (seek_upstream(d, ps.expect, gst_util_seqnum_next()))
        return true;
    GST_ELEMENT_WARNING(d->element, RESOURCE, SEEK, ("Upstream cannot seek: the seek is abandoned"),
                        ("byte offset %" G_GUINT64_FORMAT, ps.expect));
    ps.active = false;
    return false;
}

// The target was passed without a key frame: a new start, earlier.
bool step_back(Demux *d)
{
    PushSeek &ps = d->push_seek;
    ps.active = true;
    ps.bisecting = false;
    ps.earlier = true;
    ps.plan = d->seek;
    ps.plan.back_ms = next_back_ms(d, ps.plan.back_ms);
    ps.plan.key_before = ps.plan.key_after = -1;
    ps.plan.passed = false;
    ps.plan.held_bytes = 0;
    return take_step(d);
}

// Feeds a pushed buffer of packets (and what follows them), dropping the
// bytes a byte seek left before the next packet boundary.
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
        feed_buffer(d, buf, from, Entry::feed);
        if (d->library_done) {
            index_read(d);
            check_index(d, nullptr);
        }
    }
    d->offset += n - from;
    if (d->replan) {
        // The packet the index gave was sent after the entry's time.
        d->replan = false;
        PushSeek &ps = d->push_seek;
        ps.active = true;
        ps.bisecting = false;
        ps.earlier = false;
        ps.plan = d->seek;
        take_step(d);
        return GST_FLOW_OK;
    }
    if (wants_earlier(d)) {
        step_back(d);
        return GST_FLOW_OK;
    }
    GstFlowReturn ret = push_ready(d);
    if (ret == GST_FLOW_OK && all_at_stop(d))
        ret = GST_FLOW_EOS;
    return ret;
}

// The Header Object and the Data Object's fields, gathered.
GstFlowReturn push_header(Demux *d, GstBuffer *buf)
{
    gst_adapter_push(d->adapter, buf);
    gsize avail = gst_adapter_available(d->adapter);
    if (d->header_size == 0) {
        if (avail < kObjectHead)
            return GST_FLOW_OK;
        uint8_t head[kObjectHead];
        gst_adapter_copy(d->adapter, head, 0, kObjectHead);
        if (!take_header_size(d, head))
            return GST_FLOW_ERROR;
    }
    if (avail < d->header_size + kDataHead)
        return GST_FLOW_OK;
    GstBuffer *header =
        gst_adapter_take_buffer(d->adapter, static_cast<gsize>(d->header_size + kDataHead));
    bool ok = parse_header(d, header);
    gst_buffer_unref(header);
    if (!ok)
        return GST_FLOW_ERROR;
    query_upstream(d);
    reposition(d, 0, Gate::start);
    d->phase = Phase::data;
    GstFlowReturn ret = GST_FLOW_OK;
    gsize rest = gst_adapter_available(d->adapter);
    if (rest > 0) {
        GstBuffer *more = gst_adapter_take_buffer_fast(d->adapter, rest);
        ret = push_data(d, more);
        gst_buffer_unref(more);
    }
    return ret;
}

// Bytes of the objects after the Data Object, for a seek that needs the
// index.
GstFlowReturn push_fetch(Demux *d, GstBuffer *buf)
{
    const gsize n = gst_buffer_get_size(buf);
    const int32_t r = feed_buffer(d, buf, 0, Entry::index);
    d->offset += n;
    if (r != 0 && d->offset < d->upstream_size)
        return GST_FLOW_OK;
    index_read(d);
    check_index(d, nullptr);
    take_step(d);
    return GST_FLOW_OK;
}

// The first bytes of a packet a bisection reads.
GstFlowReturn push_probe(Demux *d, GstBuffer *buf)
{
    gst_adapter_push(d->adapter, buf);
    const gsize want =
        static_cast<gsize>(MIN(kPacketHeadBytes, static_cast<guint64>(d->packet_size)));
    if (gst_adapter_available(d->adapter) < want)
        return GST_FLOW_OK;
    uint8_t head[kPacketHeadBytes];
    gst_adapter_copy(d->adapter, head, 0, want);
    gst_adapter_clear(d->adapter);
    auto h = asf_describe::decode_packet_head(head, want);
    PushSeek &ps = d->push_seek;
    const uint64_t packet = packet_at(d, ps.expect);
    const uint32_t send = h.ok() ? h.value.send_time : kNoSendTime;
    if (h.ok())
        note_send_time(d, packet, send);
    {
        std::lock_guard<std::mutex> guard(d->tables);
        ps.bisection.answer(packet, send);
    }
    take_step(d);
    return GST_FLOW_OK;
}

// A byte segment from upstream: where the next pushed byte lies.
void byte_segment(Demux *d, guint64 start)
{
    PushSeek &ps = d->push_seek;
    switch (d->phase) {
    case Phase::fetch:
        d->offset = start;
        return;
    case Phase::probe:
        gst_adapter_clear(d->adapter);
        d->offset = start;
        return;
    case Phase::seeking: {
        // The packet to play from: the seek gate waits for its key frame.
        const uint32_t packet = ps.plan.start_packet;
        ps.active = false;
        d->seek = ps.plan;
        d->phase = Phase::data;
        reposition(d, packet, Gate::seek);
        d->skip = d->offset > start ? d->offset - start : 0;
        d->offset = start;
        return;
    }
    case Phase::data: {
        if (start == d->offset)
            return;
        // Upstream moved on its own: play from the first whole packet at or
        // after start.
        uint64_t packet = 0;
        if (start > data_start(d))
            packet = (start - data_start(d) + d->packet_size - 1) / d->packet_size;
        reposition(d, static_cast<uint32_t>(MIN(packet, static_cast<uint64_t>(G_MAXUINT32))),
                   Gate::open);
        d->skip = d->offset > start ? d->offset - start : 0;
        d->offset = start;
        return;
    }
    case Phase::header:
        return;
    }
}

gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    Demux *d = self->d;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
        const GstSegment *seg = nullptr;
        gst_event_parse_segment(event, &seg);
        GST_DEBUG_OBJECT(self, "segment %" GST_SEGMENT_FORMAT, seg);
        if (seg->format == GST_FORMAT_BYTES && d->phase != Phase::header)
            byte_segment(d, seg->start);
        gst_event_unref(event);
        return TRUE;
    }
    case GST_EVENT_EOS:
        gst_event_unref(event);
        if (d->phase == Phase::data) {
            if (!d->library_done) {
                index_read(d);
                check_index(d, nullptr);
            }
        } else if (d->phase != Phase::header) {
            // Upstream ended inside a seek's steps: it cannot be carried on.
            GST_ELEMENT_WARNING(d->element, RESOURCE, SEEK,
                                ("The file ended during a seek: playback ends"), (nullptr));
            d->push_seek.active = false;
            d->phase = Phase::data;
        }
        finish(d);
        return TRUE;
    case GST_EVENT_FLUSH_START: {
        // The user's flush goes downstream; those of the seek's later steps
        // do not.
        lock_state(GST_OBJECT(self));
        const bool user = d->pending_seek ? d->pending.user_flush : !d->push_seek.active;
        unlock_state(GST_OBJECT(self));
        GST_DEBUG_OBJECT(self, "flush start%s", user ? ", downstream" : "");
        if (user) {
            push_all(d, event);
            return TRUE;
        }
        gst_event_unref(event);
        return TRUE;
    }
    case GST_EVENT_FLUSH_STOP: {
        // Serialized: the streaming thread is outside chain.
        lock_state(GST_OBJECT(self));
        const bool pending = d->pending_seek;
        d->pending_seek = false;
        const bool user = pending ? d->pending.user_flush : !d->push_seek.active;
        if (pending)
            d->push_seek = d->pending;
        const Phase next = d->pending_phase;
        unlock_state(GST_OBJECT(self));
        GST_DEBUG_OBJECT(self, "flush stop%s%s", pending ? ", the seek's plan taken" : "",
                         user ? ", downstream" : "");
        gst_adapter_clear(d->adapter);
        if (pending) {
            d->phase = next;
            if (next == Phase::fetch)
                asf_demux_init_index_construction(d->st());
            d->offset = d->push_seek.expect;
            forget_objects(d);
            for (Stream &s : d->streams) {
                s.need_segment = true;
                s.at_stop = false;
            }
            release_all(d->fresh);
            release_all(d->held);
            release_all(d->ready);
            d->segment_done_sent = false;
            gst_flow_combiner_reset(d->combiner);
        }
        if (user) {
            push_all(d, event);
            return TRUE;
        }
        gst_event_unref(event);
        return TRUE;
    }
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_TAG:
        gst_event_unref(event);
        return TRUE;
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

} // namespace

GstFlowReturn push_chain(GstPad *, GstObject *parent, GstBuffer *buf)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    happens_after(self);
    Demux *d = self->d;
    GstFlowReturn ret = GST_FLOW_OK;
    switch (d->phase) {
    case Phase::header:
        ret = push_header(d, buf);
        buf = nullptr;
        break;
    case Phase::fetch:
        ret = push_fetch(d, buf);
        break;
    case Phase::probe:
        ret = push_probe(d, buf);
        buf = nullptr;
        break;
    case Phase::seeking:
        // Bytes from before the seek took effect.
        break;
    case Phase::data:
        ret = push_data(d, buf);
        break;
    }
    if (buf != nullptr)
        gst_buffer_unref(buf);
    // Before the state change that stops streaming, and the last unref.
    happens_before(d->element);
    return ret;
}

gboolean push_seek(Demux *d, const SeekPlan &plan)
{
    lock_state(GST_OBJECT(d->element));
    const bool seekable = d->upstream_seekable;
    unlock_state(GST_OBJECT(d->element));
    if (plan.segment.rate < 0 || !seekable)
        return FALSE;
    // Planned here; the streaming thread takes the plan at the flush this
    // seek brings (see FLUSH_STOP), so nothing it uses changes under it.
    PushSeek ps;
    ps.active = true;
    ps.user_flush = (plan.flags & GST_SEEK_FLAG_FLUSH) != 0;
    ps.plan = plan;
    ps.plan.back_ms = d->key_interval_ms;
    const Phase next = plan_step(d, ps);
    lock_state(GST_OBJECT(d->element));
    d->pending = ps;
    d->pending_phase = next;
    d->pending_seek = true;
    unlock_state(GST_OBJECT(d->element));
    if (seek_upstream(d, ps.expect, plan.seqnum))
        return TRUE;
    lock_state(GST_OBJECT(d->element));
    d->pending_seek = false;
    unlock_state(GST_OBJECT(d->element));
    return FALSE;
}

gboolean push_sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    happens_after(self);
    const gboolean handled = sink_event(pad, parent, event);
    happens_before(self);
    return handled;
}

} // namespace asfgst
