// The element's tests run against the plugin of this build, with a registry
// of their own so that nothing outside the build tree is read or written.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#ifdef GST_TEST_SANITIZED
// GStreamer and GLib keep their registry, type system and caches for the
// whole life of the process, which the leak checker reports at exit: it is
// off for this program only. AddressSanitizer's and UBSan's checks stay on.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif

int main(int argc, char **argv)
{
    setenv("GST_PLUGIN_PATH", GST_TEST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", (std::string(GST_TEST_SCRATCH_DIR) + "/registry.bin").c_str(), 1);
    // playbin picks the element only with its rank raised: PRIMARY + 1,
    // which GStreamer 1.22 takes as a number (it reads "PRIMARY+1" as 0).
    setenv("GST_PLUGIN_FEATURE_RANK", "asfpushdemux:257", 1);
#ifdef GST_TEST_SANITIZED
    // The sanitizer runtime is in this process only: plugins are scanned
    // here, not in GStreamer's helper process.
    setenv("GST_REGISTRY_FORK", "no", 1);
#endif
    // A test that feeds a pipe stops writing when the pipeline ends early.
    signal(SIGPIPE, SIG_IGN);
    gst_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
