// The gate between the assembly of media objects and the pads.
//
// At the start, objects wait until every stream has shown its first time:
// the segment then starts at the file's first time (so that playback starts
// at once whatever the file's first timestamp), a stream whose times
// contradict the file is moved onto the others' timeline, and video streams
// whose header gives no frame rate get one from their first timestamps.
// After a seek, objects wait until the key frame to start from is known.
// Afterwards they go to their pads as they come.
#include "demux.h"
#include "tsan.h"

#include <algorithm>

namespace asfgst
{

namespace
{

// The start waits at most this many bytes of media for a late stream.
constexpr uint64_t kStartHoldBytes = 4u << 20;
// Video timestamps that give a frame rate.
constexpr size_t kRateFrames = 8;
// Frame intervals within this many milliseconds of their mean are one rate
// (the times are whole milliseconds).
constexpr double kRateJitterMs = 1.5;
// A seek waits at most this many bytes of media for its key frames.
constexpr uint64_t kSeekHoldBytes = 32u << 20;
// Times within the play duration, or this far past it, belong to the file.
constexpr uint64_t kMinSpanMs = 10000;

uint64_t object_size(const Done &o)
{
    return gst_buffer_get_size(o.buf);
}

// A stream's stored time less the preroll, in milliseconds (before its
// rebasing).
uint64_t file_ms(const Demux *d, uint32_t pts_ms)
{
    return pts_ms > d->preroll_ms ? pts_ms - d->preroll_ms : 0;
}

Stream *reference(Demux *d)
{
    return d->reference >= 0 ? &d->streams[static_cast<size_t>(d->reference)] : nullptr;
}

// Notes the first times of a stream and the interval of its key frames.
void note_times(Demux *d, const Done &o)
{
    Stream &s = *o.stream;
    if (!o.pts_valid)
        return;
    if (!s.seen) {
        s.seen = true;
        s.first_pts_ms = o.pts_ms;
    }
    if (s.early_pts.size() < kRateFrames)
        s.early_pts.push_back(o.pts_ms);
    if (&s == reference(d) && o.key) {
        if (d->have_last_key && o.pts_ms > d->last_key_ms &&
            o.pts_ms - d->last_key_ms > d->key_interval_ms)
            d->key_interval_ms = o.pts_ms - d->last_key_ms;
        d->last_key_ms = o.pts_ms;
        d->have_last_key = true;
    }
}

// The frame duration (100 ns) of a stream's first timestamps, or 0 when
// they are too few or not evenly spaced.
uint64_t frame_duration_of(std::vector<uint32_t> times)
{
    if (times.size() < kRateFrames)
        return 0;
    std::sort(times.begin(), times.end());
    const double mean =
        static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
    if (mean <= 0)
        return 0;
    for (size_t i = 1; i < times.size(); i++) {
        double gap = static_cast<double>(times[i] - times[i - 1]);
        if (gap < mean - kRateJitterMs || gap > mean + kRateJitterMs)
            return 0;
    }
    return static_cast<uint64_t>(mean * 10000.0 + 0.5);
}

// Whether every audio and video stream has shown its first time (and the
// video streams enough of them for a frame rate).
bool start_known(const Demux *d)
{
    if (d->held_bytes >= kStartHoldBytes)
        return true;
    for (const Stream &s : d->streams) {
        if (!s.seen)
            return false;
        if (s.info.video && s.info.frame_duration == 0 && s.early_pts.size() < kRateFrames)
            return false;
    }
    return true;
}

// The span of times the file's streams are expected in: the play duration,
// or at least kMinSpanMs.
uint64_t span_ms(const Demux *d)
{
    GstClockTime hd = header_duration(d);
    uint64_t ms = GST_CLOCK_TIME_IS_VALID(hd) ? hd / GST_MSECOND : 0;
    return MAX(ms, kMinSpanMs);
}

// A video stream moved in time: index entries, at its stored times, do not
// find it.
void moved(Demux *d, const Stream &s)
{
    if (!s.info.video)
        return;
    std::lock_guard<std::mutex> guard(d->tables);
    if (d->index.trust != Index::Trust::none)
        d->index.trust = Index::Trust::refuted;
}

// A stream that first shows up after the start: its first time is checked
// against the file's like the others' were.
void check_late_stream(Demux *d, Stream &s)
{
    const uint64_t first = file_ms(d, s.first_pts_ms);
    const uint64_t limit = d->first_ms + span_ms(d) + span_ms(d);
    if (first > limit) {
        s.rebase_ms = first - d->first_ms;
        moved(d, s);
        GST_WARNING_OBJECT(d->element,
                           "stream %u starts at %" G_GUINT64_FORMAT
                           " ms, outside the file: its times are moved back by %" G_GUINT64_FORMAT
                           " ms",
                           s.info.number, first, s.rebase_ms);
    }
}

void admit(Demux *d, Done &o);

// The file's first time, the streams whose first time contradicts it, the
// frame rates from the first timestamps; then the pads.
void decide_start(Demux *d)
{
    const GstClockTime hd = header_duration(d);
    const uint64_t header_ms = GST_CLOCK_TIME_IS_VALID(hd) ? hd / GST_MSECOND : 0;
    // Times up to twice the play duration (at least kMinSpanMs past it)
    // are the file's; a stream starting beyond is moved to start with the
    // earliest stream that starts within.
    uint64_t limit = header_ms + span_ms(d);
    bool any = false, any_within = false;
    uint64_t anchor = 0, earliest = 0;
    for (const Stream &s : d->streams) {
        if (!s.seen)
            continue;
        const uint64_t f = file_ms(d, s.first_pts_ms);
        if (!any || f < earliest)
            earliest = f;
        any = true;
        if (f <= limit && (!any_within || f < anchor)) {
            anchor = f;
            any_within = true;
        }
    }
    if (any && !any_within) {
        anchor = earliest;
        limit = anchor + span_ms(d);
    }
    for (Stream &s : d->streams) {
        if (!s.seen)
            continue;
        const uint64_t f = file_ms(d, s.first_pts_ms);
        if (f > limit) {
            s.rebase_ms = f - anchor;
            moved(d, s);
            GST_WARNING_OBJECT(d->element,
                               "stream %u starts at %" G_GUINT64_FORMAT
                               " ms, outside the file: its times are moved back by "
                               "%" G_GUINT64_FORMAT " ms",
                               s.info.number, f, s.rebase_ms);
        }
        s.checked = true;
        if (s.info.video && s.info.frame_duration == 0)
            s.info.frame_duration = frame_duration_of(s.early_pts);
    }
    lock_state(GST_OBJECT(d->element));
    d->first_ms = static_cast<uint32_t>(MIN(anchor, static_cast<uint64_t>(G_MAXUINT32)));
    unlock_state(GST_OBJECT(d->element));
    d->first_known = true;

    // The last packets' times (pull mode) may say the file holds more than
    // its header says.
    GstClockTime end = GST_CLOCK_TIME_NONE;
    for (Stream &s : d->streams) {
        const uint32_t last = d->tail_max_pts_ms[s.info.number];
        if (last == 0)
            continue;
        GstClockTime t = buffer_time(d, s, last) + s.info.frame_duration * 100;
        if (!GST_CLOCK_TIME_IS_VALID(end) || t > end)
            end = t;
    }
    if (GST_CLOCK_TIME_IS_VALID(end))
        extend_duration(d, end);
    if (!d->pads_added)
        add_pads(d);
    lock_state(GST_OBJECT(d->element));
    const GstClockTime start = static_cast<GstClockTime>(d->first_ms) * GST_MSECOND;
    if (d->segment.rate > 0 && d->segment.start == 0 && d->seqnum == 0) {
        d->segment.start = start;
        d->segment.time = start;
        d->segment.position = start;
        d->segment.stop = stop_of(d->duration);
        d->segment.duration = d->duration;
    }
    unlock_state(GST_OBJECT(d->element));

    d->gate = Gate::open;
    std::vector<Done> held;
    held.swap(d->held);
    d->held_bytes = 0;
    for (Done &o : held)
        admit(d, o);
}

bool key_unit(const SeekPlan &p)
{
    return (p.flags & GST_SEEK_FLAG_KEY_UNIT) != 0;
}

// With KEY_UNIT: after the target unless SNAP_BEFORE is given too.
bool snap_after(const SeekPlan &p)
{
    return key_unit(p) && (p.flags & GST_SEEK_FLAG_SNAP_AFTER);
}

bool snap_nearest(const SeekPlan &p)
{
    return snap_after(p) && (p.flags & GST_SEEK_FLAG_SNAP_BEFORE);
}

// Whether the held objects tell where a seek starts: a key frame after the
// target for SNAP_AFTER; else the target passed with a key frame before it
// (or nothing before it to read).
bool seek_known(const Demux *d)
{
    const SeekPlan &p = d->seek;
    if (p.held_bytes >= kSeekHoldBytes)
        return true;
    if (snap_after(p) && !snap_nearest(p))
        return p.key_after >= 0;
    if (!p.passed && p.key_after < 0)
        return false;
    if (snap_nearest(p) && p.key_after < 0)
        return false;
    return p.key_before >= 0 || p.start_packet == 0;
}

// The key frame chosen, as an index into the held objects (-1: none held).
long chosen_key(const Demux *d)
{
    const SeekPlan &p = d->seek;
    if (snap_nearest(p) && p.key_before >= 0 && p.key_after >= 0) {
        GstClockTime before = GST_BUFFER_PTS(d->held[static_cast<size_t>(p.key_before)].buf);
        GstClockTime after = GST_BUFFER_PTS(d->held[static_cast<size_t>(p.key_after)].buf);
        return p.target - before <= after - p.target ? p.key_before : p.key_after;
    }
    if (snap_after(p) && !snap_nearest(p))
        return p.key_after;
    return p.key_before >= 0 ? p.key_before : p.key_after;
}

// Another stream than the reference, after a seek: its objects before the
// start are dropped but for the last one at or before it (video: the last
// key frame), which waits for the first one past the start: it may come
// after the start was decided.
void trim(Demux *d, Done &o)
{
    Stream &s = *o.stream;
    const GstClockTime t = GST_BUFFER_PTS(o.buf);
    if (!GST_CLOCK_TIME_IS_VALID(s.trim_to)) {
        admit(d, o);
        return;
    }
    if (GST_CLOCK_TIME_IS_VALID(t) && t <= s.trim_to) {
        if (s.info.video && !o.key) {
            gst_buffer_unref(o.buf);
            return;
        }
        if (s.has_trimmed)
            gst_buffer_unref(s.trimmed.buf);
        s.trimmed = o;
        s.has_trimmed = true;
        return;
    }
    s.trim_to = GST_CLOCK_TIME_NONE;
    if (s.has_trimmed) {
        s.has_trimmed = false;
        admit(d, s.trimmed);
    }
    admit(d, o);
}

// The seek's start is known: the segment starts at the key frame (KEY_UNIT)
// or at the target; the reference stream plays from the key frame, every
// other stream from its last object at or before the start (see trim).
void decide_seek(Demux *d)
{
    SeekPlan &p = d->seek;
    const long k = chosen_key(d);
    GstClockTime start = p.target;
    if (k >= 0 && key_unit(p))
        start = GST_BUFFER_PTS(d->held[static_cast<size_t>(k)].buf);
    const Stream *ref = reference(d);
    for (Stream &s : d->streams)
        s.trim_to = &s == ref ? GST_CLOCK_TIME_NONE : start;
    if (k < 0 && snap_after(p) && !snap_nearest(p) && ref != nullptr)
        reference(d)->at_stop = true; // nothing after the target: its data is over
    lock_state(GST_OBJECT(d->element));
    d->segment = p.segment;
    d->segment.start = start;
    d->segment.time = start;
    d->segment.position = start;
    d->seqnum = p.seqnum;
    unlock_state(GST_OBJECT(d->element));
    GST_DEBUG_OBJECT(d->element, "seek to %" GST_TIME_FORMAT " starts at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(p.target), GST_TIME_ARGS(start));
    if (p.segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        GstMessage *m = gst_message_new_segment_start(GST_OBJECT(d->element), GST_FORMAT_TIME,
                                                      static_cast<gint64>(start));
        gst_message_set_seqnum(m, p.seqnum);
        gst_element_post_message(GST_ELEMENT(d->element), m);
    }

    d->gate = Gate::open;
    std::vector<Done> held;
    held.swap(d->held);
    d->held_bytes = 0;
    p.held_bytes = 0;
    // SNAP_AFTER without a key frame after the target: nothing of the
    // reference stream plays.
    const bool none_after = k < 0 && snap_after(p) && !snap_nearest(p);
    for (size_t i = 0; i < held.size(); i++) {
        Done &o = held[i];
        if (o.stream == ref && (none_after || (k >= 0 && static_cast<long>(i) < k)))
            gst_buffer_unref(o.buf);
        else if (o.stream == ref)
            admit(d, o);
        else
            trim(d, o);
    }
}

// One object behind the seek gate.
void hold_for_seek(Demux *d, Done &o)
{
    SeekPlan &p = d->seek;
    GST_BUFFER_PTS(o.buf) = o.pts_valid ? buffer_time(d, *o.stream, o.pts_ms) : GST_CLOCK_TIME_NONE;
    d->held.push_back(o);
    p.held_bytes += object_size(o);
    if (o.stream != reference(d))
        return;
    const GstClockTime t = GST_BUFFER_PTS(o.buf);
    if (!GST_CLOCK_TIME_IS_VALID(t))
        return;
    const long i = static_cast<long>(d->held.size()) - 1;
    if (o.key && t <= p.target)
        p.key_before = i;
    if (o.key && t >= p.target && p.key_after < 0)
        p.key_after = i;
    if (t > p.target)
        p.passed = true;
}

// One object past the gate: its time, the segment's stop, the duration.
void admit(Demux *d, Done &o)
{
    Stream &s = *o.stream;
    if (s.seen && !s.checked) {
        s.checked = true;
        check_late_stream(d, s);
    }
    const GstClockTime pts = o.pts_valid ? buffer_time(d, s, o.pts_ms) : GST_CLOCK_TIME_NONE;
    GST_BUFFER_PTS(o.buf) = pts;
    lock_state(GST_OBJECT(d->element));
    const GstClockTime stop = d->segment.stop;
    const bool forward = d->segment.rate > 0;
    const GstClockTime duration = d->duration;
    unlock_state(GST_OBJECT(d->element));
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        if (forward && d->seqnum != 0 && GST_CLOCK_TIME_IS_VALID(stop) && pts >= stop &&
            stop < stop_of(duration)) {
            // Past the stop a seek asked for.
            s.at_stop = true;
            gst_buffer_unref(o.buf);
            return;
        }
        // A buffer at or past the end known: the file holds more.
        GstClockTime dur = GST_BUFFER_DURATION(o.buf);
        GstClockTime end =
            pts +
            (GST_CLOCK_TIME_IS_VALID(dur) ? dur : MAX(s.info.frame_duration * 100, GST_MSECOND));
        if (!GST_CLOCK_TIME_IS_VALID(duration) || end > duration)
            extend_duration(d, end);
    }
    d->ready.push_back(o);
}

} // namespace

GstClockTime buffer_time(const Demux *d, const Stream &s, uint32_t pts_ms)
{
    uint64_t ms = file_ms(d, pts_ms);
    ms = ms > s.rebase_ms ? ms - s.rebase_ms : 0;
    return ms * GST_MSECOND;
}

void release_all(std::vector<Done> &list)
{
    for (Done &o : list)
        gst_buffer_unref(o.buf);
    list.clear();
}

void route(Demux *d)
{
    if (d->fresh.empty())
        return;
    std::vector<Done> fresh;
    fresh.swap(d->fresh);
    for (Done &o : fresh) {
        note_times(d, o);
        switch (d->gate) {
        case Gate::start:
            d->held.push_back(o);
            d->held_bytes += object_size(o);
            if (start_known(d))
                decide_start(d);
            break;
        case Gate::seek:
            hold_for_seek(d, o);
            if (seek_known(d))
                decide_seek(d);
            break;
        case Gate::reverse:
            GST_BUFFER_PTS(o.buf) =
                o.pts_valid ? buffer_time(d, *o.stream, o.pts_ms) : GST_CLOCK_TIME_NONE;
            d->held.push_back(o);
            break;
        case Gate::open:
            if (GST_CLOCK_TIME_IS_VALID(o.stream->trim_to)) {
                GST_BUFFER_PTS(o.buf) =
                    o.pts_valid ? buffer_time(d, *o.stream, o.pts_ms) : GST_CLOCK_TIME_NONE;
                trim(d, o);
            } else {
                admit(d, o);
            }
            break;
        }
    }
}

bool wants_earlier(const Demux *d)
{
    const SeekPlan &p = d->seek;
    if (d->gate != Gate::seek || p.start_packet == 0 || p.key_before >= 0 ||
        p.held_bytes >= kSeekHoldBytes)
        return false;
    if (snap_after(p) && !snap_nearest(p))
        return false;
    return p.passed || p.key_after >= 0;
}

bool all_at_stop(const Demux *d)
{
    for (const Stream &s : d->streams)
        if (!s.at_stop)
            return false;
    return !d->streams.empty();
}

GstFlowReturn push_ready(Demux *d)
{
    GstFlowReturn combined = GST_FLOW_OK;
    std::vector<Done> ready;
    ready.swap(d->ready);
    for (Done &r : ready) {
        Stream &s = *r.stream;
        if (s.need_segment)
            send_segment(d, s);
        GstBuffer *buf = r.buf;
        if (s.headers != nullptr && r.key && s.need_headers) {
            gst_buffer_prepend_memory(buf, gst_buffer_get_all_memory(s.headers));
            s.need_headers = false;
        }
        if (s.discont) {
            buf = gst_buffer_make_writable(buf);
            GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
            s.discont = false;
        }
        GstClockTime pts = GST_BUFFER_PTS(buf);
        if (GST_CLOCK_TIME_IS_VALID(pts) && d->gate != Gate::reverse) {
            lock_state(GST_OBJECT(d->element));
            GstSegment &seg = d->segment;
            if (!GST_CLOCK_TIME_IS_VALID(seg.position) || pts > seg.position)
                seg.position = pts;
            unlock_state(GST_OBJECT(d->element));
        }
        GstFlowReturn ret = gst_pad_push(s.pad, buf);
        combined = gst_flow_combiner_update_pad_flow(d->combiner, s.pad, ret);
    }
    return combined;
}

void push_all(Demux *d, GstEvent *event)
{
    for (Stream &s : d->streams) {
        if (s.pad == nullptr)
            continue;
        if (GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_START &&
            GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP && s.need_segment)
            send_segment(d, s);
        gst_pad_push_event(s.pad, gst_event_ref(event));
    }
    gst_event_unref(event);
}

void finish(Demux *d)
{
    if (d->phase == Phase::data && !d->library_done && !d->broadcast && d->offset < data_end(d) &&
        data_end(d) != G_MAXUINT64 && d->gate != Gate::reverse) {
        char m[200];
        g_snprintf(m, sizeof m,
                   "The file ends at byte offset %" G_GUINT64_FORMAT
                   ", before the end of its data packets at %" G_GUINT64_FORMAT,
                   d->offset, data_end(d));
        warn(d, m, "the last media objects may be incomplete");
    }
    cut_open_payload(d);
    close_all(d);
    route(d);
    post_deferred(d);
    if (d->streams.empty()) {
        if (d->phase == Phase::header)
            GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                              ("The file ends before its ASF header is complete"), (nullptr));
        else
            GST_ELEMENT_ERROR(d->element, STREAM, DEMUX,
                              ("The ASF file holds no audio or video stream"), (nullptr));
        return;
    }
    if (d->gate == Gate::start)
        decide_start(d);
    else if (d->gate == Gate::seek)
        decide_seek(d);
    else if (d->gate == Gate::reverse)
        release_all(d->held); // the chunk's leftovers: reverse.cpp took what it plays
    for (Stream &s : d->streams) {
        s.trim_to = GST_CLOCK_TIME_NONE;
        if (s.has_trimmed) {
            s.has_trimmed = false;
            admit(d, s.trimmed);
        }
    }
    push_ready(d);
    GST_INFO_OBJECT(d->element,
                    "%" G_GUINT64_FORMAT " bytes copied for objects of more "
                    "pieces than a buffer holds",
                    d->copied_bytes);
    lock_state(GST_OBJECT(d->element));
    const bool segment_seek = (d->segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
    const gint64 position =
        static_cast<gint64>(d->segment.rate > 0 ? d->segment.stop : d->segment.start);
    unlock_state(GST_OBJECT(d->element));
    if (segment_seek) {
        if (d->segment_done_sent)
            return;
        d->segment_done_sent = true;
        GstMessage *m =
            gst_message_new_segment_done(GST_OBJECT(d->element), GST_FORMAT_TIME, position);
        gst_message_set_seqnum(m, d->seqnum);
        gst_element_post_message(GST_ELEMENT(d->element), m);
        GstEvent *done = gst_event_new_segment_done(GST_FORMAT_TIME, position);
        gst_event_set_seqnum(done, d->seqnum);
        push_all(d, done);
        return;
    }
    GstEvent *eos = gst_event_new_eos();
    if (d->seqnum != 0)
        gst_event_set_seqnum(eos, d->seqnum);
    push_all(d, eos);
}

void reposition(Demux *d, uint32_t packet, Gate gate)
{
    forget_objects(d);
    for (Stream &s : d->streams) {
        s.need_segment = true;
        s.discont = true;
        s.need_headers = true;
        s.quiet_gap = true;
        s.at_stop = false;
        s.trim_to = GST_CLOCK_TIME_NONE;
        if (s.has_trimmed)
            gst_buffer_unref(s.trimmed.buf);
        s.has_trimmed = false;
    }
    release_all(d->fresh);
    release_all(d->held);
    release_all(d->ready);
    d->held_bytes = 0;
    d->ext_valid = false;
    d->library_done = false;
    d->segment_done_sent = false;
    asf_demux_reset_packet(d->st(), packet);
    d->offset = packet_offset(d, packet);
    d->skip = 0;
    d->landed_packet = packet;
    d->landed_send = kNoSendTime;
    gst_flow_combiner_reset(d->combiner);
    d->gate = gate;
}

} // namespace asfgst
