// The Header Object walk: hand-built headers that walk or fail in one
// buffer, headers cut by the end of a buffer (a fresh start on the next
// one), Padding Objects cut at every byte (the one resumable case), and the
// headers of the real files, child by child.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

using namespace asf_test;

namespace
{

// ---------------------------------------------------------------------------
// Building blocks
// ---------------------------------------------------------------------------

const uint64_t k_data_object_size = 1234;

// The first 24 bytes of a Data Object: a walk that ends exactly at the end
// of the header lets the data phase read its GUID and size.
Bytes data_start()
{
    Bytes head = data_object_head(k_data_object_size, 7);
    return Bytes(head.begin(), head.begin() + 24);
}

Bytes some_body(size_t n, uint8_t seed = 1)
{
    Bytes b;
    for (size_t i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>(seed + 5 * i));
    return b;
}

Bytes fp()
{
    FileProperties p;
    p.file_size = 9000;
    p.min_packet_size = p.max_packet_size = 500;
    return file_properties(p);
}
Bytes unknown(size_t n, uint8_t seed = 1)
{
    return object(guids::unknown, some_body(n, seed));
}
Bytes padding(size_t n)
{
    return object(guids::padding, Bytes(n, 0));
}
Bytes language_list()
{
    return object(guids::language_list, Builder().u16(1).u8(6).utf16("en"));
}
Bytes metadata_library()
{
    return object(guids::metadata_library, some_body(9, 7));
}
Bytes codec_list()
{
    return object(guids::codec_list, some_body(12, 3));
}

// An object whose Object Size field says `delta` bytes more than it holds.
Bytes resized(Bytes object_bytes, int64_t delta)
{
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--)
        size = size << 8 | object_bytes[16 + static_cast<size_t>(i)];
    size = static_cast<uint64_t>(static_cast<int64_t>(size) + delta);
    for (int i = 0; i < 8; i++)
        object_bytes[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return object_bytes;
}

struct Diag {
    std::string unit;
    std::string condition;
};

const Diag k_guid_match{"asf_header", "asf_demux_state->guid_match"};
const Diag k_header_size{"asf_header", "(asf_demux_state->Object_Size >= 29)"};
const Diag k_header_end{"asf_header",
                        "asf_demux_state->position_in_object == asf_demux_state->Object_Size -24"};
const Diag k_extension_size{"asf_header", "Size >= 46"};
const Diag k_extension_end{"asf_header", "asf_demux_state->position_in_object == Size - 24"};
const Diag k_child_cut{"GUID", "(asf_demux_state->bytes_left == 0)"};
const Diag k_child_size{"GUID", "size >= 24"};

void expect_diagnostics(const std::vector<std::string> &lines, const std::vector<Diag> &want)
{
    ASSERT_EQ(lines.size(), want.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_TRUE(is_diagnostic(lines[i], want[i].unit, want[i].condition))
            << "line " << i << ": " << lines[i] << "\nwanted " << want[i].unit << ": "
            << want[i].condition;
}

// One demux run over the given buffers.
struct WalkRun {
    std::vector<int32_t> results;
    std::vector<std::string> events;
    std::vector<std::string> diagnostics; // the lines of the faults reported
    uint64_t data_objects_size = 0;
    int32_t finished = 0;
    int pointer_errors = 0;
};

WalkRun run_cuts(const Bytes &file, const std::vector<size_t> &cuts, uint32_t slots = ALL_SLOTS)
{
    WalkRun r;
    Harness h(slots);
    r.results = h.feed_cuts(file, cuts);
    r.events = h.events();
    r.data_objects_size = h.state()->data_objects_size;
    r.finished = asf_demux_finished_parsing_header(h.state());
    r.pointer_errors = h.pointer_errors();
    r.diagnostics = lines_of(h.reports());
    return r;
}

// ---------------------------------------------------------------------------
// A tiny walk of our own over a header's bytes: its children, and the
// children of a Header Extension Object right after it.
// ---------------------------------------------------------------------------

struct Child {
    Bytes guid;
    uint64_t offset; // from the start of the file
    uint64_t size;
    int depth; // 0 in the Header Object, 1 in the Header Extension Object
};

uint64_t u64_at(const Bytes &b, uint64_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b.at(at + static_cast<uint64_t>(i));
    return v;
}

std::vector<Child> children_of(const Bytes &file)
{
    std::vector<Child> out;
    const Bytes extension = guid_bytes(guids::header_extension);
    const uint64_t end = u64_at(file, 16);
    for (uint64_t at = 30; at + 24 <= end;) {
        Child c{Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 16)),
                at, u64_at(file, at + 16), 0};
        out.push_back(c);
        if (c.guid == extension)
            for (uint64_t in = at + 46; in + 24 <= at + c.size;) {
                Child g{Bytes(file.begin() + static_cast<std::ptrdiff_t>(in),
                              file.begin() + static_cast<std::ptrdiff_t>(in + 16)),
                        in, u64_at(file, in + 16), 1};
                out.push_back(g);
                if (g.size < 24)
                    break;
                in += g.size;
            }
        if (c.size < 24)
            break;
        at += c.size;
    }
    return out;
}

