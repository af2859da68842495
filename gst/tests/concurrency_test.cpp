// Element instances share nothing: pipelines in one process run at once,
// each with its own output; two pipelines on damaged files each post their
// own warnings at their own offsets; and the library's faults come as data,
// so another thread's standard error goes out whole, in order and at once
// while they play.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace gsttest
{
namespace
{

// The objects the run pushed are the file's, one buffer each.
void expect_objects(const Reference &ref, const RunResult &r)
{
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.pads.size(), ref.objects.size());
    for (const auto &p : r.pads) {
        const std::vector<Object> &want = ref.objects.at(p.second.stream);
        ASSERT_EQ(p.second.bufs.size(), want.size()) << p.first;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(p.second.bufs[i].crc, want[i].crc) << p.first << " object " << i;
    }
}

TEST(Concurrency, FourPipelinesAtOnceEachPlayTheirOwnFile)
{
    const struct {
        std::string path;
        unsigned block;
    } runs[] = {
        {made_file("ff_wmv2_wmav2.wmv"), 0},
        {made_file("ff_wmv2_wmav2.wmv"), 4096},
        {std::string(GST_TEST_DATA_DIR) + "/av_wmv2.wmv", 188},
        {vlc_file(), 0},
    };
    std::vector<Reference> refs;
    for (const auto &r : runs)
        refs.push_back(reference_of(r.path));
    std::vector<RunResult> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; i++)
        threads.emplace_back(
            [&, i] { results[i] = run(file_source(runs[i].path, runs[i].block), "asfpushdemux"); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE("run " + std::to_string(i));
        expect_objects(refs[i], results[i]);
        EXPECT_TRUE(results[i].warnings.empty());
    }
}

// A copy of a file with the first byte of two packets broken; the offsets
// of those bytes.
std::string broken_copy(const std::string &path, const std::string &name,
                        std::vector<uint64_t> *broken)
{
    Reference ref = reference_of(path);
    std::vector<uint8_t> bytes = read_file(path);
    for (uint64_t k : {ref.packets / 4, (3 * ref.packets) / 4}) {
        const uint64_t at = ref.header_size + 50 + k * ref.packet_size;
        bytes[at] = 0xFF;
        broken->push_back(at);
    }
    const std::string out = scratch_dir() + "/" + name + "." + std::to_string(getpid()) + ".asf";
    write_file(out, bytes);
    return out;
}

// Lines written to standard error by one thread while it is a pipe that
// another reads: each with the time it was written, to tell when it came.
class StderrWatch
{
  public:
    StderrWatch()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        saved_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        reader_ = std::thread([this, in = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(in, buf, sizeof buf)) > 0) {
                const auto now = std::chrono::steady_clock::now();
                for (ssize_t i = 0; i < n; i++) {
                    line_ += buf[i];
                    if (buf[i] == '\n') {
                        lines_.emplace_back(line_, now);
                        line_.clear();
                    }
                }
            }
            close(in);
        });
    }
    // Gives standard error back; the lines read.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stop()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        return lines_;
    }
    ~StderrWatch()
    {
        stop();
    }

  private:
    int saved_ = -1;
    std::thread reader_;
    std::string line_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines_;
};

TEST(Concurrency, DamagedFilesWarnTheirOwnOffsetsWhileAnotherThreadWritesToStandardError)
{
    std::vector<uint64_t> broken_a, broken_b;
    const std::string a = broken_copy(made_file("ff_wmv2_wmav2.wmv"), "broken_a", &broken_a);
    const std::string b =
        broken_copy(std::string(GST_TEST_DATA_DIR) + "/av_wmv2.wmv", "broken_b", &broken_b);

    StderrWatch watch;
    // Numbered lines, every millisecond, each with the time it was written;
    // every other one in the form of the library's own line, as another
    // library instance without a callback would write it.
    constexpr int kLines = 400;
    auto line_of = [](int i) {
        return i % 2 ? "[other:" + std::to_string(i) + "]ASSERT(another thread) fails !\n"
                     : "line " + std::to_string(i) + "\n";
    };
    std::vector<std::chrono::steady_clock::time_point> written(kLines);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < kLines && !stop; i++) {
            const std::string line = line_of(i);
            written[static_cast<size_t>(i)] = std::chrono::steady_clock::now();
            if (write(2, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    RunResult ra, rb;
    std::thread ta([&] {
        for (int i = 0; i < 20; i++)
            ra = run(file_source(a, i % 2 ? 188 : 0), "asfpushdemux");
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; i++)
            rb = run(file_source(b, i % 2 ? 0 : 4096), "asfpushdemux");
    });
    ta.join();
    tb.join();
    writer.join();
    auto lines = watch.stop();

    // Each pipeline names its own two packets, and nothing else.
    const std::pair<const RunResult *, const std::vector<uint64_t> *> runs[] = {{&ra, &broken_a},
                                                                                {&rb, &broken_b}};
    for (const auto &r : runs) {
        ASSERT_TRUE(r.first->eos) << r.first->error;
        std::vector<uint64_t> named;
        for (const auto &o : warning_offsets(*r.first))
            named.push_back(o.first);
        EXPECT_EQ(named, *r.second);
    }
    // Every line, in order, none held back: the library wrote nothing there.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines)) << "lines lost or added";
    for (int i = 0; i < kLines; i++) {
        EXPECT_EQ(lines[static_cast<size_t>(i)].first, line_of(i));
        const auto late = lines[static_cast<size_t>(i)].second - written[static_cast<size_t>(i)];
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(late).count(), 100)
            << "line " << i;
    }
}

} // namespace
} // namespace gsttest
