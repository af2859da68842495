// A header object that breaks the format costs that object only. A child of
// the Header Object or of the Header Extension Object whose fields fail a
// check is passed over at its declared end with one report
// (ASF_DEMUX_OBJECT_SKIPPED): the rest of the header is read and the data
// plays, as if the object had been a Padding Object of its size, but for
// what it told before the failed check. A Stream Properties Object that
// fails tells nothing of its stream, which stays undeclared: its payloads
// are passed over. A fault that leaves nobody knowing where the next child
// begins (the containers' own fields and walks), or one of the File
// Properties Object, still fails the header. A decoded object whose Object
// Size runs on over a whole further object has that object read, with one
// advisory report.
//
// Each file: a Header Object with File Properties, two Stream Properties
// Objects (streams 1 and 2), a Stream Bitrate Properties Object and a
// Header Extension Object holding a Language List, a Metadata Object and
// the Extended Stream Properties Object of stream 3 (its Stream Properties
// Object embedded); then packets of the three streams and a Simple Index
// Object. Each is fed whole, the header whole and the rest a byte at a
// time, and cut around the damage (the walk then starts over with the whole
// file), to the library and to its reference build, with the same results.
#include "header_child_walk.h"
#include "index_fixtures.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

constexpr uint32_t k_size = 120; // the packet size
constexpr uint32_t k_packets = 6;
constexpr uint64_t k_size_field_end = 23; // last byte of an object's Object Size

const char k_field_past_end[] =
    "length <= asf_demux_state->object_end - asf_demux_state->position_in_object";
const char k_flags_check[] = "((asf_demux_state->Stream_Properties_Flags >> 7) & 255) == 0";
const char k_covers_object[] = "no whole object of the container follows the fields";
const char k_header_end[] =
    "asf_demux_state->position_in_object == asf_demux_state->Object_Size -24";
const char k_container_end[] = "asf_demux_state->position_in_object == Size - 24";

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

// The children of the Header Object, the Header Extension Object last.
enum Top { FILE_PROPERTIES, STREAM_1, STREAM_2, BITRATES, TOP_COUNT };
// The children of the Header Extension Object.
enum Extension { LANGUAGES, METADATA, STREAM_3, EXTENSION_COUNT };

struct Header {
    std::vector<Bytes> top;       // TOP_COUNT children
    std::vector<Bytes> extension; // EXTENSION_COUNT children
};

Bytes audio_format(uint16_t codec)
{
    return waveformatex(codec, 1, 22050, 2000, 64, 16);
}

const Bytes k_en = utf16("en");
const Bytes k_name = utf16("Main");

Bytes metadata_record(uint16_t stream, const Bytes &name, uint32_t value)
{
    return Builder().u16(0).u16(stream).u16(name.size()).u16(3).u32(4).bytes(name).u32(value);
}
const Bytes k_ratio_x = metadata_record(1, utf16("AspectRatioX"), 4);
const Bytes k_ratio_y = metadata_record(1, utf16("AspectRatioY"), 3);
const Bytes k_title = metadata_record(1, utf16("Title"), 9);

Header clean_header()
{
    FileProperties p;
    p.data_packets_count = k_packets;
    p.min_packet_size = p.max_packet_size = k_size;
    Header h;
    h.top = {file_properties(p), stream_properties(guids::audio_media, 1, audio_format(0x161)),
             stream_properties(guids::audio_media, 2, audio_format(0x162)),
             object(guids::stream_bitrate_properties,
                    Builder().u16(2).u16(1).u32(64000).u16(2).u32(32000))};
    h.extension = {
        object(guids::language_list, Builder().u16(2).u8(k_en.size()).bytes(k_en).u8(2).u16('f')),
        object(guids::metadata, Builder().u16(3).bytes(k_ratio_x).bytes(k_ratio_y).bytes(k_title)),
        extended_stream_properties(
            3, 0, {{1, k_name}}, {},
            {stream_properties(guids::audio_media, 3, audio_format(0x163))})};
    return h;
}

