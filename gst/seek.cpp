// Where to start reading for a time. A Simple Index (or an Index Object)
// gives the packet of the key frame for each interval, when its entries
// agree with the packets; without one, every packet head carries a send
// time, and the packets are in send-time order: a bisection (interpolating
// every other step) finds the last packet sent at or before the time. The
// send times of packets already seen spare reads.
//
// A key frame lies at or before the packet of its time, but how far before
// is not known without an index: reading starts some way before (the
// longest interval between key frames seen so far), and further back when
// the target is passed without a key frame (see wants_earlier).
#include "demux.h"
#include "tsan.h"

namespace asfgst
{

namespace
{

// Index entries checked against the packets' send times.
constexpr size_t kIndexChecks = 32;
// A packet the index gives for a time may have been sent this much later
// than the time (rounding of writers).
constexpr uint32_t kIndexSlackMs = 500;
// The first step back when the target was passed without a key frame.
constexpr uint64_t kFirstBackMs = 1000;

GstClockTime earlier(GstClockTime t, uint64_t back_ms)
{
    const GstClockTime back = back_ms * GST_MSECOND;
    return t > back ? t - back : 0;
}

} // namespace

void Bisection::start(const Demux *d, uint32_t target)
{
    target_ = target;
    lo_ = -1;
    hi_ = static_cast<int64_t>(d->packets);
    hi_send_ = 0;
    steps_ = 0;
    // The packets seen bound it first (in send-time order).
    const SendTimes &k = d->sends;
    for (size_t i = 0; i < k.at.size(); i++) {
        const int64_t p = static_cast<int64_t>(i * k.stride);
        if (k.at[i] == kNoSendTime || p >= hi_)
            continue;
        if (k.at[i] <= target) {
            lo_ = p;
            lo_send_ = k.at[i];
        } else {
            hi_ = p;
            hi_send_ = k.at[i];
            break;
        }
    }
}

uint64_t Bisection::probe() const
{
    // Send times grow about linearly with the packets: interpolating finds
    // the packet in a few steps; a bisection step in between bounds the
    // worst case to twice log2 of the packets.
    if (lo_ >= 0 && hi_send_ > lo_send_ && steps_ % 2 == 0) {
        const double f =
            static_cast<double>(target_ - lo_send_) / static_cast<double>(hi_send_ - lo_send_);
        int64_t p = lo_ + static_cast<int64_t>(f * static_cast<double>(hi_ - lo_));
        return static_cast<uint64_t>(CLAMP(p, lo_ + 1, hi_ - 1));
    }
    return static_cast<uint64_t>(lo_ + (hi_ - lo_) / 2);
}

void Bisection::answer(uint64_t packet, uint32_t send_ms)
{
    steps_++;
    const int64_t p = static_cast<int64_t>(packet);
    // A head that cannot be read counts as later: the result errs early.
    if (send_ms != kNoSendTime && send_ms <= target_) {
        lo_ = p;
        lo_send_ = send_ms;
    } else {
        hi_ = p;
        hi_send_ = send_ms == kNoSendTime ? 0 : send_ms;
    }
}

uint32_t send_target(const Demux *, GstClockTime t)
{
    // Writers put send times at the presentation time less the preroll, or
    // at the presentation time itself: the first errs on neither side for
    // the one, early for the other.
    return static_cast<uint32_t>(MIN(t / GST_MSECOND, static_cast<GstClockTime>(G_MAXUINT32 - 1)));
}

bool index_usable(const Demux *d)
{
    const Index &x = d->index;
    if (x.packets.empty() || x.interval_ms == 0)
        return false;
    return x.trust == Index::Trust::trusted || x.trust == Index::Trust::unchecked;
}

uint32_t index_packet(const Demux *d, GstClockTime t)
{
    const Index &x = d->index;
    // Index times include the preroll, as presentation times do.
    uint64_t entry = (t / GST_MSECOND + d->preroll_ms) / x.interval_ms;
    if (entry >= x.packets.size())
        entry = x.packets.size() - 1;
    const uint64_t last = d->packets > 0 ? d->packets - 1 : 0;
    return static_cast<uint32_t>(MIN(static_cast<uint64_t>(x.packets[entry]), last));
}

uint32_t locate(Demux *d, GstClockTime t, const ReadSend &read_send)
{
    {
        std::lock_guard<std::mutex> guard(d->tables);
        if (index_usable(d))
            return index_packet(d, t);
    }
    const uint32_t packet = last_sent_by(d, t, read_send);
    GST_DEBUG_OBJECT(d->element, "%" GST_TIME_FORMAT ": packet %u", GST_TIME_ARGS(t), packet);
    return packet;
}

uint32_t last_sent_by(Demux *d, GstClockTime t, const ReadSend &read_send)
{
    std::lock_guard<std::mutex> guard(d->tables);
    Bisection b;
    b.start(d, send_target(d, t));
    while (!b.done()) {
        const uint64_t p = b.probe();
        uint32_t s = known_send_time(d, p);
        if (s == kNoSendTime && read_send)
            s = read_send(p);
        b.answer(p, s);
    }
    return b.result();
}

void check_index(Demux *d, const ReadSend &read_send)
{
    std::lock_guard<std::mutex> guard(d->tables);
    Index &x = d->index;
    if (x.trust != Index::Trust::unchecked)
        return;
    // Its times are the stored ones: a video stream whose times were moved
    // (see output.cpp) is not found by them.
    for (const Stream &s : d->streams) {
        if (s.info.video && s.rebase_ms != 0) {
            x.trust = Index::Trust::refuted;
            return;
        }
    }
    const size_t n = x.packets.size();
    for (size_t i = 0; i < n; i++) {
        if (x.packets[i] >= d->packets || (i > 0 && x.packets[i] < x.packets[i - 1])) {
            GST_INFO_OBJECT(d->element,
                            "index entry %zu (packet %u) is out of order or past "
                            "the data: not used",
                            i, x.packets[i]);
            x.trust = Index::Trust::refuted;
            return;
        }
    }
    // The packet of an entry holds the key frame for the entry's time: it
    // was sent by then. An index none of whose packets could be read stays
    // unchecked: a push-mode seek checks the packet it lands on.
    const size_t checks = MIN(n, kIndexChecks);
    size_t checked = 0;
    for (size_t j = 0; j < checks; j++) {
        const size_t i = checks > 1 ? j * (n - 1) / (checks - 1) : 0;
        const uint32_t packet = x.packets[i];
        if (packet == 0)
            continue;
        uint32_t s = known_send_time(d, packet);
        if (s == kNoSendTime && read_send)
            s = read_send(packet);
        const uint64_t time_ms = i * x.interval_ms;
        checked += s != kNoSendTime ? 1 : 0;
        if (s != kNoSendTime && s > time_ms + kIndexSlackMs) {
            GST_INFO_OBJECT(d->element,
                            "index entry %zu (%" G_GUINT64_FORMAT " ms) gives packet %u, sent at "
                            "%u ms: not used",
                            i, time_ms, packet, s);
            x.trust = Index::Trust::refuted;
            return;
        }
    }
    if (checked > 0)
        x.trust = Index::Trust::trusted;
}

bool index_refuted_by(Demux *d, uint32_t packet, uint32_t send_ms)
{
    std::lock_guard<std::mutex> guard(d->tables);
    Index &x = d->index;
    if (x.trust == Index::Trust::refuted)
        return true;
    if (x.trust != Index::Trust::unchecked || packet == 0)
        return false;
    // The first entry that names the packet: its time is the earliest the
    // packet may have been sent by.
    for (size_t i = 0; i < x.packets.size(); i++) {
        if (x.packets[i] != packet)
            continue;
        if (send_ms > i * x.interval_ms + kIndexSlackMs) {
            GST_INFO_OBJECT(d->element, "index entry %zu gives packet %u, sent at %u ms: not used",
                            i, packet, send_ms);
            x.trust = Index::Trust::refuted;
            return true;
        }
        x.trust = Index::Trust::trusted;
        return false;
    }
    return false;
}

uint64_t next_back_ms(const Demux *d, uint64_t back_ms)
{
    return back_ms == 0 ? MAX(static_cast<uint64_t>(d->key_interval_ms.load()), kFirstBackMs)
                        : back_ms * 2;
}

uint32_t first_start(Demux *d, const ReadSend &read_send)
{
    SeekPlan &p = d->seek;
    p.back_ms = index_usable(d) ? 0 : d->key_interval_ms.load();
    p.start_packet = locate(d, earlier(p.target, p.back_ms), read_send);
    return p.start_packet;
}

uint32_t earlier_start(Demux *d, const ReadSend &read_send)
{
    SeekPlan &p = d->seek;
    const uint32_t before = p.start_packet;
    p.back_ms = next_back_ms(d, p.back_ms);
    uint32_t packet = locate(d, earlier(p.target, p.back_ms), read_send);
    if (packet >= before && index_usable(d)) {
        // The index's packet holds no key frame before the target: its
        // times are wrong.
        std::lock_guard<std::mutex> guard(d->tables);
        d->index.trust = Index::Trust::refuted;
    }
    if (packet >= before)
        packet = before / 2;
    p.start_packet = packet;
    p.key_before = p.key_after = -1;
    p.passed = false;
    p.held_bytes = 0;
    GST_DEBUG_OBJECT(d->element, "no key frame before the target: from packet %u", packet);
    return packet;
}

bool plan_seek(Demux *d, GstEvent *event, SeekPlan *plan, gdouble *rate)
{
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format != GST_FORMAT_TIME || *rate == 0.0 || d->streams.empty() || d->broadcast ||
        d->packets == 0 || !d->pads_added)
        return false;
    lock_state(GST_OBJECT(d->element));
    GstSegment seg = d->segment;
    const GstClockTime first = static_cast<GstClockTime>(d->first_ms) * GST_MSECOND;
    const GstClockTime duration = d->duration;
    unlock_state(GST_OBJECT(d->element));
    gboolean update = FALSE;
    // Not clamped to the duration known: in push mode the file may prove
    // longer than its header says.
    seg.duration = GST_CLOCK_TIME_NONE;
    if (!gst_segment_do_seek(&seg, *rate, format, flags, start_type, static_cast<guint64>(start),
                             stop_type, static_cast<guint64>(stop), &update))
        return false;
    seg.duration = duration;
    // Nothing plays before the file's first time: a segment starting
    // earlier would wait for it.
    if (seg.start < first) {
        seg.start = first;
        if (*rate > 0) {
            seg.time = first;
            seg.position = first;
        }
    }
    if (!GST_CLOCK_TIME_IS_VALID(seg.stop))
        seg.stop = stop_of(duration);
    if (*rate < 0)
        seg.position = seg.stop;
    *plan = SeekPlan();
    plan->segment = seg;
    plan->flags = flags;
    plan->seqnum = gst_event_get_seqnum(event);
    plan->target = *rate > 0 ? seg.start : seg.stop;
    return true;
}

