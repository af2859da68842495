// The fast paths are the reference parser, only faster: the library and its
// reference build (the same sources with the fast paths compiled out, linked
// into this test under other names) fed the same buffers leave the same
// record, result and faults after every call. And the whole record is
// the same whatever the buffers: a run whose data arrives in buffers of some
// size (or cut at given points) is compared, after each of its calls, with
// the reference build fed the same bytes one at a time. A one-byte buffer
// never holds a field of two or more bytes whole, so that run reads
// everything field by field; larger buffers let the library read whole
// fields, whole packet heads and runs of packets from a pointer. Compared
// after each call: every byte of asf_demux_state_t, the result and the
// faults reported during the call (check, unit, line, condition, offset,
// packet, what follows, and what the position accessor said in the
// diagnostic callback); at the end, the events.
//
// user_data points at each run's own harness and is left out, as are the
// layouts that the fast paths keep for later packets. Against the
// one-byte run, three more fields describe the call rather than the file:
// buffer and buffer_size (the caller's buffer of that call) and
// position_in_buffer (how far into that buffer the call got: the buffer's
// size in both runs, except after the parser stopped consuming, where the
// two runs' last buffers are of different sizes; position_in_object and
// position_in_file carry the position in the file and are compared).
#include "harness.h"
#include "packet_builder.h"
#include "record_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace asf_test;

namespace
{

// ---------------------------------------------------------------------------
// The lockstep runs
// ---------------------------------------------------------------------------

struct Options {
    uint32_t slots = ALL_SLOTS;
    bool streaming = false;
    // A file offset at which streaming behaviour is turned on, between two
    // calls (0: never); every cutting must end a buffer there.
    size_t streaming_at = 0;
    size_t diagnostics = 0; // faults the one-byte run reports
};

std::unique_ptr<Harness> started(const Bytes &file, size_t header, const Options &o,
                                 const DemuxApi &api)
{
    std::unique_ptr<Harness> h(new Harness(o.slots, api));
    if (o.streaming)
        h->set_streaming_behavior();
    h->feed(file.data(), header);
    return h;
}

// One way of cutting what follows the header: the end of each buffer, the
// last one the file's end.
struct Cutting {
    std::string name;
    std::vector<size_t> ends;
};

// A cutting fed to the library (h) and to the reference build (ref).
struct FastRun {
    Cutting cutting;
    std::unique_ptr<Harness> h;
    std::unique_ptr<Harness> ref;
    size_t at = 0;              // file offset of its next buffer
    size_t next = 0;            // index into cutting.ends
    size_t slow_reports_at = 0; // the one-byte run's faults up to its previous buffer
    std::string failure;
};

// Runs every cutting, in the library and in the reference build, next to the
// reference build's byte-by-byte run, and fails with the first difference of
// each.
void expect_lockstep(const Bytes &file, const std::vector<Cutting> &cuttings, const Options &o = {})
{
    const size_t header = static_cast<size_t>(header_size_of(file));
    ASSERT_LT(header, file.size());
    std::vector<FastRun> runs;
    std::unique_ptr<Harness> slow = started(file, header, o, k_reference);
    std::vector<Report> slow_reports = slow->take_reports();
    std::vector<std::vector<size_t>> due(file.size() + 1); // runs with a buffer ending there
    for (const Cutting &c : cuttings) {
        FastRun r;
        r.cutting = c;
        r.h = started(file, header, o, k_library);
        if (r.h->take_reports() != slow_reports)
            r.failure = "the header's faults differ";
        r.ref = started(file, header, o, k_reference);
        if (r.ref->take_reports() != slow_reports)
            r.failure = "the reference build's header faults differ";
        r.at = header;
        r.slow_reports_at = slow_reports.size();
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); i++)
        if (!runs[i].cutting.ends.empty())
            due[runs[i].cutting.ends[0]].push_back(i);

    int32_t slow_result = 0;
    for (size_t pos = header; pos < file.size(); pos++) {
        if (pos == o.streaming_at)
            slow->set_streaming_behavior();
        slow_result = slow->feed(file.data() + pos, 1);
        if (due[pos + 1].empty())
            continue;
        for (const Report &rep : slow->take_reports())
            slow_reports.push_back(rep);
        for (size_t i : due[pos + 1]) {
            FastRun &r = runs[i];
            const size_t end = pos + 1;
            if (r.at == o.streaming_at) {
                r.h->set_streaming_behavior();
                r.ref->set_streaming_behavior();
            }
            int32_t result = r.h->feed(file.data() + r.at, end - r.at);
            std::vector<Report> reports = r.h->take_reports();
            int32_t ref_result = r.ref->feed(file.data() + r.at, end - r.at);
            std::vector<Report> ref_reports = r.ref->take_reports();
            const std::vector<Report> slow_since(slow_reports.begin() +
                                                     static_cast<std::ptrdiff_t>(r.slow_reports_at),
                                                 slow_reports.end());
            if (r.failure.empty()) {
                std::ostringstream where;
                where << "buffer [" << r.at - header << ", " << end - header
                      << ") after the header: ";
                std::string ref_diff =
                    record_difference(r.h->state(), r.ref->state(), SAME_BUFFERS);
                std::string diff = record_difference(r.h->state(), slow->state(), SAME_FILE);
                if (!ref_diff.empty())
                    r.failure =
                        where.str() + "record differs from the reference build's in " + ref_diff;
                else if (result != ref_result)
                    r.failure = where.str() + "result " + std::to_string(result) +
                                ", the reference build's " + std::to_string(ref_result);
                else if (reports != ref_reports)
                    r.failure = where.str() + "faults " + ::testing::PrintToString(reports) +
                                ", the reference build's " + ::testing::PrintToString(ref_reports);
                else if (!diff.empty())
                    r.failure = where.str() + "record differs in " + diff;
                else if (result != slow_result)
                    r.failure = where.str() + "result " + std::to_string(result) +
                                ", one byte at a time " + std::to_string(slow_result);
                else if (reports != slow_since)
                    r.failure = where.str() + "faults " + ::testing::PrintToString(reports) +
                                ", one byte at a time " + ::testing::PrintToString(slow_since);
            }
            r.slow_reports_at = slow_reports.size();
            r.at = end;
            if (++r.next < r.cutting.ends.size())
                due[r.cutting.ends[r.next]].push_back(i);
        }
    }
    for (FastRun &r : runs) {
        EXPECT_EQ(r.at, file.size()) << r.cutting.name << ": not fed to the end";
        EXPECT_EQ(r.failure, "") << r.cutting.name;
        EXPECT_TRUE(r.h->events() == slow->events()) << r.cutting.name << ": events differ";
        EXPECT_TRUE(r.h->pieces() == r.ref->pieces())
            << r.cutting.name << ": callback pieces differ from the reference build's";
        EXPECT_EQ(r.h->pointer_errors(), 0) << r.cutting.name;
        EXPECT_EQ(r.h->sequence_errors(), 0) << r.cutting.name;
        EXPECT_EQ(r.h->position_errors(), 0) << r.cutting.name;
    }
    EXPECT_EQ(slow->position_errors(), 0) << "one byte at a time";
    EXPECT_EQ(slow_reports.size(), o.diagnostics) << ::testing::PrintToString(slow_reports);
}

