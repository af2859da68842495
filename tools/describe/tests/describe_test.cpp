// The decoders of the descriptive objects, on bodies built field by field.
#include "asf_builder.h"
#include "asf_describe.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using asf_test::Builder;
using asf_test::Bytes;
using asf_test::guid_bytes;
namespace guids = asf_test::guids;
namespace d = asf_describe;

namespace
{

// "é" and U+1F600 (a surrogate pair) in UTF-16LE, and in UTF-8.
const Bytes e_acute_utf16 = {0xE9, 0x00};
// U+1F600 lies above U+FFFF, so UTF-16 splits it: 0x1F600 - 0x10000 = 0xF600, whose top ten bits
// give 0xD83D and low ten bits 0xDE00. Each unit is stored low byte first, hence 3D D8 00 DE.
const Bytes grin_utf16 = {0x3D, 0xD8, 0x00, 0xDE};
const std::string grin_utf8 = "\xF0\x9F\x98\x80";

// Short name for asf_test::concat. As the parts are typed Bytes, a Builder chain can stand
// directly in the braces beside a Bytes value and is converted on the way in.
Bytes cat(std::initializer_list<Bytes> parts)
{
    return asf_test::concat(parts);
}

// The body copied to a heap block of exactly its size, so that a read past
// it is caught by the address sanitizer.
template <class F> auto decode_exact(F decode, const Bytes &body)
{
    // An empty body gets a one-byte block, so the decoder receives a real pointer along with a
    // size of 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() ? body.size() : 1]);
    std::copy(body.begin(), body.end(), copy.get());
    // The block is freed when this returns. A result that points into the body, such as
    // HeaderChild::body, must not be followed afterwards; the header walk test calls
    // header_children directly where it needs those pointers.
    return decode(copy.get(), body.size());
}

// Recognised GUIDs must map to their own kind and name, while GUIDs of other objects, and an
// unknown one, must fall to Kind::none rather than to a neighbouring kind.
TEST(DescribeKind, NamesEachDescriptiveGuid)
{
    const struct {
        const char *guid;
        d::Kind kind;
        const char *name;
    } cases[] = {
        {guids::content_description, d::Kind::content_description, "content_description"},
        {guids::extended_content_description, d::Kind::extended_content_description,
         "extended_content_description"},
        {guids::codec_list, d::Kind::codec_list, "codec_list"},
        {guids::marker, d::Kind::marker, "marker"},
        {guids::script_command, d::Kind::script_command, "script_command"},
        {guids::metadata_library, d::Kind::metadata_library, "metadata_library"},
        {guids::metadata, d::Kind::metadata, "metadata"},
        {guids::extended_stream_properties, d::Kind::extended_stream_properties,
         "extended_stream_properties"},
        {guids::header_object, d::Kind::none, "none"},
        {guids::error_correction, d::Kind::none, "none"},
        {guids::unknown, d::Kind::none, "none"},
    };
    for (const auto &c : cases) {
        const Bytes g = guid_bytes(c.guid);
        EXPECT_EQ(d::kind_of(g.data()), c.kind) << c.guid;
        EXPECT_STREQ(d::kind_name(d::kind_of(g.data())), c.name) << c.guid;
        // guid_bytes and guid_text must be inverses: the text goes to the 16 stored bytes and
        // back, so the table's spelling is also the exact output format expected.
        EXPECT_EQ(d::guid_text(g.data()), c.guid);
    }
}

// The converter must return valid UTF-8 for whatever units it is given. A bad unit costs one
// U+FFFD (EF BF BD) and conversion goes on after it, so the text around the damage survives.
TEST(DescribeUtf16, ConvertsThroughTheTerminatorAndReplacesBadUnits)
{
    // In the unpaired case, 0xD83D is followed by 'x', which is no low surrogate: the first unit
    // becomes U+FFFD and 'x' must still be read as itself, not swallowed as the second half of a
    // pair. A single byte left at the end counts as one bad unit.
    const struct {
        const char *what;
        Bytes in;
        std::string out;
    } cases[] = {
        {"terminated", asf_test::utf16("abc"), "abc"},
        {"no terminator", asf_test::utf16("abc", false), "abc"},
        {"stops at the first zero", cat({asf_test::utf16("ab"), asf_test::utf16("cd")}), "ab"},
        {"empty", {}, ""},
        {"only a terminator", {0, 0}, ""},
        {"Latin-1 range", cat({e_acute_utf16, {0, 0}}), "\xC3\xA9"},
        {"surrogate pair", grin_utf16, grin_utf8},
        {"unpaired high surrogate then text", {0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {"lone low surrogate",
         {'a', 0, 0x00, 0xDE, 'b', 0},
         "a\xEF\xBF\xBD"
         "b"},
        {"high surrogate at the end", {'a', 0, 0x3D, 0xD8}, "a\xEF\xBF\xBD"},
        {"odd last byte", {'a', 0, 'b'}, "a\xEF\xBF\xBD"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(d::utf16le_to_utf8(c.in.data(), c.in.size()), c.out) << c.what;
    // Longer than the converter's output chunk.
    const std::string long_text(1000, 'q');
    // 1000 letters and the terminator make 2002 bytes of input. Text lost or doubled where one
    // output chunk ends and the next begins would show in the comparison.
    const Bytes long_in = asf_test::utf16(long_text);
    EXPECT_EQ(d::utf16le_to_utf8(long_in.data(), long_in.size()), long_text);
}

// Five 16-bit byte lengths come first, then the strings back to back. The lengths are 10, 6, 18, 0
// and 6, terminators included, so the body is 10 + 40 = 50 bytes. Rating is last and not empty,
// which the cut test relies on: with an empty last string there would be no string bytes at the
// end to lose.
Bytes content_description_body()
{
    const Bytes title = cat({asf_test::utf16("Caf", false), e_acute_utf16, {0, 0}});
    const Bytes author = cat({grin_utf16, {0, 0}});
    const Bytes copyright = asf_test::utf16("(c) 2020");
    const Bytes description = {}; // empty: no bytes at all
    const Bytes rating = asf_test::utf16("PG");
    return Builder()
        .u16(title.size())
        .u16(author.size())
        .u16(copyright.size())
        .u16(description.size())
        .u16(rating.size())
        .bytes(title)
        .bytes(author)
        .bytes(copyright)
        .bytes(rating);
}

TEST(DescribeContentDescription, DecodesTheFiveStrings)
{
    const auto r = decode_exact(d::decode_content_description, content_description_body());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.title, "Caf\xC3\xA9");
    EXPECT_EQ(r.value.author, grin_utf8);
    EXPECT_EQ(r.value.copyright, "(c) 2020");
    EXPECT_EQ(r.value.description, "");
    EXPECT_EQ(r.value.rating, "PG");
}

// A decoder reports a failure in error and still hands back what it had read by then, so callers
// can show a partial result. The message names the field and the size it asked for.
TEST(DescribeContentDescription, AStringPastTheBodyIsAnErrorKeepingTheOnesBefore)
{
    // Title takes its 4 bytes (\"A\" and the terminator), which leaves 4 for an Author that claims
    // 200.
    const Bytes body = Builder()
                           .u16(4)
                           .u16(200) // Author claims more than the body holds
                           .u16(0)
                           .u16(0)
                           .u16(0)
                           .utf16("A")
                           .utf16("B");
    const auto r = decode_exact(d::decode_content_description, body);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("Author"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("needs 200 bytes"), std::string::npos) << r.error;
    EXPECT_EQ(r.value.title, "A");
    EXPECT_EQ(r.value.author, "");
}

// One descriptor: name, type, value.
Bytes descriptor(const std::string &name, uint16_t type, const Bytes &value)
{
    // utf16 appends the terminator, so the name length written below is in bytes and counts it:
    // \"X\" gives 4.
    const Bytes n = asf_test::utf16(name);
    // The type stands between the name and the value length. That length has 16 bits here, unlike
    // the 32 bits of a metadata record, so a test value has to stay below 65536 bytes.
    return Builder().u16(n.size()).bytes(n).u16(type).u16(value.size()).bytes(value);
}

// One descriptor for each type number from 0 to 5, plus an empty byte array. Each is checked as a
// raw type, a type name and display text.
TEST(DescribeExtendedContentDescription, DecodesEveryValueType)
{
    // 19 bytes, three more than the 16 that value_text prints, so that the expected text shows the
    // shortened form with an ellipsis.
    const Bytes blob = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bytes body =
        cat({Builder().u16(7), descriptor("WM/Genre", 0, asf_test::utf16("Rock")),
             descriptor("WM/Picture", 1, blob), descriptor("IsVBR", 2, Builder().u32(1)),
             descriptor("WM/TrackNumber", 3, Builder().u32(7)),
             descriptor("Big", 4, Builder().u64(0x123456789ull)),
             descriptor("Small", 5, Builder().u16(65535)), descriptor("Empty", 1, {})});
    const auto r = decode_exact(d::decode_extended_content_description, body);
    ASSERT_TRUE(r.ok()) << r.error;
    const struct {
        const char *name;
        uint16_t type;
        const char *type_name;
        std::string text;
    } want[] = {
        {"WM/Genre", 0, "unicode", "Rock"},
        {"WM/Picture", 1, "bytes", "[19 bytes] deadbeef0102030405060708090a0b0c\xE2\x80\xA6"},
        {"IsVBR", 2, "bool", "true"},
        {"WM/TrackNumber", 3, "dword", "7"},
        {"Big", 4, "qword", "4886718345"},
        {"Small", 5, "word", "65535"},
        {"Empty", 1, "bytes", "[0 bytes]"},
    };
    // ASSERT rather than EXPECT, as the loop below indexes the descriptors by the table's size and
    // must not run on a shorter result.
    ASSERT_EQ(r.value.descriptors.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const d::Descriptor &got = r.value.descriptors[i];
        EXPECT_EQ(got.name, want[i].name);
        EXPECT_EQ(got.value.type, want[i].type) << want[i].name;
        EXPECT_EQ(d::value_type_name(got.value.type), want[i].type_name);
        EXPECT_EQ(d::value_text(got.value), want[i].text) << want[i].name;
    }
    // Shortening is a matter of display: the decoded value still holds the whole blob.
    EXPECT_EQ(r.value.descriptors[1].value.bytes, blob);
    EXPECT_EQ(r.value.descriptors[4].value.number, 0x123456789ull);
}

// Each body declares two descriptors and breaks the second. The error has to name descriptor 1,
// counted from zero, and the intact descriptor 0 has to be kept.
TEST(DescribeExtendedContentDescription, MalformedDescriptorsAreErrors)
{
    const Bytes good = descriptor("Title", 0, asf_test::utf16("T"));
    // Fixed-size types must match their size exactly. A BOOL takes 4 bytes in this object, so the
    // 2-byte form that a metadata record uses is refused here.
    const struct {
        const char *what;
        Bytes body;
        const char *error_part;
    } cases[] = {
        {"count beyond the descriptors", cat({Builder().u16(2), good}), "descriptor 1"},
        {"value past the body",
         cat({Builder().u16(2), good, Builder().u16(4).utf16("X").u16(0).u16(50).u16(0)}),
         "descriptor 1 'X' value"},
        {"DWORD of 3 bytes", cat({Builder().u16(2), good, descriptor("N", 3, {1, 2, 3})}),
         "dword value of 3 bytes (4 expected)"},
        {"BOOL of 2 bytes", cat({Builder().u16(2), good, descriptor("B", 2, {1, 0})}),
         "bool value of 2 bytes (4 expected)"},
        {"name past the body", cat({Builder().u16(2), good, Builder().u16(40).u16('a')}),
         "descriptor 1 name"},
    };
    for (const auto &c : cases) {
        const auto r = decode_exact(d::decode_extended_content_description, c.body);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
        // Exactly one: the broken descriptor must not be added half filled.
        ASSERT_EQ(r.value.descriptors.size(), 1u) << c.what;
        EXPECT_EQ(r.value.descriptors[0].value.text, "T");
    }
    const Bytes empty;
    // Without even the 16-bit count the body is malformed, which differs from a count of 0.
    EXPECT_FALSE(decode_exact(d::decode_extended_content_description, empty).ok());
}

// A Codec List as the common muxers write it: the string lengths in code
// units, the information in bytes.
Bytes codec_list_body()
{
    // After the GUID and a 32-bit entry count, each entry is a type, a name, a description and the
    // information, each of the last three led by a 16-bit length. \"mpeg4\" and its terminator are
    // 6 units, so the 6 written here stands for 12 bytes; the 4 before M4S2 is 4 bytes. The third
    // entry has all three lengths zero and thus ends after 8 bytes.
    return Builder()
        .guid("86D15241-311D-11D0-A3A4-00A0C90348F6")
        .u32(3)
        .u16(1)
        .u16(6)
        .utf16("mpeg4")
        .u16(0)
        .u16(4)
        .bytes({'M', '4', 'S', '2'})
        .u16(2)
        .u16(10)
        .utf16("pcm_s16le")
        .u16(10)
        .utf16("16-bit LE")
        .u16(2)
        .bytes({1, 0})
        .u16(0xFFFF)
        .u16(0)
        .u16(0)
        .u16(0);
}

// Reading a string length as bytes would stop halfway through \"mpeg4\" and put each later field
// out of place, so the second and third entries prove the units as much as the first.
TEST(DescribeCodecList, DecodesEachEntry)
{
    const auto r = decode_exact(d::decode_codec_list, codec_list_body());
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.value.codecs.size(), 3u);
    EXPECT_EQ(d::codec_type_name(r.value.codecs[0].type), "video");
    EXPECT_EQ(r.value.codecs[0].name, "mpeg4");
    EXPECT_EQ(r.value.codecs[0].description, "");
    EXPECT_EQ(r.value.codecs[0].information, (Bytes{'M', '4', 'S', '2'}));
    EXPECT_EQ(d::codec_type_name(r.value.codecs[1].type), "audio");
    EXPECT_EQ(r.value.codecs[1].name, "pcm_s16le");
    EXPECT_EQ(r.value.codecs[1].description, "16-bit LE");
    EXPECT_EQ(r.value.codecs[1].information, (Bytes{1, 0}));
    EXPECT_EQ(d::codec_type_name(r.value.codecs[2].type), "unknown");
    // A type number without a name of its own is shown as a number, apart from 0xFFFF, which reads
    // as \"unknown\".
    EXPECT_EQ(d::codec_type_name(7), "type 7");
}

// Two length units meet in this body. The object's name length is in bytes (\"Cue\" and
// terminator: 8), while a marker's description length is in UTF-16 units (\"Intro\" and
// terminator: 6). The 16-bit entry length before the send time covers what follows it: three
// 32-bit fields and the text, so 4 + 4 + 4 + 12 = 24, and 26 for \"Second\". Change a description
// and both numbers must change.
Bytes marker_body()
{
    return Builder()
        .guid("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB")
        .u32(2)
        .u16(0)
        .u16(8)
        .utf16("Cue")
        .u64(1276)
        .u64(31000000)
        .u16(24)
        .u32(0)
        .u32(0)
        .u32(6)
        .utf16("Intro")
        .u64(1276)
        .u64(41000000)
        .u16(26)
        .u32(1000)
        .u32(0)
        .u32(7)
        .utf16("Second");
}

// The second marker has its own send time and a longer text, so a decoder that misjudges the size
// of the first entry fails on the second.
TEST(DescribeMarker, DecodesTheNameAndEachMarker)
{
    const auto r = decode_exact(d::decode_marker, marker_body());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.name, "Cue");
    ASSERT_EQ(r.value.markers.size(), 2u);
    EXPECT_EQ(r.value.markers[0].offset, 1276u);
    EXPECT_EQ(r.value.markers[0].presentation_time, 31000000u);
    EXPECT_EQ(r.value.markers[0].description, "Intro");
    EXPECT_EQ(r.value.markers[1].presentation_time, 41000000u);
    EXPECT_EQ(r.value.markers[1].send_time, 1000u);
    EXPECT_EQ(r.value.markers[1].description, "Second");
}

// The command count (3) is written before the type count (2), although the type names are stored
// before the commands. Lengths are in UTF-16 units with the terminator: 4 for \"URL\", 9 for
// \"FILENAME\". The last command has length 0 and no text at all, not even a terminator.
Bytes script_command_body()
{
    return Builder()
        .guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6")
        .u16(3)
        .u16(2)
        .u16(4)
        .utf16("URL")
        .u16(9)
        .utf16("FILENAME")
        .u32(5000)
        .u16(0)
        .u16(19)
        .utf16("http://example.org")
        .u32(6000)
        .u16(1)
        .u16(6)
        .utf16("a.wmv")
        .u32(7000)
        .u16(0)
        .u16(0);
}

// The decoder keeps a command's type as an index into types and does not replace it with the name:
// index 1 here refers to \"FILENAME\".
TEST(DescribeScriptCommand, DecodesTypesAndCommands)
{
    const auto r = decode_exact(d::decode_script_command, script_command_body());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.types, (std::vector<std::string>{"URL", "FILENAME"}));
    ASSERT_EQ(r.value.commands.size(), 3u);
    EXPECT_EQ(r.value.commands[0].presentation_time, 5000u);
    EXPECT_EQ(r.value.commands[0].type_index, 0u);
    EXPECT_EQ(r.value.commands[0].name, "http://example.org");
    EXPECT_EQ(r.value.commands[1].type_index, 1u);
    EXPECT_EQ(r.value.commands[1].name, "a.wmv");
    EXPECT_EQ(r.value.commands[2].name, "");
}

// Indexes count from zero, so with one type declared 0 is the sole valid index. Refusing 1 while
// decoding lets a caller use type_index on types for the commands it gets.
TEST(DescribeScriptCommand, ATypeIndexPastTheTypesIsAnError)
{
    // Two commands and one type: the first command uses index 0 and is sound, the second uses
    // index 1.
    const Bytes body = Builder()
                           .guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6")
                           .u16(2)
                           .u16(1)
                           .u16(4)
                           .utf16("URL")
                           .u32(1)
                           .u16(0)
                           .u16(2)
                           .utf16("a")
                           .u32(2)
                           .u16(1)
                           .u16(2)
                           .utf16("b");
    const auto r = decode_exact(d::decode_script_command, body);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("command 1: type index 1 of 1 types"), std::string::npos) << r.error;
    // The command before the bad one is kept, and the bad one is left out.
    ASSERT_EQ(r.value.commands.size(), 1u);
    EXPECT_EQ(r.value.commands[0].name, "a");
}