// Where the children begin in the file.
uint64_t top_offset(const Header &h, size_t i)
{
    uint64_t at = k_first_child;
    for (size_t k = 0; k < i; k++)
        at += h.top[k].size();
    return at;
}
uint64_t extension_offset(const Header &h, size_t j)
{
    uint64_t at = top_offset(h, TOP_COUNT) + 46;
    for (size_t k = 0; k < j; k++)
        at += h.extension[k].size();
    return at;
}

// Packets of streams 1, 2, 3 in turn, then the index.
Bytes data_and_index()
{
    Builder packets;
    for (uint32_t n = 0; n < k_packets; n++) {
        PacketSpec p = plain_packet(static_cast<uint8_t>(n + 1), k_size);
        p.payloads[0].stream = static_cast<uint8_t>(1 + n % 3);
        packets.bytes(packet(p));
    }
    return concat({data_object_head(50 + packets.size(), k_packets), packets,
                   simple_index_object({{0, 1}, {3, 1}})});
}

Bytes file_of(const Header &h)
{
    std::vector<Bytes> children = h.top;
    children.push_back(header_extension(h.extension));
    return concat({header_object(children), data_and_index()});
}

Bytes padding_of_size(size_t size)
{
    return object(guids::padding, Bytes(size - 24, 0));
}

// ---------------------------------------------------------------------------
// Feeding
// ---------------------------------------------------------------------------

struct Outcome {
    std::vector<int32_t> results;
    std::vector<std::string> events;
    std::vector<Report> reports;
    uint8_t stream_status[4] = {};
};

Outcome finish(Harness &h, std::vector<int32_t> results)
{
    Outcome r;
    r.results = std::move(results);
    r.events = h.events();
    r.reports = h.reports();
    for (int n = 0; n < 4; n++)
        r.stream_status[n] = h.state()->stream_status[n];
    EXPECT_EQ(h.pointer_errors(), 0);
    EXPECT_EQ(h.sequence_errors(), 0);
    return r;
}

Outcome run_whole(const Bytes &file, const DemuxApi &api = k_library)
{
    Harness h(ALL_SLOTS, api);
    return finish(h, {h.feed(file)});
}

// The Header Object in one buffer, then the rest a byte at a time.
Outcome run_header_then_bytes(const Bytes &file, const DemuxApi &api = k_library)
{
    Harness h(ALL_SLOTS, api);
    return finish(h, h.feed_chunks(file, static_cast<size_t>(header_size_of(file)), 1));
}

// The file cut inside its header: the first buffer ends there, and the
// whole file is fed next (a walk that did not complete starts over).
struct CutOutcome {
    int32_t first_result;
    std::vector<Report> first_reports;
    Outcome again;
};

