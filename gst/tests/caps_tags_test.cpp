// Pads, caps and tags: each codec's caps carry what its decoders need, the
// pixel aspect ratio comes from the Metadata Object, and the descriptive
// objects become tags.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

namespace gsttest
{
namespace
{

struct CapsCase {
    std::string file; // a made file, or a corpus file (path under the data dir)
    bool made;
    std::string pad;
    std::string caps; // the demuxer pad's caps must be a subset of these
    bool codec_data;  // and carry codec_data
};

void PrintTo(const CapsCase &c, std::ostream *os)
{
    *os << c.file << " " << c.pad;
}

class Caps : public testing::TestWithParam<CapsCase>
{
};

TEST_P(Caps, PadCapsFromTheStreamProperties)
{
    const CapsCase &c = GetParam();
    std::string path = c.made ? made_file(c.file) : std::string(GST_TEST_DATA_DIR) + "/" + c.file;
    ASSERT_FALSE(path.empty());
    RunResult r = run(file_source(path, 0), "asfpushdemux");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.pads.count(c.pad));
    const std::string &got = r.pads.at(c.pad).caps;
    GstCaps *actual = gst_caps_from_string(got.c_str());
    GstCaps *wanted = gst_caps_from_string(c.caps.c_str());
    ASSERT_NE(actual, nullptr) << got;
    ASSERT_NE(wanted, nullptr) << c.caps;
    EXPECT_TRUE(gst_caps_is_subset(actual, wanted)) << got;
    EXPECT_EQ(gst_structure_has_field(gst_caps_get_structure(actual, 0), "codec_data"),
              c.codec_data)
        << got;
    gst_caps_unref(actual);
    gst_caps_unref(wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Caps,
    testing::Values(
        // No Extended Stream Properties: the frame rate from the first
        // timestamps.
        CapsCase{"ff_wmv2_wmav2.wmv", true, "video_0",
                 "video/x-wmv, wmvversion=2, format=WMV2, width=160, height=120, framerate=25/1",
                 true},
        CapsCase{"ff_wmv2_wmav2.wmv", true, "audio_0",
                 "audio/x-wma, wmaversion=2, rate=22050, channels=1, depth=16, "
                 "block_align=[1, max], bitrate=[1, max]",
                 true},
        CapsCase{"ff_wmv1_wmav1.asf", true, "video_0",
                 "video/x-wmv, wmvversion=1, format=WMV1, width=160, height=120", false},
        CapsCase{"ff_wmv1_wmav1.asf", true, "audio_0",
                 "audio/x-wma, wmaversion=1, rate=22050, channels=1", true},
        CapsCase{"ff_msmpeg4_mp3.asf", true, "video_0",
                 "video/x-msmpeg, msmpegversion=43, width=160, height=120", false},
        CapsCase{"ff_msmpeg4_mp3.asf", true, "audio_0",
                 "audio/mpeg, mpegversion=1, layer=3, rate=22050, channels=1", true},
        CapsCase{"ff_mpeg4_mp2.asf", true, "video_0",
                 "video/mpeg, mpegversion=4, systemstream=false, width=160, height=120", true},
        CapsCase{"ff_mpeg4_mp2.asf", true, "audio_0", "audio/mpeg, mpegversion=1, layer=2", true},
        CapsCase{"ff_h264_ac3.asf", true, "video_0",
                 "video/x-h264, stream-format=byte-stream, alignment=au, width=160, height=120",
                 false},
        // AC-3 has no 22050 Hz: ffmpeg resamples to 32000 Hz.
        CapsCase{"ff_h264_ac3.asf", true, "audio_0", "audio/x-ac3, rate=32000, channels=1", false},
        CapsCase{"ff_mjpeg_pcm.asf", true, "video_0", "image/jpeg, width=160, height=120", false},
        CapsCase{"ff_mjpeg_pcm.asf", true, "audio_0",
                 "audio/x-raw, format=S16LE, rate=22050, channels=1", false},
        CapsCase{"ff_adpcm.asf", true, "audio_0",
                 "audio/x-adpcm, layout=microsoft, rate=22050, channels=1", true},
        // The Metadata Object's aspect ratio; the frame rate from the
        // Extended Stream Properties' average time per frame (100 ms).
        CapsCase{"extensions_espo.asf", false, "video_0",
                 "image/jpeg, width=320, height=240, pixel-aspect-ratio=12/11, framerate=10/1",
                 false},
        CapsCase{"av_wmv2.wmv", false, "video_0",
                 "video/x-wmv, wmvversion=2, width=320, height=240, pixel-aspect-ratio=1/1", true}),
    [](const testing::TestParamInfo<CapsCase> &info) {
        return test_name(info.param.file) + "_" + info.param.pad;
    });

// Three frames tell no frame rate: the caps leave it out rather than say
// 0/1 (a variable rate).
TEST(Caps, NoFrameRateWhenNeitherTheHeaderNorTheTimestampsTellIt)
{
    std::string path = scratch_dir() + "/ff_three_frames.wmv";
    int status = 0;
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                "testsrc=size=160x120:rate=25:duration=0.12 -c:v wmv2 \"" +
                    path + "\"",
                &status);
    ASSERT_EQ(status, 0);
    RunResult r = run(file_source(path, 0), "asfpushdemux");
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_TRUE(r.pads.count("video_0"));
    EXPECT_EQ(r.pads.at("video_0").bufs.size(), 3u);
    EXPECT_EQ(r.pads.at("video_0").caps.find("framerate"), std::string::npos)
        << r.pads.at("video_0").caps;
}

// A plain pipeline (no playbin) gets STREAM_START: every pad's stream-start
// carries the file's one group id. A stream collection names one stream
// per pad.
TEST(Conventions, OneGroupIdAStreamStartAndAStreamCollection)
{
    for (unsigned block : {0u, 4096u}) {
        SCOPED_TRACE(block ? "push" : "pull");
        RunResult r = run(file_source(made_file("ff_wmv2_wmav2.wmv"), block), "asfpushdemux");
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_TRUE(r.stream_start);
        EXPECT_EQ(r.collection, r.pads.size());
        ASSERT_EQ(r.pads.size(), 2u);
        const PadOut &a = r.pads.begin()->second, &b = r.pads.rbegin()->second;
        EXPECT_TRUE(a.has_group_id);
        EXPECT_TRUE(b.has_group_id);
        EXPECT_EQ(a.group_id, b.group_id);
    }
}

// ffmpeg's chapters (a Marker Object) as a table of contents, at their
// times less the preroll; its stream languages (Language List, Extended
// Stream Properties) as language tags; a bitrate tag where the header
// gives one (the audio's bytes per second).
TEST(Conventions, ChaptersLanguagesAndBitrates)
{
    const std::string path = chapters_file();
    ASSERT_FALSE(path.empty());
    RunResult r = run(file_source(path, 0), "asfpushdemux");
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.chapters.size(), 2u);
    EXPECT_EQ(r.chapters[0].start, 0);
    EXPECT_EQ(r.chapters[0].title, "Intro");
    EXPECT_EQ(r.chapters[1].start, static_cast<gint64>(1500 * GST_MSECOND));
    EXPECT_EQ(r.chapters[1].title, "Second part");
    EXPECT_EQ(r.chapters[0].stop, r.chapters[1].start);
    const struct {
        const char *pad;
        const char *language;
    } wants[] = {{"video_0", "en"}, {"audio_0", "fr"}};
    for (const auto &w : wants) {
        ASSERT_TRUE(r.pads.count(w.pad)) << w.pad;
        GstTagList *tags = gst_tag_list_new_from_string(r.pads.at(w.pad).tags.c_str());
        ASSERT_NE(tags, nullptr) << r.pads.at(w.pad).tags;
        gchar *code = nullptr;
        EXPECT_TRUE(gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code)) << w.pad;
        EXPECT_STREQ(code, w.language) << w.pad;
        g_free(code);
        gst_tag_list_unref(tags);
    }
    GstTagList *audio = gst_tag_list_new_from_string(r.pads.at("audio_0").tags.c_str());
    guint bitrate = 0;
    EXPECT_TRUE(gst_tag_list_get_uint(audio, GST_TAG_BITRATE, &bitrate));
    EXPECT_GT(bitrate, 0u);
    gst_tag_list_unref(audio);
}

