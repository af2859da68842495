// Repositioning: packet resets, seeks, the file position counter and reading
// the index from the end of the file, on small built files and on the
// corpus files.
#include "index_fixtures.h"
#include "media_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace asf_test;

namespace
{

// A caller-allocated record without callbacks, compared byte for byte.
struct RawRecord {
    std::vector<uint64_t> storage = std::vector<uint64_t>((asf_demux_state_t_getsize() + 7) / 8, 0);
    RawRecord()
    {
        asf_demux_init(state(), nullptr);
    }
    asf_demux_state_t *state()
    {
        return reinterpret_cast<asf_demux_state_t *>(storage.data());
    }
    bool operator==(const RawRecord &o) const
    {
        return storage == o.storage;
    }
};

const uint32_t k_packet = 64;

// Four packets of 64 bytes, one payload each.
struct FourPackets {
    SmallFile layout{k_packet, 4, 0, 0, 0};
    Bytes start = small_file_start(layout);
    std::vector<Bytes> packets;
    FourPackets()
    {
        for (uint8_t i = 0; i < 4; i++)
            packets.push_back(single_payload_packet(k_packet, i, 1000u + 40u * i,
                                                    static_cast<uint8_t>(0x10 + i)));
    }
    uint64_t header_size() const
    {
        return header_size_of(start);
    }
    uint64_t packet_offset(uint32_t n) const
    {
        return header_size() + 50 + uint64_t{n} * k_packet;
    }
    Bytes through_packet(uint32_t count) const
    {
        Bytes b = start;
        for (uint32_t i = 0; i < count; i++)
            b.insert(b.end(), packets[i].begin(), packets[i].end());
        return b;
    }
    std::string payload_event(uint32_t n) const
    {
        const Bytes &p = packets[n];
        Bytes data(p.begin() + 26, p.end());
        return "payload stream=1 key=1 mon=" + std::to_string(n) +
               " present=1 pts=" + std::to_string(1000 + 40 * n) +
               " valid=1 offset=0 got=38 crc=" + hex8(crc32_of(data.data(), data.size()));
    }
};

// Positioned at packet n as reading through the Data Object gets there: its
// body starts 24 bytes into the object, packet 0 26 bytes into the body.
void expect_at_packet(asf_demux_state_t *s, uint32_t n, uint64_t file_offset)
{
    const uint64_t packet_size = s->Maximum_Data_Packet_Size;
    EXPECT_EQ(s->parse_state, ASF_PS_PACKET_START);
    EXPECT_EQ(s->position_in_object, 26 + n * packet_size);
    EXPECT_EQ(s->start_of_packet, 26 + n * packet_size);
    EXPECT_EQ(s->item_index, n);
    EXPECT_EQ(s->bytes_left, 1u);
    EXPECT_EQ(s->position_in_file, file_offset);
}

// ---------------------------------------------------------------------------
// Packet arithmetic
// ---------------------------------------------------------------------------

TEST(ResetPacket, ResetIsResetPacketZero)
{
    FourPackets f;
    // Stop in the middle of packet 1, so that there is something to undo.
    Bytes input = f.through_packet(1);
    input.insert(input.end(), f.packets[1].begin(), f.packets[1].begin() + 30);
    RawRecord a, b;
    ASSERT_EQ(asf_demux(a.state(), input.data(), input.size()), -1);
    ASSERT_EQ(asf_demux(b.state(), input.data(), input.size()), -1);
    ASSERT_EQ(a.state()->item_index, 1u);
    EXPECT_EQ(asf_demux_reset_packet(a.state(), 0), 0);
    EXPECT_EQ(asf_demux_reset(b.state()), 0);
    EXPECT_TRUE(a == b);
    expect_at_packet(a.state(), 0, f.header_size() + 50);
    EXPECT_EQ(a.state()->Object_Size, a.state()->data_objects_size);
}

// 600 000 packets of 8000 bytes lie beyond 4 GiB: the position is a 64-bit
// sum and product.
TEST(ResetPacket, PositionBeyond32Bits)
{
    SmallFile layout{8000, 600001, 0, 5000, 0};
    const Bytes start = small_file_start(layout);
    const uint64_t want = 4800005050ull;
    {
        Harness h;
        ASSERT_EQ(h.feed(start), -1);
        ASSERT_EQ(asf_demux_get_header_objects_size(h.state()), 5000u);
        EXPECT_EQ(asf_demux_reset_packet(h.state(), 600000), 0);
        expect_at_packet(h.state(), 600000, want);
    }
    {
        Harness h;
        EXPECT_EQ(h.seek(start.data(), start.size(), 600000), 1);
        expect_at_packet(h.state(), 600000, want);
    }
}

// A seek in the data phase and a packet reset position alike; only the
// reset restores the Data Object's size (the index phase overwrote it) and
// restarts the pass counter of the Simple Index.
// A seek restores the Data Object's size as a reset does (after the index
// phase Object_Size holds the last index object's size, and the packet loop
// would end after the first packet); only the pass counter differs.
TEST(ResetPacket, DiffersFromSeekInPassCounter)
{
    FourPackets f;
    const Bytes si = simple_index_object(10, 1, {{0, 1}, {2, 2}});
    const Bytes file = concat({f.through_packet(4), si});
    RawRecord reset, seek;
    ASSERT_EQ(asf_demux(reset.state(), file.data(), file.size()), 0);
    ASSERT_EQ(asf_demux(seek.state(), file.data(), file.size()), 0);
    ASSERT_EQ(reset.state()->simple_index_count, 1);
    ASSERT_EQ(reset.state()->Object_Size, si.size());

    EXPECT_EQ(asf_demux_reset_packet(reset.state(), 2), 0);
    EXPECT_EQ(asf_demux_seek(seek.state(), file.data(), file.size(), 2), 1);
    expect_at_packet(reset.state(), 2, f.packet_offset(2));
    expect_at_packet(seek.state(), 2, f.packet_offset(2));
    EXPECT_EQ(reset.state()->Object_Size, f.layout.packets * k_packet + 50);
    EXPECT_EQ(seek.state()->Object_Size, f.layout.packets * k_packet + 50);
    EXPECT_EQ(reset.state()->simple_index_count, 0);
    EXPECT_EQ(seek.state()->simple_index_count, 1);

    // Nothing else differs but the buffer the seek was given.
    asf_demux_state_t *s = seek.state();
    s->simple_index_count = 0;
    s->buffer = reset.state()->buffer;
    s->buffer_size = reset.state()->buffer_size;
    s->position_in_buffer = reset.state()->position_in_buffer;
    EXPECT_TRUE(reset == seek);
}

// Packet n, and packet Data_Packets_Count (where a file's index starts): the
// data from there, then the index phase on what follows.
TEST(ResetPacket, PlaysFromThePacketThenReadsTheIndex)
{
    FourPackets f;
    const Bytes si = simple_index_object(10, 1, {{0, 1}, {2, 2}});
    const Bytes file = concat({f.through_packet(4), si});
    // A cut 10 bytes before the end of the last packet, in its payload data:
    // the data phase must not end there.
    const size_t cut_from_data_end = 10;
    struct Run {
        uint32_t n;
        bool by_seek, cut;
    };
    std::vector<Run> runs;
    for (uint32_t n = 0; n <= 4; n++)
        for (bool by_seek : {false, true})
            for (bool cut : {false, true})
                if (!(cut && n == 4))
                    runs.push_back({n, by_seek, cut});
    for (const Run &run : runs) {
        const uint32_t n = run.n;
        SCOPED_TRACE("packet " + std::to_string(n) + (run.by_seek ? " by seek" : " by reset") +
                     (run.cut ? ", cut in the last packet" : ""));
        Harness h;
        if (run.by_seek) {
            ASSERT_EQ(h.seek(f.start.data(), f.start.size(), n), 1);
        } else {
            ASSERT_EQ(h.feed(f.start), -1);
            ASSERT_EQ(asf_demux_reset_packet(h.state(), n), 0);
        }
        h.clear_events();
        const uint64_t at = f.packet_offset(n);
        const Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
        if (run.cut) {
            const size_t first = rest.size() - si.size() - cut_from_data_end;
            EXPECT_EQ(h.feed_cuts(rest, {first}), (std::vector<int32_t>{-1, 0}));
        } else {
            EXPECT_EQ(h.feed(rest), 0);
        }
        std::vector<std::string> want;
        for (uint32_t i = n; i < 4; i++)
            want.push_back(f.payload_event(i));
        want.push_back(index_event(0, 0, 2, 10, 0, 1));
        want.push_back(index_event(0, 1, 2, 10, 2, 2));
        EXPECT_EQ(h.events(), want);
        EXPECT_EQ(h.state()->position_in_file, file.size());
        EXPECT_EQ(h.reports(), std::vector<Report>{});
    }
}

// Repositioned while the buffer's end had cut a packet inside its data,
// some bytes into it: the calls after it read from the new packet, none of
// them resumes the packet that was cut.
TEST(ResetPacket, LeavesThePacketThatTheBufferCut)
{
    FourPackets f;
    for (bool by_seek : {false, true})
        for (size_t into : {size_t{27}, size_t{40}, size_t{k_packet} - 1}) {
            SCOPED_TRACE(std::string(by_seek ? "seek" : "reset") + ", packet 2 cut " +
                         std::to_string(into) + " bytes in");
            Harness h;
            Bytes input = f.through_packet(2);
            input.insert(input.end(), f.packets[2].begin(),
                         f.packets[2].begin() + static_cast<std::ptrdiff_t>(into));
            ASSERT_EQ(h.feed(input), -1);
            if (by_seek)
                ASSERT_EQ(h.seek(f.start.data(), f.start.size(), 1), 1);
            else
                ASSERT_EQ(asf_demux_reset_packet(h.state(), 1), 0);
            h.clear_events();
            const Bytes all = f.through_packet(4);
            const Bytes rest(all.begin() + static_cast<std::ptrdiff_t>(f.packet_offset(1)),
                             all.end());
            // The data phase ends with the buffer: the index phase waits.
            EXPECT_EQ(h.feed(rest), -1);
            EXPECT_EQ(h.events(), (std::vector<std::string>{f.payload_event(1), f.payload_event(2),
                                                            f.payload_event(3)}));
        }
}

// ---------------------------------------------------------------------------
// The file position counter
// ---------------------------------------------------------------------------

struct PositionCase {
    uint64_t file_size; // 0: the header has not been read
    uint64_t position;
    bool accepted;
};

class SetPosition : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(SetPosition, AcceptsPositionsUpToTheFileSize)
{
    const PositionCase &c = GetParam();
    Harness h(0);
    asf_demux_state_t *r = h.state();
    if (c.file_size != 0) {
        SmallFile layout;
        layout.file_size = c.file_size;
        const Bytes start = small_file_start(layout);
        ASSERT_EQ(h.feed(start), -1);
    }
    auto snapshot = [r] {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(r);
        return Bytes(p, p + sizeof *r);
    };
    const Bytes before = snapshot();
    const uint64_t position_before = r->position_in_file;
    asf_demux_set_position_in_file(r, c.position);
    std::vector<std::string> lines = h.take_report_lines();
    if (c.accepted) {
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_EQ(r->position_in_file, c.position);
        r->position_in_file = position_before;
    } else {
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(
            is_diagnostic(lines[0], "asf_file", "position_in_file<=asf_demux_state->File_Size"))
            << lines[0];
    }
    EXPECT_TRUE(snapshot() == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPosition,
                         ::testing::Values(PositionCase{0, 0, true}, PositionCase{0, 1, false},
                                           PositionCase{1000, 0, true},
                                           PositionCase{1000, 1000, true},
                                           PositionCase{1000, 1001, false},
                                           PositionCase{5000000000ull, 4999999999ull, true},
                                           PositionCase{5000000000ull, UINT64_MAX, false}));

// ---------------------------------------------------------------------------
// Rejected arguments
// ---------------------------------------------------------------------------

TEST(RepositionArguments, InvalidCallsChangeNothing)
{
    FourPackets f;
    const Bytes input = f.through_packet(1);
    RawRecord r;
    ASSERT_EQ(asf_demux(r.state(), input.data(), input.size()), -1);
    const RawRecord before = r;
    const uint8_t byte = 0x82;
    struct Call {
        const char *what;
        int32_t result;
    };
    const Call calls[] = {
        {"construct_index, null buffer", asf_demux_construct_index(r.state(), nullptr, 10)},
        {"construct_index, size 0", asf_demux_construct_index(r.state(), &byte, 0)},
        {"seek, null buffer", asf_demux_seek(r.state(), nullptr, 10, 1)},
        {"seek, size 0", asf_demux_seek(r.state(), &byte, 0, 1)},
        {"construct_index, null record", asf_demux_construct_index(nullptr, &byte, 1)},
        {"seek, null record", asf_demux_seek(nullptr, &byte, 1, 1)},
        {"reset_packet, null record", asf_demux_reset_packet(nullptr, 1)},
        {"reset, null record", asf_demux_reset(nullptr)},
        {"init_index_construction, null record", asf_demux_init_index_construction(nullptr)},
    };
    for (const Call &c : calls)
        EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_TRUE(r == before);
    EXPECT_EQ(r.state()->buffer, input.data());
}

// ---------------------------------------------------------------------------
// asf_demux_seek
// ---------------------------------------------------------------------------

TEST(Seek, FreshRecordParsesTheBufferThenPositions)
{
    FourPackets f;
    const Bytes buffer = f.through_packet(2);
    Harness h;
    EXPECT_EQ(h.seek(buffer.data(), buffer.size(), 3), 1);
    std::vector<std::string> events = h.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].compare(0, 5, "file "), 0) << events[0];
    EXPECT_EQ(events[1], f.payload_event(0));
    EXPECT_EQ(events[2], f.payload_event(1));
    expect_at_packet(h.state(), 3, f.packet_offset(3));

