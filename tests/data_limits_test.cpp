// The bounds that the fast paths derive from the rules of a packet, held
// against those rules exhaustively over small domains: a fast path tests one
// bound where the reference parser tests each field, and a bound that is off
// by one takes a packet the rules refuse, or reads a byte past the buffer.
#include "asf_data_limits.h"
#include "asf_data_payload_rules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// A record for the rules' functions, zeroed.
struct Record {
    Record()
    {
        std::memset(&s, 0, sizeof s);
    }
    asf_demux_state_t s;
};

// The payload headers of a multiple-payload packet may begin where the
// limit says exactly when the rule lets a header of that size fit.
TEST(DerivedLimits, PayloadStartLimitIsTheHeaderRule)
{
    for (uint64_t length = 0; length <= 48; length++)
        for (uint64_t header = 0; header <= 52; header++) {
            const uint64_t limit = payload_start_limit(header, length);
            for (uint64_t consumed = 0; consumed <= 56; consumed++)
                ASSERT_EQ(consumed < limit, fits_in_packet({consumed, length}, header) != 0)
                    << "length " << length << " header " << header << " consumed " << consumed;
        }
}

// A kept multiple-payload layout's payloads may begin at most its limit
// into the packet exactly when their header and replicated data, up to the
// Payload Length field's end, fit in it.
TEST(DerivedLimits, LayoutPayloadLimitIsTheHeaderRule)
{
    for (uint64_t size = 1; size <= 64; size++)
        for (uint64_t length_end = 0; length_end <= size; length_end++) {
            const uint64_t limit = layout_payload_limit(size, length_end);
            for (uint64_t at = 0; at <= size + 4; at++)
                ASSERT_EQ(at <= limit, fits_in_packet({at, size}, length_end) != 0)
                    << "size " << size << " length_end " << length_end << " at " << at;
        }
}

// The packets a run may start below its limit are those that the packet
// loop would read one after the other: each lies whole in the buffer, and
// before each the loop's end test (the packet count, read as a signed
// count, and the Data Object's end) is false; the caller has found it false
// before the first. Index values near 0 and near the signed count's wrap,
// packet counts around them. Past INT32_MAX, where the signed count turns
// negative, the limit lets one packet through at a time: never more than
// the rule allows.
TEST(DerivedLimits, RunLimitIsThePacketLoopsEndTest)
{
    const uint32_t indexes[] = {0,           1,           2,           5,          0x7FFFFFFDu,
                                0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu};
    const uint64_t counts_past[] = {1, 2, 3, 7, UINT64_MAX};
    for (int broadcast = 0; broadcast <= 1; broadcast++)
        for (uint64_t size = 1; size <= 9; size++)
            for (uint64_t room = 0; room <= 30; room++)
                for (uint64_t object_left = 1; object_left <= 31; object_left += 3)
                    for (uint32_t index : indexes)
                        for (uint64_t past : counts_past) {
                            Record r;
                            r.s.Broadcast_Flag = uint8_t(broadcast);
                            r.s.Data_Packets_Count =
                                past == UINT64_MAX ? UINT64_MAX : uint64_t(index) + past;
                            r.s.data_body_end = 1000 + object_left;
                            r.s.item_index = index;
                            r.s.position_in_object = 1000;
                            if (data_object_complete(&r.s))
                                continue;
                            const uint64_t limit = run_limit(room, size, broadcast, index,
                                                             r.s.Data_Packets_Count, object_left);
                            bool reads = true;
                            for (uint64_t k = 0; k * size <= room + size; k++) {
                                r.s.item_index = index + uint32_t(k);
                                r.s.position_in_object = 1000 + k * size;
                                reads =
                                    reads && (k + 1) * size <= room && !data_object_complete(&r.s);
                                const bool below = k * size < limit;
                                const bool exact =
                                    broadcast || uint64_t(index) + k <= uint64_t(INT32_MAX);
                                ASSERT_TRUE(exact ? below == reads : !below || reads)
                                    << "broadcast " << broadcast << " size " << size << " room "
                                    << room << " object_left " << object_left << " index " << index
                                    << " count " << r.s.Data_Packets_Count << " packet " << k
                                    << " limit " << limit;
                            }
                        }
}

// The tail a cut packet of a kept layout skips after its data is what the
// packet end skips, padding stated or not, wherever the layout's checks
// let the packet end.
TEST(DerivedLimits, CutPacketTailIsThePacketEnd)
{
    for (uint64_t size = 1; size <= 40; size++)
        for (uint64_t data_end = 0; data_end <= size; data_end++)
            for (unsigned padding_type = 0; padding_type <= 1; padding_type++)
                for (uint32_t padding = 0; padding <= size + 2; padding++) {
                    const uint8_t length_type = uint8_t(padding_type << LT_PADDING_SHIFT);
                    if (!packet_end_fits(length_type, padding, data_end, size))
                        continue;
                    Record r;
                    r.s.Length_Type_Flags = length_type;
                    r.s.Padding_Length = padding;
                    uint64_t rest = 0;
                    ASSERT_TRUE(take_packet_end(&r.s, {data_end, size}, QUIET, &rest));
                    ASSERT_EQ(packet_tail(size, data_end), rest)
                        << "size " << size << " data_end " << data_end << " padding " << padding;
                }
}

// With streaming behaviour off, a packet ends where the file's fixed packet
// size says, whatever Packet Length it states: the next packet of a run
// starts one packet size on.
TEST(DerivedLimits, RunStrideIsThePacketsEnd)
{
    for (uint32_t size = 1; size <= 70; size++)
        for (uint32_t stated = 0; stated <= 80; stated++) {
            Record r;
            r.s.Minimum_Data_Packet_Size = r.s.Maximum_Data_Packet_Size = size;
            r.s.Packet_Length_InStream = stated;
            take_packet_length(&r.s);
            const uint64_t start = 3 * uint64_t(size);
            ASSERT_EQ(next_packet_start(start, size), start + packet_end_length(&r.s))
                << "size " << size << " stated " << stated;
        }
}

} // namespace
