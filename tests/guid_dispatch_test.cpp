// The constant GUID records and tables, GUID_match, and the dispatch of one
// child object by GUID_do and GUID_unimplemented.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace asf_test;

namespace
{

// Checks the GUID records against lists typed by hand, then drives GUID_match, GUID_do and
// GUID_unimplemented directly on small buffers. The table tests pair each library table with its
// expected list and compare them entry by entry, so order counts as well as content. The dispatch
// tests build one child object, place it in a demuxer record as if a container were partway
// through its body, run the dispatch once and check the result, fault lines, callbacks and
// positions. The last test calls the fallback handler itself and changes buffers between two
// calls, because its progress lives in the record.
struct Expected {
    const char *name;
    const char *guid; // as published, text form
    asf_object_handler_t handler;
};

// The tables as the published GUID list gives them, typed here on their own.
const Expected k_header_object[] = {
    {"ASF_File_Properties_Object", "8CABDCA1-A947-11CF-8EE4-00C00C205365",
     parse_ASF_File_Properties_Object},
    {"ASF_Stream_Properties_Object", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
     parse_ASF_Stream_Properties_Object},
    {"ASF_Stream_Bitrate_Properties_Object", "7BF875CE-468D-11D1-8D82-006097C9A2B2",
     parse_ASF_Stream_Bitrate_Properties_Object},
    {"ASF_Content_Description_Object", "75B22633-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented},
    {"ASF_Content_Encryption_Object", "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E",
     parse_ASF_Content_Encryption_Object},
    {"ASF_Extended_Content_Encryption_Object", "298AE614-2622-4C17-B935-DAE07EE9289C",
     parse_ASF_Extended_Content_Encryption_Object},
    {"ASF_Digital_Signature_Object", "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E",
     parse_ASF_Digital_Signature_Object},
    {"ASF_Script_Command_Object", "1EFB1A30-0B62-11D0-A39B-00A0C90348F6", GUID_unimplemented},
    {"ASF_Marker_Object", "F487CD01-A951-11CF-8EE6-00C00C205365", GUID_unimplemented},
    {"ASF_Header_Extension_Object", "5FBF03B5-A92E-11CF-8EE3-00C00C205365",
     parse_ASF_Header_Extension_Object},
    {"ASF_Bitrate_Mutual_Exclusion_Object", "D6E229DC-35DA-11D1-9034-00A0C90349BE",
     parse_ASF_Bitrate_Mutual_Exclusion_Object},
    {"ASF_Codec_List_Object", "86D15240-311D-11D0-A3A4-00A0C90348F6", GUID_unimplemented},
    {"ASF_Extended_Content_Description_Object", "D2D0A440-E307-11D2-97F0-00A0C95EA850",
     GUID_unimplemented},
    {"ASF_Error_Correction_Object", "75B22635-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented},
    {"ASF_Padding_Object", "1806D474-CADF-4509-A4BA-9AABCB96AAE8", parse_ASF_Padding_Object},
};

// ASF_Padding_Object stands here as well as in the Header Object list. A dispatch finds a child
// only in the table it was given: the codec list GUID, looked up through this table, comes out as
// "Unknown". A child that is legal in both containers therefore needs an entry in both tables.
const Expected k_header_extension[] = {
    {"ASF_Extended_Stream_Properties_Object", "14E6A5CB-C672-4332-8399-A96952065B5A",
     parse_ASF_Extended_Stream_Properties_Object},
    {"ASF_Advanced_Mutual_Exclusion_Object", "A08649CF-4775-4670-8A16-6E35357566CD",
     GUID_unimplemented},
    {"ASF_Group_Mutual_Exclusion_Object", "D1465A40-5A79-4338-B71B-E36B8FD6C249",
     GUID_unimplemented},
    {"ASF_Stream_Prioritization_Object", "D4FED15B-88D3-454F-81F0-ED5C45999E24",
     GUID_unimplemented},
    {"ASF_Bandwidth_Sharing_Object", "A69609E6-517B-11D2-B6AF-00C04FD908E9", GUID_unimplemented},
    {"ASF_Language_List_Object", "7C4346A9-EFE0-4BFC-B229-393EDE415C85",
     parse_ASF_Language_List_Object},
    {"ASF_Metadata_Object", "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA",
     parse_ASF_Header_Extension_Meta_Data_Object},
    {"ASF_Metadata_Library_Object", "44231C94-9498-49D1-A141-1D134E457054", GUID_unimplemented},
    {"ASF_Index_Parameters_Object", "D6E229DF-35DA-11D1-9034-00A0C90349BE", GUID_unimplemented},
    {"ASF_Media_Object_Index_Parameters_Obj", "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7",
     GUID_unimplemented},
    {"ASF_Timecode_Index_Parameters_Object", "F55E496D-9797-4B5D-8C8B-604DFE9BFB24",
     GUID_unimplemented},
    {"ASF_Padding_Object", "1806D474-CADF-4509-A4BA-9AABCB96AAE8", parse_ASF_Padding_Object},
};

// Simple Index is the one entry here with a parser of its own; the other three fall back to
// GUID_unimplemented, which hands the body out unparsed.
const Expected k_index_object[] = {
    {"ASF_Simple_Index_Object", "33000890-E5B1-11CF-89F4-00A0C90349CB",
     parse_ASF_Simple_Index_Object},
    {"ASF_Index_Object", "D6E229D3-35DA-11D1-9034-00A0C90349BE", GUID_unimplemented},
    {"ASF_Media_Object_Index_Object", "FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", GUID_unimplemented},
    {"ASF_Timecode_Index_Object", "3CB73FD0-0C4A-4803-953D-EDF7B6228F0C", GUID_unimplemented},
};

// These records carry no handler, so this table must not be passed to GUID_do. For the same reason
// the test that demands a handler in each entry leaves it out.
const Expected k_extension_systems[] = {
    {"ASF_Payload_Extension_System_Pixel_Aspect_Ratio", "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8",
     nullptr},
    {"ASF_Payload_Extension_System_Encryption_Sample_ID", "6698B84E-0AFA-4330-AEB2-1C0A98D7A44D",
     nullptr},
    {"ASF_Payload_Extension_System_Timecode", "399595EC-8667-4E2D-8FDB-98814CE76C1E", nullptr},
    {"ASF_Payload_Extension_System_File_Name", "E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B", nullptr},
    {"ASF_Payload_Extension_System_Content_Type", "D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC", nullptr},
    {"ASF_Payload_Extension_System_Sample_Duration", "C6BD9450-867F-4907-83A3-C77921B733AD",
     nullptr},
};

// Pairs a library table with its expected list so that one loop can check tables of different
// lengths. Both pointers refer to arrays with static lifetime; nothing is copied or owned.
struct Table {
    const char *name;
    const asf_guid_t *records;
    size_t count;
    const Expected *expected;
    size_t expected_count;
};

// Taking the expected list by array reference lets the compiler deduce N, so expected_count
// follows the list when a row is added. With a plain pointer parameter the length would be lost
// and would have to be typed by hand.
template <size_t N>
Table table(const char *name, const asf_guid_t *records, size_t count, const Expected (&e)[N])
{
    return {name, records, count, e, N};
}

// Uses EXPECT rather than ASSERT so that one wrong field doesn't hide the other two. The name is
// compared as text, the GUID as its 16 file-order bytes, and the handler by function identity.
void expect_record(const asf_guid_t &r, const Expected &e)
{
    EXPECT_STREQ(r.name, e.name);
    EXPECT_EQ(Bytes(r.guid, r.guid + 16), guid_bytes(e.guid)) << e.name;
    EXPECT_EQ(r.handler, e.handler) << e.name;
}

TEST(GuidTables, EveryRecordInTableOrder)
{
    const Table tables[] = {
        table("Header_Object_GUID", Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE,
              k_header_object),
        table("Header_Extension_Object_GUID", Header_Extension_Object_GUID,
              ASF_HEADER_EXTENSION_TABLE_SIZE, k_header_extension),
        table("Index_Object_GUID", Index_Object_GUID, ASF_INDEX_OBJECT_TABLE_SIZE, k_index_object),
        table("ASF_Extension_System_ID", ASF_Extension_System_ID, ASF_EXTENSION_SYSTEM_TABLE_SIZE,
              k_extension_systems),
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.name);
        // Must stop the test on a mismatch: the loop below indexes both arrays up to t.count, and
        // a library table longer than its list would read past the end of the list.
        ASSERT_EQ(t.count, t.expected_count);
        for (size_t i = 0; i < t.count; i++) {
            SCOPED_TRACE("entry " + std::to_string(i));
            expect_record(t.records[i], t.expected[i]);
        }
    }
}

// States the rule apart from the expected lists. If someone added an entry with a null handler and
// typed nullptr in the list too, the comparison in table order would still pass; this test would
// not.
TEST(GuidTables, DispatchTablesNameAHandlerInEveryEntry)
{
    for (size_t i = 0; i < ASF_HEADER_OBJECT_TABLE_SIZE; i++)
        EXPECT_NE(Header_Object_GUID[i].handler, nullptr) << i;
    for (size_t i = 0; i < ASF_HEADER_EXTENSION_TABLE_SIZE; i++)
        EXPECT_NE(Header_Extension_Object_GUID[i].handler, nullptr) << i;
}

// Covers the records that are reached through their own pointer instead of a table index. Stream
// Properties and Simple Index also occur in the tables above, so their name, GUID and handler must
// be kept the same in both places.
TEST(GuidTables, SingleRecords)
{
    struct Row {
        const asf_guid_t *record;
        Expected expected;
    } rows[] = {
        {ASF_Header_Object_GUID,
         {"ASF_Header_Object", "75B22630-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented}},
        {ASF_Data_Object_GUID,
         {"ASF_Data_Object", "75B22636-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented}},
        {ASF_Stream_Properties_Object_GUID,
         {"ASF_Stream_Properties_Object", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
          parse_ASF_Stream_Properties_Object}},
        {ASF_Mutex_Bitrate_GUID,
         {"ASF_Mutex_Bitrate", "D6E22A01-35DA-11D1-9034-00A0C90349BE", nullptr}},
        {ASF_Audio_Media_GUID,
         {"ASF_Audio_Media", "F8699E40-5B4D-11CF-A8FD-00805F5C442B", nullptr}},
        {ASF_Video_Media_GUID,
         {"ASF_Video_Media", "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", nullptr}},
        {ASF_Binary_Media_GUID,
         {"ASF_Binary_Media", "3AFB65E2-47EF-40F2-AC2C-70A90D71D343", nullptr}},
        {ASF_Command_Media_GUID,
         {"ASF_Command_Media", "59DACFC0-59E6-11D0-A3AC-00A0C90348F6", nullptr}},
        {ASF_Format_WaveFormatEx_GUID,
         {"ASF_Format_WaveFormatEx", "05589F81-C356-11CE-BF01-00AA0055595A", nullptr}},
        {ASF_Simple_Index_Object_GUID,
         {"ASF_Simple_Index_Object", "33000890-E5B1-11CF-89F4-00A0C90349CB",
          parse_ASF_Simple_Index_Object}},
    };
    for (const Row &r : rows)
        expect_record(*r.record, r.expected);
}

// The byte order of a GUID in a file, spelled out once by hand.
TEST(GuidTables, FileByteOrder)
{
    // The first three groups of the text form are stored low byte first: 75B22630 becomes 30 26 B2
    // 75, 668E becomes 8E 66 and 11CF becomes CF 11. The remaining eight bytes keep their written
    // order. The bytes are literal here so that this check doesn't depend on guid_bytes, which the
    // other expectations use.
    const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    EXPECT_EQ(std::memcmp(ASF_Header_Object_GUID[0].guid, header, 16), 0);
}

TEST(GuidMatch, ComparesTheGuidBytesOnly)
{
    // Entry 11 is the Codec List record, counting from 0 in the expected order above. The copies
    // are edited below, so the library's table stays untouched.
    asf_guid_t a = Header_Object_GUID[11];
    asf_guid_t b = a;
    std::strcpy(b.name, "Something else entirely");
    b.handler = nullptr;
    EXPECT_EQ(GUID_match(a, b), 1);
    // Flips one bit in one byte at a time, starting from a fresh copy, so a comparison that
    // skipped any of the 16 bytes would report a match in that round and fail.
    for (int i = 0; i < 16; i++) {
        asf_guid_t c = a;
        c.guid[i] ^= 0x01;
        EXPECT_EQ(GUID_match(a, c), 0) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// GUID_do on one child, called as a container's loop calls it
// ---------------------------------------------------------------------------

constexpr uint64_t k_container_position = 1000;

// A record whose buffer holds one child followed by 4 bytes of the next.
struct Dispatch {
    Harness h;
    // The record keeps a raw pointer into this vector. Don't resize it after construction, and
    // don't copy a Dispatch: the copy's record would still point at the original's bytes.
    Bytes buffer;

    // keep is the number of bytes left in the buffer, counted from the start of the child; the
    // default keeps the child and the 4 bytes after it. Those extra bytes make an overrun visible,
    // since a dispatch that read too far would leave position_in_buffer beyond child.size().
    Dispatch(uint32_t slots, const Bytes &child, size_t keep = SIZE_MAX) : h(slots)
    {
        buffer = concat({child, {0xA1, 0xA2, 0xA3, 0xA4}});
        // The cut has to come before the record takes the data pointer and the size below, or
        // buffer_size would promise bytes that are no longer there.
        if (keep < buffer.size())
            buffer.resize(keep);
        asf_demux_state_t *s = h.state();
        s->buffer = buffer.data();
        s->buffer_size = buffer.size();
        s->position_in_buffer = 0;
        // A container already 1000 bytes into its body. Starting away from 0 lets the tests tell a
        // position that was advanced or restored from one that a handler simply reset.
        s->position_in_object = k_container_position;
        s->parse_state = 0;
    }
    int32_t run(const asf_guid_t *table, int32_t count)
    {
        return GUID_do(h.state(), table, count);
    }
    asf_demux_state_t *s()
    {
        return h.state();
    }
};

// The event line for a body that arrived whole: got equals total and the checksum spans all its
// bytes. How many pieces carried the body doesn't show here, so tests that care look at pieces()
// as well.
std::string body_event(const std::string &name, const std::string &guid_text, const Bytes &body)
{
    return "unknown name=" + name + " guid=" + hex_of(guid_bytes(guid_text)) +
           " total=" + std::to_string(body.size()) + " got=" + std::to_string(body.size()) +
           " crc=" + hex8(crc32_of(body.data(), body.size()));
}

// Gives 1, 4, 7, 10 and so on, modulo 256. As 3 and 256 share no factor, the first 256 bytes are
// all different, so a lost, repeated or shifted piece changes the checksum.
Bytes some_body(size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>(3 * i + 1));
    return b;
}

TEST(GuidDo, OneChildDispatched)
{
    const Bytes body = some_body(40);
    // extension_table selects the table to search, slots the callbacks that are set, and events
    // what must be reported. An empty events list still requires the child to be consumed, because
    // the position checks after the call apply to all rows.
    struct Row {
        const char *name;
        bool extension_table;
        const char *guid;
        Bytes body;
        uint32_t slots;
        std::vector<std::string> events;
    } rows[] = {
        {"unknown child, slot 0 set",
         false,
         guids::unknown,
         body,
         ALL_SLOTS,
         {body_event("Unknown", guids::unknown, body)}},
        {"unknown child, slot 0 null",
         false,
         guids::unknown,
         body,
         ALL_SLOTS & ~SLOT_UNKNOWN_OBJECT,
         {}},
        {"listed but not parsed",
         false,
         guids::codec_list,
         body,
         ALL_SLOTS,
         {body_event("ASF_Codec_List_Object", guids::codec_list, body)}},
        {"listed but not parsed, slot 0 null",
         false,
         guids::codec_list,
         body,
         ALL_SLOTS & ~SLOT_UNKNOWN_OBJECT,
         {}},
        {"unknown child of Object Size 24", false, guids::unknown, {}, ALL_SLOTS, {}},
        {"listed child of Object Size 24", false, guids::marker, {}, ALL_SLOTS, {}},
        {"an extension child in the Header Object is unknown there",
         false,
         guids::metadata_library,
         body,
         ALL_SLOTS,
         {body_event("Unknown", guids::metadata_library, body)}},
        {"an extension child in its own table",
         true,
         guids::metadata_library,
         body,
         ALL_SLOTS,
         {body_event("ASF_Metadata_Library_Object", guids::metadata_library, body)}},
        {"the shortened name",
         true,
         "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7",
         body,
         ALL_SLOTS,
         {body_event("ASF_Media_Object_Index_Parameters_Obj",
                     "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7", body)}},
        {"a header child in the extension table is unknown there",
         true,
         guids::codec_list,
         body,
         ALL_SLOTS,
         {body_event("Unknown", guids::codec_list, body)}},
        {"padding", false, guids::padding, body, ALL_SLOTS, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes child = object(r.guid, r.body);
        Dispatch d(r.slots, child);
        int32_t result = r.extension_table
                             ? d.run(Header_Extension_Object_GUID, ASF_HEADER_EXTENSION_TABLE_SIZE)
                             : d.run(Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(d.h.reports(), std::vector<Report>{});
        EXPECT_EQ(d.h.events(), r.events);
        // One piece when the body lies in one buffer.
        EXPECT_EQ(d.h.pieces().size(), r.events.size());
        // The container moves on by the whole child, header included. With the 40-byte body the
        // child is 64 bytes, so this position goes from 1000 to 1064 and the buffer and file
        // positions from 0 to 64. With Object Size 24 they move by 24 and there is no callback, as
        // there is no body.
        EXPECT_EQ(d.s()->position_in_object, k_container_position + child.size());
        EXPECT_EQ(d.s()->position_in_buffer, child.size());
        EXPECT_EQ(d.s()->position_in_file, child.size());
        EXPECT_EQ(d.s()->bytes_left, 0u);
    }
}

// The dispatch is not resumable: a child's GUID or Object Size cut by the
// end of the buffer fails with one fault.
TEST(GuidDo, ChildGuidOrSizeCutByTheEndOfTheBuffer)
{
    Bytes child = object(guids::unknown, some_body(10));
    // Lengths 0 to 15 cut the 16-byte GUID and 16 to 23 cut the 8-byte Object Size. At 24 both
    // fields are complete, which is where this loop has to stop.
    for (size_t keep = 0; keep < 24; keep++) {
        SCOPED_TRACE("buffer holds " + std::to_string(keep) + " bytes of the child");
        Dispatch d(ALL_SLOTS, child, keep);
        EXPECT_EQ(d.run(Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE), -1);
        std::vector<std::string> lines = d.h.take_report_lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(is_diagnostic(lines[0], "GUID", "(asf_demux_state->bytes_left == 0)"))
            << lines[0];
        EXPECT_TRUE(d.h.events().empty());
    }
}

// An Object Size below 24 cannot hold the object's own header: a format
// violation, not a body length that wraps.
TEST(GuidDo, ObjectSizeBelow24IsRefused)
{
    for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(23)}) {
        // The three GUIDs take different routes: not in the table, listed with GUID_unimplemented,
        // and listed with a parser of its own. The size must be refused before the routes part, so
        // all three give the same fault line.
        for (const char *guid : {guids::unknown, guids::codec_list, guids::padding}) {
            SCOPED_TRACE("Object Size " + std::to_string(size) + " " + guid);
            // Thirty body bytes really follow the header, so the failure can only come from the
            // size field and not from the buffer running out.
            Dispatch d(ALL_SLOTS, object_with_size(guid, size, some_body(30)));
            EXPECT_EQ(d.run(Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE), -1);
            std::vector<std::string> lines = d.h.take_report_lines();
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_TRUE(is_diagnostic(lines[0], "GUID", "size >= 24")) << lines[0];
            EXPECT_TRUE(d.h.events().empty());
            EXPECT_EQ(d.s()->position_in_buffer, 24u); // nothing of the body touched
            // Shows that the padding handler was not started: a small size such as 23 would
            // otherwise give 23 - 24, which wraps to a huge unsigned count of bytes to skip.
            EXPECT_EQ(d.s()->padding_bytes_left, 0u);
        }
    }
}

// A handler that fails leaves the container's position just after the
// child's GUID and Object Size, whatever it did to it.
TEST(GuidDo, FailingHandlerRestoresThePosition)
{
    // The nested child is 54 bytes long: a 24-byte header and a 30-byte body. One row below cuts
    // the buffer inside it.
    Bytes extension = header_extension({object(guids::unknown, some_body(30))});
    struct Row {
        const char *name;
        Bytes child;
        size_t keep;
        std::vector<std::pair<std::string, std::string>> diagnostics;
    } rows[] = {
        {"Header Extension below 46",
         object_with_size(guids::header_extension, 45, some_body(21)),
         SIZE_MAX,
         {{"asf_header", "Size >= 46"}}},
        // The handler counted its body from 0 before it failed; a child
        // that the buffer cuts is no format violation, so no line.
        {"Header Extension with a cut child", extension, 24 + 22 + 10, {}},
        {"File Properties cut", file_properties({}), 60, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Dispatch d(ALL_SLOTS, r.child, r.keep);
        EXPECT_EQ(d.run(Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE), -1);
        std::vector<std::string> lines = d.h.take_report_lines();
        ASSERT_EQ(lines.size(), r.diagnostics.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_TRUE(is_diagnostic(lines[i], r.diagnostics[i].first, r.diagnostics[i].second))
                << lines[i];
        // Container position 1000 plus the 24 header bytes gives 1024 in all rows, however far the
        // handler got before it failed.
        EXPECT_EQ(d.s()->position_in_object, k_container_position + 24);
    }
}

// An unlisted child's body cut by the end of the buffer: what the buffer
// holds is handed out, the rest is counted in bytes_left, and the dispatch
// answers 0 without a line (a buffer that ends is no format violation); the
// container sees the missing count and cannot complete in this call.
TEST(GuidDo, UnknownBodyCutByTheEndOfTheBuffer)
{
    const Bytes body = some_body(100);
    // Runs with and without the callback, because the byte counts must come out the same whether
    // the body is handed out or merely skipped.
    for (uint32_t slots : {uint32_t(ALL_SLOTS), uint32_t(ALL_SLOTS & ~SLOT_UNKNOWN_OBJECT)}) {
        SCOPED_TRACE(slots == ALL_SLOTS ? "slot 0 set" : "slot 0 null");
        // Leaves the header and 10 of the 100 body bytes. Hence 90 bytes remain in bytes_left and
        // the container position becomes 1000 + 24 + 10 = 1034.
        Dispatch d(slots, object(guids::unknown, body), 24 + 10);
        EXPECT_EQ(d.run(Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE), 0);
        EXPECT_EQ(d.h.reports(), std::vector<Report>{});
        EXPECT_EQ(d.s()->bytes_left, 90u);
        EXPECT_EQ(d.s()->position_in_object, k_container_position + 34);
        if (slots == ALL_SLOTS) {
            ASSERT_EQ(d.h.pieces().size(), 1u);
            EXPECT_EQ(d.h.pieces()[0],
                      "unknown name=Unknown guid=" + hex_of(guid_bytes(guids::unknown)) +
                          " total=100 piece=10");
        } else {
            EXPECT_TRUE(d.h.pieces().empty());
        }
    }
}

// GUID_unimplemented hands out one piece per call and resumes in the next
// buffer without re-arming.
TEST(GuidUnimplemented, BodyOverTwoBuffers)
{
    const Bytes body = some_body(76);
    const asf_guid_t *codec_list = &Header_Object_GUID[11];
    // No Dispatch here: the handler is called without GUID_do, so the test itself plays the part
    // of the caller that has already read the GUID and Object Size.
    Harness h;
    asf_demux_state_t *s = h.state();
    Bytes first = concat({Bytes(5, 0), Bytes(body.begin(), body.begin() + 30)});
    Bytes second(body.begin() + 30, body.end());

    s->buffer = first.data();
    s->buffer_size = first.size();
    s->position_in_buffer = 5; // the object's header was read from this buffer
    // The size argument is the full Object Size, 100 here, from which the handler takes off the 24
    // header bytes. It uses the 30 body bytes at hand, leaves 46, and answers -1 to say that the
    // body isn't finished.
    EXPECT_EQ(GUID_unimplemented(s, codec_list, 24 + body.size()), -1);
    EXPECT_EQ(s->bytes_left, 46u);
    // Counts from the start of the body, not of the object: 30 now and 76 at the end. This is the
    // count a failing dispatch must not leave behind in the container's position.
    EXPECT_EQ(s->position_in_object, 30u);

    // Only the buffer fields change between the calls. bytes_left and position_in_object must stay
    // as the first call left them, since they are what the second call resumes from.
    s->buffer = second.data();
    s->buffer_size = second.size();
    s->position_in_buffer = 0;
    // The same size is passed again, yet bytes_left goes from 46 to 0 instead of starting over at
    // 76; a restart would find just 46 bytes in this buffer and fail.
    EXPECT_EQ(GUID_unimplemented(s, codec_list, 24 + body.size()), 0);
    EXPECT_EQ(s->bytes_left, 0u);
    EXPECT_EQ(s->position_in_object, 76u);
    // Two pieces but one event: the 30-byte and 46-byte pieces join into a single body whose
    // length and checksum match the original 76 bytes.
    EXPECT_EQ(h.pieces().size(), 2u);
    EXPECT_EQ(h.events(), (std::vector<std::string>{
                              body_event("ASF_Codec_List_Object", guids::codec_list, body)}));
}

} // namespace
