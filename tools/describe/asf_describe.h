// Decoders of the descriptive objects of an ASF header: the objects the
// demuxer hands out undecoded, as raw bodies, through its unknown-object
// callback (Content Description, Extended Content Description, Codec List,
// Marker, Script Command, and the Metadata Library and Metadata objects of
// the Header Extension). Shared by the asfdemux tool and the GStreamer
// element; needs only the standard library and the C library's iconv.
//
// Besides: the payload parsing information that opens every data packet
// (for its send time).
//
// Every decoder takes an object's whole body (the bytes after its 24-byte
// object head) and returns what it holds. Every length inside the body is
// checked against the body: a record that does not fit ends the decoding,
// the result keeps what was decoded before it and says in `error` what was
// wrong and where. Strings are UTF-16LE in the file and UTF-8 here (converted
// by iconv; a code unit that is not valid UTF-16 becomes U+FFFD), without
// their terminating zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asf_describe
{

// Which descriptive object a GUID names.
enum class Kind {
    none, // not one of the objects below
    content_description,
    extended_content_description,
    codec_list,
    marker,
    script_command,
    metadata_library,           // a Header Extension child
    metadata,                   // a Header Extension child (the demuxer reads it too)
    extended_stream_properties, // a Header Extension child (the demuxer reads it too)
};

// The kind of an object from its 16 GUID bytes in file order.
Kind kind_of(const uint8_t *guid);
// "content_description", "extended_content_description", "codec_list",
// "marker", "script_command", "metadata_library", "metadata",
// "extended_stream_properties" or "none".
const char *kind_name(Kind kind);

// A decoder's result: the value decoded (as far as the body allowed) and,
// when the body is malformed, a sentence saying what is wrong.
template <class T> struct Result {
    T value;
    std::string error; // empty when the whole body decoded
    bool ok() const
    {
        return error.empty();
    }
};

// The data types of a typed value (Extended Content Description
// descriptors, Metadata and Metadata Library records), as stored.
enum class ValueType : uint16_t {
    unicode = 0,
    bytes = 1,
    boolean = 2, // 32 bits in a descriptor, 16 bits in a metadata record
    dword = 3,
    qword = 4,
    word = 5,
    guid = 6, // metadata records only
};

// "unicode", "bytes", "bool", "dword", "qword", "word", "guid"; "type N" for
// another value.
std::string value_type_name(uint16_t type);

struct Value {
    uint16_t type = 0;          // a ValueType
    std::string text;           // unicode: the string; guid: its text form
    std::vector<uint8_t> bytes; // bytes: the array; guid: the 16 bytes
    uint64_t number = 0;        // boolean (0 or 1), dword, qword, word
};

// A value as one line of text: a string as it is, "true"/"false", numbers
// in decimal, a GUID in its text form, a byte array as
// "[N bytes] 0123456789abcdef…" (at most hex_prefix bytes in hex).
std::string value_text(const Value &value, size_t hex_prefix = 16);

// The text form of 16 GUID bytes in file order:
// "75B22630-668E-11CF-A6D9-00AA0062CE6C".
std::string guid_text(const uint8_t *guid);

// UTF-16LE to UTF-8 through iconv, stopping at the first zero code unit.
// Invalid code units (and an odd last byte) become U+FFFD.
std::string utf16le_to_utf8(const uint8_t *data, size_t size);

// --- Content Description ----------------------------------------------------
struct ContentDescription {
    std::string title, author, copyright, description, rating;
};
Result<ContentDescription> decode_content_description(const uint8_t *body, uint64_t size);

// --- Extended Content Description ---------------------------------------------
struct Descriptor {
    std::string name;
    Value value;
};
struct ExtendedContentDescription {
    std::vector<Descriptor> descriptors;
};
Result<ExtendedContentDescription> decode_extended_content_description(const uint8_t *body,
                                                                       uint64_t size);

// --- Codec List ---------------------------------------------------------------
enum class CodecType : uint16_t { video = 1, audio = 2, unknown = 0xFFFF };
// "video", "audio", "unknown" (0xFFFF) or "type N".
std::string codec_type_name(uint16_t type);
struct Codec {
    uint16_t type = 0; // a CodecType
    std::string name;
    std::string description;
    std::vector<uint8_t> information; // opaque, e.g. the four-character code
};
struct CodecList {
    std::vector<Codec> codecs;
};
Result<CodecList> decode_codec_list(const uint8_t *body, uint64_t size);

// --- Marker Object (chapters) -----------------------------------------------------
struct Marker {
    uint64_t offset = 0;            // byte offset in the Data Object's packets
    uint64_t presentation_time = 0; // 100 ns units, the preroll included
    uint32_t send_time = 0;         // milliseconds
    uint32_t flags = 0;
    std::string description;
};
struct Markers {
    std::string name;
    std::vector<Marker> markers;
};
Result<Markers> decode_marker(const uint8_t *body, uint64_t size);

// --- Script Command Object ------------------------------------------------------
struct ScriptCommand {
    uint32_t presentation_time = 0; // milliseconds, the preroll included
    uint16_t type_index = 0;        // into ScriptCommands::types
    std::string name;
};
struct ScriptCommands {
    std::vector<std::string> types; // e.g. "URL", "FILENAME"
    std::vector<ScriptCommand> commands;
};
Result<ScriptCommands> decode_script_command(const uint8_t *body, uint64_t size);

// --- Metadata Library and Metadata -------------------------------------------------
struct MetadataRecord {
    uint16_t language_index = 0; // into the Language List (always 0 in Metadata)
    uint16_t stream_number = 0;  // 0: the whole file
    std::string name;
    Value value;
};
struct MetadataRecords {
    std::vector<MetadataRecord> records;
};
Result<MetadataRecords> decode_metadata_library(const uint8_t *body, uint64_t size);
Result<MetadataRecords> decode_metadata(const uint8_t *body, uint64_t size);

// --- Extended Stream Properties (its fixed fields) -------------------------------
// The demuxer reports the names and extension systems of this object; these
// are the fields before them, e.g. for a stream's bitrate and frame rate.
struct ExtendedStreamProperties {
    uint64_t start_time = 0, end_time = 0; // milliseconds
    uint32_t data_bitrate = 0;             // bits per second
    uint32_t buffer_size = 0;              // milliseconds
    uint32_t initial_buffer_fullness = 0;  // milliseconds
    uint32_t alternate_data_bitrate = 0, alternate_buffer_size = 0,
             alternate_initial_buffer_fullness = 0;
    uint32_t maximum_object_size = 0;
    uint32_t flags = 0;
    uint16_t stream_number = 0;
    uint16_t language_index = 0;
    uint64_t average_time_per_frame = 0; // 100 ns units; 0 when not given
    uint16_t stream_name_count = 0;
    uint16_t payload_extension_system_count = 0;
};
Result<ExtendedStreamProperties> decode_extended_stream_properties(const uint8_t *body,
                                                                   uint64_t size);

// --- Index Object (after the Data Object, beside the Simple Index) ------------------
struct IndexSpecifier {
    uint16_t stream_number = 0;
    uint16_t index_type = 0; // 1 nearest past data packet, 2 nearest past media object,
                             // 3 nearest past cleanpoint
};
struct IndexBlock {
    // Per specifier: where the block's offsets count from, in bytes from
    // the first data packet.
    std::vector<uint64_t> positions;
    // Per entry, per specifier: the offset from the block's position.
    std::vector<std::vector<uint32_t>> offsets;
};
struct Index {
    uint32_t time_interval = 0; // milliseconds between two entries
    std::vector<IndexSpecifier> specifiers;
    std::vector<IndexBlock> blocks;
};
// Whether 16 GUID bytes (file order) name the Index Object
// (D6E229D3-35DA-11D1-9034-00A0C90349BE).
bool is_index_object(const uint8_t *guid);
// The body of an ASF_Index_Object (the bytes after its 24-byte head).
Result<Index> decode_index(const uint8_t *body, uint64_t size);
// "nearest past data packet", "nearest past media object", "nearest past
// cleanpoint", or "type N".
std::string index_type_name(uint16_t type);

// --- Data packet head -------------------------------------------------------------
// The error correction data and payload parsing information at the start of
// a data packet, up to and with its Send Time and Duration.
struct PacketHead {
    uint32_t send_time = 0;      // milliseconds
    uint16_t duration = 0;       // milliseconds
    uint32_t packet_length = 0;  // as stated; 0 when the packet states none
    uint32_t padding_length = 0; // 0 when absent
    bool multiple_payloads = false;
    uint64_t size = 0; // bytes from the packet's first byte to the Payload Flags
                       // or the payload (the fields above and what precedes them)
};
// bytes: the packet's first bytes (at most the packet). A head that does not
// fit in them, or whose length types break the format, is an error.
Result<PacketHead> decode_packet_head(const uint8_t *bytes, uint64_t size);

// --- Walking a Header Object ----------------------------------------------------
// One child object of a Header Object, or of its Header Extension Object.
struct HeaderChild {
    uint8_t guid[16] = {};
    uint64_t offset = 0;           // of its first byte, from the Header Object's
    const uint8_t *body = nullptr; // the bytes after its 24-byte head
    uint64_t body_size = 0;
    bool in_extension = false; // a child of the Header Extension Object
};
// The children of a whole Header Object (from its first byte, within its
// declared size, which must fit in size), with the children of its Header
// Extension Object right after that object, in file order. A child whose
// size does not fit its parent ends the walk, with an error.
Result<std::vector<HeaderChild>> header_children(const uint8_t *header, uint64_t size);

} // namespace asf_describe
