#include "packet_walk.h"

#include <stdexcept>
#include <string>

namespace asf_test
{

namespace
{

uint64_t le(const Bytes &b, uint64_t at, unsigned width)
{
    uint64_t v = 0;
    for (unsigned i = width; i > 0; i--)
        v = v << 8 | b.at(at + i - 1);
    return v;
}

// A cursor over the file's bytes that refuses to leave its bound.
class Reader
{
  public:
    Reader(const Bytes &file, uint64_t at, uint64_t end) : file_(file), at_(at), end_(end)
    {
        if (end > file.size() || at > end)
            throw std::runtime_error("walk: a bound past the end of the file");
    }
    uint64_t at() const
    {
        return at_;
    }
    // A little-endian integer of width bytes (width 0: absent, 0).
    uint32_t take(unsigned width)
    {
        need(width);
        const uint64_t v = le(file_, at_, width);
        at_ += width;
        return static_cast<uint32_t>(v);
    }
    uint32_t peek32() const
    {
        need(4);
        return static_cast<uint32_t>(le(file_, at_, 4));
    }
    void skip(uint64_t n)
    {
        need(n);
        at_ += n;
    }

  private:
    void need(uint64_t n) const
    {
        if (n > end_ - at_)
            throw std::runtime_error("walk: a field runs past its bound at " + std::to_string(at_));
    }
    const Bytes &file_;
    uint64_t at_;
    uint64_t end_;
};

// A 2-bit length type at shift: absent, one, two or four bytes.
unsigned width(unsigned flags, unsigned shift)
{
    static const unsigned k_widths[4] = {0, 1, 2, 4};
    return k_widths[(flags >> shift) & 3];
}

// The fixed packet size from the File Properties Object, a child of the
// Header Object.
uint32_t packet_size_of(const Bytes &file, uint64_t header_end)
{
    const Bytes id = guid_bytes("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    // The Header Object's 30 bytes of fixed fields, then its children.
    for (uint64_t at = 30; at + 24 <= header_end;) {
        const uint64_t size = le(file, at + 16, 8);
        if (size < 24)
            break;
        if (Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 16)) == id) {
            // The object header, File ID, five 64-bit fields, Preroll and
            // Flags; then Minimum and Maximum Data Packet Size.
            const uint64_t min_at = at + 24 + 16 + 6 * 8 + 4;
            const uint64_t min = le(file, min_at, 4), max = le(file, min_at + 4, 4);
            if (min != max || max == 0)
                throw std::runtime_error("walk: no fixed packet size");
            return static_cast<uint32_t>(max);
        }
        at += size;
    }
    throw std::runtime_error("walk: no File Properties Object");
}

struct PacketFlags {
    uint8_t length_type;
    uint8_t property;
    uint8_t payload; // Payload Flags, of a multiple-payload packet
};

// One payload, from its Stream Number byte to the end of its data, whose
// length a multiple-payload packet states and a single payload takes from
// where the padding begins.
void walk_payload(Reader &r, const PacketFlags &f, uint64_t single_end, WalkedPayload w,
                  std::vector<WalkedPayload> &out)
{
    const bool multiple = (f.length_type & 1) != 0;
    w.payload_offset = r.at();
    w.stream = static_cast<uint8_t>(r.take(1) & 0x7F);
    w.media_object = r.take(width(f.property, 4));
    r.take(width(f.property, 2)); // Offset Into Media Object, or a compressed payload's time
    const uint32_t replicated = r.take(width(f.property, 0));
    w.replicated_offset = r.at();
    const bool compressed = replicated == 1;
    w.replicated_size = replicated;
    if (replicated >= 8)
        w.media_object_size = r.peek32();
    r.skip(replicated); // a compressed payload's one byte: the Presentation Time Delta
    const uint64_t length = multiple ? r.take(width(f.payload, 6)) : single_end - r.at();
    if (!compressed) {
        w.data_offset = r.at();
        w.data_size = length;
        r.skip(length);
        out.push_back(w);
        return;
    }
    // Sub-payloads: a length byte and that many bytes, one media object
    // each, numbered on from the payload's.
    const uint64_t end = r.at() + length;
    for (uint32_t k = 0; r.at() < end; k++) {
        WalkedPayload s = w;
        s.sub_payload = true;
        s.media_object = w.media_object + k;
        s.media_object_size = r.take(1);
        s.data_offset = r.at();
        s.data_size = s.media_object_size;
        r.skip(s.data_size);
        out.push_back(s);
    }
    if (r.at() != end)
        throw std::runtime_error("walk: sub-payloads that overrun their payload");
}

// The packet at r's position, of the file's packet size.
void walk_packet(Reader &r, uint32_t number, uint32_t packet_size, std::vector<WalkedPayload> &out)
{
    const uint64_t start = r.at();
    const uint8_t first = static_cast<uint8_t>(r.take(1));
    PacketFlags f{first, 0, 0};
    // Bit 7: Error Correction Flags and their data; else this byte is
    // already the Length Type Flags.
    if (first & 0x80) {
        if (((first >> 5) & 3) != 0)
            throw std::runtime_error("walk: an error correction length type other than 0");
        r.skip(first & 0x0F);
        f.length_type = static_cast<uint8_t>(r.take(1));
    }
    f.property = static_cast<uint8_t>(r.take(1));
    const uint32_t stated = r.take(width(f.length_type, 5));
    r.take(width(f.length_type, 1)); // Sequence
    const uint32_t padding = r.take(width(f.length_type, 3));
    r.skip(6); // Send Time, Duration
    const uint64_t packet_length = stated != 0 ? stated : packet_size;
    WalkedPayload w{};
    w.packet = number;
    w.packet_offset = start;
    if (f.length_type & 1) {
        f.payload = static_cast<uint8_t>(r.take(1));
        for (unsigned k = 0; k < (f.payload & 0x3Fu); k++)
            walk_payload(r, f, 0, w, out);
    } else {
        walk_payload(r, f, start + packet_length - padding, w, out);
    }
    if (r.at() > start + packet_size)
        throw std::runtime_error("walk: payloads past the packet's end");
    r.skip(start + packet_size - r.at());
}

} // namespace

std::vector<WalkedPayload> walk_packets(const Bytes &file)
{
    const uint64_t header = le(file, 16, 8);
    const uint32_t packet_size = packet_size_of(file, header);
    // The Data Object: GUID, Object Size, File ID, Total Data Packets,
    // Reserved; then the packets.
    const uint64_t data_size = le(file, header + 16, 8);
    const uint64_t packets = le(file, header + 40, 8);
    Reader r(file, header + 50, header + data_size);
    std::vector<WalkedPayload> out;
    for (uint32_t n = 0; n < packets; n++)
        walk_packet(r, n, packet_size, out);
    return out;
}

} // namespace asf_test
