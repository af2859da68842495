// The source pads: made once the first times are known (their caps may
// take a frame rate from them), with one group id for the file, a stream
// collection, tags and the chapters; their events and queries.
#include "demux.h"
#include "tsan.h"

#include <gst/tag/tag.h>

#include <cstring>

namespace asfgst
{

namespace
{

// A language tag from a Language List entry ("en-us"): its ISO 639-1 code
// when GStreamer knows the language, else the entry's primary subtag.
std::string language_code(const std::string &id)
{
    // An entry without a hyphen makes find return npos, so substr keeps all of it; "EN-us" is cut
    // to "EN" and then lowered to "en".
    std::string primary = id.substr(0, id.find('-'));
    for (char &c : primary)
        c = static_cast<char>(g_ascii_tolower(c));
    // The returned string belongs to the library and is not freed. A three-letter "deu" comes back
    // as "de"; a code the library does not know gives null, and the subtag itself is used.
    const gchar *code = gst_tag_get_language_code_iso_639_1(primary.c_str());
    return code != nullptr ? code : primary;
}

// Builds a new list that the caller owns; add_pads keeps it in s.tags and remove_pads drops it.
// Codec name, bitrate and language are each left out when the header gave none, so the list may be
// empty.
GstTagList *stream_tags(const Stream &s)
{
    GstTagList *tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
    if (!s.codec_name.empty())
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE,
                         s.info.video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                         s.codec_name.c_str(), NULL);
    if (s.info.bitrate != 0)
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, s.info.bitrate, NULL);
    if (!s.language.empty()) {
        std::string code = language_code(s.language);
        // An entry that begins with a hyphen leaves an empty subtag, which must not become a tag.
        if (!code.empty())
            gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_LANGUAGE_CODE, code.c_str(),
                             NULL);
    }
    return tags;
}

// The pad of a stream and its GstStream.
void make_pad(Demux *d, Stream &s, guint *videos, guint *audios)
{
    GstElement *el = GST_ELEMENT(d->element);
    // Each kind has its own counter, passed on from call to call: streams in the order audio,
    // video, audio become audio_0, video_0 and audio_1.
    gchar *name = s.info.video ? g_strdup_printf("video_%u", (*videos)++)
                               : g_strdup_printf("audio_%u", (*audios)++);
    // Templates are looked up by their pattern, with the literal "%u", not by the name just
    // formatted.
    GstPadTemplate *templ = gst_element_class_get_pad_template(
        GST_ELEMENT_GET_CLASS(el), s.info.video ? "video_%u" : "audio_%u");
    s.pad = gst_pad_new_from_template(templ, name);
    g_free(name);
    gst_pad_set_event_function(s.pad, src_event);
    gst_pad_set_query_function(s.pad, src_query);
    gst_pad_use_fixed_caps(s.pad);
    // An inactive pad refuses events, so this has to come before start_pad pushes the sticky ones.
    gst_pad_set_active(s.pad, TRUE);
    // The id extends the upstream stream id with the stream's number, padded to three digits:
    // stream 2 ends in "002".
    gchar *stream_id =
        gst_pad_create_stream_id_printf(s.pad, el, "%03u", static_cast<guint>(s.info.number));
    s.collected = gst_stream_new(stream_id, s.caps,
                                 s.info.video ? GST_STREAM_TYPE_VIDEO : GST_STREAM_TYPE_AUDIO,
                                 GST_STREAM_FLAG_NONE);
    g_free(stream_id);
    gst_stream_set_tags(s.collected, s.tags);
}

// The sticky events a pad starts with: stream-start (the file's group id),
// the collection, caps, chapters.
void start_pad(Demux *d, Stream &s, GstStreamCollection *collection)
{
    // GStreamer requires stream-start, then caps, then the segment. The segment is not sent here:
    // push_ready or push_all sends it through send_segment while need_segment is set.
    GstEvent *start = gst_event_new_stream_start(gst_stream_get_stream_id(s.collected));
    gst_event_set_group_id(start, d->group_id);
    gst_event_set_stream_flags(start, GST_STREAM_FLAG_NONE);
    gst_event_set_stream(start, s.collected);
    gst_pad_push_event(s.pad, start);
    gst_pad_push_event(s.pad, gst_event_new_stream_collection(collection));
    gst_pad_set_caps(s.pad, s.caps);
    if (d->toc != nullptr)
        gst_pad_push_event(s.pad, gst_event_new_toc(d->toc, FALSE));
}

} // namespace

