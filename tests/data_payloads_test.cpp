// Payloads: their fields in every length type, in single- and
// multiple-payload packets, the pieces that follow the buffers, compressed
// payloads, and payloads that break the format (one diagnostic line, the
// packet abandoned, the next one delivered).
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace asf_test;

namespace
{

// Packet size shared by most cases. The table at the end depends on it: a damaged packet must
// still build to exactly 64 bytes, or the packet after it would not start where the header says.
constexpr uint32_t k_size = 64;
// Bytes of the Data Object before its first packet: GUID 16, size 8, File ID 16, packet count 8,
// reserved 2. Added to a payload's offset in its packet, it gives the payload's place after the
// header.
constexpr size_t k_data_head = 50;

// The value of a field of the given length type as it is read back.
uint32_t as_read(unsigned length_type, uint32_t value)
{
    // A narrower field keeps the low bytes. 0x12345678 reads back as 0 for type 0, 0x78 for type
    // 1, 0x5678 for type 2 and unchanged for type 3.
    switch (width_of(length_type)) {
    case 0:
        return 0;
    case 1:
        return value & 0xFF;
    case 2:
        return value & 0xFFFF;
    default:
        return value;
    }
}

// A packet of k_size bytes with one plain payload of 16 bytes.
PacketSpec plain_packet(uint8_t seed)
{
    // The qualification is needed: unqualified, the name would find this one-argument function,
    // which hides the builder's.
    return asf_test::plain_packet(seed, k_size);
}

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

TEST(PayloadFields, EveryLengthTypeInSingleAndMultiplePayloadPackets)
{
    // The bytes within each value differ, so a field read at the wrong width or in the wrong byte
    // order gives another number.
    const uint32_t k_object = 0x12345678, k_offset = 0x0A0B0C0D, k_pts = 0x01020304;
    // Payload Length length type 0 marks the single-payload packet.
    for (unsigned layout = 0; layout < 4; layout++)
        for (unsigned mon = 0; mon < 4; mon++)
            for (unsigned offset = 0; offset < 4; offset++)
                for (unsigned replicated = 0; replicated < 4; replicated++) {
                    bool multiple = layout != 0;
                    SCOPED_TRACE((multiple ? "payload length type " + std::to_string(layout)
                                           : std::string("single payload")) +
                                 ", media object number type " + std::to_string(mon) +
                                 ", offset type " + std::to_string(offset) +
                                 ", replicated data length type " + std::to_string(replicated));
                    PacketSpec p;
                    // 64 bytes would not hold the widest combination. With four-byte fields a
                    // payload takes 1 + 4 + 4 + 4 + 8 + 4 + 16 = 41 bytes, so two take 82 before
                    // the packet's own head is counted.
                    p.size = 96;
                    p.padding_length_type = 1;
                    p.multiple = multiple;
                    p.payload_length_type = layout;
                    p.media_object_number_type = mon;
                    p.offset_type = offset;
                    p.replicated_data_length_type = replicated;
                    std::vector<std::string> want;
                    for (uint8_t i = 0; i < (multiple ? 2 : 1); i++) {
                        // The two payloads differ in stream, key flag, object number, time and
                        // data, so fields carried over from the first to the second would show.
                        uint8_t stream = static_cast<uint8_t>(5 + i);
                        bool key = i == 0; // stream byte 0x85
                        PayloadSpec s = plain_payload(stream, k_object + i, k_offset, k_pts + i,
                                                      media_bytes(16, i), key);
                        // Without a length field the reader takes the replicated data to be empty.
                        // Bytes left here would be read as the start of the payload's data.
                        if (replicated == 0)
                            s.replicated.clear();
                        p.payloads.push_back(s);
                        // Number and offset are expected cut to their field's width, while the
                        // time comes from the replicated data and is whole or absent. The two
                        // flags tell an absent field from a field holding 0.
                        want.push_back(payload_line(stream, key, as_read(mon, k_object + i),
                                                    mon != 0, replicated == 0 ? 0 : k_pts + i,
                                                    replicated != 0, as_read(offset, k_offset),
                                                    media_bytes(16, i)));
                    }
                    FileSpec f;
                    f.packet_size = 96;
                    Bytes file = file_of({p}, k_size, f);
                    // One call with the whole file, then one call per byte, which splits each
                    // multi-byte field across calls. Both must give the same list.
                    for (size_t chunk : {file.size(), size_t{1}}) {
                        DemuxRun r = run_chunks(file, chunk);
                        EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
                        EXPECT_EQ(r.pointer_errors, 0);
                        EXPECT_EQ(payload_events(r), want) << "chunk " << chunk;
                    }
                }
}

// Here the length field is present and holds 0, unlike the cases above where length type 0 leaves
// the field out. Both must report time 0 with its valid flag clear.
TEST(PayloadFields, AReplicatedDataLengthOfZeroGivesNoPresentationTime)
{
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple ? "multiple payloads" : "single payload");
        PacketSpec p = plain_packet(1);
        p.multiple = multiple;
        p.replicated_data_length_type = 2;
        p.payloads[0].replicated.clear();
        DemuxRun r = run_file(file_of({p, plain_packet(2)}, k_size));
        EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
        // The arguments after the stream are key, object number, number present, time, time valid
        // and offset. The second packet shows that a payload with a time still gets it after one
        // without.
        EXPECT_EQ(payload_events(r),
                  (std::vector<std::string>{payload_line(1, 0, 1, 1, 0, 0, 0, media_bytes(16, 1)),
                                            plain_line(2)}));
    }
}

