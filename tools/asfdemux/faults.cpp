/*
 * Turns the demuxer's codes, and the bytes around a fault, into text for a reader. Checks, object
 * GUIDs and file signatures are looked up in constant tables by linear search, and a value without
 * a row gets a fallback text or an empty string rather than an error. Placing a byte of the header
 * uses the parsed list of child objects first, and walks the raw sizes only where that list ends
 * in a failure and covers no such byte. Apart from the tables nothing is shared, so the functions
 * can be called in any order.
 */
#include "faults.h"

#include "demux.h"

#include <asf_describe.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace asfdemux
{

namespace
{

// One row per check. The strings are literals, so the pointers that check_name and check_words
// hand out stay valid for the whole run.
struct CheckText {
    asf_demux_check_t check;
    const char *name;
    const char *words;
};

// Builds the enumerator and its printed name from the same token, so the two cannot drift apart:
// CHECK(HEADER_GUID, ...) gives ASF_DEMUX_CHECK_HEADER_GUID and the string
// "ASF_DEMUX_CHECK_HEADER_GUID". Words split over several lines are adjacent literals, which still
// count as one macro argument.
#define CHECK(id, words)                                                                           \
    {                                                                                              \
        ASF_DEMUX_CHECK_##id, "ASF_DEMUX_CHECK_" #id, words                                        \
    }
// The compiler does not notice an enumerator without a row here; it then shows up at run time with
// an empty name and the fallback words. Rows are matched by enumerator and not by position, so
// their order is free. PACKET_SIZE_FIXED and PACKET_SIZES_DIFFER carry the same words and are told
// apart by name only.
const CheckText k_checks[] = {
    CHECK(READ_POSITION, "the record's position lies past its buffer"),
    CHECK(READ_PAST_FIELD, "a byte read for a field that has none left"),
    CHECK(CHILD_GUID_WHOLE, "a child object read without its whole GUID"),
    CHECK(CHILD_SIZE_WHOLE, "a child object read without its whole Object Size"),
    CHECK(CHILD_OBJECT_SIZE, "an object's Object Size is below its own 24-byte head"),
    CHECK(HEADER_GUID, "the file does not begin with the Header Object's GUID"),
    CHECK(HEADER_SIZE, "the Header Object is too small for its own fields"),
    CHECK(CHILD_HEAD_IN_CONTAINER, "an object's 24-byte head runs past the object it lies in"),
    CHECK(CHILD_IN_CONTAINER, "an object's Object Size runs past the object it lies in"),
    CHECK(CHILDREN_END, "the objects inside an object do not end where it does"),
    CHECK(FIELD_IN_OBJECT, "a field, or a part with a length of its own, runs past its object"),
    CHECK(HEADER_EXTENSION_SIZE, "the Header Extension Object is smaller than its 46 bytes of "
                                 "fields"),
    CHECK(STREAM_PROPERTIES_SIZE, "the Stream Properties Object is smaller than its 78 bytes of "
                                  "fields"),
    CHECK(STREAM_PROPERTIES_FLAGS, "reserved bits of the Stream Properties Flags are set"),
    CHECK(VIDEO_FORMAT_DATA_SIZE, "a video format is shorter than the 40 bytes of a "
                                  "BITMAPINFOHEADER"),
    CHECK(EXTENDED_STREAM_PROPERTIES_SIZE, "the Extended Stream Properties Object is smaller "
                                           "than its 88 bytes of fields"),
    CHECK(EXTENDED_STREAM_NUMBER_ZERO, "an Extended Stream Properties Object names stream 0"),
    CHECK(EXTENDED_STREAM_NUMBER_MAX, "an Extended Stream Properties Object names a stream "
                                      "above 127"),
    CHECK(EXTENDED_STREAM_PROPERTIES_END, "the fields of an Extended Stream Properties Object "
                                          "and its Stream Properties Object do not end with it"),
    CHECK(CONTENT_ENCRYPTION_SIZE, "the Content Encryption Object is smaller than its 40 bytes "
                                   "of fields"),
    CHECK(CONTENT_ENCRYPTION_PROTECTION_TYPE, "a Protection Type other than \"DRM\""),
    CHECK(EXTENDED_CONTENT_ENCRYPTION_SIZE, "the Extended Content Encryption Object is smaller "
                                            "than its 24-byte head"),
    CHECK(DIGITAL_SIGNATURE_SIZE, "the Digital Signature Object is smaller than its 32 bytes of "
                                  "fields"),
    CHECK(DIGITAL_SIGNATURE_TYPE, "a Signature Type other than 2"),
    CHECK(LANGUAGE_LIST_SIZE, "the Language List Object is smaller than its 26 bytes of fields"),
    CHECK(METADATA_RESERVED, "a Metadata record's reserved field is not 0"),
    CHECK(CHILD_SIZE_COVERS_OBJECT, "an object's Object Size runs on over a further whole "
                                    "object"),
    CHECK(DATA_OBJECT_GUID, "the Header Object is not followed by the Data Object"),
    CHECK(ERROR_CORRECTION_DATA_LENGTH, "error correction data of length type 0 is not 2 bytes "
                                        "long"),
    CHECK(ERROR_CORRECTION_LENGTH_TYPE, "error correction data has a length type other than 0"),
    CHECK(PACKET_SIZE_FIXED, "the File Properties' minimum and maximum packet sizes differ"),
    CHECK(PACKET_HEAD_IN_PACKET, "a Packet Length is shorter than the packet's head"),
    CHECK(PAYLOAD_COUNT, "the Payload Flags count no payload"),
    CHECK(PAYLOAD_HEADER_IN_PACKET, "a payload header runs past the packet"),
    CHECK(REPLICATED_DATA_LENGTH, "a Replicated Data Length of 2 to 7"),
    CHECK(REPLICATED_DATA_IN_PACKET, "replicated data runs past the packet"),
    CHECK(PAYLOAD_LENGTH_FIELD_IN_PACKET, "the Payload Length field runs past the packet"),
    CHECK(PADDING_LENGTH, "a Padding Length above the packet's length"),
    CHECK(SINGLE_PAYLOAD_BEGINS, "a single payload's header runs into its padding"),
    CHECK(SINGLE_PAYLOAD_IN_PACKET, "a single payload runs past the packet"),
    CHECK(PAYLOAD_LENGTH_ZERO, "a Payload Length of 0"),
    CHECK(PAYLOAD_IN_PACKET, "a payload runs past the packet"),
    CHECK(EXTENSION_SIZE_IN_REPLICATED_DATA, "a payload extension's size runs past the "
                                             "replicated data"),
    CHECK(EXTENSION_IN_REPLICATED_DATA, "a payload extension's data runs past the replicated "
                                        "data"),
    CHECK(SUB_PAYLOAD_IN_PAYLOAD, "a sub-payload runs past its compressed payload"),
    CHECK(SUB_PAYLOAD_IN_PACKET, "a sub-payload runs into the packet's padding"),
    CHECK(SUB_PAYLOADS_END, "the sub-payloads do not end with their payload"),
    CHECK(SUB_PAYLOADS_END_AT_PADDING, "the sub-payloads do not end at the padding"),
    CHECK(SINGLE_PAYLOAD_END, "a single payload does not end at the padding"),
    CHECK(PADDING_ENDS_PACKET, "the stated padding does not end with the packet"),
    CHECK(PAYLOADS_IN_PACKET, "the payloads run past the packet's end"),
    CHECK(STREAM_NUMBER_LENGTH_TYPE, "the Property Flags' Stream Number Length Type is not 01"),
    CHECK(PAYLOAD_STREAM_DECLARED, "a payload of a stream the header does not declare"),
    CHECK(PAYLOAD_IN_MEDIA_OBJECT, "a payload runs past its Media Object Size"),
    CHECK(PACKET_SIZES_DIFFER, "the File Properties' minimum and maximum packet sizes differ"),
    CHECK(INDEX_OBJECT_SIZE, "an object after the Data Object has an Object Size below 24"),
    CHECK(INDEX_ENTRY_IN_OBJECT, "a Simple Index entry runs past its object"),
    CHECK(INDEX_ENTRIES_END, "the entries do not end where the Simple Index Object does"),
    CHECK(POSITION_IN_FILE, "a position past the File Size"),
    CHECK(INDEX_CONSTRUCTION_STARTED, "the index read before the index phase was started"),
};
#undef CHECK

// Null when the check has no row; both callers test for it before reading the row.
const CheckText *find(asf_demux_check_t check)
{
    for (const CheckText &c : k_checks)
        if (c.check == check)
            return &c;
    return nullptr;
}

// A GUID is kept as text and compared as a whole string, so a row must be spelled exactly as
// asf_describe::guid_text writes it: upper-case digits, hyphens, no braces.
struct KnownObject {
    const char *guid;
    const char *name;
};
// Top-level header objects and children of the Header Extension Object share this one table, so a
// name alone does not tell at which level an object lies.
const KnownObject k_header_objects[] = {
    {"8CABDCA1-A947-11CF-8EE4-00C00C205365", "ASF_File_Properties_Object"},
    {"B7DC0791-A9B7-11CF-8EE6-00C00C205365", "ASF_Stream_Properties_Object"},
    {"5FBF03B5-A92E-11CF-8EE3-00C00C205365", "ASF_Header_Extension_Object"},
    {"86D15240-311D-11D0-A3A4-00A0C90348F6", "ASF_Codec_List_Object"},
    {"1EFB1A30-0B62-11D0-A39B-00A0C90348F6", "ASF_Script_Command_Object"},
    {"F487CD01-A951-11CF-8EE6-00C00C205365", "ASF_Marker_Object"},
    {"D6E229DC-35DA-11D1-9034-00A0C90349BE", "ASF_Bitrate_Mutual_Exclusion_Object"},
    {"75B22635-668E-11CF-A6D9-00AA0062CE6C", "ASF_Error_Correction_Object"},
    {"75B22633-668E-11CF-A6D9-00AA0062CE6C", "ASF_Content_Description_Object"},
    {"D2D0A440-E307-11D2-97F0-00A0C95EA850", "ASF_Extended_Content_Description_Object"},
    {"2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Branding_Object"},
    {"7BF875CE-468D-11D1-8D82-006097C9A2B2", "ASF_Stream_Bitrate_Properties_Object"},
    {"2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Encryption_Object"},
    {"298AE614-2622-4C17-B935-DAE07EE9289C", "ASF_Extended_Content_Encryption_Object"},
    {"2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Digital_Signature_Object"},
    {"1806D474-CADF-4509-A4BA-9AABCB96AAE8", "ASF_Padding_Object"},
    {"14E6A5CB-C672-4332-8399-A96952065B5A", "ASF_Extended_Stream_Properties_Object"},
    {"A08649CF-4775-4670-8A16-6E35357566CD", "ASF_Advanced_Mutual_Exclusion_Object"},
    {"D1465A40-5A79-4338-B71B-E36B8FD6C249", "ASF_Group_Mutual_Exclusion_Object"},
    {"D4FED15B-88D3-454F-81F0-ED5C45999E24", "ASF_Stream_Prioritization_Object"},
    {"A69609E6-517B-11D2-B6AF-00C04FD908E9", "ASF_Bandwidth_Sharing_Object"},
    {"7C4346A9-EFE0-4BFC-B229-393EDE415C85", "ASF_Language_List_Object"},
    {"C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", "ASF_Metadata_Object"},
    {"44231C94-9498-49D1-A141-1D134E457054", "ASF_Metadata_Library_Object"},
    {"D6E229DF-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Parameters_Object"},
    {"6B203BAD-3F11-48E4-ACA8-D7613DE2CFA7", "ASF_Media_Object_Index_Parameters_Object"},
    {"F55E496D-9797-4B5D-8C8B-604DFE9BFB24", "ASF_Timecode_Index_Parameters_Object"},
    {"26F18B5D-4584-47EC-9F5F-0E651F0452C9", "ASF_Compatibility_Object"},
    {"43058533-6981-49E6-9B74-AD12CB86D58C", "ASF_Advanced_Content_Encryption_Object"},
};

struct Signature {
    // Offset from the start of the file at which the bytes must stand; not 0 for formats that
    // begin with a size or a generic tag, such as 8 for "WAVE".
    size_t at;
    const char *bytes;
    // Kept beside the pointer because some signatures contain zero bytes: strlen would give 3 for
    // "II*\0" and 0 for "\0\0\1\xBA", where 4 is right for both.
    size_t size;
    const char *what;
};
// sizeof counts the literal's closing NUL, hence the less one. The argument must be a literal:
// with a pointer, sizeof would give the size of the pointer.
#define SIG(at, bytes, what)                                                                       \
    {                                                                                              \
        at, bytes, sizeof(bytes) - 1, what                                                         \
    }
// The first matching row wins, so a head with "BM" at 0 and "ftyp" at 4 is called a BMP image.
// Where a hex escape is followed by a character that is itself a hex digit, the literal is split
// in two: "\xFD7zXZ" would be read with the 7 as part of the escape, and "\x7FELF" with the E.
const Signature k_signatures[] = {
    SIG(0, "\x89PNG\r\n\x1a\n", "a PNG image"),
    SIG(0, "\xFF\xD8\xFF", "a JPEG image"),
    SIG(0, "GIF87a", "a GIF image"),
    SIG(0, "GIF89a", "a GIF image"),
    SIG(0, "BM", "a BMP image"),
    SIG(0, "II*\0", "a TIFF image"),
    SIG(0, "MM\0*", "a TIFF image"),
    SIG(8, "WAVE", "a WAV file"),
    SIG(8, "AVI ", "an AVI file"),
    SIG(8, "WEBP", "a WebP image"),
    SIG(0, "OggS", "an Ogg file"),
    SIG(0, "\x1A\x45\xDF\xA3", "a Matroska or WebM file"),
    SIG(4, "ftyp", "an MP4 or QuickTime file"),
    SIG(4, "moov", "a QuickTime file"),
    SIG(0, "ID3", "an MP3 file with an ID3 tag"),
    SIG(0, "fLaC", "a FLAC file"),
    SIG(0, "FLV", "an FLV file"),
    SIG(0, "\0\0\1\xBA", "an MPEG program stream"),
    SIG(0, "\0\0\1\xB3", "an MPEG video stream"),
    SIG(0, ".RMF", "a RealMedia file"),
    SIG(0, "%PDF", "a PDF document"),
    SIG(0, "PK\3\4", "a ZIP archive"),
    SIG(0, "\x1F\x8B", "a gzip file"),
    SIG(0, "BZh", "a bzip2 file"),
    SIG(0,
        "\xFD"
        "7zXZ",
        "an xz file"),
    SIG(0, "7z\xBC\xAF\x27\x1C", "a 7-Zip archive"),
    SIG(0,
        "\x7F"
        "ELF",
        "an ELF executable"),
    SIG(0, "<?xml", "an XML document"),
};
#undef SIG

constexpr uint8_t k_ts_sync = 0x47;
constexpr size_t k_ts_packet = 188;

} // namespace

// Never null: a check without a row gives an empty string, which a caller can print or test as it
// is.
const char *check_name(asf_demux_check_t check)
{
    const CheckText *c = find(check);
    return c != nullptr ? c->name : "";
}

const char *check_words(asf_demux_check_t check)
{
    const CheckText *c = find(check);
    return c != nullptr ? c->words : "a check this tool does not know";
}

// The switch has no default, so a compiler that warns of unhandled enumerators points here when
// one is added. A value outside the listed ones falls through to the return at the end.
const char *next_name(asf_demux_next_t next)
{
    switch (next) {
    case ASF_DEMUX_GOES_ON:
        return "goes_on";
    case ASF_DEMUX_PACKET_ABANDONED:
        return "packet_abandoned";
    case ASF_DEMUX_PHASE_FAILED:
        return "phase_failed";
    case ASF_DEMUX_STOPPED:
        return "stopped";
    case ASF_DEMUX_CALL_REFUSED:
        return "call_refused";
    case ASF_DEMUX_PAYLOAD_SKIPPED:
        return "payload_skipped";
    case ASF_DEMUX_OBJECT_SKIPPED:
        return "object_skipped";
    }
    return "unknown";
}

// guid points at the 16 bytes as they stand in the file. An unknown GUID gives an empty string,
// and header_place then builds a name from the GUID itself.
std::string header_object_name(const uint8_t *guid)
{
    const std::string g = asf_describe::guid_text(guid);
    for (const KnownObject &k : k_header_objects)
        if (g == k.guid)
            return k.name;
    return "";
}

// Names the header object that holds the byte at offset at, counted from the start of header, and
// for a child of the Header Extension Object also the extension as its parent. The object stays
// empty when the byte lies in none, such as in the Header Object's own first 30 bytes.
HeaderPlace header_place(const std::vector<uint8_t> &header, uint64_t at)
{
    HeaderPlace p;
    // The list is used even when the walk failed: the children found before the failure are still
    // good for naming a byte that lies in one of them.
    const auto children = asf_describe::header_children(header.data(), header.size());
    // Remembered from the extension's own entry for the children inside it, whose parent text is
    // made from these two. This relies on the extension being listed before its children.
    std::string extension;
    uint64_t extension_offset = 0;
    for (const asf_describe::HeaderChild &c : children.value) {
        // body_size leaves out the 24-byte head (16 bytes of GUID, 8 of size), so the head is
        // added back. With an offset of 30 and a body of 80 the end is 134: byte 133 is the last
        // inside, and byte 134 belongs to the next object.
        const uint64_t end = c.offset + 24 + c.body_size;
        std::string name = header_object_name(c.guid);
        if (name.empty())
            name = "object {" + asf_describe::guid_text(c.guid) + "}";
        // Done before the range test below, so the extension is recorded whether or not the byte
        // lies in it.
        if (!c.in_extension && name == "ASF_Header_Extension_Object") {
            extension = name;
            extension_offset = c.offset;
        }
        if (at < c.offset || at >= end)
            continue;
        // A Header Extension child is named rather than the extension.
        if (c.in_extension || p.object.empty() || p.object == "ASF_Header_Extension_Object") {
            p.object = name + " at offset " + std::to_string(c.offset);
            p.object_offset = c.offset;
            // Set on each match, so that a parent from an earlier match does not stay beside a
            // later, top-level object.
            p.parent =
                c.in_extension ? extension + " at offset " + std::to_string(extension_offset) : "";
        }
    }
    // A child cut by the fault itself: the walk stopped before it; name the
    // object whose head lies at or before the byte, from its GUID.
    if (p.object.empty() && !children.ok()) {
        // The first child follows the Header Object's 24-byte head, its 4-byte object count and 2
        // reserved bytes.
        uint64_t offset = 30;
        // The first condition keeps the reads of the GUID and size below inside the buffer; the
        // second ends the walk once it has passed the byte.
        while (offset + 24 <= header.size() && offset <= at) {
            uint64_t size = 0;
            // Object Size is little-endian at bytes 16 to 23 of the head, so it is gathered from
            // the highest byte down: 32 00 00 00 00 00 00 00 in hex gives 50.
            for (int i = 7; i >= 0; i--)
                size = size << 8 | header[offset + 16 + static_cast<size_t>(i)];
            // Takes this object when the byte lies in its head or in its stated extent. A size
            // below 24 also ends the walk here, since it cannot lead past the object's own head,
            // and 0 would not move at all. For byte 85 and an object at 30 of size 50, neither 54
            // nor 80 is above 85, so the walk goes on to 80, whose head reaches to 104 and is
            // taken.
            if (at < offset + 24 || size < 24 || at < offset + size) {
                std::string name = header_object_name(header.data() + offset);
                if (name.empty())
                    name = "object {" + asf_describe::guid_text(header.data() + offset) + "}";
                // No parent is set: this walk steps from one top-level object to the next and does
                // not enter the extension, so a byte inside a cut extension is given the
                // extension's name.
                p.object = name + " at offset " + std::to_string(offset);
                p.object_offset = offset;
                break;
            }
            offset += size;
        }
    }
    return p;
}

// Says what a file seems to be from its first size bytes, or gives an empty string. The fixed
// signatures come first and the looser tests after them, so a GIF, whose first byte is also 0x47,
// is settled before the transport stream test.
std::string file_signature(const uint8_t *head, size_t size)
{
    // The size test must come before memcmp, which would otherwise read past a short head; a file
    // too short for a signature just does not match it.
    for (const Signature &s : k_signatures)
        if (size >= s.at + s.size && memcmp(head + s.at, s.bytes, s.size) == 0)
            return s.what;
    // One sync byte proves little, so it must recur at 0, 188 and 376, which takes at least 377
    // bytes; a shorter head is not recognised as a transport stream.
    if (size > 2 * k_ts_packet && head[0] == k_ts_sync && head[k_ts_packet] == k_ts_sync &&
        head[2 * k_ts_packet] == k_ts_sync)
        return "an MPEG transport stream";
    // An MPEG audio frame opens with 11 set bits: all of the first byte and the top three of the
    // second. FF FB passes, as FB masked with E0 is E0; FF D8 does not, as it leaves C0. Being
    // only two bytes long, this test comes last.
    if (size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)
        return "an MPEG audio stream";
    return "";
}

void Fault::append_line_text(std::string &out) const
{
    // The longest 32-bit value, -2147483648, takes 11 characters and the NUL, so 16 bytes hold any
    // line number uncut.
    char number[16];
    snprintf(number, sizeof number, "%" PRId32, line);
    out += '[';
    out += unit;
    out += ':';
    out += number;
    out += "]ASSERT(";
    out += condition;
    out += ") fails !";
}

std::string Fault::line_text() const
{
    std::string out;
    append_line_text(out);
    return out;
}

} // namespace asfdemux
