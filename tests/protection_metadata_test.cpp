// The header children that protect or describe the content: Content
// Encryption, Extended Content Encryption and Digital Signature Objects, and
// the Language List and Metadata Objects of the Header Extension Object.
// Each object is wrapped in a hand-built Header Object, fed through asf_demux
// and observed through the callback events, the record and the faults
// reported.
#include "header_child_walk.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

const char k_drm_check[] =
    R"x((strcmp("DRM", (char *)asf_demux_state->buffer + asf_demux_state->position_in_buffer)) == 0)x";

// ---------------------------------------------------------------------------
// Content protection
// ---------------------------------------------------------------------------

const Bytes k_drm = {'D', 'R', 'M', 0};

Bytes content_encryption(const Bytes &secret, const Bytes &protection, const Bytes &key,
                         const Bytes &url)
{
    Builder b;
    b.u32(secret.size()).bytes(secret).u32(protection.size()).bytes(protection);
    b.u32(key.size()).bytes(key).u32(url.size()).bytes(url);
    return object(guids::content_encryption, b);
}

Bytes extended_content_encryption(const Bytes &data)
{
    return object(guids::extended_content_encryption, Builder().u32(data.size()).bytes(data));
}

Bytes digital_signature(uint32_t type, const Bytes &data)
{
    return object(guids::digital_signature, Builder().u32(type).u32(data.size()).bytes(data));
}

// One triple of a callback event: "name=set/piece/total/crc" or "name=null/0/0".
std::string triple(const char *name, const Bytes &piece, size_t total)
{
    std::string s = std::string(name) + "=";
    if (piece.empty())
        return s + "null/0/0";
    return s + "set/" + std::to_string(piece.size()) + "/" + std::to_string(total) + "/" +
           crc_of(piece);
}

std::string secret_event(const Bytes &b)
{
    return "content_encryption " + triple("secret", b, b.size()) + " key=null/0/0 url=null/0/0";
}
std::string key_event(const Bytes &b)
{
    return "content_encryption secret=null/0/0 " + triple("key", b, b.size()) + " url=null/0/0";
}
std::string url_event(const Bytes &b, size_t total)
{
    return "content_encryption secret=null/0/0 key=null/0/0 " + triple("url", b, total);
}
std::string url_event(const Bytes &b)
{
    return url_event(b, b.size());
}

std::vector<ObjectCase> protection_cases()
{
    const Bytes secret = pattern(7, 0x10);
    const Bytes key = pattern(24, 0x30);
    const Bytes url = pattern(40, 0x50);
    const Bytes data300 = pattern(300, 0x01);
    const Bytes signature = pattern(5, 0x70);
    const Bytes drm_space = {'D', 'R', 'M', ' '};
    const Bytes drm_long = {'D', 'R', 'M', 0, 'x', 'y', 'z', 'w'};
    const Bytes drm_short = {'D', 'R', 'M'}; // the zero is the next length's first byte
    const int64_t object_body = static_cast<int64_t>(k_first_child + 24);

    Bytes empty = content_encryption({}, k_drm, {}, {});
    return {
        {"key_id_and_license_url",
         content_encryption({}, k_drm, key, url),
         {key_event(key), url_event(url)},
         ""},
        {"all_three_fields",
         content_encryption(secret, k_drm, key, url),
         {secret_event(secret), key_event(key), url_event(url)},
         ""},
        {"all_fields_empty", empty, {}, ""},
        {"protection_type_with_a_space",
         content_encryption({}, drm_space, key, url),
         {},
         k_drm_check,
         object_body + 8 + 3},
        {"protection_type_with_a_space_after_a_secret",
         content_encryption(secret, drm_space, key, url),
         {secret_event(secret)},
         k_drm_check,
         object_body + 8 + 7 + 3},
        {"protection_type_longer_than_4",
         content_encryption({}, drm_long, key, url),
         {key_event(key), url_event(url)},
         ""},
        {"protection_type_shorter_than_4",
         content_encryption({}, drm_short, {}, url),
         {url_event(url)},
         ""},
        {"content_encryption_size_39",
         object_with_size(guids::content_encryption, 39, Bytes(15, 0)),
         {},
         "Size >= 40",
         object_body - 1},
        {"extended_data_size_0", extended_content_encryption({}), {}, ""},
        {"extended_data_size_300",
         extended_content_encryption(data300),
         {"extended_content_encryption " + triple("data", data300, 300)},
         ""},
        {"signature_type_2",
         digital_signature(2, signature),
         {"signature " + triple("data", signature, 5)},
         ""},
        {"signature_type_2_without_data", digital_signature(2, {}), {}, ""},
        // The Signature Data Length is not read.
        {"signature_type_1",
         digital_signature(1, signature),
         {},
         "Signature_Type == 2",
         object_body + 3},
        {"signature_size_31",
         object_with_size(guids::digital_signature, 31, Bytes(7, 0)),
         {},
         "Size >= 32",
         object_body - 1},
    };
}