// ---------------------------------------------------------------------------
// Pieces
// ---------------------------------------------------------------------------

TEST(PayloadData, PiecesFollowTheBuffersWithRemainingCountingDown)
{
    PacketSpec p = plain_packet(1);
    set_data(p.payloads[0], media_bytes(30, 1));
    Bytes file = file_of({p}, k_size);
    // File offset of the payload's first data byte: the header, the Data Object's fields, then the
    // payload's place in the packet. The cuts below are counted from it.
    size_t at =
        static_cast<size_t>(header_size_of(file)) + k_data_head + payload_data_offsets(p)[0];
    const std::string meta = "payload stream=1 key=0 mon=1 present=1 pts=1001 valid=1 offset=0";

    DemuxRun whole = run_file(file);
    EXPECT_EQ(events_with(whole.pieces, "payload"),
              std::vector<std::string>{meta + " piece=30 remaining=0"});

    // Cutting 10 and 22 bytes into the 30 bytes of data gives pieces of 10, 12 and 8, and
    // remaining falls 20, 8, 0. A remaining of 0 marks the payload's last piece.
    DemuxRun cut = run_cuts(file, {static_cast<size_t>(header_size_of(file)), at + 10, at + 22});
    EXPECT_EQ(
        events_with(cut.pieces, "payload"),
        (std::vector<std::string>{meta + " piece=10 remaining=20", meta + " piece=12 remaining=8",
                                  meta + " piece=8 remaining=0"}));
    // The events carry the payload joined from its pieces, so they do not depend on where the
    // buffers were cut; the pieces do.
    EXPECT_EQ(cut.events, whole.events);
    EXPECT_EQ(cut.pointer_errors, 0);
}

// The last payload callback seen. The data pointer is borrowed from the buffer being fed, so that
// buffer must outlive any comparison with it.
struct Delivery {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t remaining = 0;
    int calls = 0;
};

// Each call overwrites the one before, so size and pointer describe the whole payload only when
// calls is 1. The test checks that count too.
void record_delivery(void *user, uint8_t, const uint8_t *data, uint32_t size, uint32_t remaining,
                     uint8_t, uint32_t, uint8_t, uint32_t, uint8_t, uint32_t)
{
    Delivery *d = static_cast<Delivery *>(user);
    d->data = data;
    d->size = size;
    d->remaining = remaining;
    d->calls++;
}

