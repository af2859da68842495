/*
 * Writes data packets and small files from plain descriptions, then runs such files through a
 * Harness and collects what it recorded. assemble lays out the fields of a packet; packet calls it
 * once to measure and once with the final lengths, and minimal_file puts the results behind a
 * header and a Data Object head. Negative values in the specs mean "derive this", while others are
 * written as given, so a test can make a length disagree with the bytes. payload_line and
 * extension_line give the expected text to compare with a run's events.
 */
#include "packet_builder.h"

#include "index_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace asf_test
{

// Object ID, Object Size, File ID, Total Data Packets, Reserved.
constexpr uint64_t k_data_object_head_size = 50;

unsigned width_of(unsigned length_type)
{
    static const unsigned k_width[4] = {0, 1, 2, 4};
    // Checked before the lookup, as the table has four entries only; assemble relies on this for
    // its length types.
    if (length_type > 3)
        throw std::invalid_argument("length type must be 0 to 3");
    return k_width[length_type];
}

Bytes replicated_data(uint32_t media_object_size, uint32_t presentation_time, const Bytes &rest)
{
    return Builder().u32(media_object_size).u32(presentation_time).bytes(rest);
}

void set_data(PayloadSpec &s, const Bytes &data)
{
    s.data = data;
    // Under 8 bytes there is no Media Object Size to adjust, as with the single byte of a
    // compressed payload.
    if (s.replicated.size() < 8)
        return;
    const uint64_t end = uint64_t(s.offset) + data.size();
    // Little-endian. The top byte is widened to unsigned first, since shifting a value of 0x80 or
    // more by 24 would not fit an int.
    const uint32_t size = uint32_t(s.replicated[0] | s.replicated[1] << 8 | s.replicated[2] << 16 |
                                   uint32_t(s.replicated[3]) << 24);
    if (end <= size)
        return;
    // The size only grows. With offset 100, 50 bytes of data and a size of 120, the end is 150 and
    // the field becomes 96 00 00 00; a size of 200 would have stayed.
    for (int k = 0; k < 4; k++)
        s.replicated[k] = uint8_t(end >> (8 * k));
}

PayloadSpec plain_payload(uint8_t stream, uint32_t media_object, uint32_t offset, uint32_t pts,
                          const Bytes &data, bool key)
{
    PayloadSpec s;
    s.stream = stream;
    s.key = key;
    s.media_object = media_object;
    s.offset = offset;
    // The declared object ends where this payload's data ends: offset 100 with 50 bytes declares
    // 150. For an earlier fragment of a larger object, the replicated data has to be replaced.
    s.replicated = replicated_data(static_cast<uint32_t>(offset + data.size()), pts);
    s.data = data;
    return s;
}

PayloadSpec compressed_payload(uint8_t stream, uint32_t media_object, uint32_t pts, uint8_t delta,
                               const std::vector<Bytes> &sub_payloads)
{
    PayloadSpec s;
    s.stream = stream;
    s.media_object = media_object;
    s.offset = pts;
    s.replicated_data_length = 1;
    s.replicated = {delta};
    Builder data;
    // The length goes into one byte, so a sub-payload must not exceed 255 bytes.
    for (const Bytes &sub : sub_payloads)
        data.u8(sub.size()).bytes(sub);
    s.data = data;
    return s;
}

uint8_t length_type_flags(const PacketSpec &p)
{
    // Bit 0 is the multiple flag, bits 1-2, 3-4 and 5-6 the length types. Multiple payloads with a
    // one-byte Padding Length give 0x01 | 0x08 = 0x09.
    return static_cast<uint8_t>((p.multiple ? 1 : 0) | p.sequence_type << 1 |
                                p.padding_length_type << 3 | p.packet_length_type << 5);
}

uint8_t property_flags(const PacketSpec &p)
{
    // With the defaults of PacketSpec this is 1 | 3 << 2 | 1 << 4 | 1 << 6 = 0x5D.
    return static_cast<uint8_t>(p.replicated_data_length_type | p.offset_type << 2 |
                                p.media_object_number_type << 4 | p.stream_number_length_type << 6);
}

namespace
{

// The packet with the given Packet Length and Padding Length values; the
// offsets of the payloads' data are stored when asked.
Bytes assemble(const PacketSpec &p, uint64_t packet_length, uint64_t padding_length,
               size_t padding_bytes, std::vector<size_t> *offsets)
{
    // The statements follow the order of the fields in the packet, so moving one changes the
    // format written.
    Builder b;
    if (p.error_correction)
        b.u8(p.error_correction_flags).bytes(p.error_correction_data);
    b.u8(length_type_flags(p)).u8(property_flags(p));
    b.var(width_of(p.packet_length_type), packet_length);
    b.var(width_of(p.sequence_type), p.sequence);
    b.var(width_of(p.padding_length_type), padding_length);
    b.u32(p.send_time).u16(p.duration);
    if (p.multiple) {
        uint64_t count =
            p.payload_count < 0 ? p.payloads.size() : static_cast<uint64_t>(p.payload_count);
        // The count has six bits and shares its byte with the length type: two payloads of type 2
        // give 0x82.
        b.u8((count & 0x3F) | p.payload_length_type << 6);
    }
    for (const PayloadSpec &s : p.payloads) {
        b.u8((s.stream & 0x7F) | (s.key ? 0x80 : 0));
        b.var(width_of(p.media_object_number_type), s.media_object);
        b.var(width_of(p.offset_type), s.offset);
        uint64_t rdl = s.replicated_data_length < 0
                           ? s.replicated.size()
                           : static_cast<uint64_t>(s.replicated_data_length);
        b.var(width_of(p.replicated_data_length_type), rdl);
        b.bytes(s.replicated);
        // A single payload has no length field; its data runs up to the padding.
        if (p.multiple) {
            uint64_t length =
                s.payload_length < 0 ? s.data.size() : static_cast<uint64_t>(s.payload_length);
            b.var(width_of(p.payload_length_type), length);
        }
        // Taken just before the data is appended, when the size so far is the position of its
        // first byte.
        if (offsets != nullptr)
            offsets->push_back(b.size());
        b.bytes(s.data);
    }
    b.bytes(p.trailer);
    b.fill(padding_bytes);
    return b;
}

} // namespace

// Without a Padding Length field, the bytes a single payload's packet is
// filled up with belong to its data: its Media Object Size grows to hold
// them, as a writer of the format makes it.
static PacketSpec with_filled_object(const PacketSpec &p, size_t padding)
{
    // With a Payload Length or Padding Length field the fill is told apart from the data, so the
    // object size stays as given.
    if (p.multiple || p.payloads.size() != 1 || p.padding_length_type != 0 || padding == 0)
        return p;
    PacketSpec q = p;
    PayloadSpec &s = q.payloads[0];
    const Bytes data = s.data;
    Bytes filled = data;
    filled.insert(filled.end(), p.trailer.begin(), p.trailer.end());
    filled.resize(filled.size() + padding);
    set_data(s, filled);
    // Only the enlarged size is kept. assemble appends the trailer and padding itself, so leaving
    // them in the data would write them twice.
    s.data = data;
    return q;
}

Bytes packet(const PacketSpec &spec)
{
    // The fields' widths do not depend on their values, so the size without
    // padding is known before the values are.
    size_t content = assemble(spec, 0, 0, 0, nullptr).size();
    // Content larger than the wanted size is not cut: the packet then simply comes out longer,
    // without padding.
    size_t padding = spec.size > content ? spec.size - content : 0;
    // This rewrites bytes within the replicated data but adds none, so the content size measured
    // above still holds.
    const PacketSpec p = with_filled_object(spec, padding);
    uint64_t packet_length =
        p.packet_length < 0 ? content + padding : static_cast<uint64_t>(p.packet_length);
    uint64_t padding_length =
        p.padding_length < 0 ? padding : static_cast<uint64_t>(p.padding_length);
    return assemble(p, packet_length, padding_length, padding, nullptr);
}

std::vector<size_t> payload_data_offsets(const PacketSpec &p)
{
    std::vector<size_t> offsets;
    // The zero lengths do no harm: field widths are fixed by the types, and padding comes after
    // the last payload. A plain_packet gives 27.
    assemble(p, 0, 0, 0, &offsets);
    return offsets;
}

Bytes minimal_header(const FileSpec &f)
{
    FileProperties props;
    props.min_packet_size =
        f.min_packet_size < 0 ? f.packet_size : static_cast<uint32_t>(f.min_packet_size);
    props.max_packet_size =
        f.max_packet_size < 0 ? f.packet_size : static_cast<uint32_t>(f.max_packet_size);
    // Counts the packets really present; total_data_packets overrides the count in the Data Object
    // head only.
    props.data_packets_count = f.packets.size();
    props.flags = f.broadcast ? 0x1 : 0x2;
    std::vector<Bytes> children = {file_properties(props)};
    children.insert(children.end(), f.streams.begin(), f.streams.end());
    if (!f.extended_streams.empty())
        children.push_back(header_extension(f.extended_streams));
    return header_object(children);
}

Bytes minimal_file(const FileSpec &f)
{
    Builder packets;
    for (const Bytes &p : f.packets)
        packets.bytes(p);
    // Two packets of 64 bytes give 50 + 128 = 178. An override changes the number written, not the
    // packets that follow.
    uint64_t object_size = f.data_object_size < 0 ? k_data_object_head_size + packets.size()
                                                  : static_cast<uint64_t>(f.data_object_size);
    uint64_t total =
        f.total_data_packets < 0 ? f.packets.size() : static_cast<uint64_t>(f.total_data_packets);
    return concat({minimal_header(f), data_object_head(object_size, total), packets, f.after});
}

size_t content_size(PacketSpec p)
{
    // p is a copy, so the caller's spec keeps its size.
    p.size = 0;
    return packet(p).size();
}

Bytes file_of(const std::vector<PacketSpec> &packets, uint32_t packet_size, FileSpec f)
{
    // Sets only the size the header declares; each packet is still built to its own
    // PacketSpec::size.
    if (f.packet_size == 0 && f.min_packet_size < 0)
        f.packet_size = packet_size;
    for (const PacketSpec &p : packets)
        f.packets.push_back(packet(p));
    return minimal_file(f);
}

Bytes simple_index_object(const std::vector<std::pair<uint32_t, uint16_t>> &entries,
                          uint64_t time_interval)
{
    std::vector<IndexEntry> list;
    uint32_t max_count = 0;
    for (const auto &e : entries) {
        list.push_back({e.first, e.second});
        // The largest count among the entries becomes the object's Maximum Packet Count, 0 for an
        // empty list.
        max_count = e.second > max_count ? e.second : max_count;
    }
    return simple_index_object(time_interval, max_count, list);
}

Bytes media_bytes(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The step of 7 is odd, so the values wrap modulo 256 and repeat only after 256 bytes. Seed 1
    // gives 1, 8, 15.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

std::string payload_line(uint8_t stream, uint8_t key, uint32_t media_object, uint8_t present,
                         uint32_t pts, uint8_t pts_valid, uint32_t offset, const Bytes &data)
{
    std::ostringstream m;
    // The casts to unsigned matter: a stream would print a uint8_t as a character.
    m << "payload stream=" << unsigned(stream) << " key=" << unsigned(key)
      << " mon=" << media_object << " present=" << unsigned(present) << " pts=" << pts
      << " valid=" << unsigned(pts_valid) << " offset=" << offset << " got=" << data.size()
      << " crc=" << hex8(crc32_of(data.data(), data.size()));
    return m.str();
}

std::string extension_line(uint8_t stream, uint32_t media_object, uint8_t present,
                           uint16_t system_bit, const Bytes &data)
{
    std::ostringstream m;
    m << "extension stream=" << unsigned(stream) << " mon=" << media_object
      << " present=" << unsigned(present) << " bit=" << system_bit << " size=" << data.size()
      << " got=" << data.size() << " crc=" << hex8(crc32_of(data.data(), data.size()));
    return m.str();
}

namespace
{

DemuxRun run_with(const RunOptions &o, const std::function<std::vector<int32_t>(Harness &)> &feed)
{
    DemuxRun run;
    Harness h(o.slots);
    // Set before the first byte is fed, so that it holds for the whole run.
    if (o.streaming)
        asf_demux_set_streaming_behavior(h.state());
    run.results = feed(h);
    run.events = h.events();
    run.pieces = h.pieces();
    run.payloads = h.payloads();
    run.pointer_errors = h.pointer_errors();
    run.sequence_errors = h.sequence_errors();
    run.reports = h.reports();
    // Derived from run.reports, which therefore has to be filled first.
    run.diagnostics = lines_of(run.reports);
    // The Harness ends with this function, so the record is copied out; pointers in it are copied
    // as mere values.
    run.state = *h.state();
    return run;
}

} // namespace

DemuxRun run_cuts(const Bytes &file, const std::vector<size_t> &cuts, const RunOptions &o)
{
    return run_with(o, [&](Harness &h) { return h.feed_cuts(file, cuts); });
}

DemuxRun run_file(const Bytes &file, const RunOptions &o)
{
    return run_cuts(file, {static_cast<size_t>(header_size_of(file))}, o);
}

DemuxRun run_chunks(const Bytes &file, size_t chunk, const RunOptions &o)
{
    return run_with(o, [&](Harness &h) {
        return h.feed_chunks(file, static_cast<size_t>(header_size_of(file)), chunk);
    });
}

PacketSpec plain_packet(uint8_t seed, uint32_t size)
{
    PacketSpec p;
    p.size = size;
    // Without this field the fill would count as media data. Content is 43 bytes, so a size of 64
    // adds 21 of padding and the payload keeps its 16.
    p.padding_length_type = 1;
    p.payloads = {plain_payload(1, seed, 0, 1000u + seed, media_bytes(16, seed))};
    return p;
}

std::string plain_line(uint8_t seed)
{
    // Has to mirror plain_packet: seed 5 means media object 5 at time 1005, no key frame, offset
    // 0.
    return payload_line(1, 0, seed, 1, 1000u + seed, 1, 0, media_bytes(16, seed));
}

std::vector<std::string> payload_events(const DemuxRun &r)
{
    return events_with(r.events, "payload");
}

void expect_clean(const DemuxRun &r)
{
    // The call results are not looked at here; a test that cares about them checks r.results
    // itself.
    EXPECT_EQ(r.reports, std::vector<Report>{});
    EXPECT_EQ(r.pointer_errors, 0);
    EXPECT_EQ(r.sequence_errors, 0);
}

} // namespace asf_test
