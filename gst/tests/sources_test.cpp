// Whatever follows the packets (a Simple Index, an Index Object, a cut
// index, garbage, nothing) and wherever the bytes come from (pull mode,
// push mode, a pipe, HTTP with and without Range requests): the file plays
// whole, EOS on every pad, one buffer per media object as `asfdemux
// objects` lists them. Over HTTP nothing is asked before the first buffer
// but the file itself.
#include "fixtures.h"
#include "http.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace gsttest
{
namespace
{

enum class Source { pull, push, pipe, http, http_range };

const char *source_name(Source s)
{
    switch (s) {
    case Source::pull:
        return "pull";
    case Source::push:
        return "push";
    case Source::pipe:
        return "pipe";
    case Source::http:
        return "http";
    case Source::http_range:
        return "http_range";
    }
    return "?";
}

// The file of a case: a tail variant, or VLC's file (tail -1).
struct SourceCase {
    int tail; // a Tail, or -1 for VLC's file
    Source source;
};

void PrintTo(const SourceCase &c, std::ostream *os)
{
    *os << (c.tail < 0 ? "vlc" : tail_name(static_cast<Tail>(c.tail))) << " "
        << source_name(c.source);
}

std::string path_of(const SourceCase &c)
{
    return c.tail < 0 ? vlc_file() : tail_variant(static_cast<Tail>(c.tail));
}

// The file whose objects the case's file holds.
std::string reference_path(const SourceCase &c)
{
    return c.tail < 0 ? vlc_file() : made_file("ff_wmv2_wmav2.wmv");
}

// Writes a file into a pipe, for fdsrc; closes the pipe at its end.
class PipeWriter
{
  public:
    explicit PipeWriter(const std::string &path)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        read_fd_ = fds[0];
        const int out = fds[1];
        thread_ = std::thread([out, bytes = read_file(path)] {
            size_t at = 0;
            while (at < bytes.size()) {
                ssize_t n = write(out, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break; // the reader went away
                at += static_cast<size_t>(n);
            }
            close(out);
        });
    }
    ~PipeWriter()
    {
        if (read_fd_ >= 0)
            close(read_fd_);
        if (thread_.joinable())
            thread_.join();
    }
    int fd() const
    {
        return read_fd_;
    }

  private:
    int read_fd_ = -1;
    std::thread thread_;
};

class Sources : public testing::TestWithParam<SourceCase>
{
};

TEST_P(Sources, PlaysWholeToEosOnEveryPad)
{
    const SourceCase &c = GetParam();
    const std::string path = path_of(c);
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(reference_path(c));
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<PipeWriter> writer;
    std::string source;
    const std::string name = std::filesystem::path(path).filename().string();
    switch (c.source) {
    case Source::pull:
        source = file_source(path, 0);
        break;
    case Source::push:
        source = file_source(path, 4096);
        break;
    case Source::pipe:
        writer = std::make_unique<PipeWriter>(path);
        source = "fdsrc fd=" + std::to_string(writer->fd());
        break;
    case Source::http:
    case Source::http_range:
        server = std::make_unique<HttpServer>(std::filesystem::path(path).parent_path().string(),
                                              c.source == Source::http_range);
        ASSERT_TRUE(server->ok());
        source = "souphttpsrc location=" + server->url(name);
        break;
    }
    Options o;
    o.timeout = 20;
    RunResult r = run(source, "asfpushdemux", o);
    ASSERT_FALSE(r.timed_out) << "no EOS";
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    // Garbage after the packets may be taken for a damaged index.
    if (c.tail != static_cast<int>(Tail::garbage)) {
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    }
    ASSERT_EQ(r.pads.size(), ref.objects.size());
    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        EXPECT_TRUE(p.second.eos);
        const std::vector<Object> &want = ref.objects.at(p.second.stream);
        ASSERT_EQ(p.second.bufs.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(p.second.bufs[i].crc, want[i].crc) << "object " << i;
            EXPECT_EQ(p.second.bufs[i].pts, (want[i].pts_ms - ref.preroll_ms) * GST_MSECOND)
                << "object " << i;
        }
    }
    // Playing asks upstream for nothing but the file from its start.
    if (server) {
        EXPECT_EQ(server->requests().size(), 1u);
    }
}

std::vector<SourceCase> cases()
{
    std::vector<SourceCase> v;
    for (int tail : {-1, static_cast<int>(Tail::simple_index), static_cast<int>(Tail::index_object),
                     static_cast<int>(Tail::cut_index), static_cast<int>(Tail::garbage),
                     static_cast<int>(Tail::none)})
        for (Source s :
             {Source::pull, Source::push, Source::pipe, Source::http, Source::http_range})
            v.push_back({tail, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, Sources, testing::ValuesIn(cases()), [](const testing::TestParamInfo<SourceCase> &info) {
        return std::string(info.param.tail < 0 ? "vlc"
                                               : tail_name(static_cast<Tail>(info.param.tail))) +
               "_" + source_name(info.param.source);
    });

// A server 300 ms away: the first buffer comes after one answer, not after
// requests for the index first.
TEST(Http, TheFirstBufferComesAfterOneRequest)
{
    const std::string path = tail_variant(Tail::simple_index);
    ASSERT_FALSE(path.empty());
    const double delay = 0.3;
    HttpServer server(std::filesystem::path(path).parent_path().string(), true, delay);
    ASSERT_TRUE(server.ok());
    RunResult r =
        run("souphttpsrc location=" + server.url(std::filesystem::path(path).filename().string()),
            "asfpushdemux");
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_GT(r.first_buffer_seconds, delay);
    EXPECT_LT(r.first_buffer_seconds, 2 * delay);
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace gsttest

namespace gsttest
{
namespace
{

// A seek in push mode over HTTP before the index was reached: one request
// for the objects after the Data Object, one for the packet it gives; the
// video then starts at the key frame at or before the target.
TEST(Http, ASeekFetchesTheIndexWithOneRequestThenThePacket)
{
    const std::string path = tail_variant(Tail::simple_index);
    ASSERT_FALSE(path.empty());
    Reference ref = reference_of(path);
    HttpServer server(std::filesystem::path(path).parent_path().string(), true);
    ASSERT_TRUE(server.ok());
    const GstClockTime target = 2 * GST_SECOND;
    bool seeked = false;
    Options o;
    o.small_queues = true;
    o.on_paused = [&](GstElement *pipeline) {
        seeked = gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), target);
    };
    RunResult r =
        run("souphttpsrc location=" + server.url(std::filesystem::path(path).filename().string()),
            "asfpushdemux", o);
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_TRUE(seeked);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const uint64_t index_at = ref.header_size + 50 + ref.packets * ref.packet_size;
    EXPECT_NE(requests[1].find("bytes=" + std::to_string(index_at) + "-"), std::string::npos)
        << requests[1];
    // The key frame at or before the target, and the packet it starts in.
    const std::vector<Object> &video = ref.objects.at(1);
    const Object *key = nullptr;
    for (const Object &v : video)
        if (v.key && (v.pts_ms - ref.preroll_ms) * GST_MSECOND <= target)
            key = &v;
    ASSERT_NE(key, nullptr);
    const uint64_t packet_at = ref.header_size + 50 + key->packet * ref.packet_size;
    EXPECT_NE(requests[2].find("bytes=" + std::to_string(packet_at) + "-"), std::string::npos)
        << requests[2];
    const std::vector<Buf> &bufs = r.pads.at("video_0").bufs;
    size_t at = bufs.size();
    for (size_t i = 0; i < bufs.size(); i++)
        if (bufs[i].after_flush)
            at = i;
    ASSERT_LT(at, bufs.size());
    EXPECT_EQ(bufs[at].crc, key->crc);
}

} // namespace
} // namespace gsttest
