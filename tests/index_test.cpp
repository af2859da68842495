// The index phase: the top-level objects after the Data Object, the Simple
// Index Object entry by entry, the bodies of other objects to slot 0, and the
// format checks, reached through asf_demux after a Data Object without
// packets and through asf_demux_init_index_construction +
// asf_demux_construct_index.
#include "index_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace asf_test;

namespace
{

// The condition texts that expect_diagnostics hands to is_diagnostic. An Object Size counts the
// object's own 24 bytes of GUID and size, so its body is Size - 24 bytes long and
// position_in_object runs over the body alone.
const char *const k_size_check = "asf_demux_state->position_in_object == (Size - 24)";
const char *const k_object_size_check = "asf_demux_state->Object_Size >= 24";
const char *const k_entry_check = "asf_demux_state->position_in_object + 6 <= (Size - 24)";
const uint64_t k_interval = 10000000; // one second in 100 ns units

// Header and a Data Object without packets: the index phase starts right
// after these bytes.
Bytes empty_file_start()
{
    // Relies on a default SmallFile having no packets. The AfterTheDataObjectsBuffer route checks
    // this by asserting ASF_PS_INDEX_OBJECT_GUID once these bytes are read.
    return small_file_start(SmallFile{});
}

// Three entries, as a small file with one index entry per second has them.
const std::vector<IndexEntry> k_three = {{0, 1}, {2, 3}, {7, 1}};

Bytes three_entry_index()
{
    // The object is 74 bytes: 24 of GUID and size, 32 of fixed fields and three entries of 6 bytes
    // each.
    return simple_index_object(k_interval, 4, k_three);
}

// Builds the expected lines in entry order. Only the pass number varies between callers; the count
// stays 3 and the interval k_interval in each line.
std::vector<std::string> three_entry_events(unsigned pass)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < k_three.size(); i++)
        out.push_back(
            index_event(pass, i, 3, k_interval, k_three[i].packet_number, k_three[i].packet_count));
    return out;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The step of 7 makes neighbouring bytes differ, so a shifted, lost or repeated byte changes
    // the body. The cast wraps at 256: with 31 bytes from seed 90 the last value is 300, stored as
    // 44.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    // The first list is taken by value, so the caller's copy stays as it was. The order matters:
    // the result is compared as the exact sequence of callbacks.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// A table of index phases
// ---------------------------------------------------------------------------

struct IndexCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    Bytes tail; // the bytes after the Data Object
    // Mask of the callbacks the Harness registers; a case clears one bit to show what the parser
    // does without that callback.
    uint32_t slots;
    // Expected lines in call order, without the File Properties line, which only the one-buffer
    // route would see.
    std::vector<std::string> events;
    // Result of the call that receives the tail: 0 when the phase is complete, -1 when a format
    // check stopped it.
    int32_t result;
    const char *diagnostic; // condition of the first call's one line, or null
    int32_t later_result;   // of every further call
    bool later_diagnostic;  // whether a further call writes the line again
    uint32_t item_index;    // objects or entries counted at the end
};