// Every cut point that falls inside a Padding Object's body, or exactly at
// the end of its 24-byte header.
std::vector<size_t> padding_cuts(const Bytes &file)
{
    std::vector<size_t> cuts;
    const Bytes pad = guid_bytes(guids::padding);
    for (const Child &c : children_of(file))
        if (c.guid == pad)
            for (uint64_t at = c.offset + 24; at < c.offset + c.size; at++)
                cuts.push_back(at);
    return cuts;
}

// ---------------------------------------------------------------------------
// Headers in one buffer
// ---------------------------------------------------------------------------

struct OneBuffer {
    const char *name;
    Bytes file;
    int32_t result;
    std::vector<Diag> diagnostics;
    std::vector<std::string> events; // exact, unless any_events
    bool any_events = false;
};

std::string unknown_event(const char *name, const char *guid, const Bytes &body)
{
    return std::string("unknown name=") + name + " guid=" + hex_of(guid_bytes(guid)) +
           " total=" + std::to_string(body.size()) + " got=" + std::to_string(body.size()) +
           " crc=" + hex8(crc32_of(body.data(), body.size()));
}

std::vector<OneBuffer> one_buffer_cases()
{
    const std::string file_event =
        "file size=9000 created=0 packets=0 play=0 send=0 preroll=0 min=500 max=500 bitrate=0 "
        "broadcast=0 seekable=1";
    const std::string u5 = unknown_event("Unknown", guids::unknown, some_body(5));
    const std::string language = "language count=1 index=0 piece=6 length=6 id=65006e000000";
    const std::string library =
        unknown_event("ASF_Metadata_Library_Object", guids::metadata_library, some_body(9, 7));
    const std::string codec =
        unknown_event("ASF_Codec_List_Object", guids::codec_list, some_body(12, 3));
    const Bytes d = data_start();

    Bytes header = header_object({fp(), unknown(5)});
    Bytes short_guid(header.begin(), header.begin() + 10);
    Bytes guid_only(header.begin(), header.begin() + 16);

    return {
        {"Object Size 30, no children", concat({header_object({}), d}), -1, {}, {}},
        {"children walked in order",
         concat({header_object({fp(), unknown(5), codec_list()}), d}),
         -1,
         {},
         {file_event, u5, codec}},
        {"Number of Header Objects too large",
         concat({header_object({fp(), unknown(5)}, 9), d}),
         -1,
         {},
         {file_event, u5}},
        {"Number of Header Objects 0",
         concat({header_object({fp(), unknown(5)}, 0), d}),
         -1,
         {},
         {file_event, u5}},
        {"Header Extension with children",
         concat({header_object({header_extension({language_list(), metadata_library(), unknown(5)}),
                                codec_list()}),
                 d}),
         -1,
         {},
         {language, library, u5, codec}},
        {"Header Extension of Size 46",
         concat({header_object({header_extension({}), fp()}), d}),
         -1,
         {},
         {file_event}},
        {"Padding Objects of Object Size 24",
         concat({header_object({padding(0), header_extension({padding(0)}), unknown(5)}), d}),
         -1,
         {},
         {u5}},
        {"Padding Objects with bodies",
         concat(
             {header_object({padding(100), header_extension({padding(50), language_list()}), fp()}),
              d}),
         -1,
         {},
         {language, file_event}},

        {"not a Header Object", concat({data_object_head(50, 0), d}), -2, {k_guid_match}, {}},
        // A buffer that merely ends inside the header is no format violation.
        {"buffer of 10 bytes", short_guid, -2, {}, {}},
        {"buffer of the GUID only", guid_only, -2, {}, {}},
        {"Object Size 28",
         object_with_size(guids::header_object, 28, Bytes(6, 0)),
         -2,
         {k_header_size},
         {}},
        {"Object Size 0",
         object_with_size(guids::header_object, 0, Bytes(30, 0)),
         -2,
         {k_header_size},
         {}},
        // 29 passes the size check but cannot hold its own 6 fixed bytes.
        {"Object Size 29",
         object_with_size(guids::header_object, 29, Bytes(6, 0)),
         -2,
         {k_header_end},
         {}},
        // The child that runs past is refused before it is read: none of
        // its bytes after the Header Object's end is handed out.
        {"children run past the end of the Header Object",
         resized(header_object({fp(), unknown(5)}), -3),
         -2,
         {k_header_end},
         {file_event}},
        {"Header Object longer than the buffer: next child GUID missing",
         resized(header_object({fp()}), 40),
         -2,
         {},
         {file_event}},
        {"Header Extension below Size 46",
         header_object({object_with_size(guids::header_extension, 45, Bytes(21, 0)), fp()}),
         -2,
         {k_extension_size},
         {}},
        {"children run past the end of the Header Extension",
         header_object({resized(header_extension({language_list(), unknown(5)}), -2), fp()}),
         -2,
         {k_extension_end},
         {language}},
        {"child of Object Size below 24 in the Header Object",
         header_object({fp(), object_with_size(guids::unknown, 23, Bytes(20, 0))}),
         -2,
         {k_child_size},
         {file_event}},
        {"child of Object Size below 24 in the Header Extension",
         header_object({header_extension(
             {language_list(), object_with_size(guids::padding, 8, Bytes(20, 0))})}),
         -2,
         {k_child_size},
         {language}},
        {"unknown child cut by the end of the buffer",
         Bytes(header.begin(), header.end() - 2),
         -2,
         {},
         {file_event, "unknown name=Unknown guid=" + hex_of(guid_bytes(guids::unknown)) +
                          " total=5 got=3 crc=" + hex8(crc32_of(some_body(5).data(), 3)) +
                          " INCOMPLETE"}},
    };
}

