// Runs a GStreamer pipeline description to EOS in N threads of one process,
// each R times, after one run to warm the registry and the page cache;
// prints the wall time and the process's CPU time (user + system) of those
// N x R runs. scripts/bench-gst.sh uses it to measure the element against
// GStreamer's own demuxer: CPU per packet, and four pipelines at once
// against one.
//   asfpushdemux_pipelines THREADS RUNS DESCRIPTION
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{

// A run that takes longer is an error (exit status 1).
constexpr GstClockTime kRunTimeout = 120 * GST_SECOND;

bool play(const std::string &description)
{
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &err);
    if (pipeline == nullptr || err != nullptr) {
        fprintf(stderr, "cannot make the pipeline: %s\n", err ? err->message : "?");
        if (err != nullptr)
            g_error_free(err);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return false;
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *m = gst_bus_timed_pop_filtered(
        bus, kRunTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (!ok)
        fprintf(stderr, "%s\n", m == nullptr ? "no EOS in time" : "an error was posted");
    if (m != nullptr)
        gst_message_unref(m);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return ok;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    if (argc != 4) {
        fprintf(stderr, "usage: %s THREADS RUNS DESCRIPTION\n", argv[0]);
        return 2;
    }
    const int threads = atoi(argv[1]), runs = atoi(argv[2]);
    const std::string description = argv[3];
    if (threads < 1 || runs < 1) {
        fprintf(stderr, "THREADS and RUNS are at least 1\n");
        return 2;
    }
    if (!play(description))
        return 1;
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    std::vector<int> failed(static_cast<size_t>(threads), 0);
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int r = 0; r < runs; r++)
                failed[static_cast<size_t>(t)] += play(description) ? 0 : 1;
        });
    for (std::thread &w : workers)
        w.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    for (int f : failed)
        if (f != 0)
            return 1;
    printf("wall %.6f cpu %.6f\n", wall, cpu);
    return 0;
}
