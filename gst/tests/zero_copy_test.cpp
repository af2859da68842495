// Zero copy: with appsrc pushing buffers that wrap one block of memory
// holding the file, every buffer the element pushes is made of shares of
// that block: no payload byte was copied (but for the tail of objects of
// more pieces than a GstBuffer holds).
#include "pipeline.h"
#include "reference.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace gsttest
{
namespace
{

struct ZeroCopyCase {
    std::string file;
    unsigned block;
};

void PrintTo(const ZeroCopyCase &c, std::ostream *os)
{
    *os << c.file << " block " << c.block;
}

std::vector<ZeroCopyCase> cases()
{
    std::vector<ZeroCopyCase> v;
    for (const std::string &f : corpus_files())
        for (unsigned block : {188u, 4096u, 65536u})
            v.push_back({f, block});
    return v;
}

class ZeroCopy : public testing::TestWithParam<ZeroCopyCase>
{
};

TEST_P(ZeroCopy, EveryOutputByteIsInTheInputMemory)
{
    const ZeroCopyCase &c = GetParam();
    const std::vector<uint8_t> file = read_file(c.file);
    ASSERT_FALSE(file.empty());
    const uint8_t *begin = file.data(), *end = file.data() + file.size();
    std::atomic<uint64_t> buffers{0}, shared{0}, copied{0};

    Options o;
    o.on_start = [&](GstElement *pipeline) {
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        for (size_t at = 0; at < file.size(); at += c.block) {
            size_t n = std::min<size_t>(c.block, file.size() - at);
            GstBuffer *buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                         const_cast<uint8_t *>(begin + at), n, 0, n,
                                                         nullptr, nullptr);
            gst_app_src_push_buffer(GST_APP_SRC(src), buf);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        gst_object_unref(src);
    };
    // A GstBuffer holds at most 16 memories: an object of more pieces has
    // its last ones copied into its 16th memory. Only that one may lie
    // outside the input.
    const guint max = gst_buffer_get_max_memory();
    std::atomic<uint64_t> outside_tail{0};
    o.inspect = [&](GstBuffer *buf) {
        buffers++;
        const guint n = gst_buffer_n_memory(buf);
        for (guint i = 0; i < n; i++) {
            GstMemory *mem = gst_buffer_peek_memory(buf, i);
            GstMapInfo map;
            ASSERT_TRUE(gst_memory_map(mem, &map, GST_MAP_READ));
            bool inside = map.data >= begin && map.data + map.size <= end;
            if (inside)
                shared += map.size;
            else if (n == max && i == n - 1)
                copied += map.size;
            else
                outside_tail += map.size;
            gst_memory_unmap(mem, &map);
        }
    };
    RunResult r = run("appsrc name=src format=bytes stream-type=stream caps=video/x-ms-asf",
                      "asfpushdemux", o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);

    // The output is the file's media objects, and all of it lies in the
    // input block.
    Reference ref = reference_of(c.file);
    uint64_t objects = 0, bytes = 0;
    for (const auto &s : ref.objects)
        for (const Object &ob : s.second) {
            objects++;
            bytes += ob.size;
        }
    EXPECT_EQ(buffers.load(), objects);
    EXPECT_EQ(shared.load() + copied.load(), bytes);
    EXPECT_EQ(outside_tail.load(), 0u);
    // With 4 KB blocks and more no corpus object has more than 15 pieces:
    // nothing at all is copied.
    if (c.block >= 4096) {
        EXPECT_EQ(copied.load(), 0u);
    } else {
        RecordProperty("copied_bytes", std::to_string(copied.load()));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ZeroCopy, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ZeroCopyCase> &info) {
                             return test_name(info.param.file) + "_" +
                                    std::to_string(info.param.block);
                         });

} // namespace
} // namespace gsttest