// One Metadata / Metadata Library record.
Bytes record(uint16_t language, uint16_t stream, const std::string &name, uint16_t type,
             const Bytes &value)
{
    // As in descriptor, the name's length is in bytes and includes the terminator.
    const Bytes n = asf_test::utf16(name);
    // Unlike a descriptor, a record has its fixed fields together in a 12-byte head, with the name
    // and the value after it, and its value length has 32 bits.
    return Builder()
        .u16(language)
        .u16(stream)
        .u16(n.size())
        .u16(type)
        .u32(value.size())
        .bytes(n)
        .bytes(value);
}

// Four records with differing languages, streams and value types. The last ends in a 4-byte DWORD,
// so the cut test can shorten the body anywhere and still damage a record.
Bytes metadata_library_body()
{
    return cat({Builder().u16(4), record(1, 2, "WM/Language", 0, asf_test::utf16("en-us")),
                record(0, 0, "IsVBR", 2, Builder().u16(1)),
                record(0, 1, "WM/MediaClassPrimaryID", 6,
                       guid_bytes("D1607DBC-E323-4BE2-86A1-48A42A28441E")),
                record(0, 1, "AspectRatioX", 3, Builder().u32(16))});
}

// Covers the value forms particular to records: a 16-bit BOOL, and type 6, a GUID, which
// value_text prints in the usual hyphenated form.
TEST(DescribeMetadata, DecodesLibraryRecordsWithTheirStreamsAndTypes)
{
    const auto r = decode_exact(d::decode_metadata_library, metadata_library_body());
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.value.records.size(), 4u);
    const auto &recs = r.value.records;
    EXPECT_EQ(recs[0].language_index, 1u);
    EXPECT_EQ(recs[0].stream_number, 2u);
    EXPECT_EQ(recs[0].name, "WM/Language");
    EXPECT_EQ(d::value_text(recs[0].value), "en-us");
    // A BOOL is 16 bits in a metadata record.
    EXPECT_EQ(d::value_text(recs[1].value), "true");
    EXPECT_EQ(d::value_type_name(recs[2].value.type), "guid");
    EXPECT_EQ(d::value_text(recs[2].value), "D1607DBC-E323-4BE2-86A1-48A42A28441E");
    EXPECT_EQ(recs[3].stream_number, 1u);
    EXPECT_EQ(recs[3].value.number, 16u);
}

