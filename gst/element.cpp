// The GObject of the element: its pads, activation (pull mode when upstream
// can give ranges, else push mode), state changes and the plugin.
#include "demux.h"
#include "pieces.h"
#include "tsan.h"

// Ties the life of one Demux record to the life and states of its GObject. Instance init builds
// the record and the sink pad, and finalize frees them. Going from READY to PAUSED, the record is
// reset before the parent class activates the sink pad, and that activation picks the mode:
// pull_loop runs as a pad task, or upstream calls push_chain. On the way back the parent
// deactivates the pads first and the reset follows, so no streaming call meets a half-cleared
// record.
GST_DEBUG_CATEGORY(asfpushdemux_debug);

// The macro also defines gst_asf_push_demux_parent_class, which change_state and finalize chain up
// through. With rank NONE, autoplugging elements such as decodebin pass this element over, so an
// application has to ask for it by name.
G_DEFINE_TYPE(GstAsfPushDemux, gst_asf_push_demux, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(asfpushdemux, "asfpushdemux", GST_RANK_NONE, GST_TYPE_ASF_PUSH_DEMUX)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-ms-asf"));
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

namespace asfgst
{

// Brings the record back to the state parse_header expects for a new file. It must not run while a
// streaming call is active, since most fields are cleared without a lock. d->mode is left alone
// because pad activation owns it.
void reset(Demux *d)
{
    remove_pads(d);
    release_all(d->fresh);
    release_all(d->held);
    release_all(d->ready);
    asf_demux_init(d->st(), d);
    register_callbacks(d);
    d->probing = false;
    d->header_size = 0;
    d->data_size = 0;
    d->preroll_ms = 0;
    d->play_duration = 0;
    d->send_duration = 0;
    d->packets = 0;
    d->packet_size = 0;
    d->max_bitrate = 0;
    d->broadcast = false;
    d->have_file_properties = false;
    d->bitrates.fill(0);
    d->language_index.fill(0);
    d->has_language.fill(false);
    d->languages.clear();
    // A first value of 0 means no aspect ratio was given; parse_header then looks for one under
    // another stream number.
    d->aspect.fill({0, 0});
    d->described.clear();
    if (d->global_tags != nullptr)
        gst_tag_list_unref(d->global_tags);
    // Null is needed here, not just tidy: the next reset or finalize would otherwise unref the
    // list again. For the toc below, describe also builds chapters only while the pointer is null.
    d->global_tags = nullptr;
    if (d->toc != nullptr)
        gst_toc_unref(d->toc);
    d->toc = nullptr;
    {
        // The same mutex guards these tables in on_index, index_read and note_send_time.
        std::lock_guard<std::mutex> guard(d->tables);
        d->index = Index();
        d->sends = SendTimes();
    }
    // A body left over from the previous file would be decoded by index_read as the index of the
    // new one.
    d->tail_body.clear();
    d->header_bodies.clear();
    d->tail_bodies.clear();
    for (uint32_t &t : d->tail_max_pts_ms)
        t = 0;
    d->phase = Phase::header;
    gst_adapter_clear(d->adapter);
    d->offset = 0;
    d->skip = 0;
    // Zero stands for an unknown size; data_end then reports no limit unless the header gives one.
    d->upstream_size = 0;
    d->library_done = false;
    d->ext_valid = false;
    d->gate = Gate::start;
    d->held_bytes = 0;
    d->reference = -1;
    d->key_interval_ms = 0;
    d->have_last_key = false;
    d->first_known = false;
    d->seek = SeekPlan();
    d->reverse = ReverseChunk();
    d->push_seek = PushSeek();
    d->segment_done_sent = false;
    d->copied_bytes = 0;
    d->deferred.clear();
    // These fields are shared beyond the streaming thread, so they change under the object lock,
    // as the duration does in parse_header.
    lock_state(GST_OBJECT(d->element));
    d->pending = PushSeek();
    d->pending_seek = false;
    d->upstream_seekable = false;
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    d->seqnum = 0;
    d->first_ms = 0;
    d->duration = GST_CLOCK_TIME_NONE;
    d->posted_duration = GST_CLOCK_TIME_NONE;
    d->last_seek_seqnum = GST_SEQNUM_INVALID;
    unlock_state(GST_OBJECT(d->element));
    // The state change comes before the streaming thread's first call.
    happens_before(d->element);
}

namespace
{

// Pull mode needs an upstream that offers it together with seekable access. If the query fails,
// pull stays FALSE and the pad falls back to push mode.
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
            // The size stays 0 when upstream cannot tell it. Storing it here is safe only because
            // change_state ran the reset before the parent activated the pads; a later reset would
            // wipe it.
            gint64 size = 0;
            if (gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) && size > 0)
                d->upstream_size = static_cast<guint64>(size);
            happens_before(d->element); // the task starts after this
            return gst_pad_start_task(pad, pull_loop, self, nullptr);
        }
        d->mode = Mode::none;
        // Stopping the task waits for a running pull_loop call to return, so deactivation ends
        // with no streaming in progress.
        return gst_pad_stop_task(pad);
    default:
        return FALSE;
    }
}

} // namespace
} // namespace asfgst

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(element);
    // A state change comes after the streaming thread's last call before it.
    asfgst::happens_after(self);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
        asfgst::reset(self->d);
    GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_asf_push_demux_parent_class)->change_state(element, transition);
    // Runs whatever the parent returned, and only after it, since the parent's transition is what
    // deactivates the pads.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        asfgst::reset(self->d);
    return ret;
}

