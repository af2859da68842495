// Decoders of the descriptive objects of an ASF header: the objects the
// demuxer hands out undecoded, as raw bodies, through its unknown-object
// callback (Content Description, Extended Content Description, Codec List,
// Marker, Script Command, and the Metadata Library and Metadata objects of
// the Header Extension). Shared by the asfdemux tool and the GStreamer
// element; needs only the standard library and the C library's iconv.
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

namespace asf_describe {

// Which descriptive object a GUID names.
enum class Kind {
    none, // not one of the objects below
    content_description,
    extended_content_description,
    codec_list,
    marker,
    script_command,
    metadata_library, // a Header Extension child
    metadata,         // a Header Extension child (the demuxer reads it too)
};

// The kind of an object from its 16 GUID bytes in file order.
Kind kind_of(const uint8_t *guid);
// "content_description", "extended_content_description", "codec_list",
// "marker", "script_command", "metadata_library", "metadata" or "none".
const char *kind_name(Kind kind);

// A decoder's result: the value decoded (as far as the body allowed) and,
// when the body is malformed, a sentence saying what is wrong.
template <class T> struct Result {
    T value;
    std::string error; // empty when the whole body decoded
    bool ok() const { return error.empty(); }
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
    uint16_t type = 0;       // a ValueType
    std::string text;        // unicode: the string; guid: its text form
    std::vector<uint8_t> bytes; // bytes: the array; guid: the 16 bytes
    uint64_t number = 0;     // boolean (0 or 1), dword, qword, word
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

} // namespace asf_describe
