/*
 * Supplies benchmark inputs in two ways: it loads an ASF file and locates its parts by offset, or
 * it composes ASF objects from scratch as byte vectors. The loader reads little-endian fields with
 * small helpers and follows object sizes from one object to the next. The builders work from the
 * inside out: an inner block is finished first, because its size is written ahead of it in the
 * block around it. The counts in ManyStreamHeader are set alongside the bytes, so a change to one
 * needs the same change to the other.
 */
#include "bench_inputs.h"

#include "asf_builder.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace asf_bench
{
namespace
{

using asf_test::Builder;
using asf_test::object;
namespace guids = asf_test::guids;

// Audio spread error correction, which the test builder does not name.
const char *const k_audio_spread = "BFC3CD50-618F-11CF-8BB2-00AA00B4E220";

// Takes the low byte first whatever the host's byte order: 0x80 0x0C gives 3200. There is no
// bounds check, so the caller must know that both bytes lie within b.
uint16_t get_u16(const Bytes &b, uint64_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t get_u32(const Bytes &b, uint64_t at)
{
    // The upper half is widened before the shift; a uint16_t would be promoted to int, and 0x8000
    // << 16 does not fit in one.
    return static_cast<uint32_t>(get_u16(b, at) | static_cast<uint32_t>(get_u16(b, at + 2)) << 16);
}

uint64_t get_u64(const Bytes &b, uint64_t at)
{
    return get_u32(b, at) | static_cast<uint64_t>(get_u32(b, at + 4)) << 32;
}

// Gives false when fewer than 16 bytes remain, so a caller may probe close to the end of the file.
bool guid_at(const Bytes &b, uint64_t at, const char *text)
{
    Bytes g = asf_test::guid_bytes(text);
    return at + 16 <= b.size() && std::memcmp(b.data() + at, g.data(), 16) == 0;
}

Bytes video_stream(unsigned number)
{
    const Bytes codec_data = {0x4F, 0x12, 0x56, 0x88, 0x01, 0x02, 0x03, 0x04};
    Builder bitmap;
    bitmap.u32(40 + codec_data.size()).u32(1280).u32(720).u16(1).u16(24);
    bitmap.bytes({'W', 'M', 'V', '2'}).u32(1280 * 720 * 3).u32(0).u32(0).u32(0).u32(0);
    bitmap.bytes(codec_data);
    Builder specific;
    specific.u32(1280).u32(720).u8(2).u16(bitmap.size()).bytes(bitmap.data());
    Builder body;
    body.guid(guids::video_media).guid(guids::no_error_correction).u64(0);
    // The type-specific length is 59 (11 + 48), with no error correction data. The stream number
    // fills the low 7 bits of the flags word, so above 127 it would spill into other bits.
    body.u32(specific.size()).u32(0).u16(number).u32(0).bytes(specific.data());
    return object(guids::stream_properties, body.data());
}

Bytes audio_stream(unsigned number)
{
    const Bytes codec_data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    Builder wave;
    wave.u16(0x0161).u16(2).u32(44100).u32(16000).u16(2973).u16(16).u16(codec_data.size());
    wave.bytes(codec_data);
    // Audio spread error correction: span, packet length, chunk length,
    // silence data length, silence data.
    Builder spread;
    spread.u8(1).u16(2973).u16(2973).u16(1).u8(0);
    Builder body;
    body.guid(guids::audio_media).guid(k_audio_spread).u64(0);
    body.u32(wave.size()).u32(spread.size()).u16(number).u32(0);
    body.bytes(wave.data()).bytes(spread.data());
    return object(guids::stream_properties, body.data());
}

// languages must not be 0, since it is a divisor. Name i takes language (number + i) % languages:
// stream 7 with 8 languages gets its two names in languages 7 and 0.
Bytes extended_stream(unsigned number, unsigned names, unsigned languages)
{
    Builder body;
    body.u64(0).u64(600000000).u32(6000000).u32(3000).u32(3000).u32(0).u32(0).u32(0);
    body.u32(120000).u32(2);
    body.u16(number).u16(number % languages).u64(333333);
    // The 3 must match both the extension systems written below and systems_per_stream in
    // build_many_stream_header(), which is not passed in.
    body.u16(names).u16(3);
    for (unsigned i = 0; i < names; i++) {
        Bytes name =
            asf_test::utf16((i == 0 ? "Stream " : "Alternate name ") + std::to_string(number));
        body.u16((number + i) % languages).u16(name.size()).bytes(name);
    }
    body.guid(guids::ext_sample_duration).u16(2).u32(0);
    body.guid(guids::ext_pixel_aspect_ratio).u16(2).u32(0);
    Bytes info = {1, 2, 3, 4, 5, 6, 7, 8};
    body.guid(guids::ext_timecode).u16(0xFFFF).u32(info.size()).bytes(info);
    return object(guids::extended_stream_properties, body.data());
}

void metadata_record(Builder *w, unsigned stream, const std::string &name, uint16_t type,
                     const Bytes &value)
{
    Bytes wide = asf_test::utf16(name);
    w->u16(0).u16(stream).u16(wide.size()).u16(type).u32(value.size()).bytes(wide).bytes(value);
}

Bytes dword(uint32_t v)
{
    return Builder().u32(v).data();
}

} // namespace

bool load_asf_file(const std::string &path, AsfFile *file, std::string *error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    // Filled in locally and moved out at the end, so a failed load leaves *file as it was.
    AsfFile f;
    f.path = path;
    f.bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(f.bytes.data()),
                 static_cast<std::streamsize>(f.bytes.size()))) {
        *error = "cannot read " + path;
        return false;
    }
    const Bytes &b = f.bytes;
    if (b.size() < 30 || !guid_at(b, 0, guids::header_object)) {
        *error = path + ": not an ASF file";
        return false;
    }
    f.header_size = get_u64(b, 16);
    // The 50 bytes are the Data Object's fixed fields: 24 of object header, 16 of file ID, 8 of
    // packet count and 2 reserved. Two of them are read below, at offsets 16 and 40.
    if (f.header_size < 30 || f.header_size + 50 > b.size()) {
        *error = path + ": bad Header Object size";
        return false;
    }
    for (uint64_t at = 30; at + 24 <= f.header_size;) {
        uint64_t size = get_u64(b, at + 16);
        // A size under 24 cannot cover the object's own header, and a size of 0 would keep the
        // loop in place forever.
        if (size < 24)
            break;
        if (guid_at(b, at, guids::file_properties) && size >= 104) {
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
    if (!guid_at(b, f.data_offset, guids::data_object) || f.packet_size == 0) {
        *error = path + ": no Data Object after the header, or no packet size";
        return false;
    }
    f.data_size = get_u64(b, f.data_offset + 16);
    f.packet_count = get_u64(b, f.data_offset + 40);
    f.after_data_offset = f.data_offset + f.data_size;
    // Packets may fill less than the Data Object but not more: 10 packets of 3200 bytes need a
    // data_size of at least 32050. An end equal to the file's size is accepted and leaves
    // after_data_size() at 0.
    if (f.data_size < 50 || f.after_data_offset > b.size() ||
        50 + f.packet_count * f.packet_size > f.data_size) {
        *error = path + ": Data Object does not fit its packets or the file";
        return false;
    }
    for (uint64_t at = f.after_data_offset; at + 24 <= b.size();) {
        uint64_t size = get_u64(b, at + 16);
        // A damaged or cut-off object ends the search but not the load; the file then counts as
        // having no Simple Index.
        if (size < 24 || at + size > b.size())
            break;
        if (guid_at(b, at, guids::simple_index) && size >= 56) {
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

    Builder fp;
    fp.fill(16, 0x5A).u64(0).u64(0).u64(0).u64(600000000).u64(610000000).u64(3000);
    fp.u32(2).u32(3200).u32(3200).u32(streams * 1000000u);
    children.push_back(object(guids::file_properties, fp.data()));

    // Odd numbers are video and even ones audio, a rule that the bitrate, exclusion and metadata
    // loops below repeat. With 5 streams there are 3 video and 2 audio.
    for (unsigned n = 1; n <= streams; n++) {
        if (n % 2) {
            children.push_back(video_stream(n));
            h.video_streams++;
        } else {
            children.push_back(audio_stream(n));
            h.audio_streams++;
        }
    }

    Builder bitrates;
    bitrates.u16(streams);
    for (unsigned n = 1; n <= streams; n++)
        bitrates.u16(n).u32(n % 2 ? 6000000 : 128000);
    children.push_back(object(guids::stream_bitrate_properties, bitrates.data()));

    Builder exclusion;
    exclusion.guid(guids::mutex_bitrate).u16(h.video_streams);
    for (unsigned n = 1; n <= streams; n += 2)
        exclusion.u16(n);
    h.exclusion_entries = h.video_streams;
    children.push_back(object(guids::bitrate_mutual_exclusion, exclusion.data()));

    Builder codecs;
    codecs.fill(16, 0).u32(2);
    Bytes codec_name = asf_test::utf16("Windows Media Video 8");
    // Codec name lengths are counted in 16-bit characters, hence the division by 2; the other
    // string lengths here are in bytes.
    codecs.u16(2)
        .u16(codec_name.size() / 2)
        .bytes(codec_name)
        .u16(0)
        .u16(4)
        .bytes({'W', 'M', 'V', '2'});
    Bytes audio_name = asf_test::utf16("Windows Media Audio V2");
    codecs.u16(1).u16(audio_name.size() / 2).bytes(audio_name).u16(0).u16(2).u16(0x0161);
    children.push_back(object(guids::codec_list, codecs.data()));

    Bytes title = asf_test::utf16("Benchmark header with many streams");
    Bytes author = asf_test::utf16("asf_demux");
    Builder description;
    description.u16(title.size())
        .u16(author.size())
        .u16(0)
        .u16(0)
        .u16(0)
        .bytes(title)
        .bytes(author);
    children.push_back(object(guids::content_description, description.data()));
    h.unknown_objects = 2;

    std::vector<Bytes> extension_children;
    for (unsigned n = 1; n <= streams; n++)
        extension_children.push_back(extended_stream(n, h.names_per_stream, h.languages));

    static const char *const k_languages[] = {"en-us", "fr-fr", "de-de", "es-es",
                                              "it-it", "ja-jp", "pt-br", "zh-cn"};
    Builder languages;
    languages.u16(h.languages);
    for (unsigned i = 0; i < h.languages; i++) {
        Bytes id = asf_test::utf16(k_languages[i % 8]);
        languages.u8(id.size()).bytes(id);
    }
    extension_children.push_back(object(guids::language_list, languages.data()));

    Builder metadata;
    // Two aspect records for a video stream plus a title for every stream: 5 streams give 3 * 2 +
    // 5 = 11, which must equal the number of records written below.
    metadata.u16(h.video_streams * 2 + streams);
    for (unsigned n = 1; n <= streams; n++) {
        if (n % 2) {
            metadata_record(&metadata, n, "AspectRatioX", 3, dword(16));
            metadata_record(&metadata, n, "AspectRatioY", 3, dword(9));
        }
        metadata_record(&metadata, n, "Title", 0,
                        asf_test::utf16("Stream title " + std::to_string(n)));
    }
    // One call is expected per X and Y pair, not per record, and titles add none.
    h.metadata_calls = h.video_streams;
    extension_children.push_back(object(guids::metadata, metadata.data()));
    extension_children.push_back(object(guids::padding, Bytes(256, 0)));

    children.push_back(asf_test::header_extension(extension_children));
    h.bytes = asf_test::header_object(children);
    return h;
}

// The object takes 56 + 6 * entries bytes, 656 for 100 entries. Packet counts cycle from 1 to 7,
// in line with the maximum of 7 written ahead of the entries; zero entries leave just the fixed
// fields.
Bytes build_simple_index(uint32_t entries)
{
    Builder body;
    body.fill(16, 0x5A).u64(10000000).u32(7).u32(entries);
    for (uint32_t i = 0; i < entries; i++)
        body.u32(i * 3u).u16(1 + i % 7);
    return object(guids::simple_index, body.data());
}

} // namespace asf_bench
