// The streams of the corpus files as the stream callbacks report them,
// against what an independent demuxer (ffprobe, NAME.streams.json, made once
// with `ffprobe -v error -show_streams -of json`) reports: per stream, the
// format tag or the fourcc, channels and sample rate, or width and height,
// and the aspect ratio of the Metadata Object.
//
// ffprobe lists the streams in the order of their Stream Properties Objects
// but gives no stream number for ASF ("id" is absent), so the stream numbers
// are checked against the other independent list, the media objects of
// NAME.ffprobe.jsonl / NAME.objects.jsonl, which carry them.
#include "media_objects.h"
#include "packet_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

struct StreamsCase {
    const char *file;
    const char *objects;               // media object reference with ASF stream numbers
    std::vector<std::string> metadata; // the metadata_cb events expected
};

const StreamsCase k_files[] = {
    {"audio_wmav2.asf", "audio_wmav2.asf.ffprobe.jsonl", {}},
    {"av_wmv2.wmv", "av_wmv2.wmv.ffprobe.jsonl", {"metadata stream=1 x=1 y=1"}},
    {"audio_noec_padded.asf", "audio_noec_padded.asf.ffprobe.jsonl", {}},
    {"extensions_espo.asf", "extensions_espo.asf.objects.jsonl", {"metadata stream=2 x=12 y=11"}},
    {"audio_aac.asf", "audio_aac.asf.ffprobe.jsonl", {}},
};

void PrintTo(const StreamsCase &c, std::ostream *os)
{
    *os << c.file;
}

// What a stream callback said about one stream.
struct Reported {
    std::string type; // "audio" or "video"
    unsigned number = 0;
    unsigned codec_id = 0; // audio
    unsigned channels = 0;
    unsigned sample_rate = 0;
    std::string fourcc; // video
    unsigned width = 0;
    unsigned height = 0;
    unsigned codec_data = 0; // size of the codec specific data
};

// The value of " key=" in an event line.
std::string field(const std::string &event, const std::string &key)
{
    size_t at = event.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    return event.substr(at, event.find(' ', at) - at);
}

unsigned number(const std::string &event, const std::string &key)
{
    return static_cast<unsigned>(std::stoul(field(event, key)));
}

std::string fourcc_text(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

std::vector<Reported> streams_of(const std::vector<std::string> &events)
{
    std::vector<Reported> out;
    for (const std::string &e : events) {
        Reported r;
        r.type = e.substr(0, e.find(' '));
        if (r.type != "audio" && r.type != "video")
            continue;
        r.number = number(e, "stream");
        r.codec_data = number(e, "size");
        if (r.type == "audio") {
            r.codec_id = number(e, "codec");
            r.channels = number(e, "channels");
            r.sample_rate = number(e, "rate");
        } else {
            r.fourcc =
                fourcc_text(static_cast<uint32_t>(std::stoul(field(e, "fourcc"), nullptr, 16)));
            r.width = number(e, "width");
            r.height = number(e, "height");
        }
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> metadata_of(const std::vector<std::string> &events)
{
    std::vector<std::string> out;
    for (const std::string &e : events)
        if (e.compare(0, 9, "metadata ") == 0)
            out.push_back(e);
    return out;
}

nlohmann::json ffprobe_streams(const std::string &file)
{
    Bytes b = read_file(file + ".streams.json");
    return nlohmann::json::parse(b.begin(), b.end()).at("streams");
}

// "a:b" reduced to lowest terms.
std::string reduced(unsigned a, unsigned b)
{
    unsigned g = std::gcd(a, b);
    return std::to_string(a / g) + ":" + std::to_string(b / g);
}

class CorpusStreams : public ::testing::TestWithParam<StreamsCase>
{
};

TEST_P(CorpusStreams, StreamCallbacksAgreeWithFfprobe)
{
    const StreamsCase &c = GetParam();
    RunOptions without_media;
    without_media.slots = ALL_SLOTS & ~(SLOT_PAYLOAD | SLOT_PAYLOAD_EXTENSION);
    DemuxRun run = run_chunks(read_file(c.file), 65536, without_media);
    EXPECT_EQ(run.reports, std::vector<Report>{});
    EXPECT_EQ(run.pointer_errors, 0);

    std::vector<Reported> got = streams_of(run.events);
    nlohmann::json want = ffprobe_streams(c.file);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        const nlohmann::json &s = want[i];
        const Reported &r = got[i];
        SCOPED_TRACE("stream index " + std::to_string(i) + ", number " + std::to_string(r.number));
        ASSERT_EQ(s.at("index").get<size_t>(), i);
        ASSERT_EQ(r.type, s.at("codec_type").get<std::string>());
        // The codec data is what the format structure declares, without the
        // bytes that pad the type-specific data after it.
        EXPECT_EQ(r.codec_data, s.value("extradata_size", 0u));
        if (r.type == "audio") {
            EXPECT_EQ(r.codec_id, std::stoul(s.at("codec_tag").get<std::string>(), nullptr, 16));
            EXPECT_EQ(r.channels, s.at("channels").get<unsigned>());
            EXPECT_EQ(r.sample_rate, std::stoul(s.at("sample_rate").get<std::string>()));
        } else {
            EXPECT_EQ(r.fourcc, s.at("codec_tag_string").get<std::string>());
            EXPECT_EQ(r.width, s.at("width").get<unsigned>());
            EXPECT_EQ(r.height, s.at("height").get<unsigned>());
        }
    }

    // Stream numbers: one per stream, the same set the independent media
    // object list uses.
    std::set<unsigned> numbers, with_media;
    for (const Reported &r : got)
        numbers.insert(r.number);
    EXPECT_EQ(numbers.size(), got.size());
    for (const MediaObject &o : reference_objects(c.objects))
        with_media.insert(o.stream);
    EXPECT_EQ(numbers, with_media);

    // The aspect ratio: reported for the video stream, and the same ratio
    // ffprobe gives that stream.
    std::vector<std::string> metadata = metadata_of(run.events);
    EXPECT_EQ(metadata, c.metadata);
    for (const std::string &m : metadata) {
        unsigned stream = number(m, "stream");
        size_t index = got.size();
        for (size_t i = 0; i < got.size(); i++)
            if (got[i].number == stream)
                index = i;
        ASSERT_LT(index, got.size()) << m;
        EXPECT_EQ(got[index].type, "video");
        std::string sar = want[index].at("sample_aspect_ratio").get<std::string>();
        EXPECT_EQ(reduced(number(m, "x"), number(m, "y")), sar) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusStreams, ::testing::ValuesIn(k_files),
                         [](const ::testing::TestParamInfo<StreamsCase> &i) {
                             return test_name_of(i.param.file);
                         });

} // namespace