// The records are laid out as in the library; the first word is merely not a language here, so the
// helper writes 0. decode_metadata does not refuse another value there: the cut test gives it the
// library body, whose first record has 1, and expects no error.
TEST(DescribeMetadata, TheMetadataObjectHasNoLanguageIndex)
{
    const Bytes body = cat({Builder().u16(1), record(0, 3, "AspectRatioY", 3, Builder().u32(9))});
    const auto r = decode_exact(d::decode_metadata, body);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.value.records.size(), 1u);
    EXPECT_EQ(r.value.records[0].stream_number, 3u);
    EXPECT_EQ(r.value.records[0].name, "AspectRatioY");
    EXPECT_EQ(r.value.records[0].value.number, 9u);
}

// Same plan as for the descriptors: record 0 is sound, record 1 is broken, and the result must be
// an error that points at record 1 with record 0 kept.
TEST(DescribeMetadata, MalformedRecordsAreErrors)
{
    const Bytes good = record(0, 1, "A", 5, Builder().u16(3));
    // A data size of 0xFFFFFFFF tests the bounds arithmetic: added to a position in 32 bits it
    // would wrap to a small number and seem to fit. The 4-byte BOOL is wrong here though right in
    // an extended content descriptor, and the cut head has 4 of its 12 bytes.
    const struct {
        const char *what;
        Bytes body;
        const char *error_part;
    } cases[] = {
        {"data past the body",
         cat({Builder().u16(2), good,
              Builder().u16(0).u16(1).u16(4).u16(1).u32(0xFFFFFFFF).utf16("X")}),
         "record 1 at byte"},
        {"GUID of 4 bytes", cat({Builder().u16(2), good, record(0, 1, "G", 6, {1, 2, 3, 4})}),
         "record 1 'G': a GUID value of 4 bytes"},
        {"BOOL of 4 bytes", cat({Builder().u16(2), good, record(0, 1, "B", 2, {1, 0, 0, 0})}),
         "bool value of 4 bytes (2 expected)"},
        {"head cut", cat({Builder().u16(2), good, Builder().u16(0).u16(1)}), "record 1"},
    };
    for (const auto &c : cases) {
        const auto r = decode_exact(d::decode_metadata_library, c.body);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
        // Stops this test if record 0 is missing, since the next line reads it.
        ASSERT_EQ(r.value.records.size(), 1u) << c.what;
        EXPECT_EQ(r.value.records[0].value.number, 3u);
    }
}