// Buffers of a fixed size after the header.
Cutting chunks(const Bytes &file, size_t chunk)
{
    size_t header = static_cast<size_t>(header_size_of(file));
    Cutting c{"buffers of " + std::to_string(chunk), {}};
    for (size_t at = header; at < file.size(); at += chunk)
        c.ends.push_back(at + chunk < file.size() ? at + chunk : file.size());
    return c;
}

Cutting one_buffer(const Bytes &file)
{
    return {"one buffer", {file.size()}};
}

Cutting random_cutting(const Bytes &file, uint32_t seed)
{
    Cutting c{"random cuts, seed " + std::to_string(seed),
              random_cuts(static_cast<size_t>(header_size_of(file)), file.size(), seed)};
    c.ends.push_back(file.size());
    return c;
}

// Buffers that end at a packet start every few packets, the first one
// holding the Data Object's head as well: a run of packets of one layout read
// from a buffer ends where the buffer does, between packets.
Cutting at_packet_starts(const Bytes &file, uint32_t packet_size, size_t packets)
{
    const size_t first = static_cast<size_t>(header_size_of(file)) + ASF_DATA_OBJECT_HEAD_SIZE;
    Cutting c{"buffers ending every " + std::to_string(packets) + " packets", {}};
    for (size_t at = first + packets * packet_size; at < file.size(); at += packets * packet_size)
        c.ends.push_back(at);
    c.ends.push_back(file.size());
    return c;
}

// Buffer sizes from a few bytes up, random cuts, and for a small
// hand-built file more small sizes and every single cut after the header:
// two buffers, the second starting at each byte.
std::vector<Cutting> cuttings_of(const Bytes &file, bool small_file)
{
    std::vector<Cutting> out = {one_buffer(file)};
    for (size_t chunk : {7, 64, 188, 4096, 65536})
        out.push_back(chunks(file, chunk));
    for (uint32_t seed : {1u, 2u, 3u})
        out.push_back(random_cutting(file, seed));
    if (small_file) {
        for (size_t chunk : {2, 3, 5, 16})
            out.push_back(chunks(file, chunk));
        size_t header = static_cast<size_t>(header_size_of(file));
        for (size_t cut = header + 1; cut < file.size(); cut++)
            out.push_back({"cut at " + std::to_string(cut - header), {cut, file.size()}});
    }
    return out;
}

// ---------------------------------------------------------------------------
// The corpus
// ---------------------------------------------------------------------------

class CorpusLockstep : public ::testing::TestWithParam<CorpusFile>
{
};

TEST_P(CorpusLockstep, RecordAfterEveryCallAsIfFedByteByByte)
{
    Bytes file = read_file(GetParam().name);
    expect_lockstep(file, cuttings_of(file, false));
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusLockstep, ::testing::ValuesIn(k_corpus),
                         [](const ::testing::TestParamInfo<CorpusFile> &i) {
                             return test_name_of(i.param.name);
                         });

TEST(CorpusLockstep, WithoutCallbacksAndWithStreamingBehaviour)
{
    Bytes file = read_file("av_wmv2.wmv");
    Options none;
    none.slots = 0;
    expect_lockstep(file, cuttings_of(file, false), none);
    Options streaming;
    streaming.streaming = true;
    expect_lockstep(file, cuttings_of(file, false), streaming);
}

// ---------------------------------------------------------------------------
// Hand-built files
// ---------------------------------------------------------------------------

constexpr uint32_t k_size = 120;
constexpr uint16_t k_variable = 0xFFFF;

// Stream 3 has a fixed-size and a variable-size extension system; stream 4
// has none.
std::vector<Bytes> extended_streams()
{
    return {extended_stream_properties(
        3, 0, {}, {{guids::ext_sample_duration, 2, {}}, {guids::unknown, k_variable, {}}})};
}

// A file of the packets with those streams, ending with a Simple Index
// Object.
Bytes lockstep_file(const std::vector<PacketSpec> &packets, FileSpec f = {})
{
    if (f.extended_streams.empty())
        f.extended_streams = extended_streams();
    f.after = simple_index_object({{0, 1}, {1, 2}});
    return file_of(packets, k_size, f);
}

// The size of a media object that runs more bytes past the payload's
// fragment (its offset and data).
uint32_t object_size_past(const PayloadSpec &s, uint32_t more)
{
    return static_cast<uint32_t>(s.offset + s.data.size() + more);
}

// A plain payload of stream 4 (no extensions) whose replicated data holds
// extra bytes, or of stream 3 with its two extensions.
PayloadSpec payload_of(uint8_t stream, uint32_t n, size_t size)
{
    PayloadSpec s = plain_payload(stream, n, n % 3 == 0 ? 0 : 40 * n, 1000 + n,
                                  media_bytes(size, static_cast<uint8_t>(n)), n % 2 == 0);
    // An object larger than the fragment, which lies inside it.
    const uint32_t object_size = object_size_past(s, 200);
    if (stream == 3)
        s.replicated =
            replicated_data(object_size, 1000 + n, Builder().u16(0x0201).u16(3).bytes({7, 8, 9}));
    else if (n % 4 == 1)
        s.replicated = replicated_data(object_size, 1000 + n, {0xEE, 0xEF});
    return s;
}

