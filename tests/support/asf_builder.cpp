/*
 * Serialises ASF structures into plain byte vectors through a Builder whose append calls return
 * the builder itself, so fields chain in file order. Nested structures are made from the inside
 * out: children are finished bytes before their parent is built, so the parent can write counts
 * and lengths taken from real sizes. Sizes and counts passed in explicitly are written unchecked,
 * which lets a test describe an inconsistent file. Integers are cut to their field's width, while
 * malformed GUID text or an unsupported variable width throws std::invalid_argument.
 */
#include "asf_builder.h"

#include <stdexcept>

namespace asf_test
{

namespace guids
{
// A const pointer at namespace scope has internal linkage by default; the extern declarations in
// asf_builder.h are what let other test sources link to these.
const char *const header_object = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char *const data_object = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
const char *const file_properties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char *const stream_properties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char *const stream_bitrate_properties = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
const char *const content_description = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char *const content_encryption = "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E";
const char *const extended_content_encryption = "298AE614-2622-4C17-B935-DAE07EE9289C";
const char *const digital_signature = "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E";
const char *const script_command = "1EFB1A30-0B62-11D0-A39B-00A0C90348F6";
const char *const marker = "F487CD01-A951-11CF-8EE6-00C00C205365";
const char *const header_extension = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char *const bitrate_mutual_exclusion = "D6E229DC-35DA-11D1-9034-00A0C90349BE";
const char *const codec_list = "86D15240-311D-11D0-A3A4-00A0C90348F6";
const char *const extended_content_description = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
const char *const error_correction = "75B22635-668E-11CF-A6D9-00AA0062CE6C";
const char *const padding = "1806D474-CADF-4509-A4BA-9AABCB96AAE8";
const char *const extended_stream_properties = "14E6A5CB-C672-4332-8399-A96952065B5A";
const char *const advanced_mutual_exclusion = "A08649CF-4775-4670-8A16-6E35357566CD";
const char *const language_list = "7C4346A9-EFE0-4BFC-B229-393EDE415C85";
const char *const metadata = "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA";
const char *const metadata_library = "44231C94-9498-49D1-A141-1D134E457054";
const char *const simple_index = "33000890-E5B1-11CF-89F4-00A0C90349CB";
const char *const index_object = "D6E229D3-35DA-11D1-9034-00A0C90349BE";
const char *const mutex_bitrate = "D6E22A01-35DA-11D1-9034-00A0C90349BE";
const char *const audio_media = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
const char *const video_media = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char *const binary_media = "3AFB65E2-47EF-40F2-AC2C-70A90D71D343";
const char *const command_media = "59DACFC0-59E6-11D0-A3AC-00A0C90348F6";
const char *const format_waveformatex = "05589F81-C356-11CE-BF01-00AA0055595A";
const char *const no_error_correction = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
const char *const ext_pixel_aspect_ratio = "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8";
const char *const ext_encryption_sample_id = "6698B84E-0AFA-4330-AEB2-1C0A98D7A44D";
const char *const ext_timecode = "399595EC-8667-4E2D-8FDB-98814CE76C1E";
const char *const ext_file_name = "E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B";
const char *const ext_content_type = "D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC";
const char *const ext_sample_duration = "C6BD9450-867F-4907-83A3-C77921B733AD";
const char *const unknown = "01234567-89AB-CDEF-0123-456789ABCDEF";
} // namespace guids

static uint8_t hex(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    // A dash standing where a digit is expected also ends up here.
    throw std::invalid_argument("bad hex digit in GUID");
}

Bytes guid_bytes(const std::string &text)
{
    // The highest index read below is 35, so this check keeps every lookup inside the text.
    if (text.size() != 36)
        throw std::invalid_argument("GUID text must have 36 characters: " + text);
    // Offsets of the bytes in file order: groups 1-3 little-endian.
    static const int offsets[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    Bytes out;
    // Each entry is the index of a byte's high digit, and the dashes are skipped.
    // "75B22630-668E-11CF-A6D9-..." starts at index 6 with "30", then 26 B2 75, 8E 66, CF 11, and
    // from A6 D9 on follows the text order.
    for (int off : offsets)
        out.push_back(static_cast<uint8_t>(hex(text[off]) << 4 | hex(text[off + 1])));
    return out;
}

Builder &Builder::u8(uint64_t v)
{
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
}

Builder &Builder::u16(uint64_t v)
{
    // Low byte first, so 0x0102 becomes 02 01. The 64-bit parameter takes a size() directly; bits
    // above the field are dropped, so 0x12345 becomes 45 23.
    for (int i = 0; i < 2; i++)
        b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Builder &Builder::u32(uint64_t v)
{
    for (int i = 0; i < 4; i++)
        b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Builder &Builder::u64(uint64_t v)
{
    for (int i = 0; i < 8; i++)
        b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Builder &Builder::guid(const std::string &text)
{
    return bytes(guid_bytes(text));
}

// The argument must not be this builder's own data(), because a vector cannot insert a range of
// itself.
Builder &Builder::bytes(const Bytes &b)
{
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}

Builder &Builder::bytes(std::initializer_list<uint8_t> b)
{
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}

Builder &Builder::fill(size_t n, uint8_t value)
{
    b_.insert(b_.end(), n, value);
    return *this;
}

Builder &Builder::utf16(const std::string &ascii, bool terminator)
{
    // The qualification is needed: a plain utf16 would find this member first and call itself
    // without end.
    return bytes(asf_test::utf16(ascii, terminator));
}

// The width is a byte count, not the two-bit length type of ASF packet flags, where 3 stands for
// four bytes; passing 3 throws. With width 0 the value is ignored.
Builder &Builder::var(unsigned width, uint64_t v)
{
    switch (width) {
    case 0:
        return *this;
    case 1:
        return u8(v);
    case 2:
        return u16(v);
    case 4:
        return u32(v);
    default:
        throw std::invalid_argument("variable field width must be 0, 1, 2 or 4");
    }
}

// Each char becomes one code unit with a zero high byte, which is right for ASCII only. "ab" with
// its terminator gives 61 00 62 00 00 00.
Bytes utf16(const std::string &ascii, bool terminator)
{
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    if (terminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

Bytes object_with_size(const std::string &guid_text, uint64_t object_size, const Bytes &body)
{
    // The chain ends in a reference to the temporary Builder; the return type makes it convert to
    // Bytes, copying the data before the temporary is destroyed.
    return Builder().guid(guid_text).u64(object_size).bytes(body);
}

Bytes object(const std::string &guid_text, const Bytes &body)
{
    // 24 is the 16-byte GUID plus the 8-byte size field itself, so a 10-byte body gives 34.
    return object_with_size(guid_text, 24 + body.size(), body);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes header_object(const std::vector<Bytes> &children, int64_t number_of_objects)
{
    Builder body;
    // Any negative number asks for the real child count; an explicit 0 is written as 0, even when
    // children follow.
    body.u32(number_of_objects < 0 ? children.size() : static_cast<uint64_t>(number_of_objects));
    body.u8(1).u8(2);
    for (const Bytes &c : children)
        body.bytes(c);
    return object(guids::header_object, body);
}

Bytes header_extension(const std::vector<Bytes> &children)
{
    Builder inner;
    for (const Bytes &c : children)
        inner.bytes(c);
    Builder body;
    // The length field counts only the children, not the 22 bytes in front of them, so the
    // children are gathered in their own builder first. Without children the whole object is 24 +
    // 22 = 46 bytes.
    body.guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365").u16(6).u32(inner.size()).bytes(inner);
    return object(guids::header_extension, body);
}

Bytes file_properties(const FileProperties &p)
{
    Builder body;
    // This file ID is repeated in data_object_head; ASF expects the two to match, so change them
    // together.
    body.guid("00112233-4455-6677-8899-AABBCCDDEEFF");
    body.u64(p.file_size).u64(p.creation_date).u64(p.data_packets_count);
    body.u64(p.play_duration).u64(p.send_duration).u64(p.preroll);
    body.u32(p.flags).u32(p.min_packet_size).u32(p.max_packet_size).u32(p.max_bitrate);
    return object(guids::file_properties, body);
}

Bytes stream_properties(const std::string &stream_type, uint16_t flags, const Bytes &type_specific,
                        const Bytes &error_correction)
{
    Builder body;
    // The error correction type stays "none" even if the caller supplies error correction data.
    // The fixed fields take 54 bytes, and both lengths precede both blobs.
    body.guid(stream_type).guid(guids::no_error_correction).u64(0);
    body.u32(type_specific.size()).u32(error_correction.size()).u16(flags).u32(0);
    body.bytes(type_specific).bytes(error_correction);
    return object(guids::stream_properties, body);
}

Bytes waveformatex(uint16_t codec_id, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                   uint16_t block_align, uint16_t bits, const Bytes &codec_data)
{
    return Builder()
        .u16(codec_id)
        .u16(channels)
        .u32(rate)
        .u32(bytes_per_second)
        .u16(block_align)
        .u16(bits)
        .u16(codec_data.size())
        .bytes(codec_data);
}

Bytes video_media(uint32_t width, uint32_t height, const std::string &fourcc,
                  const Bytes &codec_data, int64_t bitmap_size)
{
    // An override changes only the bitmap header's own size field. The 16-bit length written
    // before that header still tells the real size, 40 plus the codec data.
    uint32_t size = bitmap_size < 0 ? static_cast<uint32_t>(40 + codec_data.size())
                                    : static_cast<uint32_t>(bitmap_size);
    Builder b;
    b.u32(width).u32(height).u8(2).u16(40 + codec_data.size());
    b.u32(size).u32(width).u32(height).u16(1).u16(24);
    // Exactly four characters are written: a shorter code is padded with spaces and a longer one
    // is cut.
    for (int i = 0; i < 4; i++)
        b.u8(i < static_cast<int>(fourcc.size()) ? static_cast<uint8_t>(fourcc[i]) : ' ');
    b.u32(width * height * 3).u32(0).u32(0).u32(0).u32(0);
    b.bytes(codec_data);
    return b;
}

Bytes data_object_head(uint64_t object_size, uint64_t total_packets)
{
    // object() is not used because the packets are appended later, so the caller must work out a
    // size that covers these 50 bytes as well as the packets.
    return Builder()
        .guid(guids::data_object)
        .u64(object_size)
        .guid("00112233-4455-6677-8899-AABBCCDDEEFF")
        .u64(total_packets)
        .u8(1)
        .u8(1);
}

Bytes extended_stream_properties(uint16_t stream_number, uint16_t language_index,
                                 const std::vector<StreamName> &names,
                                 const std::vector<ExtensionSystem> &systems,
                                 const std::vector<Bytes> &embedded)
{
    Builder body;
    // The fixed fields up to and including the two counts take 64 bytes, so an object with empty
    // lists is 88 bytes long.
    body.u64(0).u64(0).u32(128000).u32(3000).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    body.u16(stream_number).u16(language_index).u64(0);
    body.u16(names.size()).u16(systems.size());
    // The name length is in bytes, not characters.
    for (const StreamName &n : names)
        body.u16(n.language_index).u16(n.name.size()).bytes(n.name);
    // A data size of 0xFFFF declares a variable-size extension, whose length then travels with
    // each payload's replicated data.
    for (const ExtensionSystem &s : systems)
        body.guid(s.guid).u16(s.data_size).u32(s.info.size()).bytes(s.info);
    // Embedded objects have no count field; only the enclosing Object Size shows where they end,
    // so they must come last.
    for (const Bytes &e : embedded)
        body.bytes(e);
    return object(guids::extended_stream_properties, body);
}

} // namespace asf_test