// The fixed part of the object, 64 bytes: two 64-bit times, eight 32-bit fields, the stream number
// and language index, the 64-bit frame time and two closing 16-bit zeros. The parameters are the
// values that the tests vary.
Bytes esp_body(uint16_t stream, uint32_t bitrate, uint64_t time_per_frame)
{
    return Builder()
        .u64(0)
        .u64(5000)
        .u32(bitrate)
        .u32(3000)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(20000)
        .u32(2)
        .u16(stream)
        .u16(1)
        .u64(time_per_frame)
        .u16(0)
        .u16(0);
}

// Neighbouring fields get different values, such as 96000 and 3000 or stream 2 and language 1, so
// that reading one in place of the other shows.
TEST(DescribeExtendedStreamProperties, DecodesTheFixedFields)
{
    const auto r = decode_exact(d::decode_extended_stream_properties, esp_body(2, 96000, 400000));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.stream_number, 2u);
    EXPECT_EQ(r.value.language_index, 1u);
    EXPECT_EQ(r.value.data_bitrate, 96000u);
    EXPECT_EQ(r.value.end_time, 5000u);
    EXPECT_EQ(r.value.maximum_object_size, 20000u);
    EXPECT_EQ(r.value.flags, 2u);
    EXPECT_EQ(r.value.average_time_per_frame, 400000u);
    // One byte short of the 64 fixed bytes.
    const Bytes cut(63, 0);
    EXPECT_FALSE(decode_exact(d::decode_extended_stream_properties, cut).ok());
}