    h.clear_events();
    EXPECT_EQ(h.feed(f.packets[3]), -1); // the last packet; the index phase waits
    EXPECT_EQ(h.events(), std::vector<std::string>{f.payload_event(3)});
    EXPECT_EQ(h.state()->parse_state, ASF_PS_INDEX_OBJECT_GUID);
    EXPECT_EQ(h.state()->bytes_left, 16u);
    EXPECT_EQ(h.pointer_errors(), 0);
    EXPECT_EQ(h.reports(), std::vector<Report>{});
}

TEST(Seek, InTheDataPhaseReadsNothing)
{
    FourPackets f;
    const Bytes garbage(100, 0xFF);
    // Stopped between packets, inside a packet, and in the index phase.
    Bytes inside = f.through_packet(1);
    inside.insert(inside.end(), f.packets[1].begin(), f.packets[1].begin() + 17);
    const Bytes si = simple_index_object(10, 1, {{0, 1}});
    const Bytes inputs[] = {f.through_packet(1), inside, concat({f.through_packet(4), si})};
    for (const Bytes &input : inputs) {
        Harness h;
        h.feed(input);
        h.clear_events();
        EXPECT_EQ(h.seek(garbage.data(), garbage.size(), 2), 1);
        EXPECT_EQ(h.state()->position_in_buffer, 0u);
        EXPECT_TRUE(h.events().empty());
        expect_at_packet(h.state(), 2, f.packet_offset(2));
        EXPECT_EQ(h.reports(), std::vector<Report>{});
    }
}