// The plugin declares the project's licence (the LICENSE file: MIT).
TEST(Conventions, ThePluginIsMitLicensed)
{
    GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), "asfpushdemux");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_license(plugin), "MIT/X11");
    gst_object_unref(plugin);
}

// The descriptive objects of a file ffmpeg wrote with tags, as tags on
// every pad, besides the container and codec tags. ffmpeg writes title,
// author and copyright in the Content Description and everything (the
// description too) in the Extended Content Description.
TEST(Tags, FromTheContentDescriptions)
{
    std::string path = scratch_dir() + "/ff_tagged.wma";
    int status = 0;
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                "sine=frequency=1000:sample_rate=22050:duration=1 -c:a wmav2 "
                "-metadata title='Grüße' -metadata artist='An Author' "
                "-metadata copyright='(c) Someone' -metadata comment='A description' "
                "-metadata album='An Album' -metadata genre='Jazz' \"" +
                    path + "\"",
                &status);
    ASSERT_EQ(status, 0);
    RunResult r = run(file_source(path, 0), "asfpushdemux");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.pads.count("audio_0"));
    GstTagList *tags = gst_tag_list_new_from_string(r.pads.at("audio_0").tags.c_str());
    ASSERT_NE(tags, nullptr) << r.pads.at("audio_0").tags;
    struct Want {
        const char *tag;
        const char *value;
    } wants[] = {
        {GST_TAG_TITLE, "Grüße"},           {GST_TAG_ARTIST, "An Author"},
        {GST_TAG_COPYRIGHT, "(c) Someone"}, {GST_TAG_DESCRIPTION, "A description"},
        {GST_TAG_ALBUM, "An Album"},        {GST_TAG_GENRE, "Jazz"},
        {GST_TAG_CONTAINER_FORMAT, "ASF"},  {GST_TAG_AUDIO_CODEC, "Windows Media Audio 8"},
    };
    for (const Want &w : wants) {
        gchar *value = nullptr;
        EXPECT_TRUE(gst_tag_list_get_string(tags, w.tag, &value)) << w.tag;
        EXPECT_STREQ(value, w.value) << w.tag;
        g_free(value);
    }
    gst_tag_list_unref(tags);
}

} // namespace
} // namespace gsttest