// An Index Object body: 1000 ms apart, two specifiers, one block of three
// entries.
Bytes index_body(uint32_t entries_declared)
{
    Builder b;
    // The head: a 32-bit interval, a 16-bit specifier count and a 32-bit block count.
    b.u32(1000).u16(2).u32(1);
    // Two specifiers, each a stream number and an index type: stream 1 with type 1, stream 2 with
    // type 3.
    b.u16(1).u16(1).u16(2).u16(3);
    // A block opens with its entry count and then has one 64-bit position per specifier, here 0
    // and 64.
    b.u32(entries_declared).u64(0).u64(64);
    // Three entries are written whatever entries_declared says, which is how a caller makes the
    // count disagree with the data. Each entry has one 32-bit offset per specifier: (0, 0), (100,
    // 200), (200, 400).
    for (uint32_t e = 0; e < 3; e++)
        b.u32(e * 100).u32(e * 200);
    return b.data();
}

// Specifiers set the width of everything after them: with two, a block has two positions and each
// entry takes 8 bytes. Four declared entries would thus need 32 bytes where 24 remain.
TEST(DescribeIndex, DecodesSpecifiersBlocksAndEntries)
{
    const auto r = decode_exact(d::decode_index, index_body(3));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.time_interval, 1000u);
    ASSERT_EQ(r.value.specifiers.size(), 2u);
    EXPECT_EQ(r.value.specifiers[1].stream_number, 2u);
    EXPECT_EQ(d::index_type_name(r.value.specifiers[1].index_type), "nearest past cleanpoint");
    ASSERT_EQ(r.value.blocks.size(), 1u);
    EXPECT_EQ(r.value.blocks[0].positions, (std::vector<uint64_t>{0, 64}));
    ASSERT_EQ(r.value.blocks[0].offsets.size(), 3u);
    // Offsets are indexed by entry first and by specifier second, so row 2 holds 2 * 100 and 2 *
    // 200.
    EXPECT_EQ(r.value.blocks[0].offsets[2], (std::vector<uint32_t>{200, 400}));
    // More entries declared than the body holds: an error, the block kept
    // without them.
    const auto cut = decode_exact(d::decode_index, index_body(4));
    EXPECT_FALSE(cut.ok());
    ASSERT_EQ(cut.value.blocks.size(), 1u);
    EXPECT_TRUE(cut.value.blocks[0].offsets.empty());
}

