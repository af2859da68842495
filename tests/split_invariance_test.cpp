// Where the buffers are cut changes nothing: every file delivers the same
// payloads (data, stream, key, media object number, offset, time, validity,
// file offset, and the extensions before each) and the same other events,
// whether its data arrives in one buffer, in buffers of a fixed size or cut
// at random points; a small hand-built file is cut at every pair of byte
// positions. The corpus files (real files from two independent muxers) also
// give, at the smallest buffers and at a player's usual ones, the media
// objects that an independent demuxer lists.
#include "media_objects.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace asf_test;

namespace
{

// Everything a reassembled payload carries, as one line.
std::vector<std::string> payload_lines(const std::vector<Harness::Payload> &payloads)
{
    std::vector<std::string> out;
    for (const Harness::Payload &p : payloads) {
        std::ostringstream m;
        m << "stream=" << unsigned(p.stream) << " key=" << unsigned(p.key)
          << " mon=" << p.media_object << " present=" << unsigned(p.media_object_present)
          << " pts=" << p.pts << " valid=" << unsigned(p.pts_valid) << " offset=" << p.offset
          << " at=" << p.file_offset << " size=" << p.data.size()
          << " crc=" << hex8(crc32_of(p.data.data(), p.data.size()));
        for (const auto &e : p.extensions)
            m << " ext" << e.first << "=" << hex_of(e.second);
        out.push_back(m.str());
    }
    return out;
}

// Where two long lists of lines first differ (the lists themselves are too
// long to print).
std::string first_difference(const std::vector<std::string> &got,
                             const std::vector<std::string> &want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    std::ostringstream m;
    m << "first difference at line " << i << " of " << got.size() << " (want " << want.size()
      << ")\n  got:  " << (i < got.size() ? got[i] : "(none)")
      << "\n  want: " << (i < want.size() ? want[i] : "(none)");
    return m.str();
}

// A run that must equal the baseline in everything but the number of calls.
void expect_same_as(const DemuxRun &r, const DemuxRun &baseline, const std::string &how)
{
    EXPECT_EQ(r.reports, baseline.reports) << how;
    EXPECT_EQ(r.pointer_errors, 0) << how;
    EXPECT_EQ(r.sequence_errors, 0) << how;
    EXPECT_EQ(r.results.back(), baseline.results.back()) << how;
    EXPECT_TRUE(r.events == baseline.events)
        << how << ", events: " << first_difference(r.events, baseline.events);
    std::vector<std::string> got = payload_lines(r.payloads),
                             want = payload_lines(baseline.payloads);
    EXPECT_TRUE(got == want) << how << ", payloads: " << first_difference(got, want);
}

// ---------------------------------------------------------------------------
// The corpus
// ---------------------------------------------------------------------------

class CorpusSplits : public ::testing::TestWithParam<CorpusFile>
{
};

TEST_P(CorpusSplits, EveryBufferSizeGivesTheSameEvents)
{
    Bytes file = read_file(GetParam().name);
    DemuxRun baseline = run_file(file);
    EXPECT_EQ(baseline.diagnostics, std::vector<std::string>{});
    ASSERT_FALSE(baseline.payloads.empty());
    // Some runs are also compared with the independent demuxer's list: the
    // costly byte-at-a-time pass, the size of a transport stream packet and
    // the size a player typically reads.
    const struct {
        size_t chunk;
        bool reference;
    } rows[] = {{1, true},   {2, false},  {3, false},    {7, false},
                {64, false}, {188, true}, {4096, false}, {65536, true}};
    for (const auto &row : rows) {
        const std::string how = "buffers of " + std::to_string(row.chunk);
        DemuxRun r = run_chunks(file, row.chunk);
        expect_same_as(r, baseline, how);
        if (row.reference)
            expect_reference_objects(r.payloads, GetParam().reference, how);
    }
}

TEST_P(CorpusSplits, RandomCutsGiveTheSameEvents)
{
    Bytes file = read_file(GetParam().name);
    DemuxRun baseline = run_file(file);
    size_t h = static_cast<size_t>(header_size_of(file));
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        std::vector<size_t> cuts = {h};
        for (size_t at : random_cuts(h, file.size(), seed))
            cuts.push_back(at);
        DemuxRun r = run_cuts(file, cuts);
        expect_same_as(r, baseline,
                       "seed " + std::to_string(seed) + ", " + std::to_string(cuts.size()) +
                           " cuts");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusSplits, ::testing::ValuesIn(k_corpus),
                         [](const ::testing::TestParamInfo<CorpusFile> &i) {
                             return test_name_of(i.param.name);
                         });

// ---------------------------------------------------------------------------
// A small file cut at every pair of positions
// ---------------------------------------------------------------------------

constexpr uint32_t k_size = 56;

// Three packets that pass through most of the data phase: error
// correction data or none, two-byte fields, padding with and without its
// field, replicated data with a fixed and a variable extension, a
// multiple-payload packet with a compressed payload (sub-payloads of 2, 0
// and 3 bytes), and a compressed single payload filling its packet.
// bad: the multiple-payload packet's compressed payload has a sub-payload
// that runs 2 bytes past its Payload Length.
Bytes small_file(bool bad)
{
    PacketSpec first;
    first.size = k_size;
    first.packet_length_type = 2;
    first.sequence_type = 1;
    first.padding_length_type = 1;
    PayloadSpec a = plain_payload(3, 1, 0, 2000, media_bytes(8, 1), true);
    a.replicated = replicated_data(8, 2000, Builder().u16(0x0102).u16(3).bytes({7, 8, 9}));
    first.payloads = {a};

    PacketSpec second;
    second.size = k_size;
    second.error_correction = false;
    second.multiple = true;
    second.padding_length_type = 2;
    second.payload_length_type = 1;
    second.offset_type = 2;
    PayloadSpec b = compressed_payload(4, 10, 2100, 20, {{0xB1, 0xB2}, {}, {0xB3, 0xB4, 0xB5}});
    if (bad)
        b.payload_length = 6; // the third sub-payload starts at 4 and ends at 8
    PayloadSpec c = plain_payload(5, 2, 3, 2200, media_bytes(6, 2));
    second.payloads = {b, c};

    PacketSpec third;
    third.size = 0;
    PayloadSpec d = compressed_payload(4, 13, 2300, 20, {media_bytes(10, 3), {}, {}});
    third.payloads = {d};
    size_t used = packet(third).size();
    d = compressed_payload(4, 13, 2300, 20,
                           {media_bytes(10, 3), {}, media_bytes(k_size - used, 4)});
    third.payloads = {d};

    FileSpec f;
    f.packet_size = k_size;
    f.extended_streams = {extended_stream_properties(
        3, 0, {}, {{guids::ext_sample_duration, 2, {}}, {guids::unknown, 0xFFFF, {}}})};
    for (const PacketSpec &p : {first, second, third}) {
        Bytes bytes = packet(p);
        EXPECT_EQ(bytes.size(), k_size);
        f.packets.push_back(bytes);
    }
    f.after = simple_index_object({{0, 1}, {2, 1}});
    return minimal_file(f);
}

void expect_every_pair_of_cuts_alike(const Bytes &file, size_t diagnostics)
{
    size_t h = static_cast<size_t>(header_size_of(file));
    DemuxRun baseline = run_file(file);
    ASSERT_EQ(baseline.diagnostics.size(), diagnostics)
        << ::testing::PrintToString(baseline.diagnostics);
    ASSERT_EQ(events_with(baseline.events, "index").size(), 2u);
    const std::vector<std::string> baseline_payloads = payload_lines(baseline.payloads);

    std::vector<std::pair<size_t, size_t>> failed;
    // The first buffer holds the header and the bytes up to the first cut;
    // each run must report exactly the baseline's faults, at the same
    // offsets.
    for (size_t first = h; first < file.size() && failed.size() < 5; first++)
        for (size_t second = first + 1; second <= file.size() && failed.size() < 5; second++) {
            Harness hn;
            std::vector<int32_t> results = hn.feed_cuts(file, {first, second});
            bool same = hn.reports() == baseline.reports && hn.events() == baseline.events &&
                        hn.pointer_errors() == 0 && hn.sequence_errors() == 0 &&
                        results.back() == baseline.results.back() &&
                        payload_lines(hn.payloads()) == baseline_payloads;
            if (!same)
                failed.emplace_back(first, second);
        }
    // Each failure again, with its differences shown.
    for (const auto &cuts : failed)
        expect_same_as(run_cuts(file, {cuts.first, cuts.second}), baseline,
                       "cuts at " + std::to_string(cuts.first) + " and " +
                           std::to_string(cuts.second));
    EXPECT_EQ(failed.size(), 0u);
}

TEST(SmallFileSplits, EveryPairOfCutsGivesTheSameEvents)
{
    Bytes file = small_file(false);
    DemuxRun r = run_file(file);
    EXPECT_EQ(events_with(r.events, "payload").size(), 6u);
    EXPECT_EQ(events_with(r.events, "extension").size(), 2u);
    expect_every_pair_of_cuts_alike(file, 0);
}

TEST(SmallFileSplits, AnAbandonedPacketIsTheSameWhereverTheCuts)
{
    Bytes file = small_file(true);
    DemuxRun r = run_file(file);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_TRUE(is_diagnostic(r.diagnostics[0], "asf_data",
                              "asf_demux_state->position_in_object - "
                              "asf_demux_state->start_of_sub_payload_data + "
                              "asf_demux_state->Sub_Payload_Data_Length <= "
                              "asf_demux_state->Payload_Length"))
        << r.diagnostics[0];
    // The overrunning sub-payload is refused before any of it is handed
    // out; the rest of its packet is lost; the third packet plays.
    EXPECT_EQ(events_with(r.events, "payload").size(), 4u);
    expect_every_pair_of_cuts_alike(file, 1);
}

} // namespace