TEST(ContentProtection, FieldsAreHandedOutAndFixedFieldsChecked)
{
    ASSERT_EQ(content_encryption({}, k_drm, {}, {}).size(), 44u);
    for (const ObjectCase &c : protection_cases())
        expect_object_case(c);
}

TEST(ContentProtection, BufferEndingInsideTheLicenseUrlReportsThePartPresent)
{
    const Bytes url = pattern(40, 0x50);
    Bytes header = in_header({content_encryption({}, k_drm, {}, url)});
    const size_t cut = header.size() - 15; // 25 of the 40 URL bytes
    Walk w = walk_bytes(header.data(), cut);
    expect_failed(w, "");
    EXPECT_EQ(w.events,
              std::vector<std::string>{url_event(Bytes(url.begin(), url.begin() + 25), 40)});
}

// The Protection Type is looked at where it starts, four bytes at once; a
// buffer that ends there holds fewer. The buffer is an allocation of exactly
// its size, so that a read past it shows under the address sanitizer.
TEST(ContentProtection, ProtectionTypeAtTheEndOfTheBufferIsNotReadPast)
{
    const Bytes not_drm = {'D', 'R', 'X', ' '};
    for (const Bytes *protection : {&k_drm, &not_drm}) {
        Bytes header = in_header({content_encryption({}, *protection, pattern(4, 1), {})});
        const size_t start = k_first_child + 24 + 4 + 4; // first Protection Type byte
        ASSERT_EQ(Bytes(header.begin() + start, header.begin() + start + 4), *protection);
        for (size_t left = 0; left <= 3; left++) {
            SCOPED_TRACE("protection type " + hex_of(*protection) + ", bytes left " +
                         std::to_string(left));
            const size_t size = start + left;
            std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
            std::memcpy(exact.get(), header.data(), size);
            Walk w = walk_bytes(exact.get(), size);
            expect_failed(w, "");
            EXPECT_TRUE(w.events.empty());
            EXPECT_EQ(w.consumed, start);
        }
    }
    // With the four bytes present the check is made; what is cut then is
    // the Key ID Length.
    Bytes header = in_header({content_encryption({}, k_drm, pattern(4, 1), {})});
    const size_t size = k_first_child + 24 + 4 + 4 + 4;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::memcpy(exact.get(), header.data(), size);
    Walk w = walk_bytes(exact.get(), size);
    expect_failed(w, "");
    EXPECT_EQ(w.consumed, size);
}

// The fault's text (what standard error would have) holds none of the
// protected bytes.
TEST(ContentProtection, ProtectedBytesNeverReachTheDiagnostic)
{
    const Bytes secret = text("SECRET-ALPHA-1");
    const Bytes key = text("KEYID-BRAVO-22");
    const Bytes url = text("http://charlie.example/license");
    const Bytes data = text("XDATA-DELTA-333");
    const Bytes sig = text("SIGNATURE-ECHO-4444");

    Walk ok = walk(in_header({content_encryption(secret, k_drm, key, url),
                              extended_content_encryption(data), digital_signature(2, sig)}));
    expect_complete(ok);
    EXPECT_EQ(ok.events.size(), 5u);

    // The failing check sits between the secret and the key, with both in
    // the buffer right around the read position.
    Walk failed = walk(in_header({content_encryption(secret, {'D', 'R', 'M', ' '}, key, url)}));
    expect_complete_after(failed, k_drm_check, ASF_DEMUX_OBJECT_SKIPPED);
    for (const char *needle : {"SECRET", "ALPHA", "KEYID", "BRAVO", "charlie", "DRM "})
        for (const std::string &line : failed.diagnostics)
            EXPECT_EQ(line.find(needle), std::string::npos) << needle;
}

// ---------------------------------------------------------------------------
// Language List Object
// ---------------------------------------------------------------------------

Bytes language_list(const std::vector<Bytes> &ids)
{
    Builder b;
    b.u16(ids.size());
    for (const Bytes &id : ids)
        b.u8(id.size()).bytes(id);
    return object(guids::language_list, b);
}

std::string language_event(unsigned count, unsigned index, const Bytes &id)
{
    std::string n = std::to_string(id.size());
    return "language count=" + std::to_string(count) + " index=" + std::to_string(index) +
           " piece=" + n + " length=" + n + " id=" + hex_of(id);
}

TEST(LanguageList, EachNonEmptyRecordIsReportedWithItsOwnIndex)
{
    const Bytes en = utf16("en-US"); // 12 bytes with its zero
    const Bytes fr = utf16("fr");
    Walk w = walk(in_extension({language_list({en, {}, fr})}));
    expect_complete(w);
    EXPECT_EQ(w.events,
              (std::vector<std::string>{language_event(3, 0, en), language_event(3, 2, fr)}));
}

