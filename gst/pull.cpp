// Pull mode: the element reads the file itself, in large blocks. Before
// the first packet it reads the header, the objects after the Data Object
// (the index, checked against the send times of the packets it names) and
// the last packets (what the file holds may outlast its header's duration).
#include "demux.h"
#include "tsan.h"

#include <asf_describe.h>

namespace asfgst
{

namespace
{

// Packets are read in blocks of about this size.
constexpr guint64 kPullBlock = 256 * 1024;
// The index is read in blocks of this size.
constexpr guint kIndexBlock = 64 * 1024;
// The last packets read for the duration: about this many bytes.
constexpr guint64 kTailBytes = 1u << 20;
// A packet head is at most this long (see asf_describe::decode_packet_head).
constexpr guint kPacketHeadBytes = 36;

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

// The send time of a packet, read from its head.
uint32_t read_send(Demux *d, uint64_t packet)
{
    GstBuffer *buf = nullptr;
    const guint n = MIN(kPacketHeadBytes, d->packet_size);
    if (packet >= d->packets || pull(d, packet_offset(d, packet), n, &buf) != GST_FLOW_OK)
        return kNoSendTime;
    GstMapInfo map;
    uint32_t send = kNoSendTime;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
        auto h = asf_describe::decode_packet_head(map.data, map.size);
        if (h.ok())
            send = h.value.send_time;
        gst_buffer_unmap(buf, &map);
    }
    gst_buffer_unref(buf);
    return send;
}

// Feeds the bytes [from, end) in blocks through the library.
void feed_range(Demux *d, guint64 from, guint64 end, Entry entry)
{
    guint64 at = from;
    while (at < end) {
        GstBuffer *buf = nullptr;
        guint size =
            static_cast<guint>(MIN(entry == Entry::index ? kIndexBlock : kPullBlock, end - at));
        if (pull(d, at, size, &buf) != GST_FLOW_OK)
            return;
        d->offset = at;
        gsize n = gst_buffer_get_size(buf);
        int32_t r = feed_buffer(d, buf, 0, entry);
        gst_buffer_unref(buf);
        at += n;
        if (r == 0)
            return;
    }
}

// The objects after the Data Object: the Simple Index, or an Index Object.
void read_index(Demux *d)
{
    const guint64 at = index_offset(d);
    if (at == G_MAXUINT64 || at + kObjectHead > d->upstream_size)
        return;
    asf_demux_init_index_construction(d->st());
    feed_range(d, at, d->upstream_size, Entry::index);
    index_read(d);
    check_index(d, pull_reader(d));
}

// The times of the last packets' objects (see decide_start).
void read_tail(Demux *d)
{
    const uint64_t packets = MAX(static_cast<uint64_t>(1), kTailBytes / d->packet_size);
    const uint64_t first = d->packets > packets ? d->packets - packets : 0;
    d->probing = true;
    asf_demux_reset_packet(d->st(), static_cast<uint32_t>(first));
    feed_range(d, packet_offset(d, first), MIN(data_end(d), d->upstream_size), Entry::feed);
    d->probing = false;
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
    if (!take_header_size(d, bytes))
        return GST_FLOW_ERROR;
    const uint64_t size = d->header_size;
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
    read_index(d);
    if (!d->broadcast && d->packets > 0)
        read_tail(d);
    reposition(d, 0, Gate::start);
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

// Reads the next block of packets.
GstFlowReturn forward_step(Demux *d)
{
    guint64 end = data_end(d);
    if (d->library_done || d->offset >= end)
        return GST_FLOW_EOS;
    guint64 block = d->packet_size * MAX(static_cast<guint64>(1), kPullBlock / d->packet_size);
    guint size = static_cast<guint>(MIN(block, end - d->offset));
    GstBuffer *buf = nullptr;
    GstFlowReturn ret = pull(d, d->offset, size, &buf);
    if (ret != GST_FLOW_OK)
        return ret;
    gsize n = gst_buffer_get_size(buf);
    feed_buffer(d, buf, 0, Entry::feed);
    gst_buffer_unref(buf);
    d->offset += n;
    if (wants_earlier(d)) {
        uint32_t packet = earlier_start(d, pull_reader(d));
        reposition(d, packet, Gate::seek);
        return GST_FLOW_OK;
    }
    ret = push_ready(d);
    if (ret == GST_FLOW_OK && all_at_stop(d))
        return GST_FLOW_EOS;
    return ret;
}

} // namespace

ReadSend pull_reader(Demux *d)
{
    return [d](uint64_t packet) { return read_send(d, packet); };
}

void pull_loop(gpointer data)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(data);
    happens_after(self);
    Demux *d = self->d;
    if (d->phase == Phase::header) {
        GstFlowReturn ret = pull_header(d);
        if (ret != GST_FLOW_OK) {
            pause_task(d, ret == GST_FLOW_EOS ? GST_FLOW_ERROR : ret);
            happens_before(d->element);
            return;
        }
    }
    GstFlowReturn ret = GST_FLOW_OK;
    if (d->gate == Gate::reverse) {
        if (!reverse_step(d, &ret) && ret == GST_FLOW_OK)
            ret = GST_FLOW_EOS;
    } else {
        ret = forward_step(d);
    }
    if (ret != GST_FLOW_OK)
        pause_task(d, ret);
    // Before the state change that stops the task, and the last unref.
    happens_before(d->element);
}

gboolean pull_seek(Demux *d, const SeekPlan &plan, gdouble rate)
{
    GstAsfPushDemux *self = d->element;
    const bool flush = (plan.flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        GstEvent *fs = gst_event_new_flush_start();
        gst_event_set_seqnum(fs, plan.seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(fs));
        push_all(d, fs);
    } else {
        gst_pad_pause_task(self->sinkpad);
    }
    GST_PAD_STREAM_LOCK(self->sinkpad);
    if (flush) {
        GstEvent *fs = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(fs, plan.seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(fs));
        push_all(d, fs);
    }
    d->seek = plan;
    if (rate < 0) {
        reverse_start(d);
    } else {
        const uint32_t packet = first_start(d, pull_reader(d));
        reposition(d, packet, Gate::seek);
    }
    gst_pad_start_task(self->sinkpad, pull_loop, self, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    return TRUE;
}

} // namespace asfgst
