/*
 * Builds the bytes of small index and data files and the event lines expected from them. The
 * object builders derive counts and sizes from their input unless the caller overrides them, which
 * lets a test write a field that disagrees with the real content. The event functions format plain
 * text that has to match the harness's lines character for character.
 */
#include "index_fixtures.h"

#include <cstdio>
#include <stdexcept>

namespace asf_test
{

Bytes simple_index_object(uint64_t time_interval, uint32_t maximum_packet_count,
                          const std::vector<IndexEntry> &entries, int64_t entries_count,
                          int64_t object_size)
{
    Builder body;
    body.guid("00112233-4455-6677-8899-AABBCCDDEEFF"); // File ID
    body.u64(time_interval).u32(maximum_packet_count);
    // Only a negative count means automatic, so an explicit 0 is written as 0 while the entries
    // still follow.
    body.u32(entries_count < 0 ? entries.size() : static_cast<uint64_t>(entries_count));
    for (const IndexEntry &e : entries)
        body.u32(e.packet_number).u16(e.packet_count);
    // The 24 bytes are the GUID and the size field. The body has 32 fixed bytes and 6 per entry,
    // so two entries give 24 + 32 + 12 = 68.
    uint64_t size = object_size < 0 ? 24 + body.size() : static_cast<uint64_t>(object_size);
    return object_with_size(guids::simple_index, size, body);
}

Bytes small_file_start(const SmallFile &f)
{
    FileProperties p;
    p.file_size = f.file_size;
    p.data_packets_count = f.packets;
    p.min_packet_size = f.packet_size;
    p.max_packet_size = f.packet_size;
    Bytes fp = file_properties(p);
    std::vector<Bytes> children{fp};
    const uint64_t header_head = 30, padding_head = 24;
    if (f.header_size != 0) {
        // This is the smallest header that can hold a Padding Object. A header_size equal to it
        // gives padding with an empty body; anything smaller is refused, because the unsigned
        // subtraction below would wrap.
        uint64_t fixed = header_head + fp.size() + padding_head;
        if (f.header_size < fixed)
            throw std::invalid_argument("header_size too small");
        children.push_back(object(guids::padding, Bytes(f.header_size - fixed, 0)));
    }
    // Counts the Data Object's head and its packets, though only the head is written here; 100
    // packets of 64 bytes give 50 + 6400 = 6450.
    uint64_t data_size = f.data_object_size != 0
                             ? f.data_object_size
                             : 50 + f.packets * static_cast<uint64_t>(f.packet_size);
    return concat({header_object(children), data_object_head(data_size, f.packets)});
}

Bytes single_payload_packet(uint32_t packet_size, uint8_t mon, uint32_t pts, uint8_t fill)
{
    // Sum of the fields written below: 3 for error correction, 2 for flags, 6 for times, 7 for the
    // payload head and 8 of replicated data. A 64-byte packet thus carries 38 bytes. Adding or
    // resizing a field means changing this number too.
    const uint32_t overhead = 26;
    if (packet_size < overhead)
        throw std::invalid_argument("packet too small");
    Builder b;
    b.u8(0x82).u8(0).u8(0); // error correction: 2 bytes of data
    b.u8(0x00);             // one payload; no Packet Length, Sequence or Padding Length
    b.u8(0x5D);             // replicated data length: byte, offset: dword, object number: byte
    b.u32(0).u16(0);        // Send Time, Duration
    b.u8(0x81).u8(mon).u32(0).u8(8);        // stream 1 key frame, object number, offset, 8 bytes
    b.u32(packet_size - overhead).u32(pts); // Media Object Size, Presentation Time
    b.fill(packet_size - overhead, fill);
    return b;
}

std::string index_event(unsigned pass, uint32_t entry, uint32_t count, uint64_t interval,
                        uint32_t packet, uint16_t packets)
{
    return "index pass=" + std::to_string(pass) + " entry=" + std::to_string(entry) +
           " count=" + std::to_string(count) + " interval=" + std::to_string(interval) +
           " packet=" + std::to_string(packet) + " packets=" + std::to_string(packets);
}

// Total and got both come from body, so the line describes a body that was delivered in full.
std::string unknown_body_event(const std::string &guid_text, const Bytes &body)
{
    return "unknown name=Unknown guid=" + hex_of(guid_bytes(guid_text)) +
           " total=" + std::to_string(body.size()) + " got=" + std::to_string(body.size()) +
           " crc=" + hex8(crc32_of(body.data(), body.size()));
}

} // namespace asf_test
