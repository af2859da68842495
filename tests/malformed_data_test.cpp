// Damage in the packets and in the index costs only what it is in: a small
// built file per kind of damage, fed whole, a byte at a time, and cut once
// and twice at every place around the damaged bytes. Every way of feeding it
// must give the same result: the same payloads (each one exactly the bytes
// of a payload of the file, at its place), the same index entries and
// object bodies, the same faults, the same return code, and later
// calls that read nothing more and report nothing more.
#include "index_fixtures.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace asf_test;

namespace
{

constexpr uint32_t k_size = 120;          // the files' packet size
constexpr uint64_t k_interval = 10000000; // one second in 100 ns units
constexpr size_t k_margin = 8;            // cuts this far around the damage

// A payload that is to play: where its data lies in the file, and its line.
struct Played {
    uint64_t file_offset;
    Bytes data;
    std::string line;
};

struct Case {
    std::string name;
    Bytes file;
    bool streaming = false;
    std::vector<Played> payloads;
    std::vector<std::string> others; // index entries and object bodies, in order
    std::string unit;                // of the one diagnostic line; empty: none
    std::string condition;
    // Instead of one line: the checks of the reports, in order, and the
    // file offset of the first.
    std::vector<asf_demux_check_t> checks;
    uint64_t first_check_at = 0;
    int32_t result = 0;                    // of the call that feeds the file's last byte
    size_t damage_from = 0, damage_to = 0; // file offsets of the damaged bytes
    bool pass_counter_stays = false;       // later calls leave simple_index_count
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// A file of packets after a minimal header, with the payloads that are to
// play and where each packet begins.
class PacketFile
{
  public:
    explicit PacketFile(FileSpec f = {}) : spec_(f)
    {
        if (spec_.packet_size == 0)
            spec_.packet_size = k_size;
    }

    // A packet whose payloads all play; returns its index.
    size_t good(const PacketSpec &p)
    {
        size_t i = add(packet(p));
        std::vector<size_t> at = payload_data_offsets(p);
        for (size_t k = 0; k < p.payloads.size(); k++)
            expect(i, at[k], p.payloads[k], p.media_object_number_type != 0);
        return i;
    }
    // A packet given by its bytes; what of it plays is added with expect().
    size_t add(const Bytes &bytes)
    {
        spec_.packets.push_back(bytes);
        return spec_.packets.size() - 1;
    }
    // A plain payload of packet i, its data at offset in the packet.
    void expect(size_t packet_index, size_t offset, const PayloadSpec &s, bool number_present)
    {
        const PlainPayload p{packet_index, offset, s, number_present};
        plain_.push_back(p);
    }
    // A sub-payload of a compressed payload of packet i, its data at offset.
    void expect_sub_payload(size_t packet_index, size_t offset, const std::string &line,
                            const Bytes &data)
    {
        raw_.push_back({packet_index, offset, line, data});
    }
    FileSpec &spec()
    {
        return spec_;
    }

    // The file, and the payloads to play with their file offsets.
    Bytes file() const
    {
        return minimal_file(spec_);
    }
    uint64_t packet_offset(size_t i) const
    {
        uint64_t at = minimal_header(spec_).size() + ASF_DATA_OBJECT_HEAD_SIZE;
        for (size_t k = 0; k < i; k++)
            at += spec_.packets[k].size();
        return at;
    }
    uint64_t after_packets() const
    {
        return packet_offset(spec_.packets.size());
    }
    std::vector<Played> played() const
    {
        std::vector<Played> out;
        for (const PlainPayload &p : plain_) {
            const PayloadSpec &s = p.spec;
            uint32_t pts =
                s.replicated.size() >= 8
                    ? static_cast<uint32_t>(s.replicated[4] | s.replicated[5] << 8 |
                                            s.replicated[6] << 16 | s.replicated[7] << 24)
                    : 0;
            out.push_back({packet_offset(p.packet) + p.offset, s.data,
                           payload_line(s.stream, s.key, s.media_object, p.number_present, pts,
                                        s.replicated.size() >= 8, s.offset, s.data)});
        }
        for (const Raw &r : raw_)
            out.push_back({packet_offset(r.packet) + r.offset, r.data, r.line});
        std::sort(out.begin(), out.end(),
                  [](const Played &a, const Played &b) { return a.file_offset < b.file_offset; });
        return out;
    }