TEST(Seek, UnfinishedStartIsNotPositioned)
{
    FourPackets f;
    const uint64_t header = f.header_size();
    Harness h;
    // The Header Object cut: -1 where asf_demux says -2, and the next call
    // starts the header over.
    EXPECT_EQ(h.seek(f.start.data(), header - 1, 1), -1);
    h.take_reports();
    // The Data Object's fields cut inside the File ID: the next seek
    // continues with them.
    const size_t cut = header + 30;
    EXPECT_EQ(h.seek(f.start.data(), cut, 1), -1);
    EXPECT_EQ(h.state()->parse_state, ASF_PS_DATA_FILE_ID);
    h.take_reports();
    EXPECT_EQ(h.seek(f.start.data() + cut, f.start.size() - cut, 1), 1);
    expect_at_packet(h.state(), 1, f.packet_offset(1));
    EXPECT_EQ(h.state()->Data_Packets_Count, 4u);
    EXPECT_EQ(h.take_reports(), std::vector<Report>{});

    Harness d;
    EXPECT_EQ(d.feed(f.start.data(), header - 1), -2);
}

// ---------------------------------------------------------------------------
// The corpus files
// ---------------------------------------------------------------------------

std::string payload_text(const Harness::Payload &p)
{
    std::string s = "stream=" + std::to_string(p.stream) + " key=" + std::to_string(p.key) +
                    " mon=" + std::to_string(p.media_object) +
                    " present=" + std::to_string(p.media_object_present) +
                    " pts=" + std::to_string(p.pts) + " valid=" + std::to_string(p.pts_valid) +
                    " offset=" + std::to_string(p.offset) + " at=" + std::to_string(p.file_offset) +
                    " size=" + std::to_string(p.data.size()) +
                    " crc=" + hex8(crc32_of(p.data.data(), p.data.size()));
    for (const auto &e : p.extensions)
        s += " ext" + std::to_string(e.first) + "=" +
             hex8(crc32_of(e.second.data(), e.second.size()));
    return s;
}

