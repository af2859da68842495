#include "bench_inputs.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace asf_bench {
namespace {

// GUIDs in their text form; written to a file as a little-endian u32, two
// little-endian u16 and eight bytes as written.
const char *const k_header_object = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char *const k_data_object = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
const char *const k_simple_index = "33000890-E5B1-11CF-89F4-00A0C90349CB";
const char *const k_file_properties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char *const k_stream_properties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char *const k_stream_bitrate_properties = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
const char *const k_bitrate_mutual_exclusion = "D6E229DC-35DA-11D1-9034-00A0C90349BE";
const char *const k_mutex_bitrate = "D6E22A01-35DA-11D1-9034-00A0C90349BE";
const char *const k_codec_list = "86D15240-311D-11D0-A3A4-00A0C90348F6";
const char *const k_content_description = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char *const k_header_extension = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char *const k_header_extension_reserved = "ABD3D211-A9BA-11CF-8EE6-00C00C205365";
const char *const k_extended_stream_properties = "14E6A5CB-C672-4332-8399-A96952065B5A";
const char *const k_language_list = "7C4346A9-EFE0-4BFC-B229-393EDE415C85";
const char *const k_metadata = "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA";
const char *const k_padding = "1806D474-CADF-4509-A4BA-9AABCB96AAE8";
const char *const k_audio_media = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
const char *const k_video_media = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char *const k_no_error_correction = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
const char *const k_audio_spread = "BFC3CD50-618F-11CF-8BB2-00AA00B4E220";
const char *const k_ext_sample_duration = "C6BD9450-867F-4907-83A3-C77921B733AD";
const char *const k_ext_pixel_aspect_ratio = "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8";
const char *const k_ext_timecode = "399595EC-8667-4E2D-8FDB-98814CE76C1E";

uint8_t hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

Bytes guid_bytes(const char *text)
{
    static const int k_offsets[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    Bytes out(16);
    for (int i = 0; i < 16; i++)
        out[i] = static_cast<uint8_t>(hex_value(text[k_offsets[i]]) << 4 |
                                      hex_value(text[k_offsets[i] + 1]));
    return out;
}

// Little-endian fields appended one after another.
class Writer {
  public:
    Writer &u8(uint64_t v) { return le(v, 1); }
    Writer &u16(uint64_t v) { return le(v, 2); }
    Writer &u32(uint64_t v) { return le(v, 4); }
    Writer &u64(uint64_t v) { return le(v, 8); }
    Writer &guid(const char *text)
    {
        Bytes g = guid_bytes(text);
        b_.insert(b_.end(), g.begin(), g.end());
        return *this;
    }
    Writer &bytes(const Bytes &b)
    {
        b_.insert(b_.end(), b.begin(), b.end());
        return *this;
    }
    Writer &fill(size_t n, uint8_t value)
    {
        b_.insert(b_.end(), n, value);
        return *this;
    }
    const Bytes &data() const { return b_; }
    size_t size() const { return b_.size(); }

  private:
    Writer &le(uint64_t v, unsigned width)
    {
        for (unsigned k = 0; k < width; k++)
            b_.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    Bytes b_;
};

// UTF-16LE code units of an ASCII text, with the terminating zero.
Bytes utf16z(const std::string &ascii)
{
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

Bytes object(const char *guid, const Bytes &body)
{
    return Writer().guid(guid).u64(24 + body.size()).bytes(body).data();
}

uint16_t get_u16(const Bytes &b, uint64_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t get_u32(const Bytes &b, uint64_t at)
{
    return static_cast<uint32_t>(get_u16(b, at) | static_cast<uint32_t>(get_u16(b, at + 2)) << 16);
}

uint64_t get_u64(const Bytes &b, uint64_t at)
{
    return get_u32(b, at) | static_cast<uint64_t>(get_u32(b, at + 4)) << 32;
}

bool guid_at(const Bytes &b, uint64_t at, const char *text)
{
    Bytes g = guid_bytes(text);
    return at + 16 <= b.size() && std::memcmp(b.data() + at, g.data(), 16) == 0;
}

Bytes video_stream(unsigned number)
{
    const Bytes codec_data = {0x4F, 0x12, 0x56, 0x88, 0x01, 0x02, 0x03, 0x04};
    Writer bitmap;
    bitmap.u32(40 + codec_data.size()).u32(1280).u32(720).u16(1).u16(24);
    bitmap.bytes({'W', 'M', 'V', '2'}).u32(1280 * 720 * 3).u32(0).u32(0).u32(0).u32(0);
    bitmap.bytes(codec_data);
    Writer specific;
    specific.u32(1280).u32(720).u8(2).u16(bitmap.size()).bytes(bitmap.data());
    Writer body;
    body.guid(k_video_media).guid(k_no_error_correction).u64(0);
    body.u32(specific.size()).u32(0).u16(number).u32(0).bytes(specific.data());
    return object(k_stream_properties, body.data());
}

Bytes audio_stream(unsigned number)
{
    const Bytes codec_data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    Writer wave;
    wave.u16(0x0161).u16(2).u32(44100).u32(16000).u16(2973).u16(16).u16(codec_data.size());
    wave.bytes(codec_data);
    // Audio spread error correction: span, packet length, chunk length,
    // silence data length, silence data.
    Writer spread;
    spread.u8(1).u16(2973).u16(2973).u16(1).u8(0);
    Writer body;
    body.guid(k_audio_media).guid(k_audio_spread).u64(0);
    body.u32(wave.size()).u32(spread.size()).u16(number).u32(0);
    body.bytes(wave.data()).bytes(spread.data());
    return object(k_stream_properties, body.data());
}

Bytes extended_stream(unsigned number, unsigned names, unsigned languages)
{
    Writer body;
    body.u64(0).u64(600000000).u32(6000000).u32(3000).u32(3000).u32(0).u32(0).u32(0);
    body.u32(120000).u32(2);
    body.u16(number).u16(number % languages).u64(333333);
    body.u16(names).u16(3);
    for (unsigned i = 0; i < names; i++) {
        Bytes name = utf16z((i == 0 ? "Stream " : "Alternate name ") + std::to_string(number));
        body.u16((number + i) % languages).u16(name.size()).bytes(name);
    }
    body.guid(k_ext_sample_duration).u16(2).u32(0);
    body.guid(k_ext_pixel_aspect_ratio).u16(2).u32(0);
    Bytes info = {1, 2, 3, 4, 5, 6, 7, 8};
    body.guid(k_ext_timecode).u16(0xFFFF).u32(info.size()).bytes(info);
    return object(k_extended_stream_properties, body.data());
}

void metadata_record(Writer *w, unsigned stream, const std::string &name, uint16_t type,
                     const Bytes &value)
{
    Bytes wide = utf16z(name);
    w->u16(0).u16(stream).u16(wide.size()).u16(type).u32(value.size()).bytes(wide).bytes(value);
}

Bytes dword(uint32_t v)
{
    return Writer().u32(v).data();
}

} // namespace

bool load_asf_file(const std::string &path, AsfFile *file, std::string *error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    AsfFile f;
    f.path = path;
    f.bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()))) {
        *error = "cannot read " + path;
        return false;
    }
    const Bytes &b = f.bytes;
    if (b.size() < 30 || !guid_at(b, 0, k_header_object)) {
        *error = path + ": not an ASF file";
        return false;
    }
    f.header_size = get_u64(b, 16);
    if (f.header_size < 30 || f.header_size + 50 > b.size()) {
        *error = path + ": bad Header Object size";
        return false;
    }
    for (uint64_t at = 30; at + 24 <= f.header_size;) {
        uint64_t size = get_u64(b, at + 16);
        if (size < 24)
            break;
        if (guid_at(b, at, k_file_properties) && size >= 104) {
            uint32_t minimum = get_u32(b, at + 92);
            uint32_t maximum = get_u32(b, at + 96);
            if (minimum != maximum) {
                *error = path + ": packets of varying size";
                return false;
            }
            f.packet_size = maximum;
        }
        at += size;
    }
    f.data_offset = f.header_size;
    if (!guid_at(b, f.data_offset, k_data_object) || f.packet_size == 0) {
        *error = path + ": no Data Object after the header, or no packet size";
        return false;
    }
    f.data_size = get_u64(b, f.data_offset + 16);
    f.packet_count = get_u64(b, f.data_offset + 40);
    f.after_data_offset = f.data_offset + f.data_size;
    if (f.data_size < 50 || f.after_data_offset > b.size() ||
        50 + f.packet_count * f.packet_size > f.data_size) {
        *error = path + ": Data Object does not fit its packets or the file";
        return false;
    }
    for (uint64_t at = f.after_data_offset; at + 24 <= b.size();) {
        uint64_t size = get_u64(b, at + 16);
        if (size < 24 || at + size > b.size())
            break;
        if (guid_at(b, at, k_simple_index) && size >= 56) {
            f.has_simple_index = true;
            f.simple_index_entries = get_u32(b, at + 52);
            break;
        }
        at += size;
    }
    *file = std::move(f);
    return true;
}

ManyStreamHeader build_many_stream_header(unsigned streams)
{
    ManyStreamHeader h;
    h.streams = streams;
    h.names_per_stream = 2;
    h.systems_per_stream = 3;
    h.languages = 8;
    std::vector<Bytes> children;

    Writer fp;
    fp.fill(16, 0x5A).u64(0).u64(0).u64(0).u64(600000000).u64(610000000).u64(3000);
    fp.u32(2).u32(3200).u32(3200).u32(streams * 1000000u);
    children.push_back(object(k_file_properties, fp.data()));

    for (unsigned n = 1; n <= streams; n++) {
        if (n % 2) {
            children.push_back(video_stream(n));
            h.video_streams++;
        } else {
            children.push_back(audio_stream(n));
            h.audio_streams++;
        }
    }

    Writer bitrates;
    bitrates.u16(streams);
    for (unsigned n = 1; n <= streams; n++)
        bitrates.u16(n).u32(n % 2 ? 6000000 : 128000);
    children.push_back(object(k_stream_bitrate_properties, bitrates.data()));

    Writer exclusion;
    exclusion.guid(k_mutex_bitrate).u16(h.video_streams);
    for (unsigned n = 1; n <= streams; n += 2)
        exclusion.u16(n);
    h.exclusion_entries = h.video_streams;
    children.push_back(object(k_bitrate_mutual_exclusion, exclusion.data()));

    Writer codecs;
    codecs.fill(16, 0).u32(2);
    Bytes codec_name = utf16z("Windows Media Video 8");
    codecs.u16(2).u16(codec_name.size() / 2).bytes(codec_name).u16(0).u16(4).bytes({'W', 'M', 'V', '2'});
    Bytes audio_name = utf16z("Windows Media Audio V2");
    codecs.u16(1).u16(audio_name.size() / 2).bytes(audio_name).u16(0).u16(2).u16(0x0161);
    children.push_back(object(k_codec_list, codecs.data()));

    Bytes title = utf16z("Benchmark header with many streams");
    Bytes author = utf16z("asf_demux");
    Writer description;
    description.u16(title.size()).u16(author.size()).u16(0).u16(0).u16(0).bytes(title).bytes(author);
    children.push_back(object(k_content_description, description.data()));
    h.unknown_objects = 2;

    std::vector<Bytes> extension_children;
    for (unsigned n = 1; n <= streams; n++)
        extension_children.push_back(extended_stream(n, h.names_per_stream, h.languages));

    static const char *const k_languages[] = {"en-us", "fr-fr", "de-de", "es-es",
                                              "it-it", "ja-jp", "pt-br", "zh-cn"};
    Writer languages;
    languages.u16(h.languages);
    for (unsigned i = 0; i < h.languages; i++) {
        Bytes id = utf16z(k_languages[i % 8]);
        languages.u8(id.size()).bytes(id);
    }
    extension_children.push_back(object(k_language_list, languages.data()));

    Writer metadata;
    metadata.u16(h.video_streams * 2 + streams);
    for (unsigned n = 1; n <= streams; n++) {
        if (n % 2) {
            metadata_record(&metadata, n, "AspectRatioX", 3, dword(16));
            metadata_record(&metadata, n, "AspectRatioY", 3, dword(9));
        }
        metadata_record(&metadata, n, "Title", 0, utf16z("Stream title " + std::to_string(n)));
    }
    h.metadata_calls = 2 * h.video_streams - 1;
    extension_children.push_back(object(k_metadata, metadata.data()));
    extension_children.push_back(object(k_padding, Bytes(256, 0)));

    Writer extension_data;
    for (const Bytes &c : extension_children)
        extension_data.bytes(c);
    Writer extension;
    extension.guid(k_header_extension_reserved).u16(6).u32(extension_data.size());
    extension.bytes(extension_data.data());
    children.push_back(object(k_header_extension, extension.data()));

    Writer body;
    body.u32(children.size()).u8(1).u8(2);
    for (const Bytes &c : children)
        body.bytes(c);
    h.bytes = object(k_header_object, body.data());
    return h;
}

Bytes build_simple_index(uint32_t entries)
{
    Writer body;
    body.fill(16, 0x5A).u64(10000000).u32(7).u32(entries);
    for (uint32_t i = 0; i < entries; i++)
        body.u32(i * 3u).u16(1 + i % 7);
    return object(k_simple_index, body.data());
}

} // namespace asf_bench