// header_children flattens the tree into one list in file order: the Header Extension is listed
// itself, its children follow marked in_extension, and then the walk returns to the header's next
// child. The content description is placed after the extension to prove that return.
TEST(DescribeHeaderChildren, WalksTheHeaderAndItsExtension)
{
    const Bytes cd = asf_test::object(guids::content_description, content_description_body());
    const Bytes esp = asf_test::object(guids::extended_stream_properties, esp_body(1, 1, 1));
    const Bytes ml = asf_test::object(guids::metadata_library, metadata_library_body());
    const Bytes header = asf_test::header_object(
        {asf_test::file_properties({}), asf_test::header_extension({esp, ml}), cd});
    const auto r = decode_exact(d::header_children, header);
    ASSERT_TRUE(r.ok()) << r.error;
    // Body sizes leave out the 24-byte object head (16 of GUID, 8 of size). The extension's own
    // body is 22 fixed bytes and then its children, heads included.
    const struct {
        const char *guid;
        bool in_extension;
        uint64_t body_size;
    } want[] = {
        {guids::file_properties, false, asf_test::file_properties({}).size() - 24},
        {guids::header_extension, false, 22 + esp.size() + ml.size()},
        {guids::extended_stream_properties, true, esp.size() - 24},
        {guids::metadata_library, true, ml.size() - 24},
        {guids::content_description, false, cd.size() - 24},
    };
    ASSERT_EQ(r.value.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        // The copy that was decoded is gone by now, so this loop uses offsets into the original
        // header and leaves the body pointers alone.
        const d::HeaderChild &c = r.value[i];
        EXPECT_EQ(d::guid_text(c.guid), want[i].guid) << i;
        EXPECT_EQ(c.in_extension, want[i].in_extension) << i;
        EXPECT_EQ(c.body_size, want[i].body_size) << i;
        // offset and body locate the same bytes of the header.
        EXPECT_EQ(Bytes(header.begin() + static_cast<ptrdiff_t>(c.offset),
                        header.begin() + static_cast<ptrdiff_t>(c.offset + 16)),
                  guid_bytes(want[i].guid))
            << i;
    }
    // The bodies point into the header given (here one that outlives them).
    const auto in_place = d::header_children(header.data(), header.size());
    ASSERT_EQ(in_place.value.size(), std::size(want));
    // An offset counts from the first byte of the Header Object to the child's GUID, so the body
    // begins 24 bytes further on.
    EXPECT_EQ(in_place.value[4].body, header.data() + in_place.value[4].offset + 24);
    const auto cdr =
        d::decode_content_description(in_place.value[4].body, in_place.value[4].body_size);
    EXPECT_EQ(cdr.value.rating, "PG");
}

