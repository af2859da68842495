/*
 * Builds a pipeline around a demuxer, gives each pad it exposes a queue, an optional decoder and
 * an appsink, and collects what passes into one RunResult. run() drives the states and waits on
 * the bus in wait_for, while pad probes and appsink callbacks fill the result from streaming
 * threads, all sharing one locked Context. The pipeline must be back in the NULL state before the
 * result is read without the lock or the Context goes away. play_with_playbin is separate: it lets
 * playbin choose the elements and counts how often it made asfpushdemux.
 */
#include "pipeline.h"

#include <gst/app/gstappsink.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace gsttest
{

// zlib takes the length as a uInt, so larger buffers go in pieces of at most 1 GiB, each
// continuing the checksum of the last: 2.5 GiB takes three calls. A size of 0 gives 0.
uint32_t crc32_of(const uint8_t *data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

// Warnings with neither wording are passed over. "Damaged data at byte offset 500 | ..." must
// match at the start and gives {500, 500}; the range wording may stand anywhere, and "... between
// byte offsets 100 and 300" gives {100, 300}. stoull stops at the first character that is not a
// digit, so text may follow a number.
std::vector<std::pair<uint64_t, uint64_t>> warning_offsets(const RunResult &r)
{
    static const std::string one = "Damaged data at byte offset ";
    static const std::string range = "damaged packets between byte offsets ";
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (const std::string &w : r.warnings) {
        if (w.rfind(one, 0) == 0) {
            uint64_t at = std::stoull(w.substr(one.size()));
            v.push_back({at, at});
        }
        size_t p = w.find(range);
        if (p != std::string::npos) {
            size_t from = p + range.size();
            size_t and_at = w.find(" and ", from);
            v.push_back({std::stoull(w.substr(from)), std::stoull(w.substr(and_at + 5))});
        }
    }
    return v;
}

// Reads the digits after the last slash, or the whole text if there is none: "abc/012" gives 12,
// since base 10 is fixed and a leading zero does not mean octal. A null id gives 0.
unsigned stream_of_id(const char *stream_id)
{
    if (stream_id == nullptr)
        return 0;
    const char *slash = strrchr(stream_id, '/');
    return static_cast<unsigned>(strtoul(slash ? slash + 1 : stream_id, nullptr, 10));
}

// The queue forces push mode, as it offers no pull access to what is upstream; a bare filesrc can
// be pulled from.
std::string file_source(const std::string &path, unsigned block)
{
    std::string s = "filesrc location=\"" + path + "\"";
    if (block != 0)
        s += " blocksize=" + std::to_string(block) + " ! queue";
    return s;
}

namespace
{

struct SinkTag;

// One run's state, on the stack of run(). The lock guards run, tags, sinks and the flags in each
// SinkTag, which streaming threads write while the test's thread waits. options and pipeline are
// set before the start and only read after that.
struct Context {
    std::mutex lock;
    RunResult run;
    const Options *options = nullptr;
    GstElement *pipeline = nullptr;
    std::map<std::string, GstTagList *> tags;
    gint64 playing_at = 0; // monotonic time of the switch to PLAYING, microseconds
    // Borrowed pointers: each appsink owns its SinkTag, so these hold only while the pipeline
    // exists.
    std::vector<SinkTag *> sinks;
};

struct SinkTag {
    Context *ctx;
    std::string pad;
    // Set by a flush and taken by the next buffer, which alone gets after_flush.
    bool flushed = false;
    bool segment_done = false; // reached the sink
};

// Runs on the streaming thread for each sample. The checksum is worked out before the lock is
// taken, so that one stream's large buffers do not hold up the other pads.
GstFlowReturn on_sample(GstAppSink *sink, gpointer data)
{
    auto *tag = static_cast<SinkTag *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_ERROR;
    GstBuffer *buf = gst_sample_get_buffer(sample);
    Buf b;
    GstMapInfo map;
    // If mapping fails, size and crc stay 0 and the buffer is still recorded.
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
        b.size = map.size;
        b.crc = crc32_of(map.data, map.size);
        gst_buffer_unmap(buf, &map);
    }
    b.pts = GST_BUFFER_PTS(buf);
    b.duration = GST_BUFFER_DURATION(buf);
    b.delta = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    b.discont = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT);
    b.memories = gst_buffer_n_memory(buf);
    {
        std::lock_guard<std::mutex> g(tag->ctx->lock);
        PadOut &out = tag->ctx->run.pads[tag->pad];
        if (out.sink_caps.empty() && gst_sample_get_caps(sample) != nullptr) {
            gchar *text = gst_caps_to_string(gst_sample_get_caps(sample));
            out.sink_caps = text;
            g_free(text);
        }
        b.after_flush = tag->flushed;
        tag->flushed = false;
        tag->ctx->run.pads[tag->pad].bufs.push_back(b);
        // -1 means no buffer yet, and playing_at is 0 until the switch to PLAYING. The first
        // buffer on whichever pad settles the value: 250000 microseconds after the switch gives
        // 0.25.
        if (tag->ctx->run.first_buffer_seconds < 0 && tag->ctx->playing_at != 0)
            tag->ctx->run.first_buffer_seconds =
                static_cast<double>(g_get_monotonic_time() - tag->ctx->playing_at) / 1e6;
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Sits at the sink, behind the queue and decoder, so it sees SEGMENT_DONE after the buffers that
// came before it. wait_for relies on this to know that they have been recorded.
GstPadProbeReturn on_sink_event(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *tag = static_cast<SinkTag *>(data);
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    std::lock_guard<std::mutex> g(tag->ctx->lock);
    if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
        tag->flushed = true;
        // A flag from before a seek must not end the wait for the new segment.
        tag->segment_done = false;
    } else if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT_DONE) {
        tag->segment_done = true;
    }
    return GST_PAD_PROBE_OK;
}

// Sees what leaves the demuxer, before a queue or decoder. Buffers go to the inspect hook without
// the lock, so a slow check does not stall the other callbacks; events update the pad's record
// under it.
GstPadProbeReturn on_demux_pad(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *ctx = static_cast<Context *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (ctx->options->inspect)
            ctx->options->inspect(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    gchar *name = gst_pad_get_name(pad);
    std::lock_guard<std::mutex> g(ctx->lock);
    PadOut &out = ctx->run.pads[name];
    switch (GST_EVENT_TYPE(ev)) {
    case GST_EVENT_TAG: {
        GstTagList *tags = nullptr;
        gst_event_parse_tag(ev, &tags);
        // A reference into the map, so the assignment below stores the copy. Later events
        // overwrite the tags they repeat and leave the others.
        GstTagList *&merged = ctx->tags[name];
        if (merged == nullptr)
            merged = gst_tag_list_copy(tags);
        else
            gst_tag_list_insert(merged, tags, GST_TAG_MERGE_REPLACE);
        break;
    }
    case GST_EVENT_SEGMENT: {
        const GstSegment *seg = nullptr;
        gst_event_parse_segment(ev, &seg);
        out.segments.push_back(*seg);
        break;
    }
    case GST_EVENT_STREAM_START:
        out.has_group_id = gst_event_parse_group_id(ev, &out.group_id) != FALSE;
        break;
    case GST_EVENT_EOS:
        out.eos = true;
        break;
    case GST_EVENT_SEGMENT_DONE:
        out.segment_done = true;
        break;
    // Recorded buffers and merged tags stay; after_flush marks where the new data begins.
    case GST_EVENT_FLUSH_STOP:
        // What follows a seek starts here.
        out.segments.clear();
        out.eos = false;
        out.segment_done = false;
        break;
    default:
        break;
    }
    g_free(name);
    return GST_PAD_PROBE_OK;
}

// Builds the branch for a new pad while the demuxer waits in the signal: elements are added and
// brought to the pipeline's state, and the link comes last. Linked earlier, data could reach
// elements that are not yet running and be refused.
void on_pad_added(GstElement *, GstPad *pad, gpointer data)
{
    auto *ctx = static_cast<Context *>(data);
    gchar *name = gst_pad_get_name(pad);
    gchar *stream_id = gst_pad_get_stream_id(pad);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        PadOut &out = ctx->run.pads[name];
        out.name = name;
        out.stream = stream_of_id(stream_id);
        if (caps != nullptr) {
            gchar *text = gst_caps_to_string(caps);
            out.caps = text;
            g_free(text);
        }
    }
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      on_demux_pad, ctx, nullptr);

    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", ctx->options->sync ? TRUE : FALSE, NULL);
    auto *tag = new SinkTag{ctx, name};
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        ctx->sinks.push_back(tag);
    }
    GstAppSinkCallbacks cb = {};
    cb.new_sample = on_sample;
    // The appsink owns tag from here and deletes it through this notify.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, tag,
                               [](gpointer p) { delete static_cast<SinkTag *>(p); });
    GstPad *sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkpad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      on_sink_event, tag, nullptr);
    gst_object_unref(sinkpad);

    // A queue before every sink: one streaming thread feeds every pad, and
    // a sink that prerolls blocks it.
    GstElement *first = sink;
    std::vector<GstElement *> chain;
    std::string desc = ctx->options->decoder && caps ? ctx->options->decoder(caps) : "";
    // Unbounded: a file may hold one stream's data before another's.
    const std::string queue = ctx->options->small_queues
                                  ? "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0"
                                  : "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    desc = desc.empty() ? queue : queue + " ! " + desc;
    {
        GError *err = nullptr;
        // TRUE gives the bin ghost pads for its unlinked ends, which the links to the demuxer and
        // the appsink below need.
        GstElement *bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
        // On failure first stays the appsink, so the pad is still linked, with the error recorded.
        if (bin == nullptr) {
            std::lock_guard<std::mutex> g(ctx->lock);
            ctx->run.error = std::string("cannot make ") + desc + ": " + err->message;
            g_error_free(err);
        } else {
            chain.push_back(bin);
            first = bin;
        }
    }
    gst_bin_add(GST_BIN(ctx->pipeline), sink);
    for (GstElement *e : chain) {
        gst_bin_add(GST_BIN(ctx->pipeline), e);
        gst_element_link(e, sink);
    }
    // Elements added to a running pipeline keep their own state until told; the sink comes first
    // so that it is ready when the bin starts to push.
    gst_element_sync_state_with_parent(sink);
    for (GstElement *e : chain)
        gst_element_sync_state_with_parent(e);
    GstPad *target = gst_element_get_static_pad(first, "sink");
    gst_pad_link(pad, target);
    gst_object_unref(target);
    if (caps != nullptr)
        gst_caps_unref(caps);
    g_free(stream_id);
    g_free(name);
}