struct FullPass {
    uint64_t header_size = 0, data_size = 0, packet_size = 0, packets = 0;
    std::vector<std::string> payloads;
    std::vector<uint64_t> packet_of; // of each payload, from its file offset
    std::vector<std::string> index;  // the index entries reported
    int32_t last_result = 0;
};

// The front-to-back pass that the repositioned ones are measured against.
const FullPass &full_pass(const std::string &name)
{
    static std::map<std::string, FullPass> passes;
    auto it = passes.find(name);
    if (it != passes.end())
        return it->second;
    const Bytes file = read_file(name);
    FullPass p;
    Harness h;
    std::vector<int32_t> results = h.feed_chunks(file, header_size_of(file), 65536);
    EXPECT_EQ(h.reports(), std::vector<Report>{}) << name;
    p.header_size = h.state()->header_objects_size;
    p.data_size = h.state()->data_objects_size;
    p.packet_size = h.state()->Maximum_Data_Packet_Size;
    p.packets = h.state()->Data_Packets_Count;
    for (const Harness::Payload &pl : h.payloads()) {
        p.payloads.push_back(payload_text(pl));
        p.packet_of.push_back((pl.file_offset - p.header_size - 50) / p.packet_size);
    }
    p.index = events_with(h.events(), "index ");
    p.last_result = results.back();
    return passes.emplace(name, p).first->second;
}