TEST(HeaderWalk, OneBuffer)
{
    for (const OneBuffer &c : one_buffer_cases()) {
        SCOPED_TRACE(c.name);
        WalkRun r = run_cuts(c.file, {});
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0], c.result);
        expect_diagnostics(r.diagnostics, c.diagnostics);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.pointer_errors, 0);
        EXPECT_EQ(r.finished, c.result == -1 ? 1 : 0);
        // A walk that succeeded ended exactly at the Header Object's end.
        if (c.result == -1) {
            EXPECT_EQ(r.data_objects_size, k_data_object_size);
        }
    }
}

// The same headers with slot 0 null: unknown bodies are skipped instead of
// handed out, and the walk is otherwise the same.
TEST(HeaderWalk, OneBufferWithoutSlotZero)
{
    for (const OneBuffer &c : one_buffer_cases()) {
        SCOPED_TRACE(c.name);
        WalkRun with = run_cuts(c.file, {});
        WalkRun without = run_cuts(c.file, {}, ALL_SLOTS & ~SLOT_UNKNOWN_OBJECT);
        EXPECT_EQ(without.results, with.results);
        EXPECT_EQ(without.diagnostics, with.diagnostics);
        std::vector<std::string> expected;
        for (const std::string &e : with.events)
            if (e.rfind("unknown ", 0) != 0)
                expected.push_back(e);
        EXPECT_EQ(without.events, expected);
        EXPECT_EQ(without.data_objects_size, with.data_objects_size);
    }
}

TEST(HeaderWalk, HeaderSizeIsKeptOnceItsFieldWasRead)
{
    Bytes header = header_object({fp(), unknown(5)});
    Harness h;
    EXPECT_EQ(h.feed(Bytes(header.begin(), header.begin() + 40)), -2);
    EXPECT_EQ(asf_demux_get_header_objects_size(h.state()), header.size());
    EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 0);
}

