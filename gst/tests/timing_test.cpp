// Timestamps as a player needs them: the segment starts at the file's
// first time (a file whose content starts at 100 s plays at once), its stop
// is the duration, and the duration is what the file holds (VLC's header
// leaves the preroll out of it); a stream whose times contradict the file
// (GStreamer's asfmux writes its video 3,600,000 s late) plays on the
// others' timeline. Under playbin with sinks that sync, each file plays in
// about its own length.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace gsttest
{
namespace
{

GstClockTime time_of(const Reference &ref, const Object &o)
{
    return (o.pts_ms > ref.preroll_ms ? o.pts_ms - ref.preroll_ms : 0) * GST_MSECOND;
}

// The longest span of one stream's times: how long the file plays.
GstClockTime span_of(const Reference &ref)
{
    GstClockTime span = 0;
    for (const auto &s : ref.objects) {
        GstClockTime lo = GST_CLOCK_TIME_NONE, hi = 0;
        for (const Object &o : s.second) {
            lo = std::min(lo, time_of(ref, o));
            hi = std::max(hi, time_of(ref, o));
        }
        span = std::max(span, hi - lo);
    }
    return span;
}

GstClockTime first_time(const Reference &ref)
{
    GstClockTime first = GST_CLOCK_TIME_NONE;
    for (const auto &s : ref.objects)
        for (const Object &o : s.second)
            first = std::min(first, time_of(ref, o));
    return first;
}

struct TimingFile {
    const char *name;
    std::string (*path)();
};

std::string made_av()
{
    return made_file("ff_wmv2_wmav2.wmv");
}

class SegmentStart : public testing::TestWithParam<std::pair<TimingFile, unsigned>>
{
};

// The first segment starts at the file's first time (its time too, so that
// positions are the file's times), and stops at the duration.
TEST_P(SegmentStart, AtTheFilesFirstTimeStoppingAtTheDuration)
{
    const TimingFile &f = GetParam().first;
    const std::string path = f.path();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    gint64 duration = -1;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
    };
    RunResult r = run(file_source(path, GetParam().second), "asfpushdemux", o);
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_GT(duration, 0);
    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        ASSERT_FALSE(p.second.segments.empty());
        const GstSegment &s = p.second.segments.front();
        EXPECT_EQ(s.start, first_time(ref));
        EXPECT_EQ(s.time, s.start);
        EXPECT_GE(s.stop, static_cast<guint64>(duration));
        EXPECT_LE(s.stop, static_cast<guint64>(duration) + GST_MSECOND);
        ASSERT_FALSE(p.second.bufs.empty());
        EXPECT_GE(p.second.bufs.front().pts, s.start);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SegmentStart,
                         testing::Values(std::make_pair(TimingFile{"from_0", made_av}, 0u),
                                         std::make_pair(TimingFile{"from_0", made_av}, 4096u),
                                         std::make_pair(TimingFile{"from_100s", offset_file}, 0u),
                                         std::make_pair(TimingFile{"from_100s", offset_file},
                                                        4096u)),
                         [](const testing::TestParamInfo<std::pair<TimingFile, unsigned>> &info) {
                             return std::string(info.param.first.name) +
                                    (info.param.second ? "_push" : "_pull");
                         });

class RealTime : public testing::TestWithParam<TimingFile>
{
};

// playbin (the element's rank raised, see main.cpp), decoders, sinks that
// play in real time: EOS after about the file's length.
TEST_P(RealTime, PlaybinWithSyncingSinksPlaysInAboutTheFilesLength)
{
    const std::string path = GetParam().path();
    ASSERT_FALSE(path.empty());
    const double length = static_cast<double>(span_of(reference_of(path))) / GST_SECOND;
    PlaybinResult r = play_with_playbin(path, true, 20);
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_EQ(r.ours, 1);
    EXPECT_GT(r.seconds, length - 0.2);
    EXPECT_LT(r.seconds, length + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Files, RealTime,
                         testing::Values(TimingFile{"from_100s", offset_file},
                                         TimingFile{"asfmux", asfmux_file}),
                         [](const testing::TestParamInfo<TimingFile> &info) {
                             return std::string(info.param.name);
                         });

// asfmux's video times start 3,600,000 s after its audio's: the video plays
// on the audio's timeline, from the same start, in its own order, within
// the duration.
TEST(Rebased, AStreamFarOutsideTheFileStartsWithTheOthers)
{
    const std::string path = asfmux_file();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    gint64 duration = -1;
    Options o;
    o.on_paused = [&](GstElement *pipeline) {
        gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
    };
    RunResult r = run(file_source(path, 0), "asfpushdemux", o);
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.pads.size(), 2u);
    const std::vector<Buf> &video = r.pads.at("video_0").bufs;
    const std::vector<Buf> &audio = r.pads.at("audio_0").bufs;
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    unsigned video_stream = 0;
    for (const auto &v : ref.video)
        if (v.second)
            video_stream = v.first;
    ASSERT_GT(ref.objects.at(video_stream).front().pts_ms, 3600000000u)
        << "the fixture's video starts at 3,600,000 s";
    EXPECT_EQ(video.front().pts, audio.front().pts);
    for (const Buf &b : video)
        EXPECT_LT(b.pts, static_cast<GstClockTime>(duration));
    EXPECT_LT(video.back().pts, video.front().pts + 4 * GST_SECOND);
}

// VLC's play duration leaves the preroll out (2 s short); the duration
// covers every object in pull and in push mode.
TEST(Duration, IsWhatTheFileHolds)
{
    const std::string path = vlc_file();
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    GstClockTime last = 0;
    for (const auto &s : ref.objects)
        for (const Object &o : s.second)
            last = std::max(last, time_of(ref, o));
    for (unsigned block : {0u, 4096u}) {
        SCOPED_TRACE(block ? "push" : "pull");
        gint64 duration = -1;
        Options o;
        o.on_paused = [&](GstElement *pipeline) {
            gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
        };
        RunResult r = run(file_source(path, block), "asfpushdemux", o);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_GT(duration, static_cast<gint64>(last));
        EXPECT_LT(duration, static_cast<gint64>(last + GST_SECOND));
    }
}

} // namespace
} // namespace gsttest