std::vector<std::string> payloads_from_packet(const FullPass &p, uint64_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < p.payloads.size(); i++)
        if (p.packet_of[i] >= n)
            out.push_back(p.payloads[i]);
    return out;
}

std::vector<std::string> payloads_before_packet(const FullPass &p, uint64_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < p.payloads.size(); i++)
        if (p.packet_of[i] < n)
            out.push_back(p.payloads[i]);
    return out;
}

std::vector<std::string> payload_texts(const Harness &h)
{
    std::vector<std::string> out;
    for (const Harness::Payload &pl : h.payloads())
        out.push_back(payload_text(pl));
    return out;
}

Bytes slice(const Bytes &file, uint64_t from, uint64_t to)
{
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(to));
}

// After the whole file: an index that was read to its end, or, for a file
// that ends with its Data Object, the index phase waiting at the first byte
// of an object.
void expect_index_phase_after_the_file(asf_demux_state_t *s, const FullPass &full)
{
    if (full.index.empty()) {
        EXPECT_EQ(s->parse_state, ASF_PS_INDEX_OBJECT_GUID);
        EXPECT_EQ(s->bytes_left, 16u);
        EXPECT_EQ(s->position_in_object, 0u);
    } else {
        EXPECT_EQ(s->parse_state, ASF_PS_SIMPLE_INDEX_PACKET_NUMBER);
    }
}

struct FileCase {
    const char *name;
    size_t chunk;
};

std::string case_name(const ::testing::TestParamInfo<FileCase> &i)
{
    return test_name_of(std::string(i.param.name) + "_by_" + std::to_string(i.param.chunk));
}

class CorpusReposition : public ::testing::TestWithParam<FileCase>
{
};

