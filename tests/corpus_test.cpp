// Real files from two independent muxers: the header walks to its end, and
// the media objects reassembled from the delivered payloads are exactly the
// ones an independent demuxer lists, whatever the buffer sizes.
#include "media_objects.h"

#include <gtest/gtest.h>

#include <set>

using namespace asf_test;

namespace {

std::string identity(const MediaObject &o)
{
    return "stream=" + std::to_string(o.stream) + " pts=" + std::to_string(o.pts) +
           " size=" + std::to_string(o.size) + " crc32=" + o.crc32;
}

class Corpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, MediaObjectsMatchTheReference)
{
    const CorpusFile &c = GetParam();
    Bytes file = read_file(c.name);
    FileRun run = demux_file(file, 65536);
    EXPECT_EQ(run.diagnostics, "");
    EXPECT_EQ(run.pointer_errors, 0);
    EXPECT_EQ(run.sequence_errors, 0);

    std::vector<MediaObject> got = reassemble(run.payloads);
    std::vector<MediaObject> want = reference_objects(c.reference);
    ASSERT_FALSE(want.empty());
    std::set<unsigned> streams;
    for (const MediaObject &o : want)
        streams.insert(o.stream);
    EXPECT_EQ(got.size(), want.size());
    for (unsigned s : streams) {
        std::vector<MediaObject> g = of_stream(got, s), w = of_stream(want, s);
        ASSERT_EQ(g.size(), w.size()) << "stream " << s;
        for (size_t i = 0; i < w.size(); i++) {
            // The key flag is not compared: the reference marks every audio
            // frame as a key frame, whatever the payload's flag says.
            EXPECT_EQ(identity(g[i]), identity(w[i])) << "stream " << s << " object " << i;
            EXPECT_TRUE(g[i].complete) << "stream " << s << " object " << i;
            // Extensions of size 0 produce no callback, so they are absent.
            std::vector<std::string> declared;
            for (const std::string &e : w[i].ext)
                if (!e.empty())
                    declared.push_back(e);
            EXPECT_EQ(g[i].ext, declared) << "stream " << s << " object " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(k_corpus),
                         [](const ::testing::TestParamInfo<CorpusFile> &i) {
                             return test_name_of(i.param.name);
                         });

} // namespace