// A child's declared size must fit in its parent. When it does not, there is no telling where the
// next child starts, so the walk stops with an error and keeps the children already listed.
TEST(DescribeHeaderChildren, AChildPastItsParentEndsTheWalk)
{
    const Bytes cd = asf_test::object(guids::content_description, content_description_body());
    // The last child declares 100 bytes more than the header holds.
    Bytes header = asf_test::header_object({cd, cd});
    // The first child starts at 30, after the Header Object's own fixed fields; the second starts
    // one child later, and its size follows its 16-byte GUID.
    const size_t size_field = 30 + cd.size() + 16;
    // Changes just the low byte of the little-endian size. The child is 74 bytes (24 + 50), so the
    // sum is 174 and needs no carry; a fixture grown past 155 bytes would wrap here.
    header[size_field] = static_cast<uint8_t>(header[size_field] + 100);
    const auto r = decode_exact(d::header_children, header);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("at offset " + std::to_string(30 + cd.size())), std::string::npos)
        << r.error;
    EXPECT_EQ(r.value.size(), 1u);
    // A Header Extension whose data size runs past it.
    Bytes ext = asf_test::header_extension({cd});
    // The extension's data size sits 18 bytes into its body, after a GUID and a 16-bit field.
    // Raising it by one makes it claim a byte more than the object has.
    ext[24 + 18] = static_cast<uint8_t>(ext[24 + 18] + 1);
    const auto x = decode_exact(d::header_children, asf_test::header_object({ext}));
    EXPECT_FALSE(x.ok());
    EXPECT_NE(x.error.find("Header Extension"), std::string::npos) << x.error;
}

// Every decoder on every cut of a good body: an error (every body here ends
// with a non-empty field), never a read past the cut.
TEST(DescribeIndex, TheIndexObjectIsToldByItsGuid)
{
    EXPECT_TRUE(d::is_index_object(guid_bytes(guids::index_object).data()));
    // The Simple Index is another object with its own layout, so its GUID must not lead to
    // decode_index.
    EXPECT_FALSE(d::is_index_object(guid_bytes(guids::simple_index).data()));
}

// The entry count comes from the file, so it has to be compared with the bytes left before memory
// is set aside. With one specifier, 2^32 - 1 entries of 4 bytes would ask for nearly 16 GiB on
// behalf of a 30-byte body.
TEST(DescribeIndex, ABlockLargerThanTheBodyIsRefusedBeforeItsEntries)
{
    // 2^32 - 1 entries declared in a body of a few bytes.
    Bytes body = Builder().u32(1000).u16(1).u32(1).u16(1).u16(1).u32(0xFFFFFFFF).u64(0).u32(0);
    const auto r = decode_exact(d::decode_index, body);
    EXPECT_FALSE(r.ok());
    // Holds whether the decoder drops the block or keeps it without entries.
    for (const auto &b : r.value.blocks)
        EXPECT_TRUE(b.offsets.empty());
}