// Uses the library directly, without the harness, so that the pointer the callback receives can be
// compared with the address of the test's own buffer.
TEST(PayloadData, ALargePayloadIsHandedOutInPlace)
{
    const uint32_t size = 300000;
    PacketSpec p;
    // 300000 does not fit in two bytes, so the Packet Length needs the four-byte field type.
    p.packet_length_type = 3;
    // The payload starts empty so that content_size() below counts the headers alone. The data is
    // then sized to fill the rest of the packet, leaving no room for padding.
    p.payloads = {plain_payload(1, 1, 0, 0, {})};
    Bytes data = media_bytes(size - content_size(p), 3);
    set_data(p.payloads[0], data);
    FileSpec f;
    f.packet_size = size;
    Bytes file = file_of({p}, k_size, f);
    size_t h = static_cast<size_t>(header_size_of(file));
    Bytes header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(h));
    // A buffer starting at the Data Object, so the payload lies 50 bytes plus its packet offset
    // into it. It stays alive to the end of the test, as the pointer comparison requires.
    Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(h), file.end());

    // Rounded up to whole 64-bit words, which also aligns the record: a size of 100 would give
    // (100 + 7) / 8 = 13 words, 104 bytes.
    std::vector<uint64_t> storage((asf_demux_state_t_getsize() + 7) / 8);
    asf_demux_state_t *state = reinterpret_cast<asf_demux_state_t *>(storage.data());
    Delivery d;
    asf_demux_init(state, &d);
    asf_demux_register_callbacks(state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 record_delivery, nullptr, nullptr, nullptr);
    asf_demux(state, header.data(), header.size());
    asf_demux(state, rest.data(), rest.size());
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.size, data.size());
    EXPECT_EQ(d.remaining, 0u);
    // The very bytes of the caller's buffer, not a copy.
    EXPECT_EQ(d.data, rest.data() + k_data_head + payload_data_offsets(p)[0]);
}

// Calls the parsers directly in a state that belongs to another step. Each must return 1 and leave
// position, bytes left and state as they were, with no event.
TEST(PayloadParsers, OutsideTheirStatesTheyConsumeNothing)
{
    struct Case {
        const char *name;
        int32_t (*parser)(asf_demux_state_t *);
        int32_t state;
    };
    const Case cases[] = {
        {"single payload at the packet end", parse_ASF_Data_Single_Payload, ASF_PS_PACKET_END},
        {"multiple payload at the packet end", parse_ASF_Data_Multiple_Payload, ASF_PS_PACKET_END},
        {"replicated data at the payload data", parse_ASF_Replicated_Data, ASF_PS_PAYLOAD_DATA},
    };
    const Bytes buffer = media_bytes(32, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        asf_demux_state_t *st = h.state();
        // 32 readable bytes are on offer, so a parser that did consume something would move the
        // position or the count instead of stopping for want of input.
        st->buffer = buffer.data();
        st->buffer_size = buffer.size();
        st->position_in_buffer = 0;
        // An arbitrary non-zero count, so that both a decrement and a reset to 0 would be noticed.
        st->bytes_left = 7;
        st->parse_state = c.state;
        EXPECT_EQ(c.parser(st), 1);
        EXPECT_EQ(st->position_in_buffer, 0u);
        EXPECT_EQ(st->bytes_left, 7u);
        EXPECT_EQ(st->parse_state, c.state);
        EXPECT_EQ(h.events(), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Compressed payloads
// ---------------------------------------------------------------------------

TEST(CompressedPayloads, EachSubPayloadIsAMediaObjectWithItsOwnNumberAndTime)
{
    // The sub-payload between these two is empty. It yields no event but still uses up an object
    // number and a time step.
    const Bytes first = media_bytes(3, 1), third = media_bytes(5, 3);
    for (bool multiple : {false, true})
        for (unsigned mon : {1u, 0u}) {
            SCOPED_TRACE(std::string(multiple ? "multiple payloads" : "single payload") +
                         ", media object number type " + std::to_string(mon));
            PacketSpec p;
            p.size = k_size;
            p.padding_length_type = 1;
            p.multiple = multiple;
            p.media_object_number_type = mon;
            // First number 20, first time 3000, step 40: the three sub-payloads are 20 at 3000, 21
            // at 3040 (empty) and 22 at 3080.
            p.payloads = {compressed_payload(4, 20, 3000, 40, {first, {}, third})};
            // An ordinary payload behind the compressed one shows that the reader leaves the
            // sub-payloads at the right byte and does not keep their number or time.
            if (multiple)
                p.payloads.push_back(plain_payload(2, 9, 0, 77, media_bytes(6, 9)));
            // Without a number field the count starts from 0 and still advances, so the third
            // sub-payload is expected as number 2 with the present flag clear.
            uint32_t number = mon == 0 ? 0 : 20;
            std::vector<std::string> want = {
                payload_line(4, 0, number, mon != 0, 3000, 1, 0, first),
                payload_line(4, 0, number + 2, mon != 0, 3080, 1, 0, third)};
            if (multiple)
                want.push_back(
                    payload_line(2, 0, mon == 0 ? 0 : 9, mon != 0, 77, 1, 0, media_bytes(6, 9)));
            want.push_back(plain_line(2));
            Bytes file = file_of({p, plain_packet(2)}, k_size);
            for (size_t chunk : {file.size(), size_t{1}}) {
                DemuxRun r = run_chunks(file, chunk);
                EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
                EXPECT_EQ(payload_events(r), want) << "chunk " << chunk;
            }
        }
}

TEST(CompressedPayloads, AnOverrunIsRefusedWithoutAPaddingLengthFieldToo)
{
    // Packet Length 8 below the fixed size, no Padding Length field: the
    // last sub-payload would end 2 bytes past the stated length, inside the
    // packet. Those bytes are not the payload's: the sub-payload is refused
    // before any of it is handed out, and the next packet plays.
    PacketSpec p;
    p.size = k_size;
    p.packet_length_type = 1;
    // States 56 bytes in a packet that occupies 64. The overrun has to end between the two, past
    // 56 but not past 64, to meet this check and not the one against the packet size.
    p.packet_length = k_size - 8;
    // Built with one sub-payload first, to measure what precedes the second.
    p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(4, 1)})};
    // The 1 taken off is the second sub-payload's own length byte. Its data then ends at 56 + 2 =
    // 58, whatever the headers measure.
    Bytes last = media_bytes(k_size - 8 + 2 - content_size(p) - 1, 2);
    p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(4, 1), last})};
    DemuxRun r = run_file(file_of({p, plain_packet(2)}, k_size));
    // ASSERT, because the next check reads element 0.
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_TRUE(is_diagnostic(r.diagnostics[0], "asf_data",
                              "(asf_demux_state->position_in_object - "
                              "asf_demux_state->start_of_packet) + "
                              "asf_demux_state->Sub_Payload_Data_Length <= "
                              "asf_demux_state->Packet_Length_InStream - "
                              "asf_demux_state->Padding_Length"))
        << r.diagnostics[0];
    // The first sub-payload lies within the stated length and was handed out before the second was
    // examined, so it stays in the result.
    EXPECT_EQ(payload_events(r),
              (std::vector<std::string>{payload_line(4, 0, 20, 1, 3000, 1, 0, media_bytes(4, 1)),
                                        plain_line(2)}));
}

