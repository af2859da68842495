/*
 * Decodes the objects of an ASF header, the Index Object and the head of a data packet from bytes
 * already in memory. header_children() checks the Header Object's size and lists its children,
 * kind_of() turns a child's GUID into a Kind, and the decode functions read the child's body,
 * which starts after the 24-byte object head. They all read through Reader, which refuses to pass
 * the end, and stop at the first fault with a message in the result's error; what was decoded
 * before it stays in the value. Strings go through utf16le_to_utf8(), which puts a replacement
 * character where the input can't be converted.
 */
#include "asf_describe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace asf_describe
{

namespace
{

// One row of the table that kind_of() searches. A new kind needs a row here and a case in
// kind_name().
struct KnownObject {
    Kind kind;
    uint8_t guid[16]; // file order
};

// The GUIDs in file order: the first group little-endian, the next two
// little-endian, the last eight bytes as written.
constexpr KnownObject known_objects[] = {
    {Kind::content_description, // 75B22633-668E-11CF-A6D9-00AA0062CE6C
     {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE,
      0x6C}},
    {Kind::extended_content_description, // D2D0A440-E307-11D2-97F0-00A0C95EA850
     {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8,
      0x50}},
    {Kind::codec_list, // 86D15240-311D-11D0-A3A4-00A0C90348F6
     {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48,
      0xF6}},
    {Kind::marker, // F487CD01-A951-11CF-8EE6-00C00C205365
     {0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53,
      0x65}},
    {Kind::script_command, // 1EFB1A30-0B62-11D0-A39B-00A0C90348F6
     {0x30, 0x1A, 0xFB, 0x1E, 0x62, 0x0B, 0xD0, 0x11, 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48,
      0xF6}},
    {Kind::metadata_library, // 44231C94-9498-49D1-A141-1D134E457054
     {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70,
      0x54}},
    {Kind::metadata, // C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA
     {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C,
      0xCA}},
    {Kind::extended_stream_properties, // 14E6A5CB-C672-4332-8399-A96952065B5A
     {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43, 0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B,
      0x5A}},
};

// 5FBF03B5-A92E-11CF-8EE3-00C00C205365
constexpr uint8_t header_extension_guid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// D6E229D3-35DA-11D1-9034-00A0C90349BE
constexpr uint8_t index_object_guid[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                           0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
// An object's head: GUID and Object Size.
constexpr uint64_t object_head_size = 24;
// The Header Object's own fields: head, Number of Header Objects, two
// reserved bytes.
constexpr uint64_t header_fields_size = 30;
// The Header Extension Object's fields before its children: a reserved
// GUID, a reserved u16, Header Extension Data Size.
constexpr uint64_t extension_fields_size = 22;

// Also the length of the reserved GUIDs that several decoders step over.
constexpr size_t guid_size = 16;
// Bytes of one UTF-16 code unit.
constexpr size_t code_unit = 2;
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char replacement[] = "\xEF\xBF\xBD";

// Little-endian fields read in order from a body, never past its end. Each
// read either succeeds or leaves the reader where it was and returns false.
class Reader
{
  public:
    // Keeps the pointer and copies nothing, so the bytes must outlive the reader and whatever
    // take() points at.
    Reader(const uint8_t *data, uint64_t size) : data_(data), size_(size) {}

    // After a failed read this is still the start of the field that didn't fit, which is what the
    // error messages report.
    uint64_t position() const
    {
        return pos_;
    }
    // pos_ never passes size_, so the subtraction can't wrap.
    uint64_t left() const
    {
        return size_ - pos_;
    }

    // Reads width bytes, at most 8, as one number. A width of 0 succeeds and gives 0, which
    // decode_packet_head() relies on for absent fields.
    bool le(unsigned width, uint64_t &v)
    {
        if (left() < width)
            return false;
        v = 0;
        // Starts from the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
        for (unsigned i = width; i-- > 0;)
            v = v << 8 | data_[pos_ + i];
        pos_ += width;
        return true;
    }
    // The width comes from the type of the variable passed, so that type must match the field in
    // the file. On failure v is left unchanged.
    template <class T> bool u(T &v)
    {
        uint64_t x;
        if (!le(sizeof(T), x))
            return false;
        v = static_cast<T>(x);
        return true;
    }
    // n bytes in place: p points into the body.
    bool take(uint64_t n, const uint8_t *&p)
    {
        // Compared with what is left rather than by adding n to pos_, a sum that could wrap for a
        // very large n.
        if (left() < n)
            return false;
        p = data_ + pos_;
        pos_ += n;
        return true;
    }
    // A UTF-16LE string of n bytes.
    bool string(uint64_t n, std::string &s)
    {
        const uint8_t *p;
        if (!take(n, p))
            return false;
        // All n bytes are consumed even if the text stops at an earlier zero unit, so the next
        // field is read from the right place.
        s = utf16le_to_utf8(p, static_cast<size_t>(n));
        return true;
    }

  private:
    const uint8_t *data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// "<what> at byte N needs M bytes, the body has K left".
std::string short_body(const char *what, const Reader &r, uint64_t needed)
{
    // snprintf cuts a message that doesn't fit, which can happen when `what` carries a long name
    // from the file.
    char t[160];
    snprintf(t, sizeof t, "%s at byte %llu needs %llu bytes, the body has %llu left", what,
             static_cast<unsigned long long>(r.position()), static_cast<unsigned long long>(needed),
             static_cast<unsigned long long>(r.left()));
    return t;
}

// "<what> at byte N: the body ends".
std::string truncated(const char *what, const Reader &r)
{
    // For fixed fields, where the reader stands at the first one that couldn't be read;
    // short_body() serves lengths stated in the data.
    char t[160];
    snprintf(t, sizeof t, "%s at byte %llu: the body ends", what,
             static_cast<unsigned long long>(r.position()));
    return t;
}

std::string numbered(const char *what, uint64_t index)
{
    // Callers count from 0, so the first record is "record 0".
    char t[96];
    snprintf(t, sizeof t, "%s %llu", what, static_cast<unsigned long long>(index));
    return t;
}

// The width a numeric value type must have, 0 for the others.
unsigned numeric_width(uint16_t type, unsigned bool_width)
{
    // type comes straight from the file and may match no enumerator; such values take the default.
    switch (static_cast<ValueType>(type)) {
    case ValueType::boolean:
        return bool_width;
    case ValueType::dword:
        return 4;
    case ValueType::qword:
        return 8;
    case ValueType::word:
        return 2;
    default:
        return 0;
    }
}

// A typed value of `length` bytes at `data`. bool_width: a BOOL's size, 4 in
// descriptors, 2 in metadata records. Returns "" or what is wrong.
std::string typed_value(uint16_t type, const uint8_t *data, uint64_t length, unsigned bool_width,
                        Value &v)
{
    // Stored before any check, so that a value of unknown type can still be named by its number.
    v.type = type;
    switch (static_cast<ValueType>(type)) {
    case ValueType::unicode:
        // Any length will do here: an odd last byte becomes a replacement character, not an error.
        v.text = utf16le_to_utf8(data, static_cast<size_t>(length));
        return "";
    case ValueType::guid:
        if (length != guid_size)
            return "a GUID value of " + std::to_string(length) + " bytes (16 expected)";
        // Keeps both forms: the bytes in file order for comparing, the text for showing.
        v.bytes.assign(data, data + guid_size);
        v.text = guid_text(data);
        return "";
    case ValueType::boolean:
    case ValueType::dword:
    case ValueType::qword:
    case ValueType::word: {
        const unsigned width = numeric_width(type, bool_width);
        // Must match exactly. A BOOL of 2 bytes is right in a metadata record but an error in a
        // descriptor, where 4 are expected.
        if (length != width)
            return "a " + value_type_name(type) + " value of " + std::to_string(length) +
                   " bytes (" + std::to_string(width) + " expected)";
        Reader r(data, length);
        // Can't fail: the reader spans exactly width bytes.
        r.le(width, v.number);
        // Any nonzero stored value counts as true, so number is 0 or 1 from here on.
        if (static_cast<ValueType>(type) == ValueType::boolean)
            v.number = v.number != 0;
        return "";
    }
    case ValueType::bytes:
    default: // an unknown type: kept as its bytes
        // Copied, so the value doesn't depend on the body once decoding is over.
        v.bytes.assign(data, data + length);
        return "";
    }
}

// Metadata and Metadata Library records share one layout: a 16-bit field
// (the language index, or a reserved zero), stream number, name length,
// data type, a 32-bit data length, the name, the data.
Result<MetadataRecords> decode_records(const uint8_t *body, uint64_t size, bool library)
{
    // Records are added one by one as they pass, so a fault in record 3 still leaves records 0 to
    // 2 in the value.
    Result<MetadataRecords> out;
    Reader r(body, size);
    uint16_t count;
    if (!r.u(count)) {
        out.error = truncated("Description Records Count", r);
        return out;
    }
    for (uint16_t i = 0; i < count; i++) {
        const std::string what = numbered("record", i);
        MetadataRecord rec;
        uint16_t name_length, type;
        uint32_t data_length;
        // The || chain reads strictly left to right and stops at the first failure. Its order is
        // the file's layout and can't be changed freely.
        if (!r.u(rec.language_index) || !r.u(rec.stream_number) || !r.u(name_length) ||
            !r.u(type) || !r.u(data_length)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        // In a plain metadata record this field is reserved, so whatever it holds must not pass
        // for a language index.
        if (!library)
            rec.language_index = 0;
        // Widened to 64 bits before adding: a name of 65535 bytes and data of 4294967295 would
        // wrap in 32 bits and seem to fit.
        if (r.left() < uint64_t{name_length} + data_length) {
            out.error = short_body(what.c_str(), r, uint64_t{name_length} + data_length);
            return out;
        }
        const uint8_t *data = nullptr;
        // The results of this read and the next are ignored because the check above covers both
        // lengths.
        r.string(name_length, rec.name);
        r.take(data_length, data);
        // The 2 is the size of a BOOL in metadata records; descriptors pass 4.
        const std::string bad = typed_value(type, data, data_length, 2, rec.value);
        if (!bad.empty()) {
            out.error = what + " '" + rec.name + "': " + bad;
            return out;
        }
        out.value.records.push_back(std::move(rec));
    }
    return out;
}

// Owns one iconv descriptor and closes it on every way out of the function that holds it.
class Iconv
{
  public:
    // The byte order is named outright, so the result doesn't depend on the machine's own order.
    Iconv() : cd_(iconv_open("UTF-8", "UTF-16LE")) {}
    ~Iconv()
    {
        // A failed iconv_open() leaves nothing to close.
        if (ok())
            iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const
    {
        // iconv_open() reports failure as the value -1 cast to iconv_t, not as a null pointer.
        return cd_ != reinterpret_cast<iconv_t>(-1);
    }
    iconv_t get() const
    {
        return cd_;
    }

  private:
    iconv_t cd_;
};

} // namespace

// Compares 16 bytes with each row in turn, so guid must point at that many. The Header Extension
// Object and the Index Object aren't in the table and give Kind::none.
Kind kind_of(const uint8_t *guid)
{
    for (const KnownObject &k : known_objects)
        if (memcmp(k.guid, guid, guid_size) == 0)
            return k.kind;
    return Kind::none;
}

const char *kind_name(Kind kind)
{
    // Without a default, a compiler that warns about unhandled enumerators can point out a kind
    // added without its name.
    switch (kind) {
    case Kind::content_description:
        return "content_description";
    case Kind::extended_content_description:
        return "extended_content_description";
    case Kind::codec_list:
        return "codec_list";
    case Kind::marker:
        return "marker";
    case Kind::script_command:
        return "script_command";
    case Kind::metadata_library:
        return "metadata_library";
    case Kind::metadata:
        return "metadata";
    case Kind::extended_stream_properties:
        return "extended_stream_properties";
    case Kind::none:
        break;
    }
    return "none";
}

// A value outside the enumeration still gets a usable name made of its number, so messages and
// listings can show types this code doesn't know.
std::string value_type_name(uint16_t type)
{
    switch (static_cast<ValueType>(type)) {
    case ValueType::unicode:
        return "unicode";
    case ValueType::bytes:
        return "bytes";
    case ValueType::boolean:
        return "bool";
    case ValueType::dword:
        return "dword";
    case ValueType::qword:
        return "qword";
    case ValueType::word:
        return "word";
    case ValueType::guid:
        return "guid";
    }
    return "type " + std::to_string(type);
}

// "unknown" is a listed type of its own; a number outside the list reads "type" and that number
// instead.
std::string codec_type_name(uint16_t type)
{
    switch (static_cast<CodecType>(type)) {
    case CodecType::video:
        return "video";
    case CodecType::audio:
        return "audio";
    case CodecType::unknown:
        return "unknown";
    }
    return "type " + std::to_string(type);
}

// Undoes the file order: the first 4 bytes are printed in reverse, then two pairs each reversed,
// then 8 bytes as they stand. 33 26 B2 75 comes out as 75B22633.
std::string guid_text(const uint8_t *g)
{
    // The text takes 36 characters, 32 digits and 4 hyphens, plus the terminator.
    char t[40];
    snprintf(t, sizeof t, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
             g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
             g[14], g[15]);
    return t;
}

// Shows at most hex_prefix bytes of a value kept as bytes. For 01 02 03 04 05 and a prefix of 2
// the text is "[5 bytes] 0102" and an ellipsis.
std::string value_text(const Value &v, size_t hex_prefix)
{
    static const char digits[] = "0123456789abcdef";
    switch (static_cast<ValueType>(v.type)) {
    case ValueType::unicode:
    case ValueType::guid:
        return v.text;
    case ValueType::boolean:
        // number was reduced to 0 or 1 in typed_value(), but any nonzero value reads as true here
        // too.
        return v.number ? "true" : "false";
    case ValueType::dword:
    case ValueType::qword:
    case ValueType::word:
        return std::to_string(v.number);
    case ValueType::bytes:
    default:
        break;
    }
    std::string s = "[" + std::to_string(v.bytes.size()) + " bytes]";
    if (!v.bytes.empty())
        s += ' ';
    // The smaller of the two, so the loop doesn't run past a short value.
    const size_t n = v.bytes.size() < hex_prefix ? v.bytes.size() : hex_prefix;
    for (size_t i = 0; i < n; i++) {
        // High half first, then the low half: 0x4F gives "4f".
        s += digits[v.bytes[i] >> 4];
        s += digits[v.bytes[i] & 15];
    }
    if (n < v.bytes.size())
        s += "\xE2\x80\xA6"; // U+2026 HORIZONTAL ELLIPSIS
    return s;
}

// Converts each stretch iconv accepts and puts U+FFFD where it stops, so bad input costs one
// character rather than the whole string. An empty input gives an empty string.
std::string utf16le_to_utf8(const uint8_t *data, size_t size)
{
    // Up to the first zero code unit: the terminator, and anything after it.
    size_t units = 0;
    // The first test makes sure both bytes of the unit exist before they are read. A unit counts
    // as zero only when both its bytes are.
    while (units * code_unit + 1 < size && (data[units * code_unit] | data[units * code_unit + 1]))
        units++;
    // True only if the scan reached a lone last byte. With 5 bytes and no terminator, units is 2
    // and 2 * 2 + 1 == 5; a terminator found earlier leaves the sum below size.
    const bool odd_tail = units * code_unit + 1 == size;
    std::string out;
    Iconv cd;
    if (!cd.ok()) {
        // No converter in this C library: say so in the text rather than guess.
        return units || odd_tail ? replacement : "";
    }
    // iconv() takes a pointer to non-const input but doesn't write through it.
    char *in = const_cast<char *>(reinterpret_cast<const char *>(data));
    size_t in_left = units * code_unit;
    // A bounded output buffer, emptied into the string after each call, so no output size has to
    // be worked out beforehand.
    char chunk[256];
    while (in_left > 0) {
        char *o = chunk;
        size_t o_left = sizeof chunk;
        // Moves in and in_left past what it converted, even when it then reports an error, so each
        // round picks up where the last one stopped.
        const size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
        // Comes before the result is checked, because a failing call may already have written good
        // text.
        out.append(chunk, static_cast<size_t>(o - chunk));
        if (r != static_cast<size_t>(-1))
            break;
        // Only the chunk was full; the next round goes on with it empty.
        if (errno == E2BIG)
            continue;
        // EILSEQ: an unpaired surrogate; EINVAL: a high surrogate at the end.
        // One code unit becomes U+FFFD and the conversion goes on after it.
        out += replacement;
        in += code_unit;
        // in_left starts as a whole number of units and an error leaves at least one, so this
        // can't wrap. 41 00 00 D8 42 00 becomes "A", U+FFFD, "B".
        in_left -= code_unit;
        // Puts the converter back in its initial state, so the error doesn't affect the text after
        // it.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    if (odd_tail)
        out += replacement;
    return out;
}

// The five lengths stand together at the front, in bytes, and the five strings follow in the same
// order.
Result<ContentDescription> decode_content_description(const uint8_t *body, uint64_t size)
{
    Result<ContentDescription> out;
    Reader r(body, size);
    uint16_t lengths[5];
    // All five must be read first, since the first string begins only after the last length.
    for (uint16_t &l : lengths)
        if (!r.u(l)) {
            out.error = truncated("the string lengths", r);
            return out;
        }
    // Runs parallel to fields below and to the order in the file; the three must agree, or a
    // message would name the wrong string.
    static const char *const names[5] = {"Title", "Author", "Copyright", "Description", "Rating"};
    std::string *fields[5] = {&out.value.title, &out.value.author, &out.value.copyright,
                              &out.value.description, &out.value.rating};
    // If string i doesn't fit, those before it stay filled in and those from i on stay empty.
    for (int i = 0; i < 5; i++)
        if (!r.string(lengths[i], *fields[i])) {
            out.error = short_body(names[i], r, lengths[i]);
            return out;
        }
    return out;
}

// Each descriptor is a name length, the name, a type, a value length and the value; both lengths
// count bytes.
Result<ExtendedContentDescription> decode_extended_content_description(const uint8_t *body,
                                                                       uint64_t size)
{
    Result<ExtendedContentDescription> out;
    Reader r(body, size);
    uint16_t count;
    if (!r.u(count)) {
        out.error = truncated("Content Descriptors Count", r);
        return out;
    }
    for (uint16_t i = 0; i < count; i++) {
        const std::string what = numbered("descriptor", i);
        Descriptor d;
        uint16_t name_length, type, value_length;
        // Read apart from type and value_length, which lie beyond a name of varying length.
        if (!r.u(name_length)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        if (!r.string(name_length, d.name)) {
            out.error = short_body((what + " name").c_str(), r, name_length);
            return out;
        }
        if (!r.u(type) || !r.u(value_length)) {
            // From here on the messages carry the descriptor's name as well as its index, because
            // it has been decoded.
            out.error = truncated((what + " '" + d.name + "'").c_str(), r);
            return out;
        }
        const uint8_t *data = nullptr;
        // Taken in place; typed_value() makes the copy that is kept.
        if (!r.take(value_length, data)) {
            out.error = short_body((what + " '" + d.name + "' value").c_str(), r, value_length);
            return out;
        }
        // A BOOL takes 4 bytes in a descriptor, unlike the 2 of a metadata record.
        const std::string bad = typed_value(type, data, value_length, 4, d.value);
        if (!bad.empty()) {
            out.error = what + " '" + d.name + "': " + bad;
            return out;
        }
        // Reached only when the whole descriptor is good, so the list holds no half-read entries.
        out.value.descriptors.push_back(std::move(d));
    }
    return out;
}

Result<CodecList> decode_codec_list(const uint8_t *body, uint64_t size)
{
    Result<CodecList> out;
    Reader r(body, size);
    // The reserved GUID is stepped over, not compared with an expected value.
    const uint8_t *reserved = nullptr;
    uint32_t count;
    if (!r.take(guid_size, reserved) || !r.u(count)) {
        out.error = truncated("Codec Entries Count", r);
        return out;
    }
    // count isn't used to reserve memory. Each entry takes at least the 6 bytes of its three
    // lengths, so a count too large for the body ends at a failed read.
    for (uint32_t i = 0; i < count; i++) {
        const std::string what = numbered("codec", i);
        Codec c;
        // Two units of measure: the two string lengths are doubled to get bytes,
        // information_length is used as it is.
        uint16_t name_chars, description_chars, information_length;
        const uint8_t *information = nullptr;
        // The two string lengths count UTF-16 code units, not bytes.
        if (!r.u(c.type) || !r.u(name_chars)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        // A count of 10 takes 20 bytes. The 64-bit product can't wrap.
        if (!r.string(uint64_t{name_chars} * code_unit, c.name)) {
            out.error = short_body((what + " name").c_str(), r, uint64_t{name_chars} * code_unit);
            return out;
        }
        if (!r.u(description_chars)) {
            out.error = truncated((what + " description length").c_str(), r);
            return out;
        }
        if (!r.string(uint64_t{description_chars} * code_unit, c.description)) {
            out.error = short_body((what + " description").c_str(), r,
                                   uint64_t{description_chars} * code_unit);
            return out;
        }
        if (!r.u(information_length)) {
            out.error = truncated((what + " information length").c_str(), r);
            return out;
        }
        if (!r.take(information_length, information)) {
            out.error = short_body((what + " information").c_str(), r, information_length);
            return out;
        }
        // Copied out of the body, to which information only points.
        c.information.assign(information, information + information_length);
        out.value.codecs.push_back(std::move(c));
    }
    return out;
}

// Mind the units: the object's own name is measured in bytes, the description of each marker in
// UTF-16 code units.
Result<Markers> decode_marker(const uint8_t *body, uint64_t size)
{
    Result<Markers> out;
    Reader r(body, size);
    const uint8_t *reserved = nullptr;
    uint32_t count;
    // reserved2 is read only to step past it.
    uint16_t reserved2, name_length;
    if (!r.take(guid_size, reserved) || !r.u(count) || !r.u(reserved2) || !r.u(name_length)) {
        out.error = truncated("the Marker Object's fields", r);
        return out;
    }
    // The object's name length counts bytes.
    if (!r.string(name_length, out.value.name)) {
        out.error = short_body("Name", r, name_length);
        return out;
    }
    for (uint32_t i = 0; i < count; i++) {
        const std::string what = numbered("marker", i);
        Marker m;
        // Read to reach the fields after it; the next marker is found from the description's
        // length instead.
        uint16_t entry_length;
        uint32_t description_chars;
        if (!r.u(m.offset) || !r.u(m.presentation_time) || !r.u(entry_length) ||
            !r.u(m.send_time) || !r.u(m.flags) || !r.u(description_chars)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        // A marker's description length counts UTF-16 code units.
        const uint64_t bytes = uint64_t{description_chars} * code_unit;
        // With a 32-bit count the doubled length can reach 8589934590, which is why it is held in
        // 64 bits.
        if (!r.string(bytes, m.description)) {
            out.error = short_body((what + " description").c_str(), r, bytes);
            return out;
        }
        out.value.markers.push_back(std::move(m));
    }
    return out;
}

// Reads all the type names first and then the commands, so each command's index can be checked
// against the finished list.
Result<ScriptCommands> decode_script_command(const uint8_t *body, uint64_t size)
{
    Result<ScriptCommands> out;
    Reader r(body, size);
    const uint8_t *reserved = nullptr;
    uint16_t commands, types;
    // The counts come in the opposite order to the lists: commands first, then types.
    if (!r.take(guid_size, reserved) || !r.u(commands) || !r.u(types)) {
        out.error = truncated("the Script Command Object's counts", r);
        return out;
    }
    // Both name lengths count UTF-16 code units.
    for (uint16_t i = 0; i < types; i++) {
        const std::string what = numbered("command type", i);
        uint16_t chars;
        // A local string, moved into the list only once it has been read in full.
        std::string name;
        if (!r.u(chars)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        if (!r.string(uint64_t{chars} * code_unit, name)) {
            out.error = short_body(what.c_str(), r, uint64_t{chars} * code_unit);
            return out;
        }
        out.value.types.push_back(std::move(name));
    }
    for (uint16_t i = 0; i < commands; i++) {
        const std::string what = numbered("command", i);
        ScriptCommand c;
        uint16_t chars;
        if (!r.u(c.presentation_time) || !r.u(c.type_index) || !r.u(chars)) {
            out.error = truncated(what.c_str(), r);
            return out;
        }
        if (!r.string(uint64_t{chars} * code_unit, c.name)) {
            out.error = short_body(what.c_str(), r, uint64_t{chars} * code_unit);
            return out;
        }
        // Indexes count from 0, so with 2 types an index of 2 is refused. Each command kept
        // therefore refers to an entry of types.
        if (c.type_index >= out.value.types.size()) {
            out.error = what + ": type index " + std::to_string(c.type_index) + " of " +
                        std::to_string(out.value.types.size()) + " types";
            return out;
        }
        out.value.commands.push_back(std::move(c));
    }
    return out;
}

// Here the first field of each record is a language index and is kept.
Result<MetadataRecords> decode_metadata_library(const uint8_t *body, uint64_t size)
{
    return decode_records(body, size, true);
}

// Same layout, but the first field is reserved, so language_index comes out as 0.
Result<MetadataRecords> decode_metadata(const uint8_t *body, uint64_t size)
{
    return decode_records(body, size, false);
}

// Reads the fixed fields only. Of the stream names and payload extension systems it gives the
// counts; the bytes after the fixed fields stay unread.
Result<ExtendedStreamProperties> decode_extended_stream_properties(const uint8_t *body,
                                                                   uint64_t size)
{
    Result<ExtendedStreamProperties> out;
    ExtendedStreamProperties &e = out.value;
    Reader r(body, size);
    // The order of reads is the layout, and each member's type sets how many bytes are taken.
    // Changing the type of one member would shift all those after it. On failure the members
    // already read keep their values.
    if (!r.u(e.start_time) || !r.u(e.end_time) || !r.u(e.data_bitrate) || !r.u(e.buffer_size) ||
        !r.u(e.initial_buffer_fullness) || !r.u(e.alternate_data_bitrate) ||
        !r.u(e.alternate_buffer_size) || !r.u(e.alternate_initial_buffer_fullness) ||
        !r.u(e.maximum_object_size) || !r.u(e.flags) || !r.u(e.stream_number) ||
        !r.u(e.language_index) || !r.u(e.average_time_per_frame) || !r.u(e.stream_name_count) ||
        !r.u(e.payload_extension_system_count))
        out.error = truncated("the Extended Stream Properties fields", r);
    return out;
}

// Kept apart from kind_of(), which gives Kind::none for this GUID.
bool is_index_object(const uint8_t *guid)
{
    return memcmp(guid, index_object_guid, guid_size) == 0;
}

// Reads the specifiers, then blocks that each hold an entry count, one 64-bit position per
// specifier and a table of offsets. The specifier count thus sets the shape of everything after
// it.
Result<Index> decode_index(const uint8_t *body, uint64_t size)
{
    Result<Index> out;
    Index &x = out.value;
    Reader r(body, size);
    uint16_t specifiers = 0;
    uint32_t blocks = 0;
    if (!r.u(x.time_interval) || !r.u(specifiers) || !r.u(blocks)) {
        out.error = truncated("the Index Object fields", r);
        return out;
    }
    // The order is kept, because positions and offsets below are matched to specifiers by index
    // alone.
    for (uint16_t i = 0; i < specifiers; i++) {
        IndexSpecifier s;
        if (!r.u(s.stream_number) || !r.u(s.index_type)) {
            out.error = truncated("Index Specifier", r);
            return out;
        }
        x.specifiers.push_back(s);
    }
    for (uint32_t b = 0; b < blocks; b++) {
        IndexBlock block;
        uint32_t entries = 0;
        if (!r.u(entries)) {
            out.error = truncated("Index Entry Count", r);
            return out;
        }
        // positions[i] belongs to specifiers[i].
        for (uint16_t i = 0; i < specifiers; i++) {
            uint64_t position = 0;
            if (!r.u(position)) {
                out.error = truncated("Block Positions", r);
                return out;
            }
            block.positions.push_back(position);
        }
        // Each entry holds one 32-bit offset per specifier.
        const uint64_t needed = uint64_t{entries} * specifiers * 4;
        // Checked before the table is read: 3 entries with 2 specifiers need 3 * 2 * 4 = 24 bytes.
        if (needed > r.left()) {
            out.error = short_body("Index Entries", r, needed);
            // The positions were read in full, so the block is kept with them and with no offsets;
            // in the earlier failures the block is dropped.
            x.blocks.push_back(block);
            return out;
        }
        for (uint32_t e = 0; e < entries; e++) {
            // One row per entry, one column per specifier. The reads can't fail after the check
            // above, so their results are ignored.
            std::vector<uint32_t> offsets(specifiers);
            for (uint32_t &o : offsets)
                r.u(o);
            block.offsets.push_back(std::move(offsets));
        }
        x.blocks.push_back(std::move(block));
    }
    return out;
}

// A number without a name of its own is shown as it is, so an unlisted type is no error.
std::string index_type_name(uint16_t type)
{
    switch (type) {
    case 1:
        return "nearest past data packet";
    case 2:
        return "nearest past media object";
    case 3:
        return "nearest past cleanpoint";
    default:
        return "type " + std::to_string(type);
    }
}

namespace
{

// The byte count of a 2-bit length type: absent, BYTE, WORD, DWORD.
constexpr unsigned length_of_type[4] = {0, 1, 2, 4};

// Error Correction Flags: bit 7 says error correction data follows (its
// length in bits 0-3); its length type (bits 5-6) must then be 0.
constexpr uint8_t error_correction_present = 0x80;
// For flags of 0x82 this gives 2 bytes of data to step over.
constexpr uint8_t error_correction_length_mask = 0x0F;
// Tested only when bit 7 is set; without it the byte is a different field, where these bits have
// another meaning.
constexpr uint8_t error_correction_length_type_mask = 0x60;
// Bit 0 of the Length Type Flags, not of the Error Correction Flags.
constexpr uint8_t multiple_payloads_flag = 0x01;

} // namespace

// Reads from the first byte of a packet up to the end of its payload parsing information. No
// payload is read; size in the result tells where the head ends.
Result<PacketHead> decode_packet_head(const uint8_t *bytes, uint64_t size)
{
    Result<PacketHead> out;
    PacketHead &h = out.value;
    Reader r(bytes, size);
    // Holds two different bytes in turn. If bit 7 of the first is clear, there is no error
    // correction part and that byte is already the Length Type Flags.
    uint8_t flags = 0;
    if (!r.u(flags)) {
        out.error = truncated("the Error Correction Flags", r);
        return out;
    }
    if (flags & error_correction_present) {
        const uint8_t *skipped = nullptr;
        // With a length type set, the low bits can't be taken as the data's length, so decoding
        // stops rather than misplace all that follows.
        if (flags & error_correction_length_type_mask) {
            out.error = "the Error Correction Flags state a length type";
            return out;
        }
        // Steps over the data, then reads the next byte into flags, replacing the Error Correction
        // Flags.
        if (!r.take(flags & error_correction_length_mask, skipped) || !r.u(flags)) {
            out.error = truncated("the error correction data", r);
            return out;
        }
    }
    // flags is now the Length Type Flags.
    uint8_t property_flags = 0;
    // 64-bit because le() writes that type. An absent field reads as 0, the same as one stored as
    // 0.
    uint64_t packet_length = 0, sequence = 0, padding = 0;
    // Each length type is two bits of flags. For 0x10, bits 5-6 and 1-2 are 0, so packet length
    // and sequence are absent, while bits 3-4 are 2, so the padding length takes 2 bytes.
    // property_flags is read to step past it.
    if (!r.u(property_flags) || !r.le(length_of_type[(flags >> 5) & 3], packet_length) ||
        !r.le(length_of_type[(flags >> 1) & 3], sequence) ||
        !r.le(length_of_type[(flags >> 3) & 3], padding) || !r.u(h.send_time) || !r.u(h.duration)) {
        out.error = truncated("the payload parsing information", r);
        return out;
    }
    // Nothing is lost in the casts: the widest field has 4 bytes.
    h.packet_length = static_cast<uint32_t>(packet_length);
    h.padding_length = static_cast<uint32_t>(padding);
    h.multiple_payloads = (flags & multiple_payloads_flag) != 0;
    // Includes any error correction bytes, since the reader started at the packet's first byte.
    h.size = r.position();
    return out;
}

namespace
{

// The objects of [data, data + size) one after the other, from `base` (the
// offset of data from the Header Object's first byte). Returns "" or what
// ends the walk.
std::string walk_children(const uint8_t *data, uint64_t size, uint64_t base, bool in_extension,
                          std::vector<HeaderChild> &out)
{
    // Goes by sizes alone and ends when the bytes run out exactly. On a fault, the children
    // already added to out stay there.
    Reader r(data, size);
    while (r.left() > 0) {
        // Taken before the head is read, so offsets in results and messages point at the object's
        // GUID.
        const uint64_t at = r.position();
        const uint8_t *guid = nullptr;
        uint64_t object_size = 0;
        if (!r.take(guid_size, guid) || !r.u(object_size))
            return "the object at offset " + std::to_string(base + at) + ": its head is cut";
        // The size counts the head itself. Testing it against 24 first keeps the subtraction from
        // wrapping. The head has already been read, so the message adds its 24 bytes back to what
        // is left.
        if (object_size < object_head_size || object_size - object_head_size > r.left())
            return "the object {" + guid_text(guid) + "} at offset " + std::to_string(base + at) +
                   " declares " + std::to_string(object_size) + " bytes, " +
                   std::to_string(r.left() + object_head_size) + " are left";
        HeaderChild c;
        memcpy(c.guid, guid, guid_size);
        c.offset = base + at;
        c.body_size = object_size - object_head_size;
        // Can't fail after the check above. c.body points into the caller's buffer, which must
        // outlive the list.
        r.take(c.body_size, c.body);
        c.in_extension = in_extension;
        // Added before its own children, so in the list an extension comes ahead of what it holds.
        out.push_back(c);
        // Entered only from the top level, so the recursion goes one level deep; an extension
        // object found inside another is listed but not opened.
        if (!in_extension && memcmp(guid, header_extension_guid, guid_size) == 0) {
            // A reader of its own, bounded by this child's body, so that bad sizes inside it can't
            // reach the objects after it.
            Reader x(c.body, c.body_size);
            const uint8_t *reserved = nullptr;
            uint16_t reserved2 = 0;
            uint32_t data_size = 0;
            if (!x.take(guid_size, reserved) || !x.u(reserved2) || !x.u(data_size) ||
                data_size > x.left())
                return "the Header Extension Object at offset " + std::to_string(c.offset) +
                       ": its data does not fit";
            // Offsets stay relative to the Header Object: for an extension at 30, the first child
            // inside is at 30 + 24 + 22 = 76. Only data_size bytes are walked, even if the body is
            // longer.
            const std::string bad =
                walk_children(c.body + extension_fields_size, data_size,
                              c.offset + object_head_size + extension_fields_size, true, out);
            // A fault inside the extension ends the outer walk as well.
            if (!bad.empty())
                return bad;
        }
    }
    return "";
}

} // namespace

// Lists the children in file order, with those of the Header Extension Object right after it.
// Offsets count from header, which must point at the Header Object's GUID.
Result<std::vector<HeaderChild>> header_children(const uint8_t *header, uint64_t size)
{
    Result<std::vector<HeaderChild>> out;
    // Makes sure of the bytes for the two reads below, whose results are therefore ignored.
    if (size < header_fields_size) {
        out.error = "the Header Object's fields need 30 bytes, it has " + std::to_string(size);
        return out;
    }
    Reader r(header, size);
    const uint8_t *guid = nullptr;
    uint64_t declared = 0;
    // Stepped over, not compared: telling whether this is a Header Object is left to the caller.
    r.take(guid_size, guid);
    r.u(declared);
    // A declared size below 30 would wrap the subtraction in the walk's length, and one above size
    // would run past the buffer. Bytes given beyond the declared size are ignored.
    if (declared < header_fields_size || declared > size) {
        out.error = "the Header Object declares " + std::to_string(declared) + " bytes, " +
                    std::to_string(size) + " are given";
        return out;
    }
    // The walk starts after the 30 bytes of fields and doesn't use the stated number of objects.
    // If it fails, error is set and value still holds the children found before the fault.
    out.error = walk_children(header + header_fields_size, declared - header_fields_size,
                              header_fields_size, false, out.value);
    return out;
}

} // namespace asf_describe