// The send time has no fixed place: optional fields before it vary in width. The head is read as
// optional error correction, two flag bytes, packet length, sequence, padding length, then send
// time and duration. A set top bit in the first byte means error correction is present, and its
// low four bits give the data length, so 0x82 has 2 bytes to skip.
TEST(DescribePacketHead, ReadsSendTimeAndDurationWhateverTheLengthTypes)
{
    // Each two-bit length type means 0 absent, 1 BYTE, 2 WORD, 3 DWORD. In 0x71, bit 0 marks
    // multiple payloads, bits 5-6 are 3 and bits 3-4 are 2, so the head takes 1 + 1 + 4 + 2 + 4 +
    // 2 = 14 bytes. An absent length is reported as 0.
    const struct {
        const char *what;
        Bytes bytes;
        uint32_t send_time;
        uint16_t duration;
        uint32_t packet_length, padding;
        bool multiple;
        uint64_t size;
    } cases[] = {
        // 0x82: two bytes of error correction data; Length Type Flags 0x08
        // (padding as a BYTE), Property Flags 0x5D.
        {"error correction, padding byte",
         Builder().u8(0x82).u16(0).u8(0x08).u8(0x5D).u8(17).u32(3146).u16(46), 3146, 46, 0, 17,
         false, 12},
        // No error correction: the first byte is the Length Type Flags.
        // 0x71: multiple payloads, packet length DWORD, sequence none,
        // padding WORD (bits 3-4 = 2).
        {"no error correction, every length",
         Builder().u8(0x71).u8(0x5D).u32(4800).u16(12).u32(0xFFFFFFF0).u16(7), 0xFFFFFFF0, 7, 4800,
         12, true, 14},
        // Sequence as a WORD (bits 1-2 = 2) before the padding length.
        {"sequence word",
         Builder().u8(0x82).u16(0).u8(0x0C).u8(0x5D).u16(0xBEEF).u8(3).u32(10).u16(0), 10, 0, 0, 3,
         false, 14},
    };
    for (const auto &c : cases) {
        const auto r = decode_exact(d::decode_packet_head, c.bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
        EXPECT_EQ(r.value.send_time, c.send_time) << c.what;
        EXPECT_EQ(r.value.duration, c.duration) << c.what;
        EXPECT_EQ(r.value.packet_length, c.packet_length) << c.what;
        EXPECT_EQ(r.value.padding_length, c.padding) << c.what;
        EXPECT_EQ(r.value.multiple_payloads, c.multiple) << c.what;
        // The size counts from the start of the packet, error correction included, up to the end
        // of the duration: 1 + 2 + 1 + 1 + 1 + 4 + 2 = 12 in the first case.
        EXPECT_EQ(r.value.size, c.size) << c.what;
    }
    // Error correction flags that state a length type break the format.
    EXPECT_FALSE(
        decode_exact(d::decode_packet_head, Builder().u8(0xA2).u16(0).u8(0).u8(0).u32(0).u16(0))
            .ok());
}

// Cuts each body at every length short of the whole and demands an error. A body added here must
// decode without error when whole and must end in bytes its decoder needs; otherwise some cut
// would still be a good body and the test would fail.
TEST(DescribeBounds, EveryCutBodyIsAnError)
{
    using Decoder = std::function<std::string(const uint8_t *, uint64_t)>;
    // The decoders return different result types. This wraps each in a function that returns just
    // the error text, so one table can hold them together.
    auto error_of = [](auto decode) -> Decoder {
        return [decode](const uint8_t *p, uint64_t n) { return decode(p, n).error; };
    };
    const struct {
        const char *what;
        Bytes body;
        Decoder decode;
    } cases[] = {
        {"content description", content_description_body(),
         error_of(d::decode_content_description)},
        {"extended content description",
         cat({Builder().u16(2), descriptor("A", 0, asf_test::utf16("x")),
              descriptor("B", 3, Builder().u32(1))}),
         error_of(d::decode_extended_content_description)},
        {"codec list", codec_list_body(), error_of(d::decode_codec_list)},
        {"marker", marker_body(), error_of(d::decode_marker)},
        {"script command",
         Builder()
             .guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6")
             .u16(1)
             .u16(1)
             .u16(2)
             .utf16("U")
             .u32(1)
             .u16(0)
             .u16(2)
             .utf16("a"),
         error_of(d::decode_script_command)},
        {"metadata library", metadata_library_body(), error_of(d::decode_metadata_library)},
        {"metadata", metadata_library_body(), error_of(d::decode_metadata)},
        {"packet head", Builder().u8(0x82).u16(0).u8(0x70).u8(0x5D).u32(1).u16(2).u32(3).u16(4),
         error_of(d::decode_packet_head)},
        {"header", asf_test::header_object({asf_test::object(guids::marker, marker_body())}),
         error_of(d::header_children)},
    };
    for (const auto &c : cases) {
        // The whole body is tried first. If it were already bad, the errors from the cuts would
        // prove nothing.
        EXPECT_EQ(decode_exact(c.decode, c.body), "") << c.what;
        // Starts at 0, the empty body, and stops one byte short of the whole.
        for (size_t n = 0; n < c.body.size(); n++) {
            const Bytes cut(c.body.begin(), c.body.begin() + static_cast<ptrdiff_t>(n));
            EXPECT_NE(decode_exact(c.decode, cut), "") << c.what << " cut at " << n;
        }
    }
}

} // namespace
