// playbin, with the element's rank raised as a user would raise it
// (GST_PLUGIN_FEATURE_RANK=asfpushdemux:257, PRIMARY + 1, set by main), picks the
// element and plays every file to EOS.
#include "fixtures.h"
#include "reference.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace gsttest
{
namespace
{

// Made files are listed by bare name, so building the parameter list does not run ffmpeg for them;
// the test itself does.
std::vector<std::string> files()
{
    std::vector<std::string> v = corpus_files();
    for (const char *name : {"ff_wmv2_wmav2.wmv", "ff_msmpeg4_mp3.asf", "ff_mpeg4_mp2.asf"})
        v.push_back(name);
    return v;
}

class Playbin : public testing::TestWithParam<std::string>
{
};

// Counts the demuxer at whatever depth playbin creates it. The signal can come from a streaming
// thread, hence the atomic counter.
void on_element(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *f = gst_element_get_factory(element);
    if (f != nullptr && strcmp(GST_OBJECT_NAME(f), "asfpushdemux") == 0)
        ++*static_cast<std::atomic<int> *>(data);
}

TEST_P(Playbin, PicksTheElementAndPlaysToTheEnd)
{
    std::string path = GetParam();
    // No slash marks a made file, which is created here on first use; an empty path then means
    // that ffmpeg failed.
    if (path.find('/') == std::string::npos)
        path = made_file(path);
    ASSERT_FALSE(path.empty());
    GstElementFactory *factory = gst_element_factory_find("asfpushdemux");
    ASSERT_NE(factory, nullptr);
    // PRIMARY is 256, so the expected rank is 257. Checking it first separates a rank that was not
    // applied from a different choice by playbin.
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_PRIMARY + 1);
    gst_object_unref(factory);

    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    gchar *uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstElement *vsink = gst_element_factory_make("fakesink", nullptr);
    GstElement *asink = gst_element_factory_make("fakesink", nullptr);
    // Without clock sync the file plays as fast as it decodes, well inside the time limit for
    // short clips.
    g_object_set(vsink, "sync", FALSE, NULL);
    g_object_set(asink, "sync", FALSE, NULL);
    g_object_set(playbin, "uri", uri, "video-sink", vsink, "audio-sink", asink, NULL);
    g_free(uri);
    std::atomic<int> ours{0};
    // Connected before PLAYING, because playbin creates its demuxer only while starting up.
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(on_element), &ours);

    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(playbin);
    GstMessage *m = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(m, nullptr) << "no EOS within 30 s";
    std::string error;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        error = err->message;
        g_error_free(err);
    }
    gst_message_unref(m);
    gst_object_unref(bus);
    // An element must be in NULL before its last reference goes. This also ends the streaming
    // threads before the counter is read.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    EXPECT_EQ(error, "");
    // 0 would mean that another demuxer was picked, and more than 1 that playbin created the
    // element again.
    EXPECT_EQ(ours.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Playbin, testing::ValuesIn(files()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return test_name(info.param);
                         });

} // namespace
} // namespace gsttest