// Works in two passes, because the collection has to list every stream before the first pad
// announces it. Runs once per set of streams: decide_start calls it only while pads_added is
// false, after it has settled the frame rates that the caps may need.
void add_pads(Demux *d)
{
    GstElement *el = GST_ELEMENT(d->element);
    d->group_id = gst_util_group_id_next();
    gchar *upstream = gst_pad_get_stream_id(d->element->sinkpad);
    GstStreamCollection *collection = gst_stream_collection_new(upstream);
    g_free(upstream);
    guint videos = 0, audios = 0;
    for (Stream &s : d->streams) {
        // Caps come first, since stream_caps is handed the codec name that stream_tags then reads.
        s.caps = stream_caps(s.info, &s.codec_name);
        if (annex_b_headers(s.info))
            s.headers = gst_buffer_new_memdup(s.info.codec_data.data(), s.info.codec_data.size());
        s.tags = stream_tags(s);
        make_pad(d, s, &videos, &audios);
        // The collection takes over the reference it is given; the extra one keeps s.collected
        // valid until remove_pads.
        gst_stream_collection_add_stream(collection, GST_STREAM(gst_object_ref(s.collected)));
    }
    // What the header said comes before the pads through which queries
    // and seeks arrive.
    happens_before(&d->streams);
    for (Stream &s : d->streams) {
        // The sticky events stay stored on the still unlinked pad, so whoever reacts to the new
        // pad already finds its caps.
        start_pad(d, s, collection);
        // The element now owns the pad, which is why remove_pads has no unref for it.
        gst_element_add_pad(el, s.pad);
        gst_flow_combiner_add_pad(d->combiner, s.pad);
    }
    gst_element_post_message(el, gst_message_new_stream_collection(GST_OBJECT(el), collection));
    gst_object_unref(collection);
    if (d->toc != nullptr)
        gst_element_post_message(el, gst_message_new_toc(GST_OBJECT(el), d->toc, FALSE));
    gst_element_no_more_pads(el);
    // From here on extend_duration no longer moves the segment's stop along with the duration.
    d->pads_added = true;
}

void remove_pads(Demux *d)
{
    forget_objects(d);
    for (Stream &s : d->streams) {
        // Streams exist before their pads do, so each of these fields may still be null.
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
        if (s.collected != nullptr)
            gst_object_unref(s.collected);
    }
    // A Done points into this vector, so none may be used after the clear.
    d->streams.clear();
    d->slot.fill(-1);
    d->pads_added = false;
}

void send_segment(Demux *d, Stream &s)
{
    // Segment and seqnum are read under one lock so that they belong to the same seek. The lock is
    // released before the push, as downstream may answer with a query, and src_query takes the
    // same lock.
    lock_state(GST_OBJECT(d->element));
    GstEvent *seg = gst_event_new_segment(&d->segment);
    const guint32 seqnum = d->seqnum;
    unlock_state(GST_OBJECT(d->element));
    // Zero means no seek has been made yet; the event then keeps the number it was created with.
    if (seqnum != 0)
        gst_event_set_seqnum(seg, seqnum);
    gst_pad_push_event(s.pad, seg);
    if (d->global_tags != nullptr)
        gst_pad_push_event(s.pad, gst_event_new_tag(gst_tag_list_ref(d->global_tags)));
    if (s.tags != nullptr)
        gst_pad_push_event(s.pad, gst_event_new_tag(gst_tag_list_ref(s.tags)));
    s.need_segment = false;
}

// Gives the next whole millisecond strictly after the duration: both 1500 ms and 1500.4 ms give
// 1501 ms. A buffer stamped exactly at the duration thus still lies inside the segment.
GstClockTime stop_of(GstClockTime duration)
{
    if (!GST_CLOCK_TIME_IS_VALID(duration))
        return GST_CLOCK_TIME_NONE;
    return (duration / GST_MSECOND + 1) * GST_MSECOND;
}