TEST(LanguageList, NoRecords)
{
    Bytes none = language_list({});
    ASSERT_EQ(none.size(), 26u);
    Walk w = walk(in_extension({none}));
    expect_complete(w);
    EXPECT_TRUE(w.events.empty());
}

TEST(LanguageList, Size25IsPassedOverUnread)
{
    Walk w = walk(in_extension({object_with_size(guids::language_list, 25, Bytes(1, 0))}));
    expect_complete_after(w, "Size >= 26", ASF_DEMUX_OBJECT_SKIPPED);
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.reports[0].file_offset, k_first_extension_child + 23);
}

// ---------------------------------------------------------------------------
// Metadata Object
// ---------------------------------------------------------------------------

enum : uint16_t { UNICODE = 0, BYTES = 1, BOOL = 2, DWORD = 3, QWORD = 4, WORD = 5, GUID = 6 };

struct Description {
    uint16_t stream;
    Bytes name;
    uint16_t type;
    Bytes data;
    uint16_t reserved = 0;
};

Bytes metadata_object(const std::vector<Description> &records)
{
    Builder b;
    b.u16(records.size());
    for (const Description &d : records) {
        b.u16(d.reserved).u16(d.stream).u16(d.name.size()).u16(d.type).u32(d.data.size());
        b.bytes(d.name).bytes(d.data);
    }
    return object(guids::metadata, b);
}

Bytes dword(uint32_t v)
{
    return Builder().u32(v);
}

Description x_of(uint16_t stream, uint32_t v)
{
    return {stream, utf16("AspectRatioX"), DWORD, dword(v)};
}
Description y_of(uint16_t stream, uint32_t v)
{
    return {stream, utf16("AspectRatioY"), DWORD, dword(v)};
}

std::string metadata_event(unsigned stream, uint32_t x, uint32_t y)
{
    return "metadata stream=" + std::to_string(stream) + " x=" + std::to_string(x) +
           " y=" + std::to_string(y);
}

struct MetadataCase {
    std::string name;
    std::vector<Description> records;
    std::vector<std::string> events;
    uint32_t x, y;              // the record's pair afterwards
    std::string condition = ""; // the one fault, the object passed over; empty for none
};

std::vector<MetadataCase> metadata_cases()
{
    const Bytes longer_x = concat({utf16("AspectRatioX"), utf16("Z")});
    Description reserved_1 = x_of(1, 4);
    reserved_1.reserved = 1;

    return {
        {"x_then_y", {x_of(1, 4), y_of(1, 3)}, {metadata_event(1, 4, 3)}, 4, 3},
        {"y_then_x", {y_of(1, 3), x_of(1, 4)}, {metadata_event(1, 4, 3)}, 4, 3},
        // The pair is one per stream: a record of another stream starts a
        // new pair, never mixing its term with the other stream's.
        {"another_stream_changes_one_term",
         {x_of(1, 4), y_of(1, 3), x_of(2, 16)},
         {metadata_event(1, 4, 3)},
         16,
         0},
        {"other_names_pass",
         {{1, utf16("Title"), UNICODE, utf16("A film")},
          x_of(1, 4),
          {1, utf16("Count"), WORD, {7, 0}},
          y_of(1, 3)},
         {metadata_event(1, 4, 3)},
         4,
         3},
        {"aspect_ratio_prefix_does_not_match",
         {x_of(1, 4), y_of(1, 3), {1, utf16("AspectRatio"), DWORD, dword(9)}},
         {metadata_event(1, 4, 3)},
         4,
         3},
        // "AspectRatioX", its zero, and more code units: a longer name.
        {"name_running_past_the_zero_does_not_match",
         {x_of(1, 4), y_of(1, 3), {1, longer_x, DWORD, dword(9)}},
         {metadata_event(1, 4, 3)},
         4,
         3},
        // Records before the bad one stay told.
        {"reserved_not_0",
         {x_of(1, 4), y_of(1, 3), reserved_1},
         {metadata_event(1, 4, 3)},
         4,
         3,
         "reserved==0"},
        // A record without a name matches none and is passed over.
        {"name_length_0",
         {x_of(1, 4), y_of(1, 3), {1, {}, DWORD, dword(9)}},
         {metadata_event(1, 4, 3)},
         4,
         3},
    };
}

