// Decoding in real pipelines: each stream through GStreamer's libav
// decoders after this element and after GStreamer's own ASF demuxer (run as
// a black box) gives the same frames, checksum for checksum.
#include "fixtures.h"
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

namespace gsttest
{
namespace
{

// The peer the decoded frames are compared with.
enum class Peer {
    gstreamer, // GStreamer's own ASF demuxer, same decoders
    ffmpeg,    // ffmpeg decoding the file: where GStreamer's demuxer cannot
               // play the file, or differs (see the table)
};

struct DecodeCase {
    std::string file; // a corpus file, or the name of a made file
    bool made;
    Peer peer;
};

void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.file;
}

std::string path_of(const DecodeCase &c)
{
    return c.made ? made_file(c.file) : std::string(GST_TEST_DATA_DIR) + "/" + c.file;
}

void expect_same_frames(const RunResult &ours, const RunResult &theirs)
{
    ASSERT_EQ(ours.pads.size(), theirs.pads.size());
    for (const auto &p : theirs.pads) {
        SCOPED_TRACE("pad " + p.first);
        ASSERT_TRUE(ours.pads.count(p.first)) << "no pad of that name";
        const std::vector<Buf> &a = ours.pads.at(p.first).bufs;
        const std::vector<Buf> &b = p.second.bufs;
        EXPECT_GT(a.size(), 0u);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(a[i].size, b[i].size);
            EXPECT_EQ(a[i].crc, b[i].crc);
            EXPECT_EQ(a[i].pts, b[i].pts);
        }
    }
}

// ffmpeg's decoding of one stream, as raw bytes in the format GStreamer's
// decoder gave (from the sink caps).
std::string ffmpeg_decode(const std::string &path, const PadOut &pad)
{
    bool video = pad.name.rfind("video_", 0) == 0;
    std::string index = pad.name.substr(pad.name.find('_') + 1);
    std::string format;
    if (video)
        format =
            pad.sink_caps.find("I420") != std::string::npos ? "-f rawvideo -pix_fmt yuv420p" : "";
    else if (pad.sink_caps.find("S16LE") != std::string::npos)
        format = "-f s16le";
    else if (pad.sink_caps.find("F32LE") != std::string::npos)
        format = "-f f32le";
    if (format.empty())
        return std::string();
    int status = 0;
    std::string out =
        run_command("ffmpeg -nostdin -v error -i \"" + path + "\" -map 0:" + (video ? "v:" : "a:") +
                        index + " " + format + " -",
                    &status);
    return status == 0 ? out : std::string();
}

void expect_same_as_ffmpeg(const std::string &path, const RunResult &ours)
{
    EXPECT_FALSE(ours.pads.empty());
    for (const auto &p : ours.pads) {
        SCOPED_TRACE("pad " + p.first + ", decoded as " + p.second.sink_caps);
        std::string raw = ffmpeg_decode(path, p.second);
        ASSERT_FALSE(raw.empty()) << "ffmpeg gave nothing for this stream";
        const auto *bytes = reinterpret_cast<const uint8_t *>(raw.data());
        if (p.first.rfind("video_", 0) == 0) {
            // Frame by frame: ffmpeg's frames are all of one size.
            ASSERT_FALSE(p.second.bufs.empty());
            uint64_t frame = p.second.bufs[0].size;
            ASSERT_EQ(raw.size(), frame * p.second.bufs.size());
            for (size_t i = 0; i < p.second.bufs.size(); i++) {
                SCOPED_TRACE("frame " + std::to_string(i));
                EXPECT_EQ(p.second.bufs[i].size, frame);
                EXPECT_EQ(p.second.bufs[i].crc, crc32_of(bytes + i * frame, frame));
            }
        } else {
            // Audio as one stream of samples: the CRC of all frames joined.
            uint64_t total = 0;
            uLong crc = crc32(0L, Z_NULL, 0);
            for (const Buf &b : p.second.bufs) {
                crc = crc32_combine(crc, b.crc, static_cast<z_off_t>(b.size));
                total += b.size;
            }
            EXPECT_EQ(total, raw.size());
            EXPECT_EQ(static_cast<uint32_t>(crc), crc32_of(bytes, raw.size()));
        }
    }
}

class Decode : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(Decode, SameFramesAsAnotherDemuxer)
{
    const DecodeCase &c = GetParam();
    std::string path = path_of(c);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
    Options o;
    o.decoder = libav_decoder;
    RunResult ours = run(file_source(path, 0), "asfpushdemux", o);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    ASSERT_TRUE(ours.eos);
    EXPECT_TRUE(ours.warnings.empty()) << ours.warnings.front();
    if (c.peer == Peer::gstreamer) {
        RunResult theirs = run(file_source(path, 0), "asfdemux", o);
        ASSERT_TRUE(theirs.error.empty()) << theirs.error;
        ASSERT_TRUE(theirs.eos);
        expect_same_frames(ours, theirs);
    } else {
        expect_same_as_ffmpeg(path, ours);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Decode,
                         testing::Values(DecodeCase{"av_wmv2.wmv", false, Peer::gstreamer},
                                         DecodeCase{"audio_wmav2.asf", false, Peer::gstreamer},
                                         DecodeCase{"ff_wmv2_wmav2.wmv", true, Peer::gstreamer},
                                         DecodeCase{"ff_wmv1_wmav1.asf", true, Peer::gstreamer},
                                         DecodeCase{"ff_msmpeg4_mp3.asf", true, Peer::gstreamer},
                                         DecodeCase{"ff_mpeg4_mp2.asf", true, Peer::gstreamer},
                                         DecodeCase{"ff_mp3.asf", true, Peer::gstreamer},
                                         DecodeCase{"ff_mjpeg_pcm.asf", true, Peer::gstreamer},
                                         // GStreamer's demuxer cuts the last ADPCM block at
                                         // the play duration (7 samples short); ffmpeg
                                         // decodes the whole block, as this element does.
                                         DecodeCase{"ff_adpcm.asf", true, Peer::ffmpeg},
                                         // GStreamer's demuxer gives H.264 with its parameter
                                         // sets only in caps, which avdec_h264 cannot play
                                         // without a parser.
                                         DecodeCase{"ff_h264_ac3.asf", true, Peer::ffmpeg}),
                         [](const testing::TestParamInfo<DecodeCase> &info) {
                             return test_name(info.param.file);
                         });

} // namespace
} // namespace gsttest
