// Seeking, in pull mode and in push mode (a byte seek upstream), with a
// sound Simple Index, with an Index Object, without an index (a bisection
// on the packets' send times) and with an index whose entries the packets
// refute: at 10, 50 and 90 % of the file, with each way of choosing the
// start (KEY_UNIT snapping before, after, to the nearest key frame;
// ACCURATE; neither). The segment starts where the flags say, the video
// pad goes on from the right key frame, every pad with the file's objects
// from there to the end. SEGMENT seeks end in SEGMENT_DONE; rate -1 plays
// the file backwards, key frame by key frame.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace gsttest
{
namespace
{

enum class Snap { before, after, nearest, accurate, plain };

const char *snap_name(Snap s)
{
    switch (s) {
    case Snap::before:
        return "key_before";
    case Snap::after:
        return "key_after";
    case Snap::nearest:
        return "key_nearest";
    case Snap::accurate:
        return "accurate";
    case Snap::plain:
        return "plain";
    }
    return "?";
}

GstSeekFlags flags_of(Snap s)
{
    int f = GST_SEEK_FLAG_FLUSH;
    switch (s) {
    case Snap::before:
        f |= GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE;
        break;
    case Snap::after:
        f |= GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_AFTER;
        break;
    case Snap::nearest:
        f |= GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST;
        break;
    case Snap::accurate:
        f |= GST_SEEK_FLAG_ACCURATE;
        break;
    case Snap::plain:
        break;
    }
    return static_cast<GstSeekFlags>(f);
}

struct SeekFile {
    const char *name;
    std::string (*path)();
    std::string (*reference)(); // the file whose objects it holds
};

std::string made_av()
{
    return made_file("ff_wmv2_wmav2.wmv");
}
std::string unindexed()
{
    return tail_variant(Tail::none);
}
std::string misleading()
{
    return tail_variant(Tail::misleading_index);
}
std::string index_object()
{
    return tail_variant(Tail::index_object);
}

const SeekFile kFiles[] = {
    {"indexed", made_av, made_av},     {"index_object", index_object, made_av},
    {"unindexed", unindexed, made_av}, {"misleading_index", misleading, made_av},
    {"vlc", vlc_file, vlc_file},
};

struct SeekCase {
    const SeekFile *file;
    unsigned block; // 0: pull mode
    unsigned percent;
    Snap snap;
};

void PrintTo(const SeekCase &c, std::ostream *os)
{
    *os << c.file->name << " " << (c.block ? "push" : "pull") << " " << c.percent << "% "
        << snap_name(c.snap);
}

GstClockTime time_of(const Reference &ref, const Object &o)
{
    return (o.pts_ms > ref.preroll_ms ? o.pts_ms - ref.preroll_ms : 0) * GST_MSECOND;
}

// The first buffer after the seek's flush.
size_t first_after_flush(const std::vector<Buf> &bufs)
{
    for (size_t i = bufs.size(); i-- > 0;)
        if (bufs[i].after_flush)
            return i;
    return bufs.size();
}

unsigned video_stream(const Reference &ref)
{
    for (const auto &v : ref.video)
        if (v.second)
            return v.first;
    return 0;
}

// Where a seek to `target` must start: the key frame the flags choose, the
// segment's start.
struct Expected {
    size_t key = 0;         // index of the video object to start from (the
                            // count of objects: none, nothing after the target)
    GstClockTime start = 0; // the segment's start
};

Expected expected(const Reference &ref, GstClockTime target, Snap snap)
{
    const std::vector<Object> &video = ref.objects.at(video_stream(ref));
    size_t before = video.size(), after = video.size();
    for (size_t i = 0; i < video.size(); i++) {
        if (!video[i].key)
            continue;
        if (time_of(ref, video[i]) <= target)
            before = i;
        if (time_of(ref, video[i]) >= target && after == video.size())
            after = i;
    }
    Expected e;
    switch (snap) {
    case Snap::after:
        e.key = after;
        break;
    case Snap::nearest:
        e.key = after == video.size() ||
                        (before < video.size() && target - time_of(ref, video[before]) <=
                                                      time_of(ref, video[after]) - target)
                    ? before
                    : after;
        break;
    default:
        e.key = before;
        break;
    }
    const bool key_unit = snap == Snap::before || snap == Snap::after || snap == Snap::nearest;
    e.start = key_unit && e.key < video.size() ? time_of(ref, video[e.key]) : target;
    return e;
}

class Seek : public testing::TestWithParam<SeekCase>
{
};

TEST_P(Seek, StartsWhereTheFlagsSayAndPlaysOn)
{
    const SeekCase &c = GetParam();
    const std::string path = c.file->path();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(c.file->reference());
    const unsigned video = video_stream(ref);
    ASSERT_NE(video, 0u);
    // The file's span, from its first to its last video object.
    const std::vector<Object> &v = ref.objects.at(video);
    const GstClockTime first = time_of(ref, v.front()), last = time_of(ref, v.back());
    const GstClockTime target = first + (last - first) * c.percent / 100;
    const Expected want = expected(ref, target, c.snap);

    bool seeked = false;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        seeked = gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags_of(c.snap),
                                         static_cast<gint64>(target));
    };
    RunResult r = run(file_source(path, c.block), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    ASSERT_TRUE(seeked);

    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        const std::vector<Object> &objects = ref.objects.at(p.second.stream);
        ASSERT_FALSE(p.second.segments.empty());
        EXPECT_EQ(p.second.segments.back().start, want.start);
        EXPECT_EQ(p.second.segments.back().time, want.start);
        const size_t at = first_after_flush(p.second.bufs);
        // Video from the chosen key frame (none after the target: nothing);
        // another stream from its last object at or before the segment's
        // start.
        size_t from = want.key;
        if (p.second.stream == video && from == objects.size()) {
            EXPECT_EQ(at, p.second.bufs.size()) << "a key frame after the last one";
            continue;
        }
        ASSERT_LT(at, p.second.bufs.size()) << "nothing after the seek";
        EXPECT_TRUE(p.second.bufs[at].discont);
        if (p.second.stream != video) {
            from = 0;
            for (size_t i = 0; i < objects.size(); i++)
                if (time_of(ref, objects[i]) <= want.start)
                    from = i;
        }
        ASSERT_EQ(p.second.bufs.size() - at, objects.size() - from);
        for (size_t i = at; i < p.second.bufs.size(); i++) {
            const Object &o = objects[from + i - at];
            EXPECT_EQ(p.second.bufs[i].crc, o.crc) << "buffer " << i - at;
            EXPECT_EQ(p.second.bufs[i].pts, time_of(ref, o)) << "buffer " << i - at;
        }
    }
}