// ---------------------------------------------------------------------------
// Payloads that break the format
// ---------------------------------------------------------------------------

struct BadPayloadCase {
    std::string name;
    PacketSpec packet;
    const char *condition;
    std::vector<std::string> delivered; // by the bad packet before it was abandoned
};

// Builds the table for the test below. A case changes as little as it can in a good packet, mostly
// a stated length and not the bytes present, so that the intended check is the one that fails.
std::vector<BadPayloadCase> bad_payload_cases()
{
    std::vector<BadPayloadCase> cases;
    const char *const replicated_2_to_7 = "asf_demux_state->Replicated_Data_Length == 1 || "
                                          "asf_demux_state->Replicated_Data_Length >= 8";
    // 0 means no replicated data, 1 marks a compressed payload, and from 8 on there is room for
    // the object size and presentation time of 4 bytes each. The lengths between fit none of
    // these.
    for (int length = 2; length <= 7; length++) {
        PacketSpec p = plain_packet(1);
        p.payloads[0].replicated_data_length = length;
        cases.push_back({"single payload, replicated data length " + std::to_string(length),
                         p,
                         replicated_2_to_7,
                         {}});
    }
    {
        PacketSpec p = plain_packet(1);
        p.multiple = true;
        // A single byte of data keeps both payloads within the 64 bytes. The first is intact and
        // is delivered before the second fails.
        p.payloads.push_back(plain_payload(3, 7, 0, 50, media_bytes(1, 7)));
        p.payloads[1].replicated_data_length = 5;
        cases.push_back(
            {"second payload, replicated data length 5", p, replicated_2_to_7, {plain_line(1)}});
    }
    {
        PacketSpec p = plain_packet(1);
        p.multiple = true;
        p.payload_count = 0;
        cases.push_back({"payload count 0", p, "(asf_demux_state->Payload_Flags & 0x3F) != 0", {}});
    }
    const char *const negative_single =
        "asf_demux_state->position_in_object - asf_demux_state->start_of_packet <= "
        "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length";
    {
        PacketSpec p = plain_packet(1);
        // 64 - 65 is below zero. Computed unsigned it would wrap to a huge payload length, so the
        // check has to fail before any data is handed out.
        p.padding_length = k_size + 1;
        cases.push_back({"Padding Length above the Packet Length", p, negative_single, {}});
    }
    {
        PacketSpec p = plain_packet(1);
        // Leaves 64 - 44 = 20 bytes for headers and data together, fewer than the headers alone.
        p.padding_length = k_size - 20; // the payload header already reaches 26
        cases.push_back({"payload header past the padding", p, negative_single, {}});
    }
    {
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        // The largest case a one-byte field needs here: 200 fits in the field and exceeds the
        // packet's 64. Compressed payloads meet a check of their own for this, with another
        // condition text.
        p.padding_length = 200;
        p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(4, 1)})};
        cases.push_back(
            {"compressed, Padding Length above the Packet Length",
             p,
             "asf_demux_state->Padding_Length <= asf_demux_state->Packet_Length_InStream",
             {}});
    }
    const char *const single_beyond =
        "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length <= "
        "packet length";
    {
        PacketSpec p = plain_packet(1);
        p.padding_length_type = 0;
        p.packet_length_type = 2;
        // 1000 needs the two-byte length field. Without a Padding Length nothing is subtracted, so
        // the bound to fail is 1000 <= 64.
        p.packet_length = 1000; // with the fixed size 64
        cases.push_back(
            {"single payload, Packet Length above the packet size", p, single_beyond, {}});
    }
    {
        PacketSpec p;
        p.size = k_size;
        p.packet_length_type = 2;
        p.packet_length = 1000;
        p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(4, 1)})};
        cases.push_back({"compressed, Packet Length above the packet size", p, single_beyond, {}});
    }
    {
        PacketSpec p = plain_packet(1);
        p.multiple = true;
        // Would end at 29 + 64 = 93, past the packet's 64.
        p.payloads[0].payload_length = k_size; // from byte 29 on
        cases.push_back({"payload length past the packet",
                         p,
                         "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                         "asf_demux_state->Payload_Length <= packet length",
                         {}});
    }
    {
        PacketSpec p = plain_packet(1);
        p.replicated_data_length_type = 2;
        // 0x1000 is 4096, hence the two-byte field chosen above. It passes the rule on lengths 2
        // to 7 and so reaches the check against the packet's end.
        p.payloads[0].replicated_data_length = 0x1000;
        cases.push_back({"replicated data past the packet",
                         p,
                         "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                         "asf_demux_state->Replicated_Data_Length <= packet length",
                         {}});
    }
    const char *const payload_length_zero = "asf_demux_state->Payload_Length != 0";
    {
        PacketSpec p = plain_packet(1);
        p.multiple = true;
        // With several payloads an absent length field reads as 0, so this meets the same check as
        // the explicit 0 in the next case.
        p.payload_length_type = 0;
        cases.push_back({"no Payload Length field", p, payload_length_zero, {}});
    }
    {
        PacketSpec p = plain_packet(1);
        p.multiple = true;
        p.payloads.push_back(plain_payload(3, 7, 0, 50, media_bytes(1, 7)));
        p.payloads[1].payload_length = 0;
        cases.push_back({"second payload of length 0", p, payload_length_zero, {plain_line(1)}});
    }
    {
        // Payload Length 10, sub-payloads of 5 and 8 bytes: the second ends
        // 5 bytes past the bound; it is delivered whole, then the check fails.
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        p.multiple = true;
        p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(5, 1), media_bytes(8, 2)})};
        // Each sub-payload is preceded by a length byte. The second one's data starts 1 + 5 + 1 =
        // 7 bytes in and would end at 15, beyond the 10 stated.
        p.payloads[0].payload_length = 10;
        // The second sub-payload is refused before any of it is handed out.
        cases.push_back({"sub-payload past its payload's length",
                         p,
                         "asf_demux_state->position_in_object - "
                         "asf_demux_state->start_of_sub_payload_data + "
                         "asf_demux_state->Sub_Payload_Data_Length <= "
                         "asf_demux_state->Payload_Length",
                         {payload_line(4, 0, 20, 1, 3000, 1, 0, media_bytes(5, 1))}});
    }
    {
        // A Padding Length 3 above the padding present: the last sub-payload
        // ends 3 bytes past the bound.
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        p.payloads = {compressed_payload(4, 20, 3000, 40, {media_bytes(5, 1), media_bytes(8, 2)})};
        // The true padding is 64 minus the content. Stating 3 more puts the bound at content - 3,
        // inside the last sub-payload. The cast makes the sum signed, as the field is.
        p.padding_length = static_cast<int64_t>(k_size - content_size(p)) + 3;
        cases.push_back({"sub-payload past the padding",
                         p,
                         "(asf_demux_state->position_in_object - "
                         "asf_demux_state->start_of_packet) + "
                         "asf_demux_state->Sub_Payload_Data_Length <= "
                         "asf_demux_state->Packet_Length_InStream - "
                         "asf_demux_state->Padding_Length",
                         {payload_line(4, 0, 20, 1, 3000, 1, 0, media_bytes(5, 1))}});
    }
    return cases;
}

