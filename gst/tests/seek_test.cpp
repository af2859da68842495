// Seeking: a flushing key-unit seek to 2 s, in pull mode and in push mode
// (converted to a byte seek upstream): the first video buffer after it is
// the key frame at or before 2 s, and every pad goes on with the file's
// media objects from there. Duration from the File Properties.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

namespace gsttest
{
namespace
{

constexpr GstClockTime kTarget = 2 * GST_SECOND;

struct SeekCase {
    const char *name;
    std::string (*path)();
    unsigned block; // 0: pull mode
    bool indexed;   // the file has a Simple Index
};

void PrintTo(const SeekCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string corpus_av()
{
    return std::string(GST_TEST_DATA_DIR) + "/av_wmv2.wmv";
}
std::string made_av()
{
    return made_file("ff_wmv2_wmav2.wmv");
}

// av_wmv2.wmv without what follows its Data Object: no index.
std::string unindexed_av()
{
    std::string path = scratch_dir() + "/av_wmv2_noindex.wmv";
    Reference ref = reference_of(corpus_av());
    std::vector<uint8_t> bytes = read_file(corpus_av());
    bytes.resize(ref.header_size + 50 + ref.packets * ref.packet_size);
    // Test processes run side by side: each writes its own copy first.
    std::string part = path + "." + std::to_string(getpid()) + ".part";
    write_file(part, bytes);
    rename(part.c_str(), path.c_str());
    return path;
}

GstClockTime content_time(const Reference &ref, const Object &o)
{
    return (o.pts_ms > ref.preroll_ms ? o.pts_ms - ref.preroll_ms : 0) * GST_MSECOND;
}

// The position of the first buffer after the seek's flush.
size_t first_after_flush(const std::vector<Buf> &bufs)
{
    for (size_t i = bufs.size(); i-- > 0;)
        if (bufs[i].after_flush)
            return i;
    return bufs.size();
}

// The seek of these tests, sent to the pipeline.
bool seek_to_target(GstElement *pipeline)
{
    return gst_element_seek_simple(
        pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), kTarget);
}

class Seek : public testing::TestWithParam<SeekCase>
{
};

TEST_P(Seek, FlushingKeyUnitSeekToTwoSeconds)
{
    const SeekCase &c = GetParam();
    std::string path = c.path();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    bool seeked = false;
    gint64 duration = -1;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
        seeked = seek_to_target(pipeline);
    };
    RunResult r = run(file_source(path, c.block), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    ASSERT_TRUE(seeked);
    EXPECT_EQ(duration,
              static_cast<gint64>(ref.play_duration * 100 - ref.preroll_ms * GST_MSECOND));

    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        const std::vector<Object> &objects = ref.objects.at(p.second.stream);
        const bool video = ref.video.at(p.second.stream);
        size_t first = first_after_flush(p.second.bufs);
        ASSERT_LT(first, p.second.bufs.size()) << "nothing after the seek";
        const Buf &b = p.second.bufs[first];
        EXPECT_TRUE(b.discont);
        // Where the file's objects go on from.
        size_t from = objects.size();
        if (video) {
            EXPECT_FALSE(b.delta);
            size_t last_key = objects.size();
            for (size_t i = 0; i < objects.size(); i++)
                if (objects[i].key && content_time(ref, objects[i]) <= kTarget)
                    last_key = i;
            ASSERT_LT(last_key, objects.size());
            if (c.indexed) {
                from = last_key;
                EXPECT_EQ(b.pts, content_time(ref, objects[last_key]));
            }
        }
        if (from == objects.size()) {
            for (size_t i = 0; i < objects.size(); i++)
                if (content_time(ref, objects[i]) == b.pts && objects[i].crc == b.crc)
                    from = i;
        }
        ASSERT_LT(from, objects.size()) << "the first buffer after the seek is no object";
        ASSERT_EQ(p.second.bufs.size() - first, objects.size() - from);
        for (size_t i = first; i < p.second.bufs.size(); i++) {
            const Object &want = objects[from + i - first];
            EXPECT_EQ(p.second.bufs[i].crc, want.crc);
            EXPECT_EQ(p.second.bufs[i].pts, content_time(ref, want));
        }
    }
}

GstPadProbeReturn count_flush_stop(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
        static_cast<std::atomic<int> *>(data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// A seek sent to the pipeline reaches the demuxer once through each of its
// source pads, with one seqnum: it is carried out once, every pad flushed
// once. Carried out twice, the second byte segment could come after the
// first one's data in push mode and be taken for a plain jump, the wait for
// a key frame forgotten.
TEST_P(Seek, ASeekReachingEverySourcePadIsCarriedOutOnce)
{
    const SeekCase &c = GetParam();
    std::string path = c.path();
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
        seeked = seek_to_target(pipeline);
    };
    RunResult r = run(file_source(path, c.block), "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    ASSERT_TRUE(seeked);
    ASSERT_EQ(pads, 2u) << "the file has an audio and a video stream";
    EXPECT_EQ(flushes[0].load(), 1);
    EXPECT_EQ(flushes[1].load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Seek,
                         testing::Values(SeekCase{"corpus_pull", corpus_av, 0, true},
                                         SeekCase{"corpus_push", corpus_av, 4096, true},
                                         SeekCase{"ffmpeg_pull", made_av, 0, true},
                                         SeekCase{"ffmpeg_push", made_av, 65536, true},
                                         SeekCase{"no_index_pull", unindexed_av, 0, false},
                                         SeekCase{"no_index_push", unindexed_av, 188, false}),
                         [](const testing::TestParamInfo<SeekCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace gsttest
