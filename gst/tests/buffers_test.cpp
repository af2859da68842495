// Every corpus file through the element, in push mode at three block sizes
// and in pull mode: one buffer per media object, equal in size, CRC-32,
// timestamp and key flag to what `asfdemux objects` lists.
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace gsttest
{
namespace
{

struct Case {
    std::string file;
    unsigned block; // 0: pull mode
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.file << " block " << c.block;
}

std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return test_name(info.param.file) +
           (info.param.block == 0 ? "_pull" : "_push" + std::to_string(info.param.block));
}

std::vector<Case> cases()
{
    std::vector<Case> v;
    for (const std::string &f : corpus_files())
        for (unsigned block : {188u, 4096u, 65536u, 0u})
            v.push_back({f, block});
    return v;
}

// Checks one pad's buffers against the tool's objects of its stream.
void expect_same_objects(const Reference &ref, const PadOut &pad)
{
    SCOPED_TRACE("pad " + pad.name + ", stream " + std::to_string(pad.stream));
    ASSERT_TRUE(ref.objects.count(pad.stream)) << "a pad for a stream without objects";
    const std::vector<Object> &want = ref.objects.at(pad.stream);
    const bool video = ref.video.at(pad.stream);
    ASSERT_EQ(pad.bufs.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("object " + std::to_string(i));
        const Buf &b = pad.bufs[i];
        EXPECT_EQ(b.size, want[i].size);
        EXPECT_EQ(b.crc, want[i].crc);
        uint64_t ms = want[i].pts_ms > ref.preroll_ms ? want[i].pts_ms - ref.preroll_ms : 0;
        EXPECT_EQ(b.pts, ms * GST_MSECOND);
        // Video frames that are not key frames are delta units; audio
        // frames all decode on their own, whatever the key bit says.
        EXPECT_EQ(b.delta, video && !want[i].key);
        EXPECT_EQ(b.discont, i == 0);
    }
}

class CorpusBuffers : public testing::TestWithParam<Case>
{
};

TEST_P(CorpusBuffers, OneBufferPerMediaObjectAsTheToolLists)
{
    const Case &c = GetParam();
    Reference ref = reference_of(c.file);
    RunResult r = run(file_source(c.file, c.block), "asfpushdemux");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.eos);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    // One pad per audio or video stream that has objects.
    size_t with_objects = 0;
    for (const auto &s : ref.objects)
        with_objects += ref.video.count(s.first) ? 1 : 0;
    EXPECT_EQ(r.pads.size(), with_objects);
    for (const auto &p : r.pads)
        expect_same_objects(ref, p.second);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusBuffers, testing::ValuesIn(cases()), case_name);

} // namespace
} // namespace gsttest