// Notes the messages a test may look for.
void note_message(Context *ctx, GstMessage *m)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    switch (GST_MESSAGE_TYPE(m)) {
    case GST_MESSAGE_STREAM_START:
        ctx->run.stream_start = true;
        break;
    case GST_MESSAGE_STREAM_COLLECTION: {
        GstStreamCollection *c = nullptr;
        gst_message_parse_stream_collection(m, &c);
        ctx->run.collection = gst_stream_collection_get_size(c);
        gst_object_unref(c);
        break;
    }
    case GST_MESSAGE_TOC: {
        GstToc *toc = nullptr;
        gst_message_parse_toc(m, &toc, nullptr);
        // The latest table of contents replaces an earlier one. Only the second level is read; the
        // top entries are not recorded themselves.
        ctx->run.chapters.clear();
        for (GList *e = gst_toc_get_entries(toc); e != nullptr; e = e->next) {
            for (GList *c = gst_toc_entry_get_sub_entries(static_cast<GstTocEntry *>(e->data));
                 c != nullptr; c = c->next) {
                auto *entry = static_cast<GstTocEntry *>(c->data);
                Chapter ch;
                gst_toc_entry_get_start_stop_times(entry, &ch.start, &ch.stop);
                gchar *title = nullptr;
                GstTagList *tags = gst_toc_entry_get_tags(entry);
                if (tags != nullptr && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title)) {
                    ch.title = title;
                    g_free(title);
                }
                ctx->run.chapters.push_back(ch);
            }
        }
        gst_toc_unref(toc);
        break;
    }
    case GST_MESSAGE_SEGMENT_DONE:
        ctx->run.segment_done = true;
        break;
    default:
        break;
    }
}