// A buffer that ends inside the Header Object's size field does not give a
// size; one that ends inside its GUID does not match on the GUID bytes of an
// earlier attempt.
// A last child that declares more bytes than its container holds: the walk
// fails the same way whether the buffer ends with the container or goes on
// into the Data Object; with the Header Extension Object as the container
// as well.
TEST(HeaderWalk, LastChildDeclaredPastItsContainerFails)
{
    // The child's Object Size says 40 body bytes more than it has.
    const Bytes overrun = resized(unknown(10), 40);
    const std::vector<std::pair<const char *, Bytes>> headers = {
        {"in the Header Object", header_object({fp(), overrun})},
        {"in the Header Extension Object", header_object({fp(), header_extension({overrun})})},
    };
    for (const auto &hd : headers) {
        for (bool more : {false, true}) {
            SCOPED_TRACE(std::string(hd.first) + (more ? ", data follows" : ", header alone"));
            const Bytes buffer = more ? concat({hd.second, data_start(), Bytes(64, 0)}) : hd.second;
            Harness h;
            EXPECT_EQ(h.feed(buffer), -2);
            std::vector<std::string> lines = h.take_report_lines();
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 0);
        }
    }
}

TEST(HeaderWalk, CutHeadFieldsGiveNoSizeAndNoStaleMatch)
{
    const Bytes header = header_object({fp(), unknown(5)});
    for (size_t cut = 1; cut < 24; cut++) {
        SCOPED_TRACE("first " + std::to_string(cut) + " bytes");
        Harness h;
        // A complete walk's head first, failing later: the GUID and size of
        // a real Header Object are in the record.
        EXPECT_EQ(h.feed(Bytes(header.begin(), header.begin() + 40)), -2);
        h.take_reports();
        ASSERT_EQ(asf_demux_get_header_objects_size(h.state()), header.size());
        EXPECT_EQ(h.feed(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut))),
                  -2);
        std::vector<std::string> lines = h.take_report_lines();
        // A buffer that merely ends inside the head is no format violation.
        EXPECT_TRUE(lines.empty()) << lines[0];
        // The size kept is still the one a complete field gave.
        EXPECT_EQ(asf_demux_get_header_objects_size(h.state()), header.size());
    }
    for (size_t cut = 17; cut < 24; cut++) {
        Harness h;
        EXPECT_EQ(h.feed(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut))),
                  -2);
        EXPECT_EQ(asf_demux_get_header_objects_size(h.state()), 0u) << cut;
    }
}

// ---------------------------------------------------------------------------
// A header cut anywhere outside a padding body: -2, and the next call starts
// a fresh walk that needs the Header Object from its first byte.
// ---------------------------------------------------------------------------

Bytes sweep_header()
{
    return header_object({fp(), unknown(20),
                          header_extension({language_list(), padding(10), metadata_library()}),
                          padding(12), padding(0), codec_list()});
}