TEST(Metadata, AspectRatioPairIsKeptAndReported)
{
    for (const MetadataCase &c : metadata_cases()) {
        SCOPED_TRACE(c.name);
        Walk w = walk(in_extension({metadata_object(c.records)}));
        if (!c.condition.empty())
            expect_complete_after(w, c.condition, ASF_DEMUX_OBJECT_SKIPPED);
        else
            expect_complete(w);
        EXPECT_EQ(w.events, c.events);
        EXPECT_EQ(w.st()->AspectRatioX, c.x);
        EXPECT_EQ(w.st()->AspectRatioY, c.y);
    }
}

struct TypeCase {
    uint16_t type;
    Bytes data;
    uint32_t value; // what the record contributes as AspectRatioX
};

TEST(Metadata, DataTypesGiveTheirValue)
{
    const TypeCase cases[] = {
        {UNICODE, utf16("4"), 0},
        {BYTES, {9, 9, 9}, 0},
        {BOOL, {1, 0}, 1},
        {DWORD, dword(7), 7},
        {QWORD, Builder().u64((uint64_t{1} << 32) + 5), 5},
        {WORD, {9, 0}, 9},
        {GUID, guid_bytes(guids::unknown), 0},
        {7, pattern(5, 1), 0},
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE("data type " + std::to_string(c.type));
        // A pair is set first; then the typed X record of stream 2, then a Y
        // record of stream 2 that must be read where the typed data ends.
        Walk w = walk(in_extension({metadata_object(
            {x_of(1, 4), y_of(1, 3), {2, utf16("AspectRatioX"), c.type, c.data}, y_of(2, 11)})}));
        expect_complete(w);
        // Stream 2's pair is its own: reported only once its Y is read.
        std::vector<std::string> want = {metadata_event(1, 4, 3)};
        if (c.value != 0)
            want.push_back(metadata_event(2, c.value, 11));
        EXPECT_EQ(w.events, want);
        EXPECT_EQ(w.st()->AspectRatioX, c.value);
        EXPECT_EQ(w.st()->AspectRatioY, 11u);
        EXPECT_EQ(w.st()->Description_Records_Count, 4u);
        EXPECT_EQ(w.st()->Metadata_Stream_Number, 2u);
    }
}

TEST(Metadata, ValuesAreSetWithoutTheCallback)
{
    Walk w =
        walk(in_extension({metadata_object({x_of(1, 4), y_of(1, 3)})}), ALL_SLOTS & ~SLOT_METADATA);
    expect_complete(w);
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.st()->AspectRatioX, 4u);
    EXPECT_EQ(w.st()->AspectRatioY, 3u);
}

TEST(Metadata, NameComparisonStopsAtTheNarrowNamesEnd)
{
    // The narrow name in an allocation of exactly its size: the comparison
    // must not read past its zero even though the wide name goes on.
    const char name[] = "AspectRatioX";
    std::unique_ptr<char[]> narrow(new char[sizeof name]);
    std::memcpy(narrow.get(), name, sizeof name);

    const Bytes exact = utf16("AspectRatioX");
    const Bytes longer = concat({exact, utf16("Z")});
    EXPECT_EQ(WCHARcomp(exact.data(), narrow.get(), static_cast<uint32_t>(exact.size())), 1);
    EXPECT_EQ(WCHARcomp(longer.data(), narrow.get(), static_cast<uint32_t>(longer.size())), 0);
}

// ---------------------------------------------------------------------------
// A null callback slot: the same bytes consumed, the same record, the same
// result, and the other callbacks unchanged.
// ---------------------------------------------------------------------------

TEST(NullSlot, ProtectionAndMetadataSameBytesSameRecordSameResult)
{
    const Bytes secret = pattern(7, 0x10), key = pattern(24, 0x30), url = pattern(40, 0x50);
    const std::vector<SlotCase> cases = {
        {"content_encryption", in_header({content_encryption(secret, k_drm, key, url)}),
         SLOT_CONTENT_ENCRYPTION, "content_encryption"},
        {"content_encryption_failing_check",
         in_header({content_encryption(secret, {'D', 'R', 'M', ' '}, key, url)}),
         SLOT_CONTENT_ENCRYPTION, "content_encryption"},
        {"extended_content_encryption", in_header({extended_content_encryption(pattern(300, 1))}),
         SLOT_EXTENDED_CONTENT_ENCRYPTION, "extended_content_encryption"},
        {"digital_signature", in_header({digital_signature(2, pattern(5, 1))}),
         SLOT_DIGITAL_SIGNATURE, "signature"},
        {"language_list", in_extension({language_list({utf16("en-US"), {}, utf16("fr")})}),
         SLOT_LANGUAGE_LIST, "language"},
        {"metadata",
         in_extension({metadata_object(
             {y_of(1, 3), x_of(1, 4), x_of(2, 16), {2, utf16("Title"), UNICODE, utf16("x")}})}),
         SLOT_METADATA, "metadata"},
    };
    for (const SlotCase &c : cases)
        expect_same_without_slot(c);
}

} // namespace