  private:
    struct PlainPayload {
        size_t packet;
        size_t offset;
        PayloadSpec spec;
        bool number_present;
    };
    struct Raw {
        size_t packet;
        size_t offset;
        std::string line;
        Bytes data;
    };
    FileSpec spec_;
    std::vector<PlainPayload> plain_;
    std::vector<Raw> raw_;
};

// A plain packet of the files' size: one payload of 16 bytes of stream 1.
PacketSpec good_packet(uint8_t seed)
{
    return plain_packet(seed, k_size);
}

Bytes two_entry_index()
{
    return simple_index_object({{0, 1}, {1, 2}}, k_interval);
}

std::vector<std::string> two_entry_index_events()
{
    return {index_event(0, 0, 2, k_interval, 0, 1), index_event(0, 1, 2, k_interval, 1, 2)};
}

// A case whose file is f's, its payloads those f says play, followed by
// the two entries of two_entry_index(); with one line of the given unit and
// condition (none for an empty condition) and 0 from the last call.
Case case_of(const std::string &name, const PacketFile &f, const std::string &unit,
             const std::string &condition, uint64_t damage_from, uint64_t damage_to)
{
    Case c;
    c.name = name;
    c.file = f.file();
    c.payloads = f.played();
    c.others = two_entry_index_events();
    c.unit = condition.empty() ? "" : unit;
    c.condition = condition;
    c.result = 0;
    c.damage_from = damage_from;
    c.damage_to = damage_to;
    return c;
}

const char *const k_replicated_2_to_7 =
    "asf_demux_state->Replicated_Data_Length == 1 || asf_demux_state->Replicated_Data_Length >= 8";

// ---------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------

// The last packet, cut short by the Data Object's size, is abandoned: the
// skip to the next packet boundary stops at the Data Object's end, and the
// index that follows is read.
Case last_packet_abandoned()
{
    PacketFile f;
    f.good(good_packet(1));
    f.good(good_packet(2));
    PacketSpec bad = good_packet(3);
    bad.payloads[0].replicated_data_length = 5;
    bad.payloads[0].replicated = {1, 2, 3, 4, 5};
    Bytes bytes = packet(bad);
    bytes.resize(60);
    size_t last = f.add(bytes);
    f.spec().after = two_entry_index();
    Case c = case_of("last packet abandoned, shorter than the packet size", f, "asf_data",
                     k_replicated_2_to_7, f.packet_offset(last), f.after_packets());
    return c;
}

// A multiple-payload packet filled by its two payloads whose Payload Flags
// count three: the packet ends after the second, and the next one plays
// instead of being read as the third.
Case payload_count_above_the_payloads()
{
    PacketFile f;
    f.good(good_packet(10));
    PacketSpec m;
    m.multiple = true;
    m.payload_count = 3;
    m.payloads = {plain_payload(1, 11, 0, 1011, media_bytes(30, 11)),
                  plain_payload(1, 12, 0, 1012, {})};
    set_data(m.payloads[1], media_bytes(k_size - content_size(m), 12));
    EXPECT_EQ(packet(m).size(), k_size);
    size_t damaged = f.good(m);
    f.good(good_packet(13));
    f.good(good_packet(14));
    f.spec().after = two_entry_index();
    Case c = case_of("Payload Flags count above the payloads the packet holds", f, "asf_data",
                     "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                     "payload header <= packet length",
                     f.packet_offset(damaged + 1) - 4, f.packet_offset(damaged + 1) + 4);
    return c;
}

// A multiple-payload packet whose second payload's replicated data (plain,
// or a compressed payload's delta byte) ends at or just before the packet's
// end: its Payload Length field would be read from the next packet. The packet is abandoned before
// that, and the next packet plays instead of being lost with it.
Case payload_length_field_past_the_packet(bool compressed)
{
    PacketFile f;
    f.good(good_packet(30));
    PacketSpec m;
    m.multiple = true;
    m.payload_count = 2;
    Builder second;
    second.u8(1).u8(32).u32(compressed ? 1032 : 0); // stream, media object, offset or time
    if (compressed) // Replicated Data Length 1, its one byte of delta, the first of the
        second.u8(1).u8(5).u8(9); // two bytes of Payload Length (the header check counts 9)
    else
        second.u8(8).bytes(replicated_data(20, 1032));
    m.trailer = second.data();
    m.payloads = {plain_payload(1, 31, 0, 1031, {})};
    set_data(m.payloads[0], media_bytes(k_size - content_size(m), 31));
    EXPECT_EQ(content_size(m), k_size);
    size_t damaged = f.add(packet(m));
    f.expect(damaged, payload_data_offsets(m)[0], m.payloads[0], true);
    f.good(good_packet(33));
    f.good(good_packet(34));
    f.spec().after = two_entry_index();
    return case_of(compressed ? "compressed payload whose Payload Length field lies past the packet"
                              : "payload whose Payload Length field lies past the packet",
                   f, "asf_data",
                   "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                   "asf_demux_state->Replicated_Data_Length + payload length field <= packet "
                   "length",
                   f.packet_offset(damaged + 1) - 4, f.packet_offset(damaged + 1) + 4);
}

// With streaming behaviour, a packet whose Packet Length (6) is shorter
// than its head: abandoned by itself, stepped over by the file's packet
// size, and the packets after it play.
Case streamed_length_shorter_than_the_head()
{
    PacketFile f;
    f.good(good_packet(20));
    PacketSpec bad = good_packet(21);
    bad.packet_length_type = 1;
    bad.packet_length = 6;
    size_t damaged = f.add(packet(bad));
    f.good(good_packet(22));
    f.good(good_packet(23));
    f.spec().after = two_entry_index();
    Case c = case_of(
        "streamed packet whose Packet Length is shorter than its head", f, "asf_data",
        "asf_demux_state->position_in_object - asf_demux_state->start_of_packet <= packet length",
        f.packet_offset(damaged), f.packet_offset(damaged) + 16);
    c.streaming = true;
    return c;
}

// A compressed single payload without a Padding Length field whose last
// sub-payload's length byte (10) runs 7 bytes into the next packet: refused
// before any of it is handed out, and the next packet plays.
Case sub_payload_past_its_payload()
{
    PacketFile f;
    f.good(good_packet(30));
    PacketSpec p;
    p.payloads = {compressed_payload(2, 5, 100, 10, {media_bytes(20, 1)})};
    Bytes second = media_bytes(k_size - content_size(p) - 1 - 3, 2);
    p.payloads = {compressed_payload(2, 5, 100, 10, {media_bytes(20, 1), second})};
    p.trailer = {10, 0xD1, 0xD2};
    EXPECT_EQ(content_size(p), k_size);
    size_t damaged = f.add(packet(p));
    const size_t first_at = payload_data_offsets(p)[0] + 1;
    f.expect_sub_payload(damaged, first_at, payload_line(2, 0, 5, 1, 100, 1, 0, media_bytes(20, 1)),
                         media_bytes(20, 1));
    f.expect_sub_payload(damaged, first_at + 20 + 1, payload_line(2, 0, 6, 1, 110, 1, 0, second),
                         second);
    f.good(good_packet(31));
    f.good(good_packet(32));
    f.spec().after = two_entry_index();
    Case c = case_of("sub-payload whose length byte runs past its payload", f, "asf_data",
                     "(asf_demux_state->position_in_object - asf_demux_state->start_of_packet) + "
                     "asf_demux_state->Sub_Payload_Data_Length <= "
                     "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length",
                     f.packet_offset(damaged + 1) - 3, f.packet_offset(damaged + 1) + 7);
    return c;
}

// A compressed single payload in a packet without a Padding Length field
// whose Packet Length (12) ends before the payload's header does: reported
// as a plain payload's header is, and the next packet plays.
Case compressed_header_past_its_bound()
{
    PacketFile f;
    f.good(good_packet(40));
    PacketSpec p;
    p.size = k_size;
    p.packet_length_type = 1;
    p.packet_length = 12;
    p.payloads = {compressed_payload(3, 7, 500, 5, {media_bytes(10, 3)})};
    size_t damaged = f.add(packet(p));
    f.good(good_packet(41));
    f.spec().after = two_entry_index();
    Case c = case_of("compressed payload whose header runs past its bound", f, "asf_data",
                     "asf_demux_state->position_in_object - asf_demux_state->start_of_packet <= "
                     "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length",
                     f.packet_offset(damaged), f.packet_offset(damaged) + 24);
    return c;
}

// The Simple Index Object's size ends 3 bytes into its second entry, and
// the file goes on after it: the first entry is reported, the second not,
// whatever the cuts.
Case index_entry_past_the_object()
{
    PacketFile f;
    f.good(good_packet(50));
    const uint64_t index_at = f.after_packets();
    f.spec().after = simple_index_object(k_interval, 2, {{0, 1}, {1, 2}}, 2, 56 + 6 + 3);
    Case c = case_of("Simple Index entry running past the object's end", f, "asf_index",
                     "asf_demux_state->position_in_object + 6 <= (Size - 24)", index_at + 56 + 6,
                     index_at + 56 + 12);
    c.others = {index_event(0, 0, 2, k_interval, 0, 1)};
    c.result = -1;
    c.pass_counter_stays = true;
    return c;
}

// Three bytes after the last entry, inside the object's size: one line, and
// the index phase ends there.
Case bytes_after_the_last_entry()
{
    PacketFile f;
    f.good(good_packet(60));
    const uint64_t index_at = f.after_packets();
    Bytes index = simple_index_object(k_interval, 2, {{0, 1}, {1, 2}}, 2, 56 + 12 + 3);
    index.insert(index.end(), {0xEE, 0xEE, 0xEE});
    f.spec().after = index;
    Case c = case_of("bytes after the last Simple Index entry", f, "asf_index",
                     "asf_demux_state->position_in_object == (Size - 24)", index_at + 56 + 12,
                     index_at + 56 + 15);
    c.result = -1;
    c.pass_counter_stays = true;
    return c;
}

// A broadcast file, as written to a pipe: Data Object Size 50, no packet
// count. At a packet boundary the GUID of an index object ends the packets.
FileSpec broadcast_spec()
{
    FileSpec s;
    s.broadcast = true;
    s.data_object_size = ASF_DATA_OBJECT_HEAD_SIZE;
    s.total_data_packets = 0;
    return s;
}

Case broadcast_ending_with_a_simple_index()
{
    PacketFile f(broadcast_spec());
    for (uint8_t seed = 70; seed < 73; seed++)
        f.good(good_packet(seed));
    const uint64_t index_at = f.after_packets();
    f.spec().after = two_entry_index();
    return case_of("broadcast file ending with a Simple Index Object", f, "", "", index_at,
                   index_at + 24);
}

Case broadcast_ending_with_an_index_object()
{
    PacketFile f(broadcast_spec());
    for (uint8_t seed = 80; seed < 82; seed++)
        f.good(good_packet(seed));
    const uint64_t index_at = f.after_packets();
    const Bytes body = media_bytes(30, 0x40);
    f.spec().after = concat({object(guids::index_object, body), two_entry_index()});
    Case c = case_of("broadcast file ending with an Index Object and a Simple Index Object", f, "",
                     "", index_at, index_at + 24);
    c.others.insert(c.others.begin(), unknown_body_event(guids::index_object, body));
    return c;
}

// A packet whose first two bytes are those of the Simple Index Object's
// GUID (0x90 0x08), its third not: the damaged packet it is, reported by its
// first byte and abandoned, in a broadcast file too.
Case packet_beginning_like_an_index_guid()
{
    PacketFile f(broadcast_spec());
    f.good(good_packet(90));
    PacketSpec bad = good_packet(91);
    bad.error_correction_flags = 0x90;
    bad.error_correction_data = {};
    Bytes bytes = packet(bad);
    EXPECT_EQ(bytes[1], 0x08);
    size_t damaged = f.add(bytes);
    f.good(good_packet(92));
    f.spec().after = two_entry_index();
    Case c = case_of("packet beginning with the first bytes of an index GUID", f, "asf_data",
                     "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 2",
                     f.packet_offset(damaged), f.packet_offset(damaged) + 4);
    return c;
}

// ---------------------------------------------------------------------------
// Packets lost, shifted or damaged in a row: the search for the next packet
// ---------------------------------------------------------------------------

// Eight plain packets, packet `damaged` given by the bytes change() makes
// of it (bytes lost from or added to its end shift every later packet),
// which stand for `replaces` packets; the packets in `lost` do not play, all
// others do, at their places. The reports' checks, the first at that many
// bytes from the damaged packet's start.
Case searched(const std::string &name, size_t damaged, const std::function<void(Bytes &)> &change,
              const std::vector<size_t> &lost, std::vector<asf_demux_check_t> checks,
              int64_t first_check_in_damaged, FileSpec spec = {}, size_t replaces = 1)
{
    PacketFile f(spec);
    size_t damaged_index = 0;
    size_t covered = 0; // packets after the damaged one that its bytes stand for
    for (uint8_t n = 0; n < 8; n++) {
        const PacketSpec p = good_packet(static_cast<uint8_t>(100 + n));
        if (n == damaged) {
            Bytes bytes = packet(p);
            change(bytes);
            covered = replaces - 1;
            damaged_index = f.add(bytes);
            // Damage after its data leaves its payload to play.
            if (std::find(lost.begin(), lost.end(), n) == lost.end())
                f.expect(damaged_index, payload_data_offsets(p)[0], p.payloads[0], true);
            continue;
        }
        if (covered != 0) {
            covered--;
            continue;
        }
        const size_t i = f.add(packet(p));
        if (std::find(lost.begin(), lost.end(), n) == lost.end())
            f.expect(i, payload_data_offsets(p)[0], p.payloads[0], true);
    }
    f.spec().after = two_entry_index();
    f.spec().total_data_packets = 8;
    const uint64_t at = f.packet_offset(damaged_index);
    Case c = case_of(name, f, "", "", at, f.packet_offset(damaged_index + 1));
    c.checks = std::move(checks);
    c.first_check_at = at + static_cast<uint64_t>(first_check_in_damaged);
    return c;
}

std::vector<Case> search_cases()
{
    const auto fill = [](uint8_t value) {
        return [value](Bytes &b) { std::fill(b.begin(), b.end(), value); };
    };
    const auto lose_tail = [](size_t n) { return [n](Bytes &b) { b.resize(b.size() - n); }; };
    const auto add_tail = [](size_t n) { return [n](Bytes &b) { b.insert(b.end(), n, 0xEE); }; };
    const auto lose_first = [](size_t n) {
        return [n](Bytes &b) { b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    };
    FileSpec broadcast = broadcast_spec();
    return {
        // Damage in place: the next packet is where it is due.
        searched("a packet of zero bytes", 3, fill(0), {3},
                 {ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE}, 1),
        searched("a packet of bytes that begin none", 3, fill(0xEE), {3},
                 {ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE}, 0),
        // The packet after the abandoned one damaged too: abandoned in
        // turn where it is due, the one after it plays.
        searched(
            "two packets in a row of zero bytes", 3, [](Bytes &b) { b.assign(2 * k_size, 0); },
            {3, 4},
            {ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED}, 1,
            {}, 2),
        // Bytes added after a packet: the packets after them are found
        // where they now lie; the first of them confirms the second.
        searched(
            "2 bytes inserted between packets", 2, add_tail(2), {3},
            {ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED},
            static_cast<int64_t>(k_size)),
        searched("200 bytes inserted between packets", 2, add_tail(200), {3},
                 {ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE,
                  ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED},
                 static_cast<int64_t>(k_size)),
        // Bytes lost: a packet shorter by 1 or 3 bytes reads the next
        // packet's first bytes as its padding, and what follows as a packet
        // head: one byte into the next packet, its error correction data
        // is read as flags; three bytes in, its own head without them,
        // whose payload then runs past its media object. The packet found
        // after that is confirmed by the one after it.
        searched(
            "1 byte lost from a packet's padding", 2, lose_tail(1), {3, 4},
            {ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED},
            static_cast<int64_t>(k_size) + 1),
        searched("3 bytes lost from a packet's padding", 2, lose_tail(3), {3, 4},
                 {ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED},
                 static_cast<int64_t>(k_size) + 23),
        // A packet's first byte lost: its error correction data read as
        // its head.
        searched(
            "a packet's first byte lost", 3, lose_first(1), {3, 4},
            {ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED}, 1),
        // A broadcast file states no end: an index object's GUID where a
        // packet is due ends the search and the packets.
        searched("broadcast file, its last packet damaged before the index", 7, fill(0xEE), {7},
                 {ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE}, 0, broadcast),
    };
}

std::vector<Case> cases()
{
    return {last_packet_abandoned(),
            payload_count_above_the_payloads(),
            payload_length_field_past_the_packet(false),
            payload_length_field_past_the_packet(true),
            streamed_length_shorter_than_the_head(),
            sub_payload_past_its_payload(),
            compressed_header_past_its_bound(),
            index_entry_past_the_object(),
            bytes_after_the_last_entry(),
            broadcast_ending_with_a_simple_index(),
            broadcast_ending_with_an_index_object(),
            packet_beginning_like_an_index_guid()};
}

std::vector<Case> all_cases()
{
    std::vector<Case> all = cases();
    for (Case &c : search_cases())
        all.push_back(std::move(c));
    return all;
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

struct Outcome {
    std::vector<Harness::Payload> payloads;
    std::vector<std::string> others;
    std::vector<std::string> diagnostics;
    std::vector<asf_demux_check_t> checks;
    uint64_t first_check_at = 0;
    int32_t result = 0;
    int pointer_errors = 0;
    int sequence_errors = 0;
    // Two later calls with more bytes.
    std::vector<int32_t> later_results;
    std::vector<std::string> later_lines; // diagnostics and events
    uint64_t later_consumed = 0;
    int later_pass_counter_change = 0;
};

Outcome run(const Case &c, const std::function<std::vector<int32_t>(Harness &)> &feed)
{
    Outcome o;
    Harness h;
    if (c.streaming)
        asf_demux_set_streaming_behavior(h.state());
    o.result = feed(h).back();
    for (const Report &r : h.reports())
        o.checks.push_back(r.check);
    if (!h.reports().empty())
        o.first_check_at = h.reports().front().file_offset;
    o.diagnostics = h.take_report_lines();
    o.payloads = h.payloads();
    for (const std::string &e : h.events())
        if (e.compare(0, 6, "index ") == 0 || e.compare(0, 8, "unknown ") == 0)
            o.others.push_back(e);
    o.pointer_errors = h.pointer_errors();
    o.sequence_errors = h.sequence_errors();

    const uint64_t at = h.state()->position_in_file;
    const uint8_t passes = h.state()->simple_index_count;
    h.clear_events();
    const Bytes more(16, 0xA5);
    for (int call = 0; call < 2; call++)
        o.later_results.push_back(h.feed(more));
    o.later_lines = h.take_report_lines();
    for (const std::string &e : h.events())
        o.later_lines.push_back(e);
    o.later_consumed = h.state()->position_in_file - at;
    o.later_pass_counter_change = h.state()->simple_index_count - passes;
    return o;
}

std::string payload_line_of(const Harness::Payload &p)
{
    return payload_line(p.stream, p.key, p.media_object, p.media_object_present, p.pts, p.pts_valid,
                        p.offset, p.data);
}

// What every way of feeding the case must give.
void expect_outcome(const Case &c, const Outcome &o, const std::string &how)
{
    SCOPED_TRACE(how);
    ASSERT_EQ(o.payloads.size(), c.payloads.size());
    for (size_t i = 0; i < c.payloads.size(); i++) {
        const Harness::Payload &got = o.payloads[i];
        EXPECT_EQ(payload_line_of(got), c.payloads[i].line) << "payload " << i;
        EXPECT_EQ(got.file_offset, c.payloads[i].file_offset) << "payload " << i;
        // The bytes handed out are the file's bytes at that place.
        ASSERT_LE(got.file_offset + got.data.size(), c.file.size());
        EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(),
                               c.file.begin() + static_cast<std::ptrdiff_t>(got.file_offset)))
            << "payload " << i;
    }
    EXPECT_EQ(o.others, c.others);
    if (!c.checks.empty()) {
        EXPECT_EQ(o.checks, c.checks) << ::testing::PrintToString(o.diagnostics);
        EXPECT_EQ(o.first_check_at, c.first_check_at);
    } else if (c.unit.empty()) {
        EXPECT_EQ(o.diagnostics, std::vector<std::string>{});
    } else {
        ASSERT_EQ(o.diagnostics.size(), 1u) << ::testing::PrintToString(o.diagnostics);
        EXPECT_TRUE(is_diagnostic(o.diagnostics[0], c.unit, c.condition)) << o.diagnostics[0];
    }
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.pointer_errors, 0);
    EXPECT_EQ(o.sequence_errors, 0);
    // Later calls: the same result, nothing read, nothing reported.
    EXPECT_EQ(o.later_results, (std::vector<int32_t>{c.result, c.result}));
    EXPECT_EQ(o.later_lines, std::vector<std::string>{});
    EXPECT_EQ(o.later_consumed, 0u);
    if (c.pass_counter_stays) {
        EXPECT_EQ(o.later_pass_counter_change, 0);
    }
}

class MalformedData : public ::testing::TestWithParam<Case>
{
};

TEST_P(MalformedData, CostsOnlyWhatItIsInWhateverTheCuts)
{
    const Case &c = GetParam();
    const size_t header = static_cast<size_t>(header_size_of(c.file));
    ASSERT_LT(c.damage_from, c.damage_to);
    ASSERT_LE(c.damage_to, c.file.size());
    ASSERT_GT(c.damage_from, header);

    expect_outcome(c, run(c, [&](Harness &h) { return h.feed_cuts(c.file, {header}); }), "whole");
    expect_outcome(c, run(c, [&](Harness &h) { return h.feed_chunks(c.file, header, 1); }),
                   "byte by byte");
    const size_t from = std::max(header + 1, c.damage_from - k_margin);
    const size_t to = std::min(c.file.size() - 1, c.damage_to + k_margin);
    for (size_t cut = from; cut <= to; cut++)
        expect_outcome(c,
                       run(c,
                           [&](Harness &h) {
                               return h.feed_cuts(c.file, {header, cut});
                           }),
                       "cut at " + std::to_string(cut));
    for (size_t first = from; first <= to; first++)
        for (size_t second = first + 1; second <= to; second++) {
            if (::testing::Test::HasFailure())
                return;
            expect_outcome(c,
                           run(c,
                               [&](Harness &h) {
                                   return h.feed_cuts(c.file, {header, first, second});
                               }),
                           "cuts at " + std::to_string(first) + " and " + std::to_string(second));
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedData, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return test_name_of(i.param.name);
                         });

} // namespace