TEST(HeaderWalk, CutAnywhereElseStartsOverOnTheNextBuffer)
{
    const Bytes header = sweep_header();
    const Bytes file = concat({header, data_start()});
    std::vector<size_t> resumable = padding_cuts(header);
    WalkRun whole = run_cuts(file, {});
    ASSERT_EQ(whole.results, std::vector<int32_t>{-1});
    ASSERT_EQ(whole.diagnostics, std::vector<std::string>{});

    for (size_t cut = 1; cut < header.size(); cut++) {
        if (std::find(resumable.begin(), resumable.end(), cut) != resumable.end())
            continue;
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        Bytes first(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes rest(header.begin() + static_cast<std::ptrdiff_t>(cut), header.end());
        Harness h;
        EXPECT_EQ(h.feed(first), -2);
        std::vector<std::string> first_lines = h.take_report_lines();
        EXPECT_EQ(h.state()->padding_bytes_left, 0u);
        // At most one line: a child's GUID or size cut, or the Header
        // Object's own fields cut; a handler cut in its body says nothing.
        ASSERT_LE(first_lines.size(), 1u);
        if (!first_lines.empty()) {
            EXPECT_TRUE(is_diagnostic(first_lines[0], "GUID", k_child_cut.condition) ||
                        is_diagnostic(first_lines[0], "asf_header", k_guid_match.condition) ||
                        is_diagnostic(first_lines[0], "asf_header", k_header_size.condition))
                << first_lines[0];
        }
        std::vector<std::string> events_before = h.events();

        // The rest of the file is not a Header Object.
        EXPECT_EQ(h.feed(rest), -2);
        std::vector<std::string> rest_lines = h.take_report_lines();
        ASSERT_EQ(rest_lines.size(), 1u);
        EXPECT_TRUE(is_diagnostic(rest_lines[0], "asf_header", k_guid_match.condition))
            << rest_lines[0];
        EXPECT_EQ(h.events(), events_before);

        // The whole header again: the walk completes, its callbacks fire again.
        EXPECT_EQ(h.feed(file), -1);
        EXPECT_EQ(h.take_reports(), std::vector<Report>{});
        std::vector<std::string> expected = events_before;
        expected.insert(expected.end(), whole.events.begin(), whole.events.end());
        EXPECT_EQ(h.events(), expected);
        EXPECT_EQ(h.state()->data_objects_size, k_data_object_size);
    }
}

// ---------------------------------------------------------------------------
// Padding Objects cut by the end of a buffer: the next buffer continues the
// file after the cut, and the walk ends as it would have in one buffer.
// ---------------------------------------------------------------------------

struct PaddedHeader {
    const char *name;
    Bytes header;
    bool all_pairs; // also every pair of cuts (small headers only)
};

std::vector<PaddedHeader> padded_headers()
{
    return {
        {"padding in the Header Object", header_object({fp(), padding(40), unknown(7)}), true},
        {"padding last in the Header Object", header_object({fp(), padding(40)}), true},
        {"padding last in the Header Extension",
         header_object({fp(), header_extension({language_list(), padding(40)}), unknown(7)}), true},
        // After the padding the extension's own table still applies: the
        // Language List and the Metadata Library Object are its children.
        {"padding in the Header Extension, more extension children after it",
         header_object({fp(), header_extension({padding(40), language_list(), metadata_library()}),
                        unknown(7), codec_list()}),
         true},
        {"two paddings in the Header Extension, one in the Header Object",
         header_object({header_extension({padding(20), unknown(5), padding(20)}), padding(20),
                        unknown(3, 9)}),
         true},
        {"Header Extension only child, padding first in it",
         header_object({header_extension({padding(30), unknown(4)})}), true},
        // The extension's final check still applies after a resume.
        {"padding in a Header Extension whose children run past its end",
         header_object({resized(header_extension({padding(30), unknown(10)}), -4), fp()}), true},
        {"real file: audio_noec_padded.asf",
         [] {
             Bytes f = read_file("audio_noec_padded.asf");
             return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(header_size_of(f)));
         }(),
         false},
        {"real file: extensions_espo.asf",
         [] {
             Bytes f = read_file("extensions_espo.asf");
             return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(header_size_of(f)));
         }(),
         false},
    };
}

void expect_same_walk(const WalkRun &cut, const WalkRun &whole, size_t buffers)
{
    ASSERT_EQ(cut.results.size(), buffers);
    for (size_t i = 0; i + 1 < buffers; i++)
        EXPECT_EQ(cut.results[i], -2) << "buffer " << i;
    EXPECT_EQ(cut.results.back(), whole.results.back());
    EXPECT_EQ(cut.diagnostics, whole.diagnostics);
    EXPECT_EQ(cut.events, whole.events);
    EXPECT_EQ(cut.data_objects_size, whole.data_objects_size);
    EXPECT_EQ(cut.finished, whole.finished);
    EXPECT_EQ(cut.pointer_errors, 0);
}

TEST(PaddingCut, OneCutAtEveryByte)
{
    for (const PaddedHeader &p : padded_headers()) {
        SCOPED_TRACE(p.name);
        const Bytes file = concat({p.header, data_start()});
        const WalkRun whole = run_cuts(file, {});
        std::vector<size_t> cuts = padding_cuts(p.header);
        ASSERT_FALSE(cuts.empty());
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut after byte " + std::to_string(cut));
            WalkRun r = run_cuts(file, {cut});
            expect_same_walk(r, whole, 2);
        }
    }
}

TEST(PaddingCut, TwoCutsAtEveryPairOfBytes)
{
    for (const PaddedHeader &p : padded_headers()) {
        if (!p.all_pairs)
            continue;
        SCOPED_TRACE(p.name);
        const Bytes file = concat({p.header, data_start()});
        const WalkRun whole = run_cuts(file, {});
        std::vector<size_t> cuts = padding_cuts(p.header);
        for (size_t i = 0; i < cuts.size(); i++)
            for (size_t j = i + 1; j < cuts.size(); j++) {
                SCOPED_TRACE("cuts after bytes " + std::to_string(cuts[i]) + " and " +
                             std::to_string(cuts[j]));
                WalkRun r = run_cuts(file, {cuts[i], cuts[j]});
                expect_same_walk(r, whole, 3);
                if (::testing::Test::HasFailure())
                    return;
            }
    }
}