std::vector<IndexCase> index_cases()
{
    // The bodies differ in length and content, so an event shows which object it came from.
    const Bytes index_body = pattern(20, 3);
    const Bytes unknown_body = pattern(9, 50);
    const Bytes marker_body = pattern(31, 90);
    const Bytes padding_body(5, 0);
    std::vector<IndexCase> t;

    t.push_back({"ThreeEntries", three_entry_index(), ALL_SLOTS, three_entry_events(0), 0, nullptr,
                 0, false, 3});
    // The two objects behind the first index would each produce an event if they were read, so the
    // unchanged event list proves the search stopped.
    t.push_back({"FirstSimpleIndexEndsTheSearch",
                 concat({three_entry_index(), object(guids::unknown, unknown_body),
                         simple_index_object(5, 1, {{9, 9}})}),
                 ALL_SLOTS, three_entry_events(0), 0, nullptr, 0, false, 3});
    // item_index ends at 3, not 4: the Index Object was counted first, and the count starts again
    // from 0 for the entries of the Simple Index Object.
    t.push_back({"IndexObjectBeforeTheSimpleIndex",
                 concat({object(guids::index_object, index_body), three_entry_index()}), ALL_SLOTS,
                 plus({unknown_body_event(guids::index_object, index_body)}, three_entry_events(0)),
                 0, nullptr, 0, false, 3});
    // With nobody to receive the body, its 20 bytes must still be passed over, or the GUID of the
    // next object would be read from the middle of it.
    t.push_back({"IndexObjectBodySkippedWithoutSlot0",
                 concat({object(guids::index_object, index_body), three_entry_index()}),
                 ALL_SLOTS & ~SLOT_UNKNOWN_OBJECT, three_entry_events(0), 0, nullptr, 0, false, 3});
    // An object of exactly 24 bytes is valid. It has nothing to deliver, so slot 0 stays silent
    // although it is registered, and the search goes on to the index behind it.
    t.push_back({"EmptyBodyGivesNoCallback",
                 concat({object(guids::unknown, {}), three_entry_index()}), ALL_SLOTS,
                 three_entry_events(0), 0, nullptr, 0, false, 3});
    // The search gives up after four objects that are not a Simple Index Object. It still returns
    // 0, without a diagnostic, and item_index keeps the number of objects, as no entry was ever
    // read.
    t.push_back({"FourOtherObjectsThenASimpleIndexNeverRead",
                 concat({object(guids::index_object, index_body),
                         object(guids::unknown, unknown_body), object(guids::marker, marker_body),
                         object(guids::padding, padding_body), three_entry_index()}),
                 ALL_SLOTS,
                 {unknown_body_event(guids::index_object, index_body),
                  unknown_body_event(guids::unknown, unknown_body),
                  unknown_body_event(guids::marker, marker_body),
                  unknown_body_event(guids::padding, padding_body)},
                 0,
                 nullptr,
                 0,
                 false,
                 4});
    // The last two arguments are the declared entry count and the Object Size. 56 is 24 + 32, an
    // object that ends right after its fixed fields, which is a complete index.
    t.push_back({"NoEntries",
                 simple_index_object(k_interval, 0, {}, 0, 56),
                 ALL_SLOTS,
                 {},
                 0,
                 nullptr,
                 0,
                 false,
                 0});
    // Five entries are declared, but 62 = 56 + 6 leaves room for one. After it position_in_object
    // is 38, equal to Size - 24, so the index ends normally. The callback still gets the declared
    // count of 5.
    t.push_back({"FewerEntriesThanDeclared",
                 simple_index_object(k_interval, 2, {{5, 2}}, 5, 62),
                 ALL_SLOTS,
                 {index_event(0, 0, 5, k_interval, 5, 2)},
                 0,
                 nullptr,
                 0,
                 false,
                 1});
    {
        // Three bytes after the last entry, counted by the Object Size.
        Bytes si = simple_index_object(k_interval, 2, {{1, 1}, {4, 2}}, 2, 56 + 12 + 3);
        // The Object Size is 71, so the body is 47 bytes, while the two declared entries end at 32
        // + 12 = 44. The size check fails on that difference, after both entries were already
        // reported.
        si.insert(si.end(), {0xEE, 0xEE, 0xEE});
        t.push_back(
            {"BytesAfterTheLastEntry",
             si,
             ALL_SLOTS,
             {index_event(0, 0, 2, k_interval, 1, 1), index_event(0, 1, 2, k_interval, 4, 2)},
             -1,
             k_size_check,
             -1,
             false,
             2});
    }
    // The first entry runs 2 bytes past the object's end: it is not read.
    t.push_back({"EntryRunsPastTheObjectEnd",
                 simple_index_object(k_interval, 2, {{1, 1}, {4, 2}}, 5, 60),
                 ALL_SLOTS,
                 {},
                 -1,
                 k_entry_check,
                 -1,
                 false,
                 0});
    // Entries are read and counted even when no callback takes them, so item_index reaches 3 with
    // an empty event list.
    t.push_back({"NoSimpleIndexCallback",
                 three_entry_index(),
                 ALL_SLOTS & ~SLOT_SIMPLE_INDEX,
                 {},
                 0,
                 nullptr,
                 0,
                 false,
                 3});
    // A size of 10 cannot even cover the object's own 24 bytes. The parser stops there and does
    // not go looking for the valid index that follows.
    t.push_back({"ObjectSizeBelow24",
                 concat({object_with_size(guids::unknown, 10, {}), three_entry_index()}),
                 ALL_SLOTS,
                 {},
                 -1,
                 k_object_size_check,
                 -1,
                 false,
                 0});
    // 23 is the largest size the check refuses. The Simple Index GUID is used here to show that
    // the check applies to that object as well as to the others.
    t.push_back({"SimpleIndexSizeBelow24",
                 concat({object_with_size(guids::simple_index, 23, {}), three_entry_index()}),
                 ALL_SLOTS,
                 {},
                 -1,
                 k_object_size_check,
                 -1,
                 false,
                 0});
    return t;
}