// Waits for one of the message types; records warnings and errors on the
// way. Returns the message type that ended the wait (0 on time out).
GstMessageType wait_for(Context *ctx, GstBus *bus, GstMessageType wanted, gint64 deadline)
{
    // Each turn computes the remaining time again, so a flow of warnings cannot stretch the
    // deadline. EOS and errors end the wait even when another type is wanted.
    for (;;) {
        gint64 now = g_get_monotonic_time();
        if (now >= deadline)
            return static_cast<GstMessageType>(0);
        // The deadline is in microseconds and the bus wants nanoseconds: 2000000 left becomes
        // 2000000000. Types outside the mask are dropped by this call, so each one that
        // note_message handles must be listed.
        GstMessage *m = gst_bus_timed_pop_filtered(
            bus, static_cast<GstClockTime>(deadline - now) * GST_USECOND,
            static_cast<GstMessageType>(wanted | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING |
                                        GST_MESSAGE_EOS | GST_MESSAGE_STREAM_START |
                                        GST_MESSAGE_STREAM_COLLECTION | GST_MESSAGE_TOC |
                                        GST_MESSAGE_SEGMENT_DONE));
        if (m == nullptr)
            continue;
        GstMessageType type = GST_MESSAGE_TYPE(m);
        note_message(ctx, m);
        if (type == GST_MESSAGE_SEGMENT_DONE && ctx->options->until_segment_done) {
            gst_message_unref(m);
            // The buffers before it may still be in the queues: the run
            // ends when every sink has the event.
            while (g_get_monotonic_time() < deadline) {
                {
                    std::lock_guard<std::mutex> g(ctx->lock);
                    // An empty list must not count as all done.
                    bool all = !ctx->sinks.empty();
                    for (const SinkTag *t : ctx->sinks)
                        all = all && t->segment_done;
                    if (all)
                        return type;
                }
                g_usleep(1000);
            }
            return static_cast<GstMessageType>(0);
        }
        if (type == GST_MESSAGE_WARNING || type == GST_MESSAGE_ERROR) {
            GError *err = nullptr;
            gchar *debug = nullptr;
            if (type == GST_MESSAGE_WARNING)
                gst_message_parse_warning(m, &err, &debug);
            else
                gst_message_parse_error(m, &err, &debug);
            std::string text = std::string(err->message) + " | " + (debug ? debug : "");
            std::lock_guard<std::mutex> g(ctx->lock);
            // Warnings pile up, but only the first error is kept, as later ones are often its
            // consequences.
            if (type == GST_MESSAGE_WARNING)
                ctx->run.warnings.push_back(text);
            else if (ctx->run.error.empty())
                ctx->run.error = text;
            g_error_free(err);
            g_free(debug);
        }
        // Only the pipeline's own ASYNC_DONE means that the whole of it has prerolled.
        if (type == GST_MESSAGE_ASYNC_DONE && GST_MESSAGE_SRC(m) != GST_OBJECT(ctx->pipeline)) {
            gst_message_unref(m);
            continue;
        }
        gst_message_unref(m);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS || (type & wanted))
            return type;
    }
}