// The largest payload piece a run delivered.
uint64_t largest_piece(const DemuxRun &r)
{
    // Stays 0 when no payload was delivered, which passes the upper bound the test puts on it.
    uint64_t largest = 0;
    for (const std::string &line : events_with(r.pieces, "payload")) {
        size_t at = line.find(" piece=");
        // Skips the 7 characters of " piece=" to reach the digits; the conversion stops at the
        // space after them.
        if (at != std::string::npos)
            largest =
                std::max<uint64_t>(largest, std::strtoull(line.c_str() + at + 7, nullptr, 10));
    }
    return largest;
}

// Puts each bad packet before a good one. Any bytes of the bad packet left unread, or any taken
// from its neighbour, would spoil the good one's event.
TEST(BadPayloads, OneDiagnosticTheNextPacketPlaysAndNothingWraps)
{
    for (const BadPayloadCase &c : bad_payload_cases()) {
        SCOPED_TRACE(c.name);
        // Checks the table itself. A packet of another size would shift the good one and fail for
        // the wrong reason, so the case is reported and passed over while the others still run.
        if (packet(c.packet).size() != k_size) {
            ADD_FAILURE() << "the case's packet has " << packet(c.packet).size() << " bytes";
            continue;
        }
        FileSpec f;
        // Only the packet count ends the data phase: the abandoned packet
        // must be counted.
        f.data_object_size = k_data_head + 4 * k_size;
        Bytes file = file_of({c.packet, plain_packet(2)}, k_size, f);
        std::vector<std::string> want = c.delivered;
        want.push_back(plain_line(2));
        DemuxRun whole = run_file(file);
        EXPECT_EQ(whole.diagnostics.size(), 1u) << ::testing::PrintToString(whole.diagnostics);
        // The count above is an EXPECT, so the run goes on after a mismatch and an empty list must
        // not be indexed.
        if (!whole.diagnostics.empty()) {
            EXPECT_TRUE(is_diagnostic(whole.diagnostics[0], "asf_data", c.condition))
                << whole.diagnostics[0];
        }
        EXPECT_EQ(payload_events(whole), want);
        // The reader has moved on to looking for an index, which it does once both packets, the
        // abandoned one included, are counted.
        EXPECT_GE(whole.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
        EXPECT_EQ(whole.pointer_errors, 0);
        // A payload length that wrapped below zero would appear as a piece far larger than the
        // 64-byte packet.
        EXPECT_LE(largest_piece(whole), k_size);
        // The same a byte at a time: the abandoned packet is skipped to the
        // same boundary whatever the buffers.
        DemuxRun bytes = run_chunks(file, 1);
        EXPECT_EQ(bytes.events, whole.events);
        EXPECT_EQ(bytes.diagnostics.size(), 1u);
        EXPECT_EQ(bytes.pointer_errors, 0);
    }
}

// The header gives 64 while each packet states 48. A skip of 64 would land 16 bytes inside the
// good packet and lose it.
TEST(BadPayloads, WithStreamingBehaviourThePacketIsSkippedByItsStatedLength)
{
    // Packets of 48 bytes in a file of 64-byte packets, read with streaming
    // behaviour: the bad one is skipped by 48.
    PacketSpec bad = plain_packet(1);
    bad.size = 48;
    bad.packet_length_type = 1;
    // 4 lies in the refused range 2 to 7, so the packet fails in its payload header, after its
    // Packet Length has been read.
    bad.payloads[0].replicated_data_length = 4;
    PacketSpec good = plain_packet(2);
    good.size = 48;
    good.packet_length_type = 1;
    RunOptions o;
    o.streaming = true;
    DemuxRun r = run_file(file_of({bad, good}, k_size), o);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(payload_events(r), std::vector<std::string>{plain_line(2)});
}

} // namespace