// A packet of the common kind, padded with a Padding Length field, its one
// payload of stream 4 numbered n.
PacketSpec good_packet_of(uint32_t n)
{
    PacketSpec p;
    p.size = k_size;
    p.padding_length_type = 1;
    p.payloads = {payload_of(4, n, 20)};
    return p;
}

// Each bad packet after a good one, and a last good one.
std::vector<PacketSpec> between_good_packets(const std::vector<PacketSpec> &bad)
{
    std::vector<PacketSpec> packets;
    for (size_t i = 0; i < bad.size(); i++) {
        packets.push_back(good_packet_of(100 + static_cast<uint32_t>(i)));
        packets.push_back(bad[i]);
    }
    packets.push_back(good_packet_of(200));
    return packets;
}

// The first byte of a packet: no error correction, the usual two bytes, or
// a length type with no data.
void set_error_correction(PacketSpec &p, unsigned kind)
{
    p.error_correction = kind != 1;
    if (kind == 2) {
        p.error_correction_flags = 0xA0;
        p.error_correction_data = {};
    }
}

TEST(BuiltLockstep, EveryLengthTypeOfEveryField)
{
    std::vector<PacketSpec> packets;
    for (unsigned i = 0; i < 64; i++) {
        PacketSpec p;
        p.size = k_size;
        set_error_correction(p, i % 3);
        p.packet_length_type = i % 4;
        p.sequence_type = (i / 4) % 4;
        p.sequence = 0x01020304u * i;
        p.padding_length_type = (i / 16) % 4;
        p.media_object_number_type = (i / 2) % 4;
        p.offset_type = (i / 3) % 4;
        p.replicated_data_length_type = 1 + (i / 5) % 3;
        p.multiple = i % 2 == 1;
        p.payload_length_type = 1 + (i / 7) % 3;
        p.send_time = 100 * i;
        p.duration = static_cast<uint16_t>(i);
        uint8_t stream = i % 5 == 0 ? 3 : 4;
        p.payloads = {payload_of(stream, i, 10)};
        if (p.multiple)
            p.payloads.push_back(payload_of(4, i + 1, 7));
        if (i % 8 == 6) {
            // Without replicated data.
            p.replicated_data_length_type = 0;
            for (PayloadSpec &s : p.payloads)
                s.replicated = {};
        }
        packets.push_back(p);
    }
    Bytes file = lockstep_file(packets);
    // Every packet played: one payload event per payload, extensions for
    // stream 3.
    DemuxRun r = run_file(file);
    EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
    EXPECT_EQ(events_with(r.events, "payload").size(), 96u);
    expect_lockstep(file, cuttings_of(file, true));
}

// p with its last payload's data resized so that everything before the
// padding takes size - padding bytes, and its size set to size: the padding
// (with a Padding Length field or, without one, the rest of the packet)
// takes the other padding bytes.
PacketSpec filled_to(PacketSpec p, size_t size, size_t padding)
{
    const size_t other = content_size(p) - p.payloads.back().data.size();
    if (other + padding > size)
        throw std::invalid_argument("the payloads' headers do not fit the packet");
    set_data(p.payloads.back(),
             media_bytes(size - padding - other, static_cast<uint8_t>(other + padding)));
    p.size = size;
    return p;
}

// Packets that the buffer holds whole are read straight through: one to
// four payloads each, then the padding, of every length type and of no
// bytes (the payloads end at the packet's end), a few, or all that the
// single payload leaves (no data for it); with and without payload_cb.
TEST(BuiltLockstep, SeveralPayloadsAndPaddingOfEveryLengthType)
{
    constexpr uint32_t size = 160;
    std::vector<PacketSpec> packets;
    for (unsigned i = 0; i < 40; i++) {
        PacketSpec p;
        set_error_correction(p, i % 3);
        p.padding_length_type = i % 4;
        p.packet_length_type = (i / 4) % 4;
        p.sequence_type = (i / 2) % 4;
        p.multiple = i % 5 != 0;
        p.payload_length_type = 1 + i % 3;
        const unsigned count = p.multiple ? 1 + i % 4 : 1;
        for (unsigned k = 0; k < count; k++)
            p.payloads.push_back(payload_of(4, 4 * i + k, 4 + (i + 3 * k) % 11));
        static const size_t k_padding[] = {0, 3, 17};
        if (!p.multiple && p.padding_length_type != 0 && i % 2 == 0) {
            // The padding takes all the payload headers leave.
            set_data(p.payloads.back(), {});
            p.size = size;
        } else {
            p = filled_to(p, size, k_padding[(i / 3) % 3]);
        }
        packets.push_back(p);
    }
    size_t payloads = 0, with_data = 0;
    for (const PacketSpec &p : packets)
        for (const PayloadSpec &s : p.payloads) {
            payloads++;
            with_data += s.data.empty() ? 0 : 1;
        }
    ASSERT_LT(with_data, payloads); // some single payloads have no data
    FileSpec f;
    f.packet_size = size;
    Bytes file = lockstep_file(packets, f);
    DemuxRun r = run_file(file);
    EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
    EXPECT_EQ(r.payloads.size(), with_data);
    expect_lockstep(file, cuttings_of(file, true));
    Options none;
    none.slots = 0;
    expect_lockstep(file, cuttings_of(file, false), none);
}

// With streaming behaviour each packet ends where its Packet Length says,
// before or after the file's packet size; without it the same file breaks
// the format at the first packet of another length.
TEST(BuiltLockstep, StreamedPacketsOfTheirOwnLengths)
{
    static const size_t k_sizes[] = {160, 100, 230, 160, 61, 255};
    std::vector<PacketSpec> packets;
    for (unsigned i = 0; i < 12; i++) {
        PacketSpec p;
        set_error_correction(p, i % 3);
        p.packet_length_type = 1 + i % 3;
        p.padding_length_type = i % 4;
        p.multiple = i % 2 == 1;
        p.payload_length_type = 1 + i % 3;
        const unsigned count = p.multiple ? 1 + i % 3 : 1;
        for (unsigned k = 0; k < count; k++)
            p.payloads.push_back(payload_of(4, 4 * i + k, 6));
        packets.push_back(filled_to(p, k_sizes[i % 6], i % 3 == 0 ? 0 : 5));
    }
    FileSpec f;
    f.packet_size = 160;
    Bytes file = lockstep_file(packets, f);
    RunOptions streamed;
    streamed.streaming = true;
    DemuxRun r = run_file(file, streamed);
    EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
    EXPECT_EQ(r.payloads.size(), 18u);
    Options streaming;
    streaming.streaming = true;
    expect_lockstep(file, cuttings_of(file, true), streaming);
    Options fixed_size;
    fixed_size.diagnostics = run_file(file).diagnostics.size();
    EXPECT_GT(fixed_size.diagnostics, 0u);
    expect_lockstep(file, cuttings_of(file, false), fixed_size);
}