// The events of the phase, without the header's File Properties line.
std::vector<std::string> without_file_properties(const std::vector<std::string> &events)
{
    std::vector<std::string> out;
    // Tests for the prefix only; the remaining lines keep their order, which the comparison with
    // the expected events depends on.
    for (const std::string &e : events)
        if (e.compare(0, 5, "file ") != 0)
            out.push_back(e);
    return out;
}

// The three ways into the index phase: straight on from the Data Object within one asf_demux call,
// in a later asf_demux call, or on a record that never saw a header and was armed by
// asf_demux_init_index_construction.
enum class Route { OneBuffer, AfterTheDataObjectsBuffer, ConstructIndex };

const char *route_name(Route r)
{
    switch (r) {
    case Route::OneBuffer:
        return "asf_demux, one buffer";
    case Route::AfterTheDataObjectsBuffer:
        return "asf_demux, next buffer";
    default:
        return "asf_demux_construct_index";
    }
}

// Checks for no line at all when condition is null, else for exactly one line naming asf_index and
// that condition.
void expect_diagnostics(const std::vector<std::string> &lines, const char *condition)
{
    if (condition == nullptr) {
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        return;
    }
    // An ASSERT, because lines[0] below needs an element. It leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(is_diagnostic(lines[0], "asf_index", condition)) << lines[0];
}

class IndexPhase : public ::testing::TestWithParam<IndexCase>
{
};

