// Bounds of the fast paths at places that random cuts seldom reach: the
// library and its reference build fed the same buffers must agree after
// every call (result, record, callback pieces, faults) and on where
// asf_demux_get_position() says they stand, also between calls. Each file
// is small and cut at every byte after its header, so that every field of
// it is, in some run, the last one a buffer holds.
#include "harness.h"
#include "packet_builder.h"
#include "record_compare.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace asf_test;

namespace
{

constexpr uint32_t k_size = 80;

void on_fault(void *user, asf_demux_check_t check, const char *, int32_t line, const char *,
              uint64_t offset, uint32_t packet, asf_demux_next_t next)
{
    std::ostringstream m;
    m << "fault check=" << check << " line=" << line << " offset=" << offset << " packet=" << packet
      << " next=" << next;
    static_cast<Harness *>(user)->add(m.str());
}

std::unique_ptr<Harness> harness_of(const DemuxApi &api)
{
    std::unique_ptr<Harness> h(new Harness(ALL_SLOTS, api));
    api.set_diagnostic_callback(h->state(), on_fault);
    h->set_piece_where(true);
    return h;
}

std::string position_text(const Harness &h, const DemuxApi &api)
{
    asf_demux_position_t at;
    api.get_position(const_cast<Harness &>(h).state(), &at);
    std::ostringstream m;
    m << "file=" << at.file_offset << " packet=" << at.packet_number
      << " packet_at=" << at.packet_offset << " payload_at=" << at.payload_offset
      << " object_size=" << at.media_object_size;
    return m.str();
}

// The file fed to both builds in buffers that end at the given offsets (the
// last at the file's end), after its Header Object in one buffer; the first
// difference, or "".
std::string difference_from_reference(const Bytes &file, const std::vector<size_t> &ends)
{
    std::unique_ptr<Harness> fast = harness_of(k_library), ref = harness_of(k_reference);
    size_t at = static_cast<size_t>(header_size_of(file));
    fast->feed(file.data(), at);
    ref->feed(file.data(), at);
    std::vector<size_t> all = ends;
    all.push_back(file.size());
    for (size_t end : all) {
        if (end <= at)
            continue;
        const int32_t rf = fast->feed(file.data() + at, end - at);
        const int32_t rr = ref->feed(file.data() + at, end - at);
        std::ostringstream where;
        where << "buffer [" << at << ", " << end << "): ";
        at = end;
        if (rf != rr)
            return where.str() + "result " + std::to_string(rf) + ", the reference's " +
                   std::to_string(rr);
        const std::string record = record_difference(fast->state(), ref->state(), SAME_BUFFERS);
        if (!record.empty())
            return where.str() + "records differ in " + record;
        const std::string pf = position_text(*fast, k_library),
                          pr = position_text(*ref, k_reference);
        if (pf != pr)
            return where.str() + "position " + pf + ", the reference's " + pr;
        if (fast->pieces() != ref->pieces())
            return where.str() + "callback pieces differ";
        if (fast->events() != ref->events())
            return where.str() + "callbacks or faults differ";
        if (fast->pointer_errors() != 0 || fast->position_errors() != 0)
            return where.str() + "pointers outside the buffer or positions not after a piece";
    }
    return "";
}

// Every cut after the header: the file in two buffers, the second starting
// at each byte; and buffers ending at every packet boundary.
void expect_reference_at_every_cut(const Bytes &file)
{
    const size_t header = static_cast<size_t>(header_size_of(file));
    for (size_t cut = header + 1; cut < file.size(); cut++)
        ASSERT_EQ(difference_from_reference(file, {cut}), "") << "cut at " << cut;
    std::vector<size_t> boundaries;
    for (size_t at = header + 50; at < file.size(); at += k_size)
        boundaries.push_back(at);
    ASSERT_EQ(difference_from_reference(file, boundaries), "") << "buffers ending at packets";
}

PacketSpec compressed_packet(unsigned replicated_width, bool multiple, uint32_t n)
{
    PacketSpec p;
    p.size = k_size;
    p.padding_length_type = 1;
    p.replicated_data_length_type = replicated_width;
    p.multiple = multiple;
    p.payloads = {
        compressed_payload(1, n, 1000 + n, 5, {media_bytes(6, n), media_bytes(4, n + 1)})};
    if (multiple)
        p.payloads.push_back(plain_payload(2, n + 1, 0, 1100 + n, media_bytes(7, n + 2)));
    return p;
}

// A compressed payload reads its Presentation Time Delta after a Replicated
// Data Length field of any width: a buffer may end right before the delta
// (with a four-byte field the payload header's room test leaves no byte
// after it), and a single payload's sub-payloads must not begin past the
// padding. The last packet's header runs one byte past that bound.
TEST(FastPathBounds, CompressedPayloadsAtEveryCutAndReplicatedDataLengthWidth)
{
    std::vector<PacketSpec> packets;
    for (unsigned width = 1; width <= 3; width++)
        for (bool multiple : {false, true})
            packets.push_back(compressed_packet(width, multiple, width * 10 + multiple));
    PacketSpec past = compressed_packet(3, false, 40);
    past.padding_length = static_cast<int64_t>(k_size - payload_data_offsets(past)[0] + 1);
    packets.push_back(past);
    packets.push_back(compressed_packet(3, false, 50));
    expect_reference_at_every_cut(file_of(packets, k_size));
}

// Between calls the record may stand at a packet start, a kept layout's run
// having ended there or not: asf_demux_get_position() tells the packet
// that starts there, as the reference build does.
TEST(FastPathBounds, PositionBetweenCallsAtPacketStarts)
{
    std::vector<PacketSpec> packets;
    for (uint32_t n = 0; n < 8; n++) {
        PacketSpec p;
        p.size = k_size;
        p.multiple = n % 4 == 3;
        p.payloads = {plain_payload(1, n, 0, 1000 + n, media_bytes(p.multiple ? 9 : 30, n))};
        if (p.multiple)
            p.payloads.push_back(plain_payload(2, n, 0, 1000 + n, media_bytes(8, n + 1)));
        packets.push_back(p);
    }
    expect_reference_at_every_cut(file_of(packets, k_size));
}

} // namespace