TEST(BuiltLockstep, CompressedPayloadsAndExtensions)
{
    PacketSpec single;
    single.size = k_size;
    single.padding_length_type = 1;
    single.payloads = {
        compressed_payload(4, 7, 3000, 20, {media_bytes(9, 1), {}, media_bytes(30, 2)})};

    PacketSpec multiple;
    multiple.size = k_size;
    multiple.multiple = true;
    multiple.error_correction = false;
    multiple.padding_length_type = 2;
    multiple.payload_length_type = 1;
    multiple.replicated_data_length_type = 2;
    multiple.payloads = {payload_of(3, 1, 12),
                         compressed_payload(4, 10, 3100, 5, {{1, 2}, {}, {3, 4, 5}}),
                         payload_of(4, 2, 5)};

    PacketSpec extensions_only;
    extensions_only.size = k_size;
    extensions_only.packet_length_type = 2;
    extensions_only.media_object_number_type = 0;
    extensions_only.payloads = {payload_of(3, 5, 40)};

    Bytes file = lockstep_file({single, multiple, extensions_only, single, multiple});
    DemuxRun r = run_file(file);
    EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
    EXPECT_EQ(events_with(r.events, "extension").size(), 6u);
    expect_lockstep(file, cuttings_of(file, true));
}

// Packets that break the format, each between good ones: the packet is
// abandoned after its diagnostic and the next one plays.
TEST(BuiltLockstep, AbandonedPackets)
{
    auto good = good_packet_of;
    auto multiple = [&](uint32_t n) {
        PacketSpec p = good(n);
        p.multiple = true;
        p.payloads.push_back(payload_of(4, n + 1, 8));
        return p;
    };
    std::vector<PacketSpec> bad;
    {
        PacketSpec p = good(1);
        p.error_correction_flags = 0x81; // length type 0 wants two bytes
        p.error_correction_data = {0};
        bad.push_back(p);
    }
    {
        PacketSpec p = good(2);
        p.error_correction_flags = 0xA2; // a length type wants none
        bad.push_back(p);
    }
    {
        PacketSpec p = good(3);
        p.payloads[0].replicated_data_length = 5;
        p.payloads[0].replicated = {1, 2, 3, 4, 5};
        bad.push_back(p);
    }
    {
        PacketSpec p = good(4);
        p.replicated_data_length_type = 2;
        p.payloads[0].replicated_data_length = 2000; // past the packet
        bad.push_back(p);
    }
    {
        // One byte past the packet's end, counted from the end of the
        // Replicated Data Length field.
        PacketSpec p = good(13);
        size_t after_field = payload_data_offsets(p)[0] - p.payloads[0].replicated.size();
        p.payloads[0].replicated_data_length = static_cast<int64_t>(k_size - after_field + 1);
        bad.push_back(p);
    }
    {
        // The second payload one byte longer than what is left of the
        // packet after its Payload Length field.
        PacketSpec p = multiple(14);
        size_t used = content_size(p);
        p.size = k_size;
        p.payloads[1].payload_length = static_cast<int64_t>(k_size - used + 8 + 1);
        bad.push_back(p);
    }
    {
        PacketSpec p = multiple(5);
        p.payload_count = 0;
        bad.push_back(p);
    }
    {
        PacketSpec p = multiple(6);
        p.payloads[1].payload_length = 0;
        bad.push_back(p);
    }
    {
        PacketSpec p = multiple(7);
        p.payloads[0].payload_length = 500; // past the packet
        bad.push_back(p);
    }
    {
        PacketSpec p = multiple(8);
        p.padding_length = 3; // does not end at the packet's end
        bad.push_back(p);
    }
    {
        PacketSpec p = good(9);
        p.payloads = {compressed_payload(4, 9, 100, 1, {{1, 2, 3}})};
        p.padding_length = 250; // more than the packet
        bad.push_back(p);
    }
    {
        PacketSpec p = multiple(10);
        p.payloads[0] = compressed_payload(4, 10, 100, 1, {{1, 2}, {3, 4, 5}});
        p.payloads[0].payload_length = 4; // the second sub-payload runs past it
        bad.push_back(p);
    }
    {
        PacketSpec p = good(11);
        p.payloads[0] = payload_of(3, 11, 8);
        // The variable extension's size word says more than is left.
        p.payloads[0].replicated = replicated_data(8, 11, Builder().u16(1).u16(9).bytes({1}));
        bad.push_back(p);
    }
    {
        PacketSpec p = good(12);
        p.packet_length_type = 2;
        p.packet_length = 4000; // above the fixed size: clamped
        bad.push_back(p);
    }
    Bytes file = lockstep_file(between_good_packets(bad));
    DemuxRun r = run_file(file);
    EXPECT_EQ(r.diagnostics.size(), bad.size()) << ::testing::PrintToString(r.diagnostics);
    EXPECT_EQ(events_with(r.events, "payload stream=4 key=1 mon=200").size(), 1u);
    Options each_reported;
    each_reported.diagnostics = bad.size();
    expect_lockstep(file, cuttings_of(file, true), each_reported);
}