std::vector<SeekCase> cases()
{
    std::vector<SeekCase> v;
    for (const SeekFile &f : kFiles)
        for (unsigned block : {0u, 4096u})
            for (unsigned percent : {10u, 50u, 90u})
                for (Snap s :
                     {Snap::before, Snap::after, Snap::nearest, Snap::accurate, Snap::plain})
                    v.push_back({&f, block, percent, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Files, Seek, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<SeekCase> &info) {
                             const SeekCase &c = info.param;
                             return std::string(c.file->name) + (c.block ? "_push_" : "_pull_") +
                                    std::to_string(c.percent) + "_" + snap_name(c.snap);
                         });

GstPadProbeReturn count_flush_stop(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
        static_cast<std::atomic<int> *>(data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

class Modes : public testing::TestWithParam<unsigned>
{
};

// A seek sent to the pipeline reaches the demuxer once through each of its
// source pads, with one seqnum: it is carried out once, every pad flushed
// once. Carried out twice, the second byte segment could come after the
// first one's data in push mode and be taken for a plain jump, the wait for
// a key frame forgotten.
TEST_P(Modes, ASeekReachingEverySourcePadIsCarriedOutOnce)
{
    std::string path = made_av();
    ASSERT_FALSE(path.empty());
    std::atomic<int> flushes[2] = {{0}, {0}};
    unsigned pads = 0;
    bool seeked = false;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        GstElement *d = gst_bin_get_by_name(GST_BIN(pipeline), "d");
        for (GList *l = GST_ELEMENT(d)->srcpads; l != nullptr && pads < 2; l = l->next)
            gst_pad_add_probe(GST_PAD(l->data), GST_PAD_PROBE_TYPE_EVENT_FLUSH, count_flush_stop,
                              &flushes[pads++], nullptr);
        gst_object_unref(d);
        seeked = gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
            2 * GST_SECOND);
    };
    RunResult r = run(file_source(path, GetParam()), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    ASSERT_TRUE(seeked);
    ASSERT_EQ(pads, 2u) << "the file has an audio and a video stream";
    EXPECT_EQ(flushes[0].load(), 1);
    EXPECT_EQ(flushes[1].load(), 1);
}

// A flushing SEGMENT seek from 1 s to 2 s: every pad gets the objects up to
// the stop, then SEGMENT_DONE, not EOS; the pipeline posts SEGMENT_DONE.
TEST_P(Modes, SegmentSeekEndsInSegmentDone)
{
    std::string path = made_av();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    bool seeked = false;
    Options o;
    o.until_segment_done = true;
    o.on_paused = [&](GstElement *pipeline) {
        seeked =
            gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT |
                                                       GST_SEEK_FLAG_ACCURATE),
                             GST_SEEK_TYPE_SET, GST_SECOND, GST_SEEK_TYPE_SET, 2 * GST_SECOND);
    };
    RunResult r = run(file_source(path, GetParam()), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(seeked);
    EXPECT_TRUE(r.segment_done);
    EXPECT_FALSE(r.eos);
    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        EXPECT_TRUE(p.second.segment_done);
        EXPECT_FALSE(p.second.eos);
        const size_t at = first_after_flush(p.second.bufs);
        ASSERT_LT(at, p.second.bufs.size());
        // Every object before the stop, and none at or after it.
        size_t expected = 0;
        const std::vector<Object> &objects = ref.objects.at(p.second.stream);
        const GstClockTime first = p.second.bufs[at].pts;
        for (const Object &ob : objects)
            expected += time_of(ref, ob) >= first && time_of(ref, ob) < 2 * GST_SECOND ? 1 : 0;
        EXPECT_EQ(p.second.bufs.size() - at, expected);
        EXPECT_LT(p.second.bufs.back().pts, 2 * GST_SECOND);
    }
}

