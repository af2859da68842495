// playbin, with the element's rank raised as a user would raise it
// (GST_PLUGIN_FEATURE_RANK=asfpushdemux:257, PRIMARY + 1, set by main), picks the
// element and plays every file to EOS.
#include "fixtures.h"
#include "pipeline.h"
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

TEST_P(Playbin, PicksTheElementAndPlaysToTheEnd)
{
    std::string path = GetParam();
    if (path.find('/') == std::string::npos)
        path = made_file(path);
    ASSERT_FALSE(path.empty());
    GstElementFactory *factory = gst_element_factory_find("asfpushdemux");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_PRIMARY + 1);
    gst_object_unref(factory);
    PlaybinResult r = play_with_playbin(path, false, 30);
    EXPECT_TRUE(r.eos) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ours, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Playbin, testing::ValuesIn(files()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return test_name(info.param);
                         });

} // namespace
} // namespace gsttest