// Called for elements at whatever depth playbin adds them, possibly from streaming threads, hence
// the atomic count.
void on_playbin_element(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *f = gst_element_get_factory(element);
    if (f != nullptr && strcmp(GST_OBJECT_NAME(f), "asfpushdemux") == 0)
        ++*static_cast<std::atomic<int> *>(data);
}

} // namespace

// Waits just for EOS or an error; neither within timeout seconds gives "no EOS in time". The clock
// starts before the state change, so seconds includes start-up.
PlaybinResult play_with_playbin(const std::string &path, bool sync, double timeout)
{
    PlaybinResult r;
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    if (playbin == nullptr) {
        r.error = "no playbin";
        return r;
    }
    gchar *uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstElement *vsink = gst_element_factory_make("fakesink", nullptr);
    GstElement *asink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(vsink, "sync", sync ? TRUE : FALSE, NULL);
    g_object_set(asink, "sync", sync ? TRUE : FALSE, NULL);
    g_object_set(playbin, "uri", uri, "video-sink", vsink, "audio-sink", asink, NULL);
    g_free(uri);
    std::atomic<int> ours{0};
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(on_playbin_element), &ours);
    const gint64 start = g_get_monotonic_time();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(playbin);
    GstMessage *m = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(timeout * GST_SECOND),
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    r.seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
    if (m == nullptr) {
        r.error = "no EOS in time";
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        r.error = err->message;
        g_error_free(err);
    } else {
        r.eos = true;
    }
    if (m != nullptr)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    r.ours = ours.load();
    return r;
}

