// The Data Object and its packets: the 50-byte head, the packet loop's end
// tests, the payload parsing information with every length type, padding,
// streaming behaviour, and packets that break the format (abandoned after
// one diagnostic line so that the following packets still play).
#include "packet_builder.h"

#include <gtest/gtest.h>

using namespace asf_test;

namespace
{

constexpr uint32_t k_size = 64; // the files' fixed packet size
constexpr size_t k_data_head = 50;

const char *const k_ec_is_2 = "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 2";
const char *const k_ec_is_0 = "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 0";
const char *const k_fixed_size =
    "asf_demux_state->Minimum_Data_Packet_Size == asf_demux_state->Maximum_Data_Packet_Size";
const char *const k_after_padding =
    "(asf_demux_state->position_in_object - asf_demux_state->start_of_packet) == length";
const char *const k_replicated_2_to_7 =
    "asf_demux_state->Replicated_Data_Length == 1 || asf_demux_state->Replicated_Data_Length >= 8";

// A packet of k_size bytes with one plain payload of 16 bytes.
PacketSpec plain_packet(uint8_t seed)
{
    return asf_test::plain_packet(seed, k_size);
}

size_t data_start(const Bytes &file)
{
    return static_cast<size_t>(header_size_of(file));
}

void expect_one_diagnostic(const DemuxRun &r, const char *condition)
{
    ASSERT_EQ(r.diagnostics.size(), 1u) << ::testing::PrintToString(r.diagnostics);
    EXPECT_TRUE(is_diagnostic(r.diagnostics[0], "asf_data", condition)) << r.diagnostics[0];
}

// ---------------------------------------------------------------------------
// The Data Object head
// ---------------------------------------------------------------------------

TEST(DataObjectHead, FieldsAreStoredAndTheFirstPacketIsArmed)
{
    Bytes file = file_of({plain_packet(1), plain_packet(2)}, k_size);
    size_t h = data_start(file);
    Bytes head_only(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(h + k_data_head));
    DemuxRun r = run_file(head_only);
    expect_clean(r);
    EXPECT_EQ(r.results.back(), -1);
    EXPECT_EQ(r.state.Object_Size, k_data_head + 2 * k_size);
    EXPECT_EQ(r.state.data_objects_size, k_data_head + 2 * k_size);
    EXPECT_EQ(r.state.Data_Packets_Count, 2u);
    EXPECT_EQ(r.state.parse_state, ASF_PS_PACKET_START);
    // Positions count from the File ID: the first packet starts at 26.
    EXPECT_EQ(r.state.position_in_object, 26u);
    EXPECT_EQ(r.state.start_of_packet, 26u);
    EXPECT_EQ(r.state.bytes_left, 1u);
    EXPECT_EQ(r.state.item_index, 0u);

    DemuxRun whole = run_file(file);
    expect_clean(whole);
    EXPECT_EQ(payload_events(whole), (std::vector<std::string>{plain_line(1), plain_line(2)}));
}

TEST(DataObjectHead, ZeroTotalPacketsEndsRightAfterTheHead)
{
    FileSpec f;
    f.after = simple_index_object({{0, 1}, {3, 2}});
    Bytes file = file_of({}, k_size, f);
    DemuxRun r = run_file(file);
    expect_clean(r);
    EXPECT_EQ(payload_events(r), std::vector<std::string>{});
    EXPECT_EQ(events_with(r.events, "index").size(), 2u);
    EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
}

TEST(DataObjectHead, AnotherGuidStopsTheDataPhase)
{
    Bytes file = file_of({plain_packet(1), plain_packet(2)}, k_size);
    size_t h = data_start(file);
    file[h] ^= 0x01;
    DemuxRun r = run_cuts(file, {h, h + 20, h + 60, h + 100});
    expect_one_diagnostic(r, "asf_demux_state->guid_match");
    EXPECT_EQ(r.state.parse_state, ASF_PS_DATA_OBJECT_SIZE);
    EXPECT_EQ(r.state.guid_match, 0);
    for (int32_t result : r.results)
        EXPECT_EQ(result, -1);
    // The buffers after the one with the GUID are not read at all.
    EXPECT_EQ(r.state.position_in_file, h + 16);
    EXPECT_EQ(payload_events(r), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The end tests of the packet loop
// ---------------------------------------------------------------------------

TEST(PacketLoop, EndsAtTheObjectEndWhenFewerPacketsArePresentThanCounted)
{
    FileSpec f;
    f.total_data_packets = 5;
    f.after = simple_index_object({{0, 1}});
    DemuxRun r = run_file(file_of({plain_packet(1), plain_packet(2)}, k_size, f));
    expect_clean(r);
    EXPECT_EQ(payload_events(r), (std::vector<std::string>{plain_line(1), plain_line(2)}));
    EXPECT_EQ(events_with(r.events, "index").size(), 1u);
}

TEST(PacketLoop, EndsAtThePacketCountBeforeTheObjectEnd)
{
    // The Data Object claims room for three packets but counts one; what
    // follows the first packet goes to the index phase.
    FileSpec f;
    f.total_data_packets = 1;
    f.data_object_size = k_data_head + 3 * k_size;
    f.after = simple_index_object({{0, 1}});
    DemuxRun r = run_file(file_of({plain_packet(1)}, k_size, f));
    expect_clean(r);
    EXPECT_EQ(payload_events(r), std::vector<std::string>{plain_line(1)});
    EXPECT_EQ(events_with(r.events, "index").size(), 1u);
}

TEST(PacketLoop, ABroadcastFileNeverEnds)
{
    FileSpec f;
    f.broadcast = true;
    f.total_data_packets = 3;
    Bytes file = file_of({plain_packet(1), plain_packet(2), plain_packet(3)}, k_size, f);
    // A fourth packet beyond the Data Object's size still plays.
    Bytes extra = packet(plain_packet(4));
    file.insert(file.end(), extra.begin(), extra.end());
    size_t h = data_start(file);
    DemuxRun r = run_cuts(file, {h, h + 100, h + 150});
    expect_clean(r);
    EXPECT_EQ(payload_events(r), (std::vector<std::string>{plain_line(1), plain_line(2),
                                                           plain_line(3), plain_line(4)}));
    for (int32_t result : r.results)
        EXPECT_EQ(result, -1);
    EXPECT_EQ(r.state.Data_Packets_Count, 0u);
    EXPECT_EQ(r.state.parse_state, ASF_PS_PACKET_START);
    EXPECT_EQ(r.state.item_index, 4u);
}

TEST(PacketLoop, ABufferEndingAtAPacketBoundaryArmsTheNextPacket)
{
    Bytes file = file_of({plain_packet(1), plain_packet(2)}, k_size);
    size_t h = data_start(file);
    size_t boundary = h + k_data_head + k_size;
    Harness hn;
    Bytes header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(h));
    Bytes first(file.begin() + static_cast<std::ptrdiff_t>(h),
                file.begin() + static_cast<std::ptrdiff_t>(boundary));
    Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(boundary), file.end());
    hn.feed(header);
    EXPECT_EQ(hn.feed(first), -1);
    EXPECT_EQ(hn.state()->parse_state, ASF_PS_PACKET_START);
    EXPECT_EQ(hn.state()->bytes_left, 1u);
    EXPECT_EQ(hn.state()->start_of_packet, 26u + k_size);
    EXPECT_EQ(hn.state()->item_index, 1u);
    hn.feed(rest);
    EXPECT_EQ(events_with(hn.events(), "payload"),
              (std::vector<std::string>{plain_line(1), plain_line(2)}));
}

TEST(PacketLoop, TheEndTestWaitsForThePacketBoundary)
{
    // A Data Object whose size ends inside its last packet: the packet is
    // read to its end wherever the buffers are cut.
    FileSpec f;
    f.data_object_size = k_data_head + k_size + k_size / 2;
    Bytes file = file_of({plain_packet(1), plain_packet(2)}, k_size, f);
    size_t h = data_start(file);
    DemuxRun whole = run_file(file);
    expect_clean(whole);
    EXPECT_EQ(payload_events(whole), (std::vector<std::string>{plain_line(1), plain_line(2)}));
    for (size_t cut = h + k_data_head + k_size + 1; cut < file.size(); cut++) {
        DemuxRun r = run_cuts(file, {h, cut});
        EXPECT_EQ(r.events, whole.events) << "cut at " << cut;
        EXPECT_EQ(r.reports, whole.reports) << "cut at " << cut;
    }
}

// ---------------------------------------------------------------------------
// The payload parsing information
// ---------------------------------------------------------------------------

struct FirstByteCase {
    const char *name;
    bool error_correction;
    uint8_t flags;
    Bytes data;
    const char *diagnostic; // null: the packet plays
};

TEST(PacketHead, FirstByteDecidesTheErrorCorrectionData)
{
    const FirstByteCase cases[] = {
        {"0x82 with two bytes of data", true, 0x82, {0xEE, 0xEE}, nullptr},
        {"0xA0: length type set, no data", true, 0xA0, {}, nullptr},
        {"bit 7 clear: the byte is the Length Type Flags", false, 0, {}, nullptr},
        {"0x80: length type 0 needs two bytes", true, 0x80, {}, k_ec_is_2},
        {"0x90: length type 0 needs two bytes", true, 0x90, {}, k_ec_is_2},
        {"0xA1: length type set with data", true, 0xA1, {0xEE}, k_ec_is_0},
        {"0xC2: length type set with data", true, 0xC2, {0xEE, 0xEE}, k_ec_is_0},
    };
    for (const FirstByteCase &c : cases) {
        SCOPED_TRACE(c.name);
        PacketSpec first = plain_packet(1);
        first.error_correction = c.error_correction;
        first.error_correction_flags = c.flags;
        first.error_correction_data = c.data;
        first.sequence_type = 1; // Length Type Flags 0x0A: bit 7 clear
        // Only the packet count ends the data phase: the abandoned packet
        // must be counted.
        FileSpec f;
        f.data_object_size = k_data_head + 4 * k_size;
        DemuxRun r = run_file(file_of({first, plain_packet(2)}, k_size, f));
        EXPECT_EQ(r.pointer_errors, 0);
        EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
        if (c.diagnostic != nullptr) {
            expect_one_diagnostic(r, c.diagnostic);
            EXPECT_EQ(payload_events(r), std::vector<std::string>{plain_line(2)});
            continue;
        }
        expect_clean(r);
        EXPECT_EQ(payload_events(r), (std::vector<std::string>{plain_line(1), plain_line(2)}));
        DemuxRun alone = run_file(file_of({first}, k_size));
        EXPECT_EQ(alone.state.Error_Correction_Flags, c.error_correction ? c.flags : 0);
        EXPECT_EQ(alone.state.Length_Type_Flags, 0x0A);
    }
}

TEST(PacketHead, EveryLengthTypeOfTheVariableFields)
{
    // Packet Length, Sequence and Padding Length in all widths; each file is
    // fed whole and a byte at a time, so that every field is also cut.
    for (unsigned packet_length = 0; packet_length < 4; packet_length++)
        for (unsigned sequence = 0; sequence < 4; sequence++)
            for (unsigned padding = 0; padding < 4; padding++) {
                SCOPED_TRACE("packet length type " + std::to_string(packet_length) +
                             ", sequence type " + std::to_string(sequence) +
                             ", padding length type " + std::to_string(padding));
                std::vector<PacketSpec> packets;
                std::vector<std::string> want;
                size_t last_padding = 0;
                for (uint8_t seed : {1, 2}) {
                    PacketSpec p = plain_packet(seed);
                    p.packet_length_type = packet_length;
                    p.sequence_type = sequence;
                    p.sequence = 0xA1B2C3D4u;
                    p.padding_length_type = padding;
                    Bytes data = media_bytes(16, seed);
                    if (padding == 0) {
                        // Without a Padding Length field the payload runs to
                        // the packet's end.
                        set_data(p.payloads[0], {});
                        data = media_bytes(k_size - content_size(p), seed);
                        set_data(p.payloads[0], data);
                    }
                    last_padding = k_size - content_size(p);
                    packets.push_back(p);
                    want.push_back(payload_line(1, 0, seed, 1, 1000u + seed, 1, 0, data));
                }
                Bytes file = file_of(packets, k_size);
                for (size_t chunk : {file.size(), size_t{1}}) {
                    DemuxRun r = run_chunks(file, chunk);
                    expect_clean(r);
                    EXPECT_EQ(payload_events(r), want) << "chunk " << chunk;
                    EXPECT_EQ(r.state.Packet_Length_InStream, k_size);
                    EXPECT_EQ(r.state.Packet_Length, k_size);
                    EXPECT_EQ(r.state.Padding_Length, last_padding);
                }
            }
}

TEST(PacketHead, APacketLengthOfZeroMeansTheFixedSize)
{
    for (unsigned type = 1; type < 4; type++) {
        SCOPED_TRACE("packet length type " + std::to_string(type));
        PacketSpec p = plain_packet(1);
        p.packet_length_type = type;
        p.packet_length = 0;
        DemuxRun r = run_file(file_of({p, plain_packet(2)}, k_size));
        expect_clean(r);
        EXPECT_EQ(payload_events(r), (std::vector<std::string>{plain_line(1), plain_line(2)}));
        // The first packet's values survive in the record when it is last.
        DemuxRun only = run_file(file_of({p}, k_size));
        EXPECT_EQ(only.state.Packet_Length_InStream, k_size);
        EXPECT_EQ(only.state.Packet_Length, k_size);
    }
}

struct UnknownSizeCase {
    const char *name;
    int64_t min_size, max_size;
    uint8_t replicated_data_length; // of the first payload
    const char *diagnostic;
    uint64_t consumed; // bytes of the packet read when it stopped
};

TEST(PacketHead, WithoutAFixedPacketSizeABadPacketStopsTheDataPhase)
{
    const UnknownSizeCase cases[] = {
        // Error correction (3), flags (2), a two-byte Packet Length.
        // The sizes differ and the Data Object's size gives neither (its
        // packets are smaller than the minimum).
        {"minimum and maximum differ", 2 * k_size, 3 * k_size, 8, k_fixed_size, 7},
        // ... the Padding Length (1), send time and duration (6), stream
        // (1), media object number (1), offset (4), replicated data length (1).
        {"no packet size, a bad replicated data length", 0, 0, 3, k_replicated_2_to_7, 21},
    };
    for (const UnknownSizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        PacketSpec p = plain_packet(1);
        p.packet_length_type = 2;
        p.payloads[0].replicated_data_length = c.replicated_data_length;
        FileSpec f;
        f.min_packet_size = c.min_size;
        f.max_packet_size = c.max_size;
        Bytes file = file_of({p, plain_packet(2)}, k_size, f);
        size_t h = data_start(file);
        DemuxRun r = run_cuts(file, {h, h + k_data_head + 30, h + k_data_head + 70});
        expect_one_diagnostic(r, c.diagnostic);
        EXPECT_EQ(payload_events(r), std::vector<std::string>{});
        EXPECT_EQ(r.state.parse_state, 808); // stopped
        EXPECT_EQ(r.state.position_in_object - r.state.start_of_packet, c.consumed);
        // Nothing after the bad field is consumed, in this call or later.
        EXPECT_EQ(r.state.position_in_file, h + k_data_head + c.consumed);
        for (int32_t result : r.results)
            EXPECT_EQ(result, -1);
    }
}

TEST(PacketHead, DifferingPacketSizesAreSettledByTheDataObject)
{
    // One of File Properties' sizes damaged (3200 to 3290 in a real file):
    // the Data Object's size over its packet count gives the packets' size
    // when it is one of the two or lies between them, and the file plays
    // as if undamaged.
    struct SizesCase {
        const char *name;
        uint32_t min_size, max_size;
    };
    const SizesCase cases[] = {
        {"maximum raised", k_size, k_size + 90},
        {"minimum lowered", k_size - 30, k_size},
        {"both moved", 1, 0xFFFFFFFFu},
        {"maximum lowered below the minimum", k_size, k_size / 2},
        {"minimum raised above the maximum", k_size * 3, k_size},
    };
    const std::vector<PacketSpec> packets = {plain_packet(1), plain_packet(2), plain_packet(3)};
    for (const SizesCase &c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec f;
        f.min_packet_size = c.min_size;
        f.max_packet_size = c.max_size;
        f.after = simple_index_object({{0, 1}});
        const Bytes file = file_of(packets, k_size, f);
        const size_t h = data_start(file);
        for (const std::vector<size_t> &cuts : std::vector<std::vector<size_t>>{
                 {h}, {h, h + 47, h + 48}, {h, h + k_data_head + 70}}) {
            DemuxRun r = run_cuts(file, cuts);
            ASSERT_EQ(r.reports.size(), 1u);
            EXPECT_EQ(r.reports[0].check, ASF_DEMUX_CHECK_PACKET_SIZES_DIFFER);
            EXPECT_EQ(r.reports[0].next, ASF_DEMUX_GOES_ON);
            EXPECT_EQ(payload_events(r),
                      (std::vector<std::string>{plain_line(1), plain_line(2), plain_line(3)}));
            EXPECT_EQ(r.state.Minimum_Data_Packet_Size, k_size);
            EXPECT_EQ(r.state.Maximum_Data_Packet_Size, k_size);
            EXPECT_EQ(events_with(r.events, "index").size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// Padding, the packet end and streaming behaviour
// ---------------------------------------------------------------------------

TEST(PacketEnd, APaddingLengthOfZeroSkipsToThePacketEndUnchecked)
{
    PacketSpec p;
    p.size = k_size;
    p.multiple = true;
    p.padding_length_type = 2;
    p.padding_length = 0; // though 20 bytes are left over
    p.payloads = {plain_payload(3, 1, 0, 500, media_bytes(10, 9))};
    DemuxRun r = run_file(file_of({p, plain_packet(2)}, k_size));
    expect_clean(r);
    EXPECT_EQ(payload_events(r),
              (std::vector<std::string>{payload_line(3, 0, 1, 1, 500, 1, 0, media_bytes(10, 9)),
                                        plain_line(2)}));
}

TEST(PacketEnd, ResumesASkipOfPaddingCutByABuffer)
{
    Bytes file = file_of({plain_packet(1), plain_packet(2)}, k_size);
    size_t h = data_start(file);
    size_t cut = h + k_data_head + k_size - 5; // five bytes of padding left
    Harness hn;
    hn.feed_cuts(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), {h});
    EXPECT_EQ(hn.state()->parse_state, ASF_PS_PACKET_END);
    EXPECT_EQ(hn.state()->bytes_left, 5u);
    Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(cut), file.end());
    hn.feed(rest);
    EXPECT_EQ(events_with(hn.events(), "payload"),
              (std::vector<std::string>{plain_line(1), plain_line(2)}));
}

// A packet whose Packet Length is 10 below the fixed size: with padded
// bytes to the fixed size, or really that short.
PacketSpec coded_short(bool physically_short)
{
    PacketSpec p;
    p.packet_length_type = 2;
    p.packet_length = k_size - 10;
    p.size = physically_short ? k_size - 10 : k_size;
    p.payloads = {plain_payload(1, 1, 0, 1001, {})};
    Bytes data = media_bytes(k_size - 10 - content_size(p), 1);
    set_data(p.payloads[0], data);
    return p;
}

TEST(PacketEnd, StreamingBehaviourDecidesWhereAPacketEnds)
{
    Bytes data = coded_short(false).payloads[0].data;
    std::vector<std::string> want = {payload_line(1, 0, 1, 1, 1001, 1, 0, data), plain_line(2)};
    // Without streaming behaviour every packet takes the fixed size, the
    // bytes after the stated length included; with it a packet ends at the
    // length it states and the next one follows at once.
    Bytes padded = file_of({coded_short(false), plain_packet(2)}, k_size);
    Bytes short_packets = file_of({coded_short(true), plain_packet(2)}, k_size);

    DemuxRun fixed = run_file(padded);
    expect_clean(fixed);
    EXPECT_EQ(payload_events(fixed), want);

    RunOptions streaming;
    streaming.streaming = true;
    DemuxRun stated = run_file(short_packets, streaming);
    expect_clean(stated);
    EXPECT_EQ(payload_events(stated), want);

    // Each file read the other way is misread.
    EXPECT_NE(payload_events(run_file(padded, streaming)), want);
    EXPECT_NE(payload_events(run_file(short_packets)), want);
}

TEST(PacketEnd, PaddingOfAPacketCodedShorterFailsWithoutStreaming)
{
    // Packet Length 4 below the fixed size and a Padding Length to match
    // it: the payload is whole, but the padding ends before the packet.
    PacketSpec p = plain_packet(1);
    p.packet_length_type = 2;
    size_t padding = k_size - content_size(p);
    p.packet_length = k_size - 4;
    p.padding_length = static_cast<int64_t>(padding) - 4;
    FileSpec f;
    f.data_object_size = k_data_head + 4 * k_size; // only the count ends it
    DemuxRun r = run_file(file_of({p, plain_packet(2)}, k_size, f));
    expect_one_diagnostic(r, k_after_padding);
    EXPECT_EQ(payload_events(r), (std::vector<std::string>{plain_line(1), plain_line(2)}));
    EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
}

TEST(PacketEnd, PaddingPastThePacketEndDoesNotSwallowTheNextPacket)
{
    PacketSpec p;
    p.size = k_size;
    p.multiple = true;
    p.padding_length_type = 2;
    p.padding_length = 1000;
    p.payloads = {plain_payload(3, 1, 0, 500, media_bytes(10, 9))};
    FileSpec f;
    f.data_object_size = k_data_head + 4 * k_size;
    DemuxRun r = run_file(file_of({p, plain_packet(2), plain_packet(3)}, k_size, f));
    expect_one_diagnostic(r, k_after_padding);
    EXPECT_EQ(payload_events(r),
              (std::vector<std::string>{payload_line(3, 0, 1, 1, 500, 1, 0, media_bytes(10, 9)),
                                        plain_line(2), plain_line(3)}));
    EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
}

TEST(PacketEnd, APayloadLengthFieldPastThePacketAbandonsOnlyThatPacket)
{
    // A multiple-payload packet whose second payload's replicated data ends
    // at the packet's end: its Payload Length field would lie in the next
    // packet. The damaged packet is abandoned before the field is read, and
    // the packets after it play.
    PacketSpec p;
    p.multiple = true;
    p.payload_count = 2;
    const Bytes second_header = Builder()
                                    .u8(2)  // stream
                                    .u8(6)  // media object number
                                    .u32(0) // offset
                                    .u8(8)  // replicated data length
                                    .bytes(replicated_data(20, 110));
    p.trailer = second_header;
    p.payloads = {plain_payload(2, 5, 0, 100, {})};
    Bytes first = media_bytes(k_size - content_size(p), 1);
    p.payloads = {plain_payload(2, 5, 0, 100, first)};
    ASSERT_EQ(content_size(p), k_size);
    FileSpec f;
    f.data_object_size = k_data_head + 5 * k_size;
    Bytes file = file_of({p, plain_packet(2), plain_packet(3)}, k_size, f);

    DemuxRun r = run_file(file);
    expect_one_diagnostic(r, "asf_demux_state->position_in_object - "
                             "asf_demux_state->start_of_packet + "
                             "asf_demux_state->Replicated_Data_Length + payload length field "
                             "<= packet length");
    EXPECT_EQ(r.pointer_errors, 0);
    EXPECT_EQ(payload_events(r),
              (std::vector<std::string>{payload_line(2, 0, 5, 1, 100, 1, 0, first), plain_line(2),
                                        plain_line(3)}));
    // Three packets counted: the data phase ended by its count.
    EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
}

} // namespace