// Runs of packets that share their first byte, Length Type Flags and
// Property Flags, which the buffer holds several of: between such packets,
// one of the same three bytes that differs further on, or breaks the format
// there, and pairs of packets that break it in the same way one after the
// other. Each case follows a packet of the common kind, for each kind of
// first byte, with and without streaming behaviour.
TEST(BuiltLockstep, PacketsOfTheSameFlagsThatDifferFurtherOn)
{
    auto like = [](unsigned kind, uint32_t n) {
        PacketSpec p;
        set_error_correction(p, kind);
        p.size = k_size;
        p.packet_length_type = 2;
        p.padding_length_type = 1;
        p.payloads = {plain_payload(4, n, 40 * n, 1000 + n, media_bytes(20, 1), n % 2 == 0)};
        return p;
    };
    // Replicated data of 15 bytes: what stream 3's two extensions take.
    auto with_extension_room = [&](unsigned kind, uint32_t n, uint8_t stream) {
        PacketSpec p = like(kind, n);
        p.payloads[0].stream = stream;
        p.payloads[0].replicated = replicated_data(object_size_past(p.payloads[0], 200), 1000 + n,
                                                   Builder().u16(0x0201).u16(3).bytes({7, 8, 9}));
        return p;
    };
    // A packet of the common kind with one change, once or more.
    auto changed = [&](std::function<void(PacketSpec &, uint32_t n)> change, size_t copies = 1) {
        return [=](unsigned kind, uint32_t n) {
            PacketSpec p = like(kind, n);
            change(p, n);
            return std::vector<PacketSpec>(copies, p);
        };
    };
    struct Case {
        const char *name;
        std::function<std::vector<PacketSpec>(unsigned kind, uint32_t n)> packets;
    };
    const Case cases[] = {
        {"Replicated Data Length of another value", changed([](PacketSpec &p, uint32_t n) {
             p.payloads[0].replicated =
                 replicated_data(object_size_past(p.payloads[0], 200), 1000 + n, {0xEE, 0xEF});
         })},
        {"Property Flags of another width",
         changed([](PacketSpec &p, uint32_t) { p.media_object_number_type = 2; })},
        {"Packet Length 0, the packet size",
         changed([](PacketSpec &p, uint32_t) { p.packet_length = 0; })},
        {"Padding Length above the Packet Length", changed([](PacketSpec &p, uint32_t) {
             p.packet_length = 40;
             p.padding_length = 60;
         })},
        {"padding that begins before the payload data",
         changed([](PacketSpec &p, uint32_t) { p.padding_length = k_size - 20; })},
        {"Packet Length below the packet size, with padding",
         changed([](PacketSpec &p, uint32_t) { p.packet_length = k_size - 10; })},
        {"Packet Length below the packet size, Padding Length 0",
         changed([](PacketSpec &p, uint32_t) {
             p.packet_length = k_size - 10;
             p.padding_length = 0;
         })},
        {"Packet Length above the packet size",
         changed([](PacketSpec &p, uint32_t) { p.packet_length = 4000; })},
        {"Packet Length above the packet size, Padding Length 0",
         changed([](PacketSpec &p, uint32_t) {
             p.packet_length = 4000;
             p.padding_length = 0;
         })},
        {"Property Flags whose widths swap, the Replicated Data Length where it was",
         changed([](PacketSpec &p, uint32_t) {
             p.media_object_number_type = 3;
             p.offset_type = 1;
         })},
        {"a stream with extensions after one without, same replicated data length",
         [&](unsigned kind, uint32_t n) {
             return std::vector<PacketSpec>{with_extension_room(kind, n, 4),
                                            with_extension_room(kind, n + 1, 3)};
         }},
        {"the same bad first byte twice", changed(
                                              [](PacketSpec &p, uint32_t) {
                                                  p.error_correction = true;
                                                  p.error_correction_flags = 0x81;
                                                  p.error_correction_data = {0};
                                              },
                                              2)},
        {"the same short replicated data twice", changed(
                                                     [](PacketSpec &p, uint32_t) {
                                                         p.payloads[0].replicated_data_length = 5;
                                                         p.payloads[0].replicated = {1, 2, 3, 4, 5};
                                                     },
                                                     2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PacketSpec> packets;
        uint32_t n = 1;
        for (unsigned kind = 0; kind < 3; kind++) {
            packets.push_back(like(kind, n++));
            packets.push_back(like(kind, n++));
            for (const PacketSpec &p : c.packets(kind, n))
                packets.push_back(p);
            n += 2;
            packets.push_back(like(kind, n++));
        }
        Bytes file = lockstep_file(packets);
        std::vector<Cutting> cuttings = cuttings_of(file, false);
        for (size_t every : {2, 3})
            cuttings.push_back(at_packet_starts(file, k_size, every));
        // As many faults as the file read in one buffer reports.
        Options fixed_size;
        fixed_size.diagnostics = run_file(file).diagnostics.size();
        expect_lockstep(file, cuttings, fixed_size);
        RunOptions streamed;
        streamed.streaming = true;
        Options streaming;
        streaming.streaming = true;
        streaming.diagnostics = run_file(file, streamed).diagnostics.size();
        expect_lockstep(file, cuttings, streaming);
    }
}

TEST(BuiltLockstep, PacketSizeNotFixedAndStreamingBehaviour)
{
    PacketSpec p;
    p.size = k_size;
    p.packet_length_type = 2;
    p.payloads = {payload_of(4, 1, 20)};
    PacketSpec shorter = p; // sent shorter than the file's packet size
    shorter.size = k_size - 30;
    shorter.padding_length_type = 1;

    FileSpec unfixed;
    unfixed.min_packet_size = k_size - 1;
    unfixed.max_packet_size = k_size;
    Bytes stopped = lockstep_file({p, p}, unfixed);
    Options one_stop;
    one_stop.diagnostics = 1; // the packet size is not fixed: nothing more is read
    expect_lockstep(stopped, cuttings_of(stopped, true), one_stop);

    Bytes coded_short = lockstep_file({p, shorter, p});
    Options streaming;
    streaming.streaming = true;
    expect_lockstep(coded_short, cuttings_of(coded_short, true), streaming);
    // Read at the file's packet size, the short packet ends in the wrong place
    // and the next fixed boundary falls inside the third packet.
    Options two_abandoned;
    two_abandoned.diagnostics = 2;
    expect_lockstep(coded_short, cuttings_of(coded_short, true), two_abandoned);
}

// Packets whose damage the packet loop now finds before it reads past
// them, each between good ones: a Payload Flags count above the payloads a
// packet holds, sub-payloads past their payload's bound, a compressed
// payload's header past its bound, first bytes that begin an index object's
// GUID but go on otherwise; with streaming behaviour, a Packet Length shorter
// than the packet's head; and a broadcast file whose packets end at an index
// object's GUID.
TEST(BuiltLockstep, DamagedPacketsFoundBeforeTheyAreReadPast)
{
    auto good = good_packet_of;
    auto content = [](PacketSpec p) {
        p.size = 0;
        return packet(p).size();
    };
    std::vector<PacketSpec> bad;
    {
        // Two payloads fill the packet; the count says three.
        PacketSpec p;
        p.multiple = true;
        p.payload_count = 3;
        p.payloads = {payload_of(4, 1, 30), payload_of(4, 2, 1)};
        set_data(p.payloads[1], media_bytes(k_size - content(p) + 1, 2));
        bad.push_back(p);
    }
    {
        // The same in a packet whose first payload is compressed.
        PacketSpec p;
        p.multiple = true;
        p.payload_count = 2;
        p.payloads = {compressed_payload(4, 3, 100, 1, {{1, 2, 3}, {4, 5}})};
        p.payloads[0].data.resize(k_size - content(p) + p.payloads[0].data.size(), 0);
        // The second sub-payload's length byte: it fills the payload.
        p.payloads[0].data[4] = static_cast<uint8_t>(p.payloads[0].data.size() - 5);
        bad.push_back(p);
    }
    {
        // A single compressed payload whose second sub-payload's length
        // byte runs past the packet, without a Padding Length field.
        PacketSpec p;
        p.payloads = {compressed_payload(4, 4, 100, 1, {{1, 2, 3}})};
        const size_t rest = k_size - content(p);
        p.trailer = Bytes(rest, 0);
        p.trailer[0] = static_cast<uint8_t>(rest + 5);
        bad.push_back(p);
    }
    {
        // A compressed payload's header past the stated Packet Length.
        PacketSpec p = good(5);
        p.padding_length_type = 0;
        p.packet_length_type = 1;
        p.packet_length = 12;
        p.payloads = {compressed_payload(4, 5, 100, 1, {{1, 2, 3}})};
        bad.push_back(p);
    }
    {
        // 0x90 0x08: the first two bytes of the Simple Index Object's GUID.
        PacketSpec p = good(6);
        p.error_correction_flags = 0x90;
        p.error_correction_data = {};
        bad.push_back(p);
    }
    for (size_t i = 0; i < bad.size(); i++)
        EXPECT_EQ(packet(bad[i]).size(), k_size) << "packet " << i;
    Bytes file = lockstep_file(between_good_packets(bad));
    Options each_reported;
    each_reported.diagnostics = bad.size();
    expect_lockstep(file, cuttings_of(file, true), each_reported);

    PacketSpec short_head = good(7);
    short_head.packet_length_type = 1;
    short_head.packet_length = 6;
    Bytes streamed = lockstep_file({good(8), short_head, good(9)});
    Options streaming;
    streaming.streaming = true;
    streaming.diagnostics = 1;
    expect_lockstep(streamed, cuttings_of(streamed, true), streaming);

    FileSpec broadcast;
    broadcast.broadcast = true;
    broadcast.data_object_size = ASF_DATA_OBJECT_HEAD_SIZE;
    broadcast.total_data_packets = 0;
    Bytes to_the_index = lockstep_file({good(10), bad.back(), good(11)}, broadcast);
    Options one_reported;
    one_reported.diagnostics = 1;
    expect_lockstep(to_the_index, cuttings_of(to_the_index, true), one_reported);
}

// The lockstep file of packets that each fill the file's packet size.
Bytes lockstep_file_of_full_packets(const std::vector<PacketSpec> &packets)
{
    for (size_t i = 0; i < packets.size(); i++)
        EXPECT_EQ(packet(packets[i]).size(), k_size) << "packet " << i;
    return lockstep_file(packets);
}

// A multiple-payload packet of stream 4 numbered from n, of the given
// payloads of 12 bytes of data, padded with a Padding Length field of the
// given type (0: none).
PacketSpec multiple_payload_packet(uint32_t n, size_t payloads, unsigned padding_length_type = 1)
{
    PacketSpec p;
    p.size = k_size;
    p.padding_length_type = padding_length_type;
    p.multiple = true;
    for (size_t i = 0; i < payloads; i++)
        p.payloads.push_back(payload_of(4, 4 * (n + static_cast<uint32_t>(i)) + 2, 12));
    return p;
}

// Multiple-payload packets laid out like the good ones before them (the
// same flags, Payload Length type and Replicated Data Length), each damaged
// in one of the checks that such a packet is read with, or differing from
// the layout in a way that is no damage: one payload of a stream with
// payload extensions, one with more replicated data. Each damaged packet
// costs only itself, in the same way as field by field.
TEST(BuiltLockstep, MultiplePayloadPacketsOfAKeptLayoutAreCheckedToTheirEnd)
{
    auto content = [](PacketSpec p) {
        p.size = 0;
        return packet(p).size();
    };
    // n % 4 != 1: payload_of() then writes the 8 fixed bytes only.
    auto good = [](uint32_t n) {
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        p.multiple = true;
        p.payloads = {payload_of(4, 4 * n + 2, 20), payload_of(4, 4 * n + 3, 15)};
        return p;
    };
    std::vector<PacketSpec> packets;
    auto after_good_ones = [&](const PacketSpec &p) {
        const uint32_t n = static_cast<uint32_t>(packets.size());
        packets.push_back(good(n));
        packets.push_back(good(n + 1));
        packets.push_back(p);
    };
    {
        // A second payload of Payload Length 0.
        PacketSpec p = good(50);
        p.payloads[1].payload_length = 0;
        after_good_ones(p);
    }
    {
        // A second payload running past the packet.
        PacketSpec p = good(51);
        p.payloads[1].payload_length = 200;
        after_good_ones(p);
    }
    {
        // Two payloads fill the packet; the count says three.
        PacketSpec p = good(52);
        p.payload_count = 3;
        Bytes more = p.payloads[1].data;
        more.resize(more.size() + k_size - content(p));
        set_data(p.payloads[1], more);
        after_good_ones(p);
    }
    {
        // A third payload's header fits, its replicated data does not.
        PacketSpec p = good(53);
        p.payload_count = 3;
        const Bytes third = {4, 9, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5};
        Bytes more = p.payloads[1].data;
        more.resize(more.size() + k_size - content(p) - third.size());
        set_data(p.payloads[1], more);
        p.trailer = third;
        after_good_ones(p);
    }
    {
        // A Padding Length one byte longer than the padding.
        PacketSpec p = good(54);
        p.padding_length = static_cast<int64_t>(k_size - content(p)) + 1;
        after_good_ones(p);
    }
    const size_t damaged = 5;
    {
        // A payload of stream 3, which has payload extensions.
        PacketSpec p = good(55);
        p.payloads[1] = payload_of(3, 4 * 55 + 3, 15);
        after_good_ones(p);
    }
    {
        // A payload with two bytes of replicated data more.
        PacketSpec p = good(56);
        p.payloads[0] = payload_of(4, 4 * 56 + 1, 20);
        after_good_ones(p);
    }
    packets.push_back(good(57));
    Bytes file = lockstep_file_of_full_packets(packets);
    Options each_reported;
    each_reported.diagnostics = damaged;
    expect_lockstep(file, cuttings_of(file, false), each_reported);
}

// A multiple-payload packet abandoned at a Replicated Data Length that
// its packet cannot hold, when every slot of multiple-payload layouts is
// filled: the layout it would give is refused, and the one kept in the
// slot it would have taken (the one learnt first) stays as it was. (It
// used to be refused half written: the slot kept its old places with the
// new length, so that the next packet stating that length, which the
// field-by-field parser abandons too, was read from the old places.) The
// slots are filled by layouts that differ in their Padding Length field's
// width, one for each slot.
TEST(BuiltLockstep, ARefusedMultiplePayloadLayoutLeavesTheKeptOnes)
{
    static_assert(ASF_KNOWN_PAYLOADS_LAYOUTS <= 4, "one Padding Length type per slot");
    // The first layout learnt, whose slot the refused one would take, has
    // a one-byte Padding Length field.
    const unsigned first_type = 1;
    std::vector<PacketSpec> packets;
    for (unsigned slot = 0; slot < ASF_KNOWN_PAYLOADS_LAYOUTS; slot++)
        packets.push_back(multiple_payload_packet(1 + 2 * slot, 2, (first_type + slot) % 4));
    // The second payload states 200 bytes of replicated data and carries 8.
    PacketSpec refused = multiple_payload_packet(11, 2, first_type);
    refused.payloads[1].replicated_data_length = 200;
    packets.push_back(refused);
    PacketSpec stating_the_same = multiple_payload_packet(13, 2, first_type);
    stating_the_same.payloads[0].replicated_data_length = 200;
    packets.push_back(stating_the_same);
    packets.push_back(multiple_payload_packet(15, 2, first_type));
    packets.push_back(multiple_payload_packet(17, 2, (first_type + 1) % 4));
    Bytes file = lockstep_file_of_full_packets(packets);
    Options two_reported;
    two_reported.diagnostics = 2;
    expect_lockstep(file, cuttings_of(file, true), two_reported);
}

// Multiple-payload packets that the buffer's end cuts, read through the
// kept layout of their kind, and those whose later payloads a call resumes
// after the rest of a cut one: one with the layout's flags but a Payload
// Length field of another width, which that layout must not read, and one
// whose third payload fails a check of the layout. Every cut of the file
// in two, each buffer also its own allocation: the layout's loads reach
// before a payload's header, never before the buffer.
TEST(BuiltLockstep, CutMultiplePayloadPacketsOfAKeptLayout)
{
    std::vector<PacketSpec> packets = {multiple_payload_packet(1, 2),
                                       multiple_payload_packet(2, 3)};
    PacketSpec narrower = multiple_payload_packet(3, 3);
    narrower.payload_length_type = 1;
    // Read with the wider field, a one-byte length followed by a zero byte
    // is the same length: only the data's place tells.
    for (PayloadSpec &payload : narrower.payloads)
        payload.data[0] = 0;
    packets.push_back(narrower);
    packets.push_back(multiple_payload_packet(4, 3));
    PacketSpec empty_third = multiple_payload_packet(5, 3);
    empty_third.payloads[2].payload_length = 0;
    packets.push_back(empty_third);
    packets.push_back(multiple_payload_packet(6, 3));
    packets.push_back(multiple_payload_packet(7, 2));
    Bytes file = lockstep_file_of_full_packets(packets);
    Options one_reported;
    one_reported.diagnostics = 1;
    expect_lockstep(file, cuttings_of(file, true), one_reported);

    const size_t header = static_cast<size_t>(header_size_of(file));
    Harness whole;
    whole.feed(file);
    for (size_t cut = header + 1; cut < file.size(); cut++) {
        Harness h;
        h.feed_chunks(file, cut, file.size());
        EXPECT_TRUE(h.events() == whole.events()) << "cut at " << cut - header;
        EXPECT_EQ(h.reports(), whole.reports()) << "cut at " << cut - header;
        EXPECT_EQ(h.pointer_errors(), 0) << "cut at " << cut - header;
    }
}

// A single-payload packet of the common kind without Packet Length and
// Padding Length fields, its payload of stream 4 numbered from n.
PacketSpec common_packet(uint32_t n)
{
    PacketSpec p;
    p.size = k_size;
    p.payloads = {payload_of(4, 4 * n + 2, 20)};
    return p;
}

// Buffers of between one and two packets: the packet the buffer holds
// whole, of the common kind without Packet Length and Padding Length
// fields, followed by one of these, which the buffer's end cuts anywhere.
TEST(BuiltLockstep, OneWholePacketAndTheStartOfTheNext)
{
    std::vector<PacketSpec> packets = {common_packet(1), common_packet(2), common_packet(3)};
    {
        // A multiple-payload packet.
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        p.multiple = true;
        p.payloads = {payload_of(4, 4 * 4 + 2, 20), payload_of(4, 4 * 4 + 3, 15)};
        packets.push_back(p);
    }
    packets.push_back(common_packet(5));
    {
        // Two bytes of replicated data more.
        PacketSpec p = common_packet(6);
        p.payloads[0] = payload_of(4, 4 * 6 + 1, 20);
        packets.push_back(p);
    }
    packets.push_back(common_packet(7));
    {
        // A stream with payload extensions.
        PacketSpec p = common_packet(8);
        p.payloads[0] = payload_of(3, 4 * 8 + 2, 20);
        packets.push_back(p);
    }
    packets.push_back(common_packet(9));
    {
        // A first byte that fails its check.
        PacketSpec p = common_packet(10);
        p.error_correction_flags = 0x81;
        p.error_correction_data = {0};
        packets.push_back(p);
    }
    packets.push_back(common_packet(11));
    packets.push_back(common_packet(12));
    Bytes file = lockstep_file(packets);
    std::vector<Cutting> cuttings;
    for (size_t more : {1, 2, 9, 17, 30, 47, 64, 90, 119})
        cuttings.push_back(chunks(file, k_size + more));
    Options o;
    o.diagnostics = run_file(file).diagnostics.size();
    expect_lockstep(file, cuttings, o);
}

// Single-payload packets of the common kind without Packet Length and
// Padding Length fields, whose cut packets leave unstored the fields the
// record already holds from the packet before, between multiple-payload
// packets, whose flags and lengths differ: the first one read field by
// field after a run of single-payload ones in the same call, the later
// ones read through their kept layout, whole in a run or cut, each
// followed in the same call by a single-payload packet that a buffer's end
// cuts.
TEST(BuiltLockstep, CutPacketsAfterPacketsOfOtherFlags)
{
    std::vector<PacketSpec> packets;
    for (uint32_t n = 1; n <= 12; n++) {
        if (n % 3 == 1 && n > 1) {
            PacketSpec m = multiple_payload_packet(n, 3);
            m.payloads[1].key = true;
            packets.push_back(m);
        }
        packets.push_back(common_packet(n));
    }
    Bytes file = lockstep_file(packets);
    std::vector<Cutting> cuttings = cuttings_of(file, true);
    for (size_t more = 1; more < 2 * k_size; more += 11)
        cuttings.push_back(chunks(file, k_size + more));
    expect_lockstep(file, cuttings);
}

// A run of whole packets that reads multiple-payload packets, then
// single-payload ones: those leave the Payload Flags and Payload Length of
// the last multiple-payload packet in the record, as the field-by-field
// reading does. The multiple-payload packets differ in their payload count
// and their last payload's length, so that the fields of an earlier one
// would show; the run ends at the buffer's end, at a whole packet or inside
// the next.
TEST(BuiltLockstep, SinglePayloadPacketsAfterMultiplePayloadOnesInARun)
{
    std::vector<PacketSpec> packets = {common_packet(1), multiple_payload_packet(2, 2)};
    for (uint32_t n = 3; n <= 9; n++) {
        PacketSpec m = multiple_payload_packet(4 * n, 2 + n % 2);
        set_data(m.payloads.back(), media_bytes(8 + n, static_cast<uint8_t>(n)));
        packets.push_back(m);
        packets.push_back(common_packet(4 * n + 1));
    }
    Bytes file = lockstep_file(packets);
    std::vector<Cutting> cuttings = {one_buffer(file)};
    for (size_t chunk = 2 * k_size; chunk <= 5 * k_size; chunk += k_size / 2 - 1)
        cuttings.push_back(chunks(file, chunk));
    expect_lockstep(file, cuttings);
}

// A packet of a kept layout that the buffer's end cuts inside its data,
// whose end check fails only when the resuming call gets there: Packet
// Length and Padding Length leave a gap before the packet's end. Buffers
// of every size from a few bytes past a packet head to a packet and more.
TEST(BuiltLockstep, ACutPacketWhoseEndFailsWhenItIsResumed)
{
    auto stated = [](uint32_t n) {
        PacketSpec p;
        p.size = k_size;
        p.packet_length_type = 2;
        p.padding_length_type = 1;
        p.payloads = {payload_of(4, 4 * n + 2, 40)};
        return p;
    };
    PacketSpec gap = stated(3);
    gap.packet_length = k_size - 10;
    const std::vector<PacketSpec> packets = {stated(1), stated(2), gap, stated(4), stated(5)};
    Bytes file = lockstep_file(packets);
    std::vector<Cutting> cuttings;
    for (size_t chunk = 24; chunk <= k_size + 8; chunk++)
        cuttings.push_back(chunks(file, chunk));
    Options o;
    o.diagnostics = run_file(file).diagnostics.size();
    EXPECT_EQ(o.diagnostics, 1u);
    expect_lockstep(file, cuttings, o);
}

// Streaming behaviour turned on between two calls, after packets of one
// layout were read: the packets after it are read as their Packet Length
// fields say, not as the layouts kept before would read them. The first
// three packets are of the file's packet size, the ones after 16 bytes
// shorter, which only streaming behaviour reads one after the other. It
// is turned on in the fourth packet: at its start, in its head, inside its
// data (where a buffer's end cut it, read with the kept layout, whose
// end would be taken at the file's packet size) and just before its end;
// each cutting also ends a buffer there.
TEST(BuiltLockstep, StreamingBehaviourTurnedOnBetweenCalls)
{
    auto packet_of = [](uint32_t n, size_t size) {
        PacketSpec p;
        p.packet_length_type = 2;
        p.payloads = {payload_of(4, 4 * n + 2, 20)};
        return filled_to(p, size, 0);
    };
    std::vector<PacketSpec> packets;
    for (uint32_t n = 1; n <= 10; n++)
        packets.push_back(packet_of(n, n <= 3 ? size_t{k_size} : size_t{k_size} - 16));
    Bytes file = lockstep_file(packets);
    const size_t fourth =
        static_cast<size_t>(header_size_of(file)) + ASF_DATA_OBJECT_HEAD_SIZE + 3 * k_size;
    for (size_t into : {size_t{0}, size_t{5}, size_t{60}, size_t{k_size} - 17}) {
        SCOPED_TRACE("turned on " + std::to_string(into) + " bytes into the fourth packet");
        Options o;
        o.streaming_at = fourth + into;
        std::vector<Cutting> cuttings = cuttings_of(file, false);
        for (size_t chunk : {size_t{k_size} / 2 + 3, size_t{k_size} + 9})
            cuttings.push_back(chunks(file, chunk));
        for (Cutting &c : cuttings) {
            auto at = std::lower_bound(c.ends.begin(), c.ends.end(), o.streaming_at);
            if (at == c.ends.end() || *at != o.streaming_at)
                c.ends.insert(at, o.streaming_at);
        }
        expect_lockstep(file, cuttings, o);
    }
}

} // namespace