// The real files, cut twice inside their large paddings.
TEST(PaddingCut, TwoCutsInTheRealFilesPaddings)
{
    for (const PaddedHeader &p : padded_headers()) {
        if (p.all_pairs)
            continue;
        SCOPED_TRACE(p.name);
        const Bytes file = concat({p.header, data_start()});
        const WalkRun whole = run_cuts(file, {});
        const Bytes pad = guid_bytes(guids::padding);
        for (const Child &c : children_of(p.header)) {
            if (c.guid != pad)
                continue;
            uint64_t body = c.offset + 24, end = c.offset + c.size;
            for (auto pair :
                 {std::make_pair(body, body + 1), std::make_pair(body, end - 1),
                  std::make_pair(body + 1, end - 1), std::make_pair(end - 2, end - 1)}) {
                SCOPED_TRACE("cuts after bytes " + std::to_string(pair.first) + " and " +
                             std::to_string(pair.second));
                expect_same_walk(run_cuts(file, {static_cast<size_t>(pair.first),
                                                 static_cast<size_t>(pair.second)}),
                                 whole, 3);
            }
        }
    }
}

// The resumed walk really went on with the extension's table and its final
// check: the uncut walks they are compared with say so.
TEST(PaddingCut, UncutWalksOfTheResumedHeaders)
{
    std::vector<PaddedHeader> headers = padded_headers();
    WalkRun more = run_cuts(concat({headers[3].header, data_start()}), {});
    EXPECT_EQ(more.results, std::vector<int32_t>{-1});
    ASSERT_EQ(more.events.size(), 5u);
    EXPECT_EQ(more.events[1].rfind("language count=1 index=0", 0), 0u) << more.events[1];
    EXPECT_EQ(more.events[2].rfind("unknown name=ASF_Metadata_Library_Object", 0), 0u)
        << more.events[2];
    EXPECT_EQ(more.events[3].rfind("unknown name=Unknown", 0), 0u) << more.events[3];
    EXPECT_EQ(more.events[4].rfind("unknown name=ASF_Codec_List_Object", 0), 0u) << more.events[4];

    WalkRun overrun = run_cuts(concat({headers[6].header, data_start()}), {});
    EXPECT_EQ(overrun.results, std::vector<int32_t>{-2});
    expect_diagnostics(overrun.diagnostics, {k_extension_end});
}

