// Damaged copies of the corpus files: a damaged packet is a warning that
// names its file offset, playback goes on to EOS with the good objects; a
// header that cannot be parsed is an error with a clear message. Never a
// crash, never a stall (the sanitizer build runs these too).
#include "pipeline.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

namespace gsttest
{
namespace
{

enum class Damage {
    cut,           // the file ends in the middle of a packet
    packet_starts, // the first byte of two packets
    payload_heads, // 16 bytes of one packet's payload headers
    random_bytes,  // 64 bytes anywhere in the packets
    every_packet,  // the first byte of every packet
    header,        // the Header Object's GUID
    cut_header,    // the file ends inside the Header Object
};

struct DamageCase {
    std::string file;
    Damage damage;
    unsigned block; // 0: pull mode
};

const char *damage_name(Damage d)
{
    switch (d) {
    case Damage::cut:
        return "cut";
    case Damage::packet_starts:
        return "packet_starts";
    case Damage::payload_heads:
        return "payload_heads";
    case Damage::random_bytes:
        return "random_bytes";
    case Damage::every_packet:
        return "every_packet";
    case Damage::header:
        return "header";
    case Damage::cut_header:
        return "cut_header";
    }
    return "?";
}

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.file << " " << damage_name(c.damage) << " block " << c.block;
}

std::vector<DamageCase> cases()
{
    std::vector<DamageCase> v;
    for (const std::string &f : corpus_files())
        for (Damage d :
             {Damage::cut, Damage::packet_starts, Damage::payload_heads, Damage::random_bytes,
              Damage::every_packet, Damage::header, Damage::cut_header})
            for (unsigned block : {0u, 188u})
                v.push_back({f, d, block});
    return v;
}

uint64_t packet_offset(const Reference &ref, uint64_t n)
{
    return ref.header_size + 50 + n * ref.packet_size;
}

// The damaged copy, and the file offsets of the packets whose damage must be
// reported (each: its first and last byte).
std::string damaged_copy(const DamageCase &c, const Reference &ref,
                         std::vector<std::pair<uint64_t, uint64_t>> *reported)
{
    std::vector<uint8_t> bytes = read_file(c.file);
    const uint64_t n = ref.packets;
    switch (c.damage) {
    case Damage::cut:
        bytes.resize(packet_offset(ref, n / 2) + ref.packet_size / 3);
        break;
    case Damage::packet_starts:
        for (uint64_t k : {n / 4, (3 * n) / 4}) {
            uint64_t at = packet_offset(ref, k);
            bytes[at] = 0xFF;
            reported->push_back({at, at});
        }
        break;
    case Damage::payload_heads: {
        uint64_t at = packet_offset(ref, n / 2);
        for (uint64_t i = 5; i < 21; i++)
            bytes[at + i] = 0xFF;
        reported->push_back({at, at + ref.packet_size - 1});
        break;
    }
    case Damage::random_bytes: {
        std::mt19937 rng(12345);
        std::uniform_int_distribution<uint64_t> where(packet_offset(ref, 0),
                                                      packet_offset(ref, n) - 1);
        for (int i = 0; i < 64; i++)
            bytes[where(rng)] = static_cast<uint8_t>(rng());
        break;
    }
    case Damage::every_packet:
        for (uint64_t k = 0; k < n; k++) {
            uint64_t at = packet_offset(ref, k);
            bytes[at] = 0xFF;
            reported->push_back({at, at});
        }
        break;
    case Damage::header:
        bytes[0] ^= 0xFF;
        break;
    case Damage::cut_header:
        bytes.resize(ref.header_size / 2);
        break;
    }
    std::string path = scratch_dir() + "/" + std::filesystem::path(c.file).stem().string() + "_" +
                       damage_name(c.damage) + "_" + std::to_string(c.block) + ".asf";
    write_file(path, bytes);
    return path;
}

class Damaged : public testing::TestWithParam<DamageCase>
{
};

TEST_P(Damaged, WarnsAndPlaysToTheEnd)
{
    const DamageCase &c = GetParam();
    Reference ref = reference_of(c.file);
    std::vector<std::pair<uint64_t, uint64_t>> reported;
    std::string path = damaged_copy(c, ref, &reported);
    RunResult r = run(file_source(path, c.block), "asfpushdemux");
    ASSERT_FALSE(r.timed_out) << "stalled";

    if (c.damage == Damage::header || c.damage == Damage::cut_header) {
        EXPECT_FALSE(r.eos);
        const char *why = c.damage == Damage::header
                              ? "The ASF header cannot be parsed"
                              : "The file ends before its ASF header is complete";
        EXPECT_NE(r.error.find(why), std::string::npos) << r.error;
        EXPECT_TRUE(r.pads.empty());
        return;
    }
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.eos);
    // Random bytes mostly land in media data, which no demuxer can check.
    if (c.damage != Damage::random_bytes) {
        EXPECT_FALSE(r.warnings.empty()) << "damage without a warning";
    }

    // Each damaged packet is named by a warning at an offset inside it.
    std::vector<std::pair<uint64_t, uint64_t>> offsets = warning_offsets(r);
    for (const auto &p : reported) {
        bool named = false;
        for (const auto &o : offsets)
            named = named || (o.first <= p.second && p.first <= o.second);
        EXPECT_TRUE(named) << "no warning in bytes " << p.first << ".." << p.second;
    }

    // What plays is the file's own media objects (random bytes may change
    // media data, which no demuxer can see).
    if (c.damage == Damage::random_bytes)
        return;
    for (const auto &p : r.pads) {
        SCOPED_TRACE("pad " + p.first);
        std::set<std::pair<uint32_t, uint64_t>> known;
        for (const Object &o : ref.objects.at(p.second.stream))
            known.insert({o.crc, o.size});
        size_t foreign = 0;
        for (const Buf &b : p.second.bufs)
            foreign += known.count({b.crc, b.size}) ? 0 : 1;
        // A cut file may end with an object whose last payloads are gone.
        EXPECT_LE(foreign, c.damage == Damage::cut ? 1u : 0u);
        if (c.damage != Damage::every_packet) {
            EXPECT_GT(p.second.bufs.size(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<DamageCase> &info) {
                             return test_name(info.param.file) + "_" +
                                    damage_name(info.param.damage) + "_" +
                                    (info.param.block ? std::to_string(info.param.block)
                                                      : std::string("pull"));
                         });

} // namespace
} // namespace gsttest