// The duration only grows here; an end at or before the known one changes nothing. admit calls
// this for objects that end later than expected, decide_start for the times of the last packets.
void extend_duration(Demux *d, GstClockTime end)
{
    lock_state(GST_OBJECT(d->element));
    const GstClockTime old = d->duration;
    if (GST_CLOCK_TIME_IS_VALID(old) && end <= old) {
        unlock_state(GST_OBJECT(d->element));
        return;
    }
    d->duration = end;
    d->segment.duration = end;
    // Before the pads, the duration is set from the last packets (pull
    // mode) and the stop with it. A file found longer while it plays holds
    // an unknown rest: a stop that was the end of the file opens, once.
    bool resend = false;
    if (!d->pads_added) {
        // The comparison needs the old duration, as d->duration is already overwritten. A stop
        // that a seek placed elsewhere does not match and stays.
        d->segment.stop = stop_of(end);
    } else if (GST_CLOCK_TIME_IS_VALID(d->segment.stop) && d->segment.stop == stop_of(old)) {
        d->segment.stop = GST_CLOCK_TIME_NONE;
        resend = true;
    }
    // Posted once per second the file grows by, not per object.
    const bool post =
        d->pads_added && GST_CLOCK_TIME_IS_VALID(old) &&
        (!GST_CLOCK_TIME_IS_VALID(d->posted_duration) || end >= d->posted_duration + GST_SECOND);
    if (post)
        d->posted_duration = end;
    unlock_state(GST_OBJECT(d->element));
    GST_DEBUG_OBJECT(d->element, "duration %" GST_TIME_FORMAT, GST_TIME_ARGS(end));
    // push_ready then sends the opened segment ahead of each stream's next buffer.
    if (resend) {
        for (Stream &s : d->streams)
            s.need_segment = true;
    }
    // Posting takes the element's object lock itself, so it must happen after the unlock.
    if (post)
        gst_element_post_message(GST_ELEMENT(d->element),
                                 gst_message_new_duration_changed(GST_OBJECT(d->element)));
}

gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    happens_after(&self->d); // made by the instance's init
    happens_after(&self->d->streams);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        // handle_seek leaves the event to its caller, hence the unref; the default handler below
        // consumes its event.
        gboolean ok = handle_seek(self->d, event);
        gst_event_unref(event);
        return ok;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(parent);
    happens_after(&self->d); // made by the instance's init
    Demux *d = self->d;
    happens_after(&d->streams);
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format;
        gst_query_parse_duration(query, &format, nullptr);
        lock_state(GST_OBJECT(self));
        const GstClockTime dur = d->duration;
        unlock_state(GST_OBJECT(self));
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(dur))
            return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(dur));
        return TRUE;
    }
    case GST_QUERY_POSITION: {
        GstFormat format;
        gst_query_parse_position(query, &format, nullptr);
        lock_state(GST_OBJECT(self));
        // push_ready raises this position with the buffers it pushes. A position outside the
        // segment converts to an invalid time, and the query then fails.
        const guint64 position =
            gst_segment_to_stream_time(&d->segment, GST_FORMAT_TIME, d->segment.position);
        unlock_state(GST_OBJECT(self));
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(position))
            return FALSE;
        gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(position));
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_TIME)
            return FALSE;
        lock_state(GST_OBJECT(self));
        const gboolean seekable =
            !d->broadcast && d->packets > 0 && (d->mode == Mode::pull || d->upstream_seekable);
        const GstClockTime dur = d->duration;
        // The seekable range starts at the file's first time, not at zero, because buffers keep
        // the file's times. An unknown end is given as -1.
        const GstClockTime first = static_cast<GstClockTime>(d->first_ms) * GST_MSECOND;
        unlock_state(GST_OBJECT(self));
        gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, static_cast<gint64>(first),
                              GST_CLOCK_TIME_IS_VALID(dur) ? static_cast<gint64>(dur) : -1);
        return TRUE;
    }
    case GST_QUERY_SEGMENT: {
        lock_state(GST_OBJECT(self));
        // A copy taken under the lock keeps start, stop and rate consistent while they are
        // converted outside it.
        const GstSegment seg = d->segment;
        unlock_state(GST_OBJECT(self));
        gint64 start =
            static_cast<gint64>(gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, seg.start));
        gint64 stop =
            GST_CLOCK_TIME_IS_VALID(seg.stop)
                ? static_cast<gint64>(gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, seg.stop))
                : -1;
        gst_query_set_segment(query, seg.rate, GST_FORMAT_TIME, start, stop);
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

} // namespace asfgst