// A pipeline that cannot be made returns at once with error set. Otherwise on_paused selects the
// path: with it, preroll, call the hook, then play; without it, play at once and call on_start.
// One deadline covers preroll and playing together.
RunResult run(const std::string &source, const std::string &demux, const Options &options)
{
    Context ctx;
    ctx.options = &options;
    GError *err = nullptr;
    std::string desc = source + " ! " + demux + " name=d";
    ctx.pipeline = gst_parse_launch(desc.c_str(), &err);
    if (ctx.pipeline == nullptr) {
        ctx.run.error = std::string("cannot make the pipeline: ") + err->message;
        g_error_free(err);
        return ctx.run;
    }
    // gst_parse_launch may return a pipeline and still set an error for a lesser problem.
    if (err != nullptr)
        g_error_free(err);
    GstElement *d = gst_bin_get_by_name(GST_BIN(ctx.pipeline), "d");
    g_signal_connect(d, "pad-added", G_CALLBACK(on_pad_added), &ctx);
    gst_object_unref(d);

    GstBus *bus = gst_element_get_bus(ctx.pipeline);
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(options.timeout * 1e6);
    GstMessageType end;
    if (options.on_paused) {
        gst_element_set_state(ctx.pipeline, GST_STATE_PAUSED);
        end = wait_for(&ctx, bus, GST_MESSAGE_ASYNC_DONE, deadline);
        // An error, EOS or time out during preroll skips the hook and playing.
        if (end == GST_MESSAGE_ASYNC_DONE) {
            options.on_paused(ctx.pipeline);
            ctx.playing_at = g_get_monotonic_time();
            gst_element_set_state(ctx.pipeline, GST_STATE_PLAYING);
            end = wait_for(&ctx, bus, GST_MESSAGE_EOS, deadline);
        }
    } else {
        ctx.playing_at = g_get_monotonic_time();
        gst_element_set_state(ctx.pipeline, GST_STATE_PLAYING);
        if (options.on_start)
            options.on_start(ctx.pipeline);
        end = wait_for(&ctx, bus, GST_MESSAGE_EOS, deadline);
    }
    // A run ended by SEGMENT_DONE leaves both eos and timed_out false.
    ctx.run.eos = end == GST_MESSAGE_EOS;
    ctx.run.timed_out = end == 0;
    ctx.run.seconds = static_cast<double>(g_get_monotonic_time() - ctx.playing_at) / 1e6;
    // Stops the streaming threads, so the code below needs no lock.
    gst_element_set_state(ctx.pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(ctx.pipeline);
    for (auto &t : ctx.tags) {
        gchar *text = gst_tag_list_to_string(t.second);
        ctx.run.pads[t.first].tags = text;
        g_free(text);
        gst_tag_list_unref(t.second);
    }
    return ctx.run;
}

} // namespace gsttest