// Drops what the record holds before deleting the record itself, and chains up last because the
// parent's finalize ends the object's life.
static void finalize(GObject *object)
{
    GstAsfPushDemux *self = GST_ASF_PUSH_DEMUX(object);
    asfgst::happens_after(self); // the last unref comes after streaming stopped
    asfgst::Demux *d = self->d;
    asfgst::remove_pads(d);
    asfgst::release_all(d->fresh);
    asfgst::release_all(d->held);
    asfgst::release_all(d->ready);
    if (d->global_tags != nullptr)
        gst_tag_list_unref(d->global_tags);
    if (d->toc != nullptr)
        gst_toc_unref(d->toc);
    g_object_unref(d->adapter);
    gst_object_unref(d->pieces);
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
    gst_pad_set_activate_function(self->sinkpad, asfgst::sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, asfgst::sink_activate_mode);
    gst_pad_set_chain_function(self->sinkpad, asfgst::push_chain);
    gst_pad_set_event_function(self->sinkpad, asfgst::push_sink_event);
    // The element takes over the pad's floating reference, so finalize does not unref the sink
    // pad.
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    auto *d = new asfgst::Demux();
    d->element = self;
    // Storage for the library's state, whose size is known only at run time, rounded up to whole
    // 64-bit words so that it is also aligned for them. A state of 1001 bytes gives (1001 + 7) / 8
    // = 126 words, or 1008 bytes; one of 1000 bytes gives exactly 125.
    d->record.assign((asf_demux_state_t_getsize() + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    // A negative slot means no such stream. With 0, new_stream would take every number for already
    // described and refuse it.
    d->slot.fill(-1);
    d->adapter = gst_adapter_new();
    d->pieces = asfgst::piece_allocator_new();
    d->combiner = gst_flow_combiner_new();
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    self->d = d;
    // The record is passed as the user data, which each library callback casts back to Demux.
    asf_demux_init(d->st(), d);
    asfgst::register_callbacks(d);
    asfgst::happens_before(self);
    asfgst::happens_before(&self->d); // for queries and seeks (see pads.cpp)
}

static gboolean plugin_init(GstPlugin *plugin)
{
    return GST_ELEMENT_REGISTER(asfpushdemux, plugin);
}

#ifndef PACKAGE
// GST_PLUGIN_DEFINE needs PACKAGE to be defined; a value set by the build takes precedence.
#define PACKAGE "asf_demux"
#endif

// The project's licence: MIT (the LICENSE file at the root).
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, asfpushdemux,
                  "ASF demuxer on the asf_demux library, zero-copy", plugin_init, "1.0.0",
                  "MIT/X11", "asf_demux", "the asf_demux project")