// Playing from packet n (by packet reset, and by seek after a buffer that
// held the first two packets) reports exactly the full pass's payloads of
// packets n and later; the data phase ends after the last packet and the
// index phase reads what follows.
TEST_P(CorpusReposition, PlaysFromAnyPacket)
{
    const FileCase &c = GetParam();
    const Bytes file = read_file(c.name);
    const FullPass &full = full_pass(c.name);
    ASSERT_GT(full.packets, 2u);
    ASSERT_EQ(full.data_size, 50 + full.packets * full.packet_size);
    const uint64_t last = full.packets - 1;
    const uint64_t head_end = full.header_size + 50;

    for (uint64_t n : {uint64_t{0}, uint64_t{1}, full.packets / 2, last, full.packets}) {
        // Packet Data_Packets_Count starts where the Data Object ends.
        if (head_end + n * full.packet_size == file.size())
            continue;
        for (bool by_seek : {false, true}) {
            SCOPED_TRACE("packet " + std::to_string(n) + (by_seek ? " by seek" : " by reset"));
            Harness h;
            if (by_seek) {
                const Bytes front = slice(file, 0, head_end + 2 * full.packet_size);
                ASSERT_EQ(h.seek(front.data(), front.size(), static_cast<uint32_t>(n)), 1);
                EXPECT_EQ(payload_texts(h), payloads_before_packet(full, 2));
            } else {
                const Bytes front = slice(file, 0, head_end);
                ASSERT_EQ(h.feed(front), -1);
                ASSERT_EQ(asf_demux_reset_packet(h.state(), static_cast<uint32_t>(n)), 0);
            }
            h.clear_events();
            const uint64_t at = head_end + n * full.packet_size;
            EXPECT_EQ(h.state()->position_in_file, at);
            std::vector<int32_t> results = h.feed_chunks(slice(file, at, file.size()), 0, c.chunk);

            EXPECT_EQ(payload_texts(h), payloads_from_packet(full, n));
            EXPECT_EQ(events_with(h.events(), "index "), full.index);
            expect_index_phase_after_the_file(h.state(), full);
            EXPECT_EQ(results.back(), full.last_result);
            EXPECT_EQ(h.state()->position_in_file, file.size());
            EXPECT_EQ(h.pointer_errors(), 0);
            EXPECT_EQ(h.sequence_errors(), 0);
            EXPECT_EQ(h.reports(), std::vector<Report>{});
        }
    }
}

// The index read from the end of the file first, then playback from the
// start by packet reset or by seek; the index phase after the last packet
// reports the same entries again.
TEST_P(CorpusReposition, IndexFirstThenPlayback)
{
    const FileCase &c = GetParam();
    const Bytes file = read_file(c.name);
    const FullPass &full = full_pass(c.name);
    const uint64_t head_end = full.header_size + 50;
    for (bool by_seek : {false, true}) {
        SCOPED_TRACE(by_seek ? "by seek" : "by reset");
        Harness h;
        ASSERT_EQ(h.feed(slice(file, 0, head_end)), -1);
        ASSERT_EQ(asf_demux_get_data_objects_size(h.state()), full.data_size);
        h.clear_events();

        ASSERT_EQ(asf_demux_init_index_construction(h.state()), 0);
        const Bytes tail = slice(file, full.header_size + full.data_size, file.size());
        std::vector<int32_t> results;
        for (size_t at = 0; at < tail.size(); at += c.chunk) {
            const Bytes piece = slice(tail, at, std::min(tail.size(), at + c.chunk));
            results.push_back(h.construct_index(piece.data(), piece.size()));
        }
        EXPECT_EQ(events_with(h.events(), ""), full.index);
        if (!tail.empty()) {
            EXPECT_EQ(results.back(), full.last_result);
        }

        h.clear_events();
        if (by_seek) {
            const Bytes any = slice(file, head_end, head_end + 1);
            ASSERT_EQ(h.seek(any.data(), any.size(), 0), 1);
        } else {
            ASSERT_EQ(asf_demux_reset_packet(h.state(), 0), 0);
        }
        EXPECT_EQ(h.state()->position_in_file, head_end);
        results = h.feed_chunks(slice(file, head_end, file.size()), 0, c.chunk);
        EXPECT_EQ(payload_texts(h), full.payloads);
        // A reset restarts the pass counter; a seek keeps it, so the index
        // read after the data is its second pass.
        std::vector<std::string> index = full.index;
        if (by_seek)
            for (std::string &e : index)
                e.replace(e.find("pass=0"), 6, "pass=1");
        EXPECT_EQ(events_with(h.events(), "index "), index);
        expect_index_phase_after_the_file(h.state(), full);
        EXPECT_EQ(results.back(), full.last_result);
        EXPECT_EQ(h.pointer_errors(), 0);
        EXPECT_EQ(h.sequence_errors(), 0);
        EXPECT_EQ(h.reports(), std::vector<Report>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorpusReposition,
    ::testing::Values(FileCase{"audio_wmav2.asf", 65536}, FileCase{"audio_wmav2.asf", 7},
                      FileCase{"av_wmv2.wmv", 65536}, FileCase{"av_wmv2.wmv", 1000},
                      FileCase{"av_wmv2.wmv", 7}, FileCase{"audio_noec_padded.asf", 65536},
                      FileCase{"audio_noec_padded.asf", 13}, FileCase{"extensions_espo.asf", 65536},
                      FileCase{"extensions_espo.asf", 509}),
    case_name);

} // namespace