// A buffer that ends right after a Padding Object's 24-byte header leaves
// a cut with the whole body to skip, wherever the padding lies.
TEST(PaddingCut, AtTheEndOfItsObjectHeader)
{
    struct Row {
        const char *name;
        Bytes header;
        size_t padding_at;
    } rows[] = {
        {"in the Header Object", header_object({fp(), padding(40), unknown(7)}), 30 + 104},
        {"in the Header Extension",
         header_object({fp(), header_extension({language_list(), padding(40)}), unknown(7)}),
         30 + 104 + 46 + language_list().size()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(Bytes(r.header.begin() + static_cast<std::ptrdiff_t>(r.padding_at),
                        r.header.begin() + static_cast<std::ptrdiff_t>(r.padding_at + 16)),
                  guid_bytes(guids::padding));
        Harness h;
        const size_t cut = r.padding_at + 24;
        EXPECT_EQ(
            h.feed(Bytes(r.header.begin(), r.header.begin() + static_cast<std::ptrdiff_t>(cut))),
            -2);
        EXPECT_EQ(h.state()->padding_bytes_left, 40u);
        EXPECT_EQ(h.feed(concat(
                      {Bytes(r.header.begin() + static_cast<std::ptrdiff_t>(cut), r.header.end()),
                       data_start()})),
                  -1);
        EXPECT_EQ(h.reports(), std::vector<Report>{});
        EXPECT_EQ(h.state()->padding_bytes_left, 0u);
        EXPECT_EQ(h.state()->data_objects_size, k_data_object_size);
    }
}

// A resumed walk that fails after the padding leaves nothing pending: the
// call after it starts a fresh walk.
TEST(PaddingCut, ResumedWalkThatFailsStartsOverNextTime)
{
    const Bytes header = header_object({fp(), padding(40), unknown(7)});
    const size_t cut = 30 + 104 + 24 + 10;
    Harness h;
    EXPECT_EQ(h.feed(Bytes(header.begin(), header.begin() + cut)), -2);
    EXPECT_NE(h.state()->padding_bytes_left, 0u);
    // The rest of the padding and half of the next child's GUID.
    EXPECT_EQ(h.feed(Bytes(header.begin() + cut, header.begin() + 30 + 104 + 64 + 8)), -2);
    EXPECT_EQ(h.state()->padding_bytes_left, 0u);
    EXPECT_EQ(h.feed(concat({header, data_start()})), -1);
    // Each walk ended with its buffer: no fault.
    expect_diagnostics(h.take_report_lines(), {});
    EXPECT_EQ(h.state()->data_objects_size, k_data_object_size);
}

// ---------------------------------------------------------------------------
// The real files: every child of every header seen and reported.
// ---------------------------------------------------------------------------

const std::map<std::string, std::string> &known_names()
{
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        for (size_t i = 0; i < ASF_HEADER_OBJECT_TABLE_SIZE; i++)
            m[hex_of(Bytes(Header_Object_GUID[i].guid, Header_Object_GUID[i].guid + 16))] =
                Header_Object_GUID[i].name;
        for (size_t i = 0; i < ASF_HEADER_EXTENSION_TABLE_SIZE; i++)
            m[hex_of(Bytes(Header_Extension_Object_GUID[i].guid,
                           Header_Extension_Object_GUID[i].guid + 16))] =
                Header_Extension_Object_GUID[i].name;
        return m;
    }();
    return names;
}

std::string name_of(const Bytes &guid)
{
    auto it = known_names().find(hex_of(guid));
    return it == known_names().end() ? "Unknown" : it->second;
}

struct CorpusHeader {
    const char *file;
    // "name size", a leading "  " for children of the Header Extension.
    std::vector<std::string> children;
};

const CorpusHeader k_corpus_headers[] = {
    {"audio_wmav2.asf",
     {"ASF_File_Properties_Object 104", "ASF_Header_Extension_Object 46",
      "ASF_Extended_Content_Description_Object 100", "ASF_Stream_Properties_Object 114",
      "ASF_Codec_List_Object 100"}},
    {"av_wmv2.wmv",
     {"ASF_File_Properties_Object 104", "ASF_Header_Extension_Object 156",
      "  ASF_Metadata_Object 110", "ASF_Extended_Content_Description_Object 100",
      "ASF_Stream_Properties_Object 133", "ASF_Stream_Properties_Object 114",
      "ASF_Codec_List_Object 122"}},
    {"audio_noec_padded.asf",
     {"ASF_File_Properties_Object 104", "ASF_Stream_Properties_Object 106",
      "ASF_Header_Extension_Object 134", "  ASF_Extended_Stream_Properties_Object 88",
      "ASF_Padding_Object 1000"}},
    {"extensions_espo.asf",
     {"ASF_File_Properties_Object 104", "ASF_Header_Extension_Object 879",
      "  ASF_Language_List_Object 59", "  ASF_Extended_Stream_Properties_Object 222",
      "  ASF_Extended_Stream_Properties_Object 200", "  ASF_Extended_Stream_Properties_Object 116",
      "  ASF_Metadata_Object 180", "  ASF_Padding_Object 56", "ASF_Stream_Properties_Object 96",
      "ASF_Stream_Properties_Object 129", "ASF_Stream_Properties_Object 96", "Unknown 42",
      "ASF_Padding_Object 88"}},
};

// What a child reports: the prefixes its events start with (none for
// children that report nothing themselves).
std::vector<std::string> report_prefixes(const std::string &name)
{
    if (name == "ASF_File_Properties_Object")
        return {"file "};
    if (name == "ASF_Stream_Properties_Object")
        return {"audio ", "video "};
    if (name == "ASF_Extended_Stream_Properties_Object")
        return {"extended_stream "};
    if (name == "ASF_Language_List_Object")
        return {"language "};
    if (name == "ASF_Metadata_Object")
        return {"metadata "};
    if (name == "ASF_Padding_Object" || name == "ASF_Header_Extension_Object")
        return {};
    // Listed but not parsed, or unknown: the body goes to slot 0.
    return {"unknown name=" + name + " "};
}