// A seek from downstream. The same seek through another pad (same seqnum)
// was carried out already: it gets the first one's answer. Carried out
// again, it would flush the first one's output and, in push mode, its byte
// segment could arrive after the first one's data and be taken for a plain
// jump.
gboolean handle_seek(Demux *d, GstEvent *event)
{
    const guint32 seqnum = gst_event_get_seqnum(event);
    lock_state(GST_OBJECT(d->element));
    const bool again = seqnum != GST_SEQNUM_INVALID && seqnum == d->last_seek_seqnum;
    const gboolean answer = d->last_seek_answer;
    unlock_state(GST_OBJECT(d->element));
    GST_DEBUG_OBJECT(d->element, "seek event %" GST_PTR_FORMAT "%s", event,
                     again ? ": carried out already" : "");
    if (again)
        return answer;
    SeekPlan plan;
    gdouble rate = 1.0;
    gboolean ok = plan_seek(d, event, &plan, &rate);
    if (ok)
        ok = d->mode == Mode::pull ? pull_seek(d, plan, rate) : push_seek(d, plan);
    lock_state(GST_OBJECT(d->element));
    d->last_seek_seqnum = seqnum;
    d->last_seek_answer = ok;
    unlock_state(GST_OBJECT(d->element));
    return ok;
}

} // namespace asfgst