// Runs one table row over the three routes with a fresh Harness each, so the routes must agree on
// events, result, item_index and diagnostics. It then calls twice more to check that the ended
// phase stays ended.
TEST_P(IndexPhase, ReportsTheObjectsAfterTheDataObject)
{
    const IndexCase &c = GetParam();
    const Bytes start = empty_file_start();
    // Bytes that must stay unread once the phase has ended, whether it succeeded or failed.
    const Bytes junk(8, 0xA5);
    for (Route route :
         {Route::OneBuffer, Route::AfterTheDataObjectsBuffer, Route::ConstructIndex}) {
        SCOPED_TRACE(route_name(route));
        Harness h(c.slots);
        int32_t r;
        if (route == Route::OneBuffer) {
            r = h.feed(concat({start, c.tail}));
        } else if (route == Route::AfterTheDataObjectsBuffer) {
            // The result is -1 because the index phase still waits for input. Clearing the events
            // afterwards drops the header's line.
            ASSERT_EQ(h.feed(start), -1);
            h.clear_events();
            ASSERT_EQ(h.state()->parse_state, ASF_PS_INDEX_OBJECT_GUID);
            r = h.feed(c.tail);
        } else {
            // Must come before construct_index; without it the record is still at the start of a
            // file, and the call would be refused.
            ASSERT_EQ(asf_demux_init_index_construction(h.state()), 0);
            r = h.construct_index(c.tail.data(), c.tail.size());
        }
        EXPECT_EQ(without_file_properties(h.events()), c.events);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(h.state()->item_index, c.item_index);
        // Taking the lines also empties the list, so the checks after the further calls see only
        // new ones.
        expect_diagnostics(h.take_report_lines(), c.diagnostic);
        // Further calls read nothing and report nothing.
        for (int call = 0; call < 2; call++) {
            h.clear_events();
            // The further calls use the same entry point as the route itself, since both have to
            // remember the outcome.
            r = route == Route::ConstructIndex ? h.construct_index(junk.data(), junk.size())
                                               : h.feed(junk);
            EXPECT_EQ(r, c.later_result);
            // Shows that no junk byte was consumed.
            EXPECT_EQ(h.state()->position_in_buffer, 0u);
            EXPECT_TRUE(h.events().empty());
            expect_diagnostics(h.take_report_lines(), c.later_diagnostic ? c.diagnostic : nullptr);
        }
        EXPECT_EQ(h.pointer_errors(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexPhase, ::testing::ValuesIn(index_cases()),
                         [](const ::testing::TestParamInfo<IndexCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Buffer boundaries
// ---------------------------------------------------------------------------

// An Index Object and a Simple Index Object: every field of the phase, and a
// body for slot 0.
struct SplitFixture {
    // Must stay the first member: the initialisers of tail and events use it, and members are
    // initialised in declaration order.
    Bytes body = pattern(12, 33);
    Bytes tail = concat({object(guids::index_object, body), three_entry_index()});
    std::vector<std::string> events =
        plus({unknown_body_event(guids::index_object, body)}, three_entry_events(0));
    // Offsets of the Index Object's body within tail, the end being one past its last byte.
    size_t body_begin = 24, body_end = 24 + 12;
};

// Cuts the 110 bytes of the tail (24 + 12 for the Index Object, 74 for the Simple Index Object) at
// each of the 109 inner positions. The first part must return -1 and the second 0, with the same
// events as an uncut read.
TEST(IndexPhaseSplit, EveryCutGivesTheSameCallbacksWithOneMoreResult)
{
    SplitFixture f;
    const Bytes start = empty_file_start();
    size_t whole_pieces;
    {
        Harness h;
        ASSERT_EQ(h.feed(concat({start, f.tail})), 0);
        // The routes below have no such line to count: one never reads a header, the other clears
        // it before the cut.
        whole_pieces = h.pieces().size() - 1; // without the File Properties line
    }
    for (size_t cut = 1; cut < f.tail.size(); cut++) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        // Only a cut strictly inside the body splits its delivery. Cut 30 gives two pieces of 6
        // bytes, while cuts 24 and 36 fall on the body's edges and leave it whole.
        const size_t extra_piece = cut > f.body_begin && cut < f.body_end ? 1 : 0;
        const Bytes first(f.tail.begin(), f.tail.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes second(f.tail.begin() + static_cast<std::ptrdiff_t>(cut), f.tail.end());
        for (bool construct : {false, true}) {
            SCOPED_TRACE(construct ? "asf_demux_construct_index" : "asf_demux");
            Harness h;
            if (construct) {
                asf_demux_init_index_construction(h.state());
                EXPECT_EQ(h.construct_index(first.data(), first.size()), -1);
                EXPECT_EQ(h.construct_index(second.data(), second.size()), 0);
            } else {
                ASSERT_EQ(h.feed(start), -1);
                h.clear_events();
                EXPECT_EQ(h.feed(first), -1);
                EXPECT_EQ(h.feed(second), 0);
            }
            // The event list is the same for a split body because the Harness records its pieces
            // as one event; only pieces() shows the split.
            EXPECT_EQ(h.events(), f.events);
            EXPECT_EQ(h.pieces().size(), whole_pieces + extra_piece);
            EXPECT_EQ(h.pointer_errors(), 0);
            EXPECT_EQ(h.reports(), std::vector<Report>{});
        }
    }
}

// No buffer ever holds a whole field here, so each GUID, size and number has to be put together
// from state kept in the record between calls.
TEST(IndexPhaseSplit, OneByteAtATime)
{
    SplitFixture f;
    Harness h;
    asf_demux_init_index_construction(h.state());
    std::vector<int32_t> results;
    for (uint8_t byte : f.tail)
        results.push_back(h.construct_index(&byte, 1));
    // Only the very last byte completes the index; a 0 any earlier would mean the end was
    // recognised too soon.
    std::vector<int32_t> want(f.tail.size() - 1, -1);
    want.push_back(0);
    EXPECT_EQ(results, want);
    EXPECT_EQ(h.events(), f.events);
    EXPECT_EQ(h.pointer_errors(), 0);
    EXPECT_EQ(h.reports(), std::vector<Report>{});
}

// ---------------------------------------------------------------------------
// Passes over the same index
// ---------------------------------------------------------------------------

// The pass number counts the times the Simple Index parser reached its end
// (calls after the index was complete included) since asf_demux_init or the
// last asf_demux_reset_packet; it is 8 bits wide.
TEST(IndexPasses, PassNumberCountsFinishedPasses)
{
    const Bytes si = three_entry_index();
    const Bytes junk(4, 0x11);
    Harness h;
    // Arms the record again and reads the same index once more. With through_driver the bytes go
    // through asf_demux, which continues in the index phase after the arming just as
    // construct_index does.
    auto pass_again = [&](bool through_driver) {
        h.clear_events();
        EXPECT_EQ(asf_demux_init_index_construction(h.state()), 0);
        int32_t r = through_driver ? h.feed(si) : h.construct_index(si.data(), si.size());
        EXPECT_EQ(r, 0);
        return h.events();
    };
    // A call on a completed index without arming it again: it returns 0 and reads nothing, yet
    // raises the pass count by one.
    auto finished_call = [&]() { EXPECT_EQ(h.construct_index(junk.data(), junk.size()), 0); };

    ASSERT_EQ(h.feed(concat({empty_file_start(), si})), 0);
    EXPECT_EQ(events_with(h.events(), "index"), three_entry_events(0));
    EXPECT_EQ(h.state()->simple_index_count, 1);

    // The read above left the count at 1, so this pass is reported as 1 and leaves 2. The finished
    // call makes it 3, which the next pass then reports.
    EXPECT_EQ(pass_again(false), three_entry_events(1));
    finished_call(); // 2 -> 3
    EXPECT_EQ(pass_again(true), three_entry_events(3));

    // Sets the pass count back to 0; pass_again still has to arm the index phase afterwards.
    EXPECT_EQ(asf_demux_reset_packet(h.state(), 0), 0);
    EXPECT_EQ(h.state()->simple_index_count, 0);
    EXPECT_EQ(pass_again(false), three_entry_events(0));

    // The pass above left the count at 1, so 254 more calls bring it to 255. The next pass is
    // reported as 255 and wraps the count to 0.
    for (int i = 0; i < 254; i++)
        finished_call();
    EXPECT_EQ(pass_again(false), three_entry_events(255));
    EXPECT_EQ(h.state()->simple_index_count, 0);
    EXPECT_EQ(pass_again(false), three_entry_events(0));
}

// A pass that stops at an entry running past the object's end counts as a
// pass: the next reading of the index reports its entries with the next
// pass number.
TEST(IndexPasses, APassStoppedAtAnEntryPastTheEndCounts)
{
    // Two entries declared, the object 2 bytes short of the second.
    const Bytes cut_short = simple_index_object(k_interval, 4, {{0, 1}, {2, 3}}, 2, 24 + 32 + 10);
    Harness h;
    // The body is 66 - 24 = 42 bytes. The first entry ends at 38 and is reported; the second would
    // need 44 and stops the pass.
    h.feed(concat({empty_file_start(), cut_short}));
    EXPECT_EQ(h.state()->simple_index_count, 1);
    h.clear_events();
    // Arming also lifts the failure of the stopped pass; without it further calls would keep
    // returning -1.
    ASSERT_EQ(asf_demux_init_index_construction(h.state()), 0);
    const Bytes si = three_entry_index();
    EXPECT_EQ(h.construct_index(si.data(), si.size()), 0);
    EXPECT_EQ(events_with(h.events(), "index"), three_entry_events(1));
}

// The index read while the record is still in the data phase, before
// asf_demux_init_index_construction(): the call is refused with one report
// and changes nothing, and the data phase plays on.
TEST(IndexConstruction, RefusedInTheDataPhase)
{
    SmallFile f;
    f.packets = 3;
    Bytes file = small_file_start(f);
    for (uint8_t n = 0; n < 3; n++) {
        const Bytes p = single_payload_packet(f.packet_size, n, 100 * n, uint8_t(0x40 + n));
        file.insert(file.end(), p.begin(), p.end());
    }
    // Two of the three packets lie behind this offset, so the refused call falls between packet 0
    // and packet 1.
    const size_t first_packet_end = file.size() - 2 * f.packet_size;
    // The reference: the same file in one call, without the index call in between.
    Harness plain;
    plain.feed(file);
    Harness h;
    struct Reports {
        std::vector<std::string> lines;
    } reports;
    // Reports go into the same event list as the other callbacks, through the record's user
    // pointer, which is the Harness. The lambda captures nothing, as it has to convert to a plain
    // function pointer.
    ASSERT_EQ(asf_demux_set_diagnostic_callback(
                  h.state(),
                  [](void *u, asf_demux_check_t check, const char *, int32_t, const char *,
                     uint64_t, uint32_t packet, asf_demux_next_t next) {
                      static_cast<Harness *>(u)->add("fault " + std::to_string(check) + " packet " +
                                                     std::to_string(packet) + " next " +
                                                     std::to_string(next));
                  }),
              0);
    h.feed(file.data(), first_packet_end);
    // A copy of the whole record, so that a change in any field shows, not only in those of the
    // index phase.
    std::vector<uint8_t> before(asf_demux_state_t_getsize());
    std::memcpy(before.data(), h.state(), before.size());
    const Bytes si = three_entry_index();
    EXPECT_EQ(h.construct_index(si.data(), si.size()), -1);
    EXPECT_EQ(std::memcmp(before.data(), h.state(), before.size()), 0);
    h.feed(file.data() + first_packet_end, file.size() - first_packet_end);
    std::vector<std::string> want = plain.events();
    std::vector<std::string> got = h.events();
    const std::string refused =
        "fault " + std::to_string(ASF_DEMUX_CHECK_INDEX_CONSTRUCTION_STARTED) + " packet " +
        std::to_string(ASF_DEMUX_NO_PACKET) + " next " + std::to_string(ASF_DEMUX_CALL_REFUSED);
    // Must be an ASSERT: the erase below needs find to succeed, and erasing at end() is undefined.
    ASSERT_EQ(events_with(got, "fault"), std::vector<std::string>{refused});
    got.erase(std::find(got.begin(), got.end(), refused));
    EXPECT_EQ(got, want);
}

} // namespace