class CorpusHeaderWalk : public ::testing::TestWithParam<CorpusHeader>
{
};

TEST_P(CorpusHeaderWalk, EveryChildSeenAndReported)
{
    const CorpusHeader &c = GetParam();
    const Bytes file = read_file(c.file);
    const Bytes header(file.begin(),
                       file.begin() + static_cast<std::ptrdiff_t>(header_size_of(file)));

    std::vector<Child> children = children_of(header);
    std::vector<std::string> listed;
    for (const Child &ch : children)
        listed.push_back((ch.depth ? "  " : "") + name_of(ch.guid) + " " + std::to_string(ch.size));
    ASSERT_EQ(listed, c.children);

    // The header alone: the walk ends at its last byte and the data phase
    // finds the buffer used up.
    WalkRun alone = run_cuts(header, {});
    EXPECT_EQ(alone.results, std::vector<int32_t>{-1});
    EXPECT_EQ(alone.finished, 1);
    EXPECT_EQ(alone.diagnostics, std::vector<std::string>{});
    EXPECT_EQ(alone.pointer_errors, 0);

    // Each child on its own, in a header of its own (children of the Header
    // Extension in a Header Extension of their own): together they report
    // exactly what the whole walk reported, in the same order.
    std::vector<std::string> joined;
    const Bytes extension = guid_bytes(guids::header_extension);
    for (const Child &ch : children) {
        if (ch.depth == 0 && ch.guid == extension && ch.size > 46)
            continue; // its children stand for it
        SCOPED_TRACE(name_of(ch.guid) + " at " + std::to_string(ch.offset));
        Bytes bytes(header.begin() + static_cast<std::ptrdiff_t>(ch.offset),
                    header.begin() + static_cast<std::ptrdiff_t>(ch.offset + ch.size));
        Bytes single =
            ch.depth ? header_object({header_extension({bytes})}) : header_object({bytes});
        WalkRun r = run_cuts(single, {});
        EXPECT_EQ(r.results, std::vector<int32_t>{-1});
        EXPECT_EQ(r.diagnostics, std::vector<std::string>{});
        std::vector<std::string> prefixes = report_prefixes(name_of(ch.guid));
        EXPECT_EQ(r.events.empty(), prefixes.empty());
        for (const std::string &e : r.events) {
            bool ok = false;
            for (const std::string &p : prefixes)
                ok = ok || e.rfind(p, 0) == 0;
            EXPECT_TRUE(ok) << e;
        }
        if (prefixes.size() == 1 && prefixes[0].rfind("unknown ", 0) == 0) {
            // The whole body in one piece.
            ASSERT_EQ(r.events.size(), 1u);
            const std::string size = std::to_string(ch.size - 24);
            EXPECT_NE(r.events[0].find(" guid=" + hex_of(ch.guid) + " total=" + size +
                                       " got=" + size + " "),
                      std::string::npos)
                << r.events[0];
        }
        joined.insert(joined.end(), r.events.begin(), r.events.end());
    }
    EXPECT_EQ(alone.events, joined);

    // The header followed by data in the same buffer: walked identically,
    // then the data phase goes on with the payloads.
    Bytes more(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size() + 20000));
    WalkRun with_data = run_cuts(more, {});
    EXPECT_EQ(with_data.diagnostics, std::vector<std::string>{});
    ASSERT_GT(with_data.events.size(), alone.events.size());
    EXPECT_EQ(std::vector<std::string>(with_data.events.begin(),
                                       with_data.events.begin() +
                                           static_cast<std::ptrdiff_t>(alone.events.size())),
              alone.events);
    const std::string &next = with_data.events[alone.events.size()];
    EXPECT_TRUE(next.rfind("payload ", 0) == 0 || next.rfind("extension ", 0) == 0) << next;
    EXPECT_EQ(with_data.data_objects_size, u64_at(file, header.size() + 16));
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusHeaderWalk, ::testing::ValuesIn(k_corpus_headers),
                         [](const ::testing::TestParamInfo<CorpusHeader> &i) {
                             return test_name_of(i.param.file);
                         });

} // namespace