CutOutcome run_cut(const Bytes &file, size_t cut)
{
    Harness h;
    CutOutcome c;
    c.first_result = h.feed(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    c.first_reports = h.take_reports();
    h.clear_events();
    const int32_t result = h.feed(file);
    c.again = finish(h, {result});
    c.again.reports = h.take_reports();
    return c;
}

// Every way of feeding gives the whole run's results: the library and the
// reference build, the rest a byte at a time, and cuts of the header at the
// given offsets, where the first walk reports no more than the first
// reports of the whole run and the whole file fed next gives the whole run.
void expect_same_whatever_the_buffers(const Bytes &file, const Outcome &whole,
                                      const std::vector<uint64_t> &cuts)
{
    for (const DemuxApi *api : {&k_library, &k_reference}) {
        SCOPED_TRACE(api == &k_library ? "library" : "reference build");
        const Outcome one = run_whole(file, *api);
        EXPECT_EQ(one.events, whole.events);
        EXPECT_EQ(one.reports, whole.reports);
        const Outcome bytes = run_header_then_bytes(file, *api);
        EXPECT_EQ(bytes.events, whole.events);
        EXPECT_EQ(bytes.reports, whole.reports);
        EXPECT_EQ(bytes.results.back(), whole.results.back());
    }
    const uint64_t header = header_size_of(file);
    for (uint64_t cut : cuts) {
        if (cut == 0 || cut >= header)
            continue;
        SCOPED_TRACE("header cut after " + std::to_string(cut) + " bytes");
        const CutOutcome c = run_cut(file, static_cast<size_t>(cut));
        EXPECT_EQ(c.first_result, -2);
        ASSERT_LE(c.first_reports.size(), whole.reports.size());
        EXPECT_TRUE(
            std::equal(c.first_reports.begin(), c.first_reports.end(), whole.reports.begin()));
        EXPECT_EQ(c.again.results, whole.results);
        EXPECT_EQ(c.again.events, whole.events);
        EXPECT_EQ(c.again.reports, whole.reports);
    }
}

// The events without the first occurrence of each of told, which must all
// be there, in order.
std::vector<std::string> without(std::vector<std::string> events,
                                 const std::vector<std::string> &told)
{
    auto from = events.begin();
    for (const std::string &t : told) {
        auto at = std::find(from, events.end(), t);
        if (at == events.end()) {
            ADD_FAILURE() << "not told: " << t;
            continue;
        }
        from = events.erase(at);
    }
    return events;
}

std::string language_event(unsigned count, unsigned index, const Bytes &id)
{
    const std::string n = std::to_string(id.size());
    return "language count=" + std::to_string(count) + " index=" + std::to_string(index) +
           " piece=" + n + " length=" + n + " id=" + hex_of(id);
}

std::string name_event()
{
    const std::string n = std::to_string(k_name.size());
    return "extended_stream stream=3 language=0 names=1 name_index=0 name_language=1 name=set "
           "piece=" +
           n + " name_length=" + n + " systems=0 mask=0 bytes=" + hex_of(k_name);
}

void put_u16(Bytes &b, size_t at, uint16_t v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void put_u32(Bytes &b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; i++)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// A damaged child, passed over
// ---------------------------------------------------------------------------

struct SkipRow {
    std::string name;
    bool in_extension; // a child of the Header Extension Object, else of the Header Object
    size_t index;
    // Damages the child in place (its size unchanged).
    std::function<void(Bytes &)> damage;
    asf_demux_check_t check;
    std::string condition;
    uint64_t at;                   // the fault's offset in the child
    std::vector<std::string> told; // events of the child before the fault
    unsigned lost_stream = 0;      // the stream left undeclared, if any
};

void PrintTo(const SkipRow &r, std::ostream *os)
{
    *os << r.name;
}

// Offsets inside the children of clean_header().
constexpr uint64_t k_body = 24;
constexpr uint64_t k_stream_flags_end = k_body + 49;   // Stream Properties Flags
constexpr uint64_t k_stream_lengths_end = k_body + 47; // Error Correction Data Length
constexpr uint64_t k_extended_fields = 88;             // of an Extended Stream Properties Object

std::vector<SkipRow> skip_rows()
{
    const uint64_t name_entry = 4 + k_name.size(); // Language ID Index, Name Length, Name
    const uint64_t embedded = k_extended_fields + name_entry;
    // A Metadata record's Data Length is checked against the object once
    // its name has been read.
    const uint64_t third_record = k_body + 2 + k_ratio_x.size() + k_ratio_y.size();
    return {
        {"Metadata record whose Data Length runs past its object",
         true,
         METADATA,
         [=](Bytes &b) { put_u32(b, static_cast<size_t>(third_record + 8), 5000); },
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         k_field_past_end,
         third_record + 12 + utf16("Title").size() - 1,
         {"metadata stream=1 x=4 y=3"}},
        // Language ID Records Count, then "en" with its length byte: the
        // second record's length byte says 100.
        {"Language List record running past its object",
         true,
         LANGUAGES,
         [](Bytes &b) { b.at(k_body + 2 + 1 + k_en.size()) = 100; },
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         k_field_past_end,
         k_body + 2 + 1 + k_en.size(),
         {language_event(2, 0, k_en)}},
        // Three records counted, two held: the third's first field runs
        // past the object, whose last byte was read last.
        {"Stream Bitrate Properties counting a record it does not hold",
         false,
         BITRATES,
         [](Bytes &b) { put_u16(b, k_body, 3); },
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         k_field_past_end,
         k_body + 2 + 2 * 6 - 1,
         {"bitrate stream=1 average=64000", "bitrate stream=2 average=32000"}},
        {"Stream Properties Flags with bit 7 set",
         false,
         STREAM_1,
         [](Bytes &b) { b.at(k_stream_flags_end - 1) |= 0x80; },
         ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS,
         k_flags_check,
         k_stream_flags_end,
         {},
         1},
        // Its type-specific data and error correction data do not fit: it
        // is refused before its stream is told.
        {"Stream Properties lengths past the object",
         false,
         STREAM_2,
         [](Bytes &b) { put_u32(b, k_stream_lengths_end - 3, 40); },
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         k_field_past_end,
         k_stream_lengths_end,
         {},
         2},
        // The Stream Number follows 48 bytes of times, rates and sizes.
        {"Extended Stream Properties Object naming stream 0",
         true,
         STREAM_3,
         [](Bytes &b) { put_u16(b, k_body + 48, 0); },
         ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_ZERO,
         "Stream_Number>0",
         k_body + 49,
         {},
         3},
        {"Extended Stream Properties Object embedding a bad Stream Properties Object",
         true,
         STREAM_3,
         [=](Bytes &b) { b.at(embedded + k_stream_flags_end - 1) |= 0x80; },
         ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS,
         k_flags_check,
         embedded + k_stream_flags_end,
         {name_event()},
         3},
    };
}

class SkippedObject : public ::testing::TestWithParam<SkipRow>
{
};

// The damaged file plays as the file with a Padding Object of the child's
// size in its place, but for the child's one report and what it told
// before it; and so whatever the buffers.
TEST_P(SkippedObject, CostsOnlyItself)
{
    const SkipRow &r = GetParam();
    const Header clean = clean_header();
    Header damaged = clean, padded = clean;
    std::vector<Bytes> &where = r.in_extension ? damaged.extension : damaged.top;
    r.damage(where[r.index]);
    (r.in_extension ? padded.extension : padded.top)[r.index] =
        padding_of_size(where[r.index].size());
    const uint64_t start =
        r.in_extension ? extension_offset(clean, r.index) : top_offset(clean, r.index);
    const uint64_t end = start + where[r.index].size();

    const Bytes file = file_of(damaged);
    const Outcome got = run_whole(file);
    const Outcome as_padding = run_whole(file_of(padded));
    ASSERT_EQ(got.results, std::vector<int32_t>{0}) << "the file is read to its index";
    ASSERT_FALSE(got.reports.empty());
    const Report &first = got.reports[0];
    EXPECT_EQ(first.check, r.check);
    EXPECT_EQ(first.condition, r.condition);
    EXPECT_EQ(first.unit, "asf_header");
    EXPECT_EQ(first.file_offset, start + r.at);
    EXPECT_EQ(first.next, ASF_DEMUX_OBJECT_SKIPPED);
    EXPECT_EQ(first.packet, ASF_DEMUX_NO_PACKET);
    EXPECT_EQ(std::vector<Report>(got.reports.begin() + 1, got.reports.end()), as_padding.reports);
    EXPECT_EQ(without(got.events, r.told), as_padding.events);

    // A stream whose object failed is told nothing of and stays undeclared:
    // each of its payloads is passed over with a report of its own.
    if (r.lost_stream != 0) {
        EXPECT_EQ(got.stream_status[r.lost_stream] & ASF_STREAM_DECLARED, 0);
        const std::string stream = " stream=" + std::to_string(r.lost_stream) + " ";
        for (const char *word : {"audio", "payload"})
            for (const std::string &e : events_with(got.events, word))
                EXPECT_EQ(e.find(stream), std::string::npos) << e;
        EXPECT_EQ(got.reports.size(), 1 + k_packets / 3);
        for (size_t i = 1; i < got.reports.size(); i++) {
            EXPECT_EQ(got.reports[i].check, ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED);
            EXPECT_EQ(got.reports[i].next, ASF_DEMUX_PAYLOAD_SKIPPED);
        }
    } else {
        EXPECT_EQ(got.reports.size(), 1u) << ::testing::PrintToString(got.reports);
    }
    for (unsigned n = 1; n <= 3; n++)
        if (n != r.lost_stream) {
            EXPECT_NE(got.stream_status[n] & ASF_STREAM_DECLARED, 0) << "stream " << n;
        }

    expect_same_whatever_the_buffers(
        file, got, {start, start + 1, start + r.at, start + r.at + 1, end - 1, end, end + 1});
}

INSTANTIATE_TEST_SUITE_P(Children, SkippedObject, ::testing::ValuesIn(skip_rows()),
                         [](const ::testing::TestParamInfo<SkipRow> &i) {
                             return test_name_of(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Faults the walk cannot pass over
// ---------------------------------------------------------------------------

struct FailRow {
    std::string name;
    std::function<void(Header &)> damage;
    asf_demux_check_t check;
    std::string unit;
    std::string condition;
    std::function<uint64_t(const Header &)> at; // the fault's file offset
};

void PrintTo(const FailRow &r, std::ostream *os)
{
    *os << r.name;
}

void set_size(Bytes &object, uint64_t size)
{
    for (size_t i = 0; i < 8; i++)
        object.at(16 + i) = static_cast<uint8_t>(size >> (8 * i));
}

std::vector<FailRow> fail_rows()
{
    return {
        // Its last field, the Maximum Bitrate, runs past an Object Size of
        // 100: the packets would be read with guesses.
        {"File Properties Object of Object Size 100",
         [](Header &h) { set_size(h.top[FILE_PROPERTIES], 100); }, ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         "asf_header", k_field_past_end, [](const Header &) { return k_first_child + 99; }},
        {"Header Extension Object of Object Size 45",
         // In the Stream Bitrate Properties Object's place.
         [](Header &h) {
             h.top[BITRATES] = object_with_size(guids::header_extension, 45, Bytes(21, 0));
         },
         ASF_DEMUX_CHECK_HEADER_EXTENSION_SIZE, "asf_header", "Size >= 46",
         [](const Header &h) { return top_offset(h, BITRATES) + k_size_field_end; }},
        {"child of the Header Extension Object declared past its end",
         [](Header &h) { set_size(h.extension[LANGUAGES], h.extension[LANGUAGES].size() + 1000); },
         ASF_DEMUX_CHECK_CHILD_IN_CONTAINER, "asf_header", k_container_end,
         [](const Header &h) { return extension_offset(h, LANGUAGES) + k_size_field_end; }},
        {"child of the Header Object declared past its end",
         [](Header &h) { set_size(h.top[BITRATES], h.top[BITRATES].size() + 10000); },
         ASF_DEMUX_CHECK_CHILD_IN_CONTAINER, "asf_header", k_header_end,
         [](const Header &h) { return top_offset(h, BITRATES) + k_size_field_end; }},
        {"child of Object Size 23", [](Header &h) { set_size(h.top[BITRATES], 23); },
         ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE, "GUID", "size >= 24",
         [](const Header &h) { return top_offset(h, BITRATES) + k_size_field_end; }},
    };
}

class FailedHeader : public ::testing::TestWithParam<FailRow>
{
};

// One report, the walk failed, nothing of the data read.
TEST_P(FailedHeader, StillFailsTheWalk)
{
    const FailRow &r = GetParam();
    Header h = clean_header();
    r.damage(h);
    const Bytes file = file_of(h);
    for (const DemuxApi *api : {&k_library, &k_reference}) {
        SCOPED_TRACE(api == &k_library ? "library" : "reference build");
        const Outcome got = run_whole(file, *api);
        EXPECT_EQ(got.results, std::vector<int32_t>{-2});
        ASSERT_EQ(got.reports.size(), 1u) << ::testing::PrintToString(got.reports);
        EXPECT_EQ(got.reports[0].check, r.check);
        EXPECT_EQ(got.reports[0].unit, r.unit);
        EXPECT_EQ(got.reports[0].condition, r.condition);
        EXPECT_EQ(got.reports[0].file_offset, r.at(h));
        EXPECT_EQ(got.reports[0].next, ASF_DEMUX_PHASE_FAILED);
        EXPECT_TRUE(events_with(got.events, "payload ").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FailedHeader, ::testing::ValuesIn(fail_rows()),
                         [](const ::testing::TestParamInfo<FailRow> &i) {
                             return test_name_of(i.param.name);
                         });

// ---------------------------------------------------------------------------
// An Object Size that runs on over a whole further object
// ---------------------------------------------------------------------------

struct CoverRow {
    std::string name;
    bool in_extension;
    size_t index; // the child whose Object Size takes in the next one
};

void PrintTo(const CoverRow &r, std::ostream *os)
{
    *os << r.name;
}

class SwallowedObject : public ::testing::TestWithParam<CoverRow>
{
};

// The file plays exactly as the clean one, both objects read, with one
// report at the last byte of the swallowed object's Object Size.
TEST_P(SwallowedObject, IsReadAsTheNextChild)
{
    const CoverRow &r = GetParam();
    const Header clean = clean_header();
    Header h = clean;
    std::vector<Bytes> &children = r.in_extension ? h.extension : h.top;
    set_size(children[r.index], children[r.index].size() + children[r.index + 1].size());
    const uint64_t next =
        r.in_extension ? extension_offset(h, r.index + 1) : top_offset(h, r.index + 1);

    const Bytes file = file_of(h);
    const Outcome got = run_whole(file);
    const Outcome want = run_whole(file_of(clean));
    ASSERT_EQ(want.reports, std::vector<Report>{});
    EXPECT_EQ(got.results, want.results);
    EXPECT_EQ(got.events, want.events);
    ASSERT_EQ(got.reports.size(), 1u) << ::testing::PrintToString(got.reports);
    EXPECT_EQ(got.reports[0].check, ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT);
    EXPECT_EQ(got.reports[0].unit, "asf_header");
    EXPECT_EQ(got.reports[0].condition, k_covers_object);
    EXPECT_EQ(got.reports[0].file_offset, next + k_size_field_end);
    EXPECT_EQ(got.reports[0].next, ASF_DEMUX_GOES_ON);
    for (unsigned n = 1; n <= 3; n++)
        EXPECT_NE(got.stream_status[n] & ASF_STREAM_DECLARED, 0) << "stream " << n;

    const uint64_t start = next - children[r.index].size();
    expect_same_whatever_the_buffers(file, got,
                                     {start, next, next + k_size_field_end,
                                      next + k_size_field_end + 1,
                                      next + children[r.index + 1].size()});
}

INSTANTIATE_TEST_SUITE_P(
    Children, SwallowedObject,
    ::testing::Values(CoverRow{"Stream Properties Object taking in the next", false, STREAM_1},
                      CoverRow{"Language List taking in the Metadata Object", true, LANGUAGES}),
    [](const ::testing::TestParamInfo<CoverRow> &i) { return test_name_of(i.param.name); });

// Bytes after the fields that are no whole object of the container are
// skipped as before, without a word: here a head whose size runs past the
// child, and one of a GUID the container does not list.
TEST(SwallowedObject, BytesThatAreNoWholeObjectAreSkippedSilently)
{
    const Header clean = clean_header();
    const Bytes next = clean.top[STREAM_2];
    struct Case {
        const char *name;
        Bytes tail;
    } cases[] = {
        {"a head whose size runs past the child",
         concat({Bytes(next.begin(), next.begin() + 16), Builder().u64(1000), Bytes(10, 0)})},
        {"an unlisted GUID", object(guids::unknown, Bytes(10, 0))},
        {"a head of 23 bytes", Bytes(next.begin(), next.begin() + 23)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Header h = clean;
        Bytes &first = h.top[STREAM_1];
        first = concat({first, c.tail});
        set_size(first, first.size());
        const Outcome got = run_whole(file_of(h));
        EXPECT_EQ(got.reports, std::vector<Report>{});
        EXPECT_EQ(got.events, run_whole(file_of(clean)).events);
    }
}

} // namespace