INSTANTIATE_TEST_SUITE_P(PullAndPush, Modes, testing::Values(0u, 4096u),
                         [](const testing::TestParamInfo<unsigned> &info) {
                             return std::string(info.param ? "push" : "pull");
                         });

class Reverse : public testing::TestWithParam<const SeekFile *>
{
};

// Rate -1 over the whole file (pull mode): every object goes out once, in
// chunks that each start, on the video pad, with a key frame marked
// DISCONT, the chunks' key frames going back in time; the segment says
// rate -1. With decoders after the element, it plays to EOS.
TEST_P(Reverse, PlaysBackwardsKeyFrameByKeyFrame)
{
    const SeekFile &f = *GetParam();
    const std::string path = f.path();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(f.reference());
    const unsigned video = video_stream(ref);
    bool seeked = false;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        seeked = gst_element_seek(pipeline, -1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                  GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1);
    };
    RunResult r = run(file_source(path, 0), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    ASSERT_TRUE(seeked);
    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        ASSERT_FALSE(p.second.segments.empty());
        EXPECT_EQ(p.second.segments.back().rate, -1.0);
        const size_t at = first_after_flush(p.second.bufs);
        ASSERT_LT(at, p.second.bufs.size());
        std::multiset<uint32_t> got, want;
        for (size_t i = at; i < p.second.bufs.size(); i++)
            got.insert(p.second.bufs[i].crc);
        for (const Object &ob : ref.objects.at(p.second.stream))
            want.insert(ob.crc);
        EXPECT_EQ(got, want) << "every object once";
        if (p.second.stream != video)
            continue;
        GstClockTime previous = GST_CLOCK_TIME_NONE;
        unsigned chunks = 0;
        for (size_t i = at; i < p.second.bufs.size(); i++) {
            const Buf &b = p.second.bufs[i];
            if (!b.discont)
                continue;
            chunks++;
            EXPECT_FALSE(b.delta) << "a chunk starts with a key frame";
            if (GST_CLOCK_TIME_IS_VALID(previous)) {
                EXPECT_LT(b.pts, previous);
            }
            previous = b.pts;
        }
        EXPECT_GT(chunks, 1u);
    }

    Options decoded;
    decoded.decoder = libav_decoder;
    decoded.on_paused = o.on_paused;
    RunResult played = run(file_source(path, 0), "asfpushdemux", decoded);
    EXPECT_TRUE(played.error.empty()) << played.error;
    EXPECT_TRUE(played.eos);
}

INSTANTIATE_TEST_SUITE_P(Files, Reverse, testing::Values(&kFiles[0], &kFiles[2], &kFiles[4]),
                         [](const testing::TestParamInfo<const SeekFile *> &info) {
                             return std::string(info.param->name);
                         });

// Push mode cannot read backwards: a seek at rate -1 is refused.
TEST(ReversePush, IsRefused)
{
    std::string path = made_av();
    ASSERT_FALSE(path.empty());
    bool seeked = true;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        seeked = gst_element_seek(pipeline, -1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                  GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1);
    };
    RunResult r = run(file_source(path, 4096), "asfpushdemux", o);
    EXPECT_TRUE(r.eos);
    EXPECT_FALSE(seeked);
}

} // namespace
} // namespace gsttest
