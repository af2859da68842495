// Writes the seed corpus of the fuzz targets and their dictionary.
//
//   make_seeds DATA_DIR OUT_DIR     seeds (each an 8-byte plan and a file)
//   make_seeds --dict FILE          the dictionary: every GUID the library
//                                   knows, in file byte order, and a few
//                                   tokens
//
// Seeds: the sample files of DATA_DIR cut down to their Header Object, two
// data packets and what follows the Data Object; and small hand-built files:
// a minimal header, packets of every kind (single and multiple payloads,
// plain, with replicated data, compressed, with payload extensions, with and
// without error correction data, padded), every header child the library
// decodes, a broadcast file, and index objects; and files of several packets
// of the layouts the fast paths keep, cut around packet boundaries.
#include "asf_builder.h"
#include "asf_demux_internal.h"
#include "fuzz_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

// Plans (see fuzz_support.h): how the targets cut a seed into buffers.
const uint8_t k_plan_whole[asf_fuzz::PLAN_SIZE] = {0x02, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The first buffer is the Header Object plus one byte of what follows (code 0x00 gives 1). The
// codes stand for 1, 8, 64, 128, 17 and 2 bytes, so the other buffers stay at 128 bytes or less
// and packets arrive in pieces.
const uint8_t k_plan_small[asf_fuzz::PLAN_SIZE] = {0x06, 1, 0x00, 0x07, 0x3F, 0x80, 0x10, 0x01};
// Header first with streaming behaviour. The codes give 256, 16, 4224 (0xA0 - 0x7F = 33, times
// 128), 3, 128 and 6 bytes, so large and tiny buffers follow one another.
const uint8_t k_plan_streaming[asf_fuzz::PLAN_SIZE] = {0x03, 0, 0x81, 0x0F, 0xA0, 0x02, 0x7F, 0x05};
// No header-first flag, so the cuts ignore object bounds: 65 bytes, then 17, then the rest. A
// header longer than 82 bytes is therefore split twice.
const uint8_t k_plan_cut_header[asf_fuzz::PLAN_SIZE] = {0x00, 2,    0x40, 0x10,
                                                        0xFF, 0x30, 0x40, 0x50};
// From the first byte: 1024 bytes, then 3072 (both cuts inside padding), then the rest.
const uint8_t k_plan_cut_padding[asf_fuzz::PLAN_SIZE] = {0x00, 0,    0x87, 0x97,
                                                         0xFF, 0xFF, 0xFF, 0xFF};

// Ends the program when the file can't be opened, so callers need no error path. An empty file
// gives an empty result, not an error.
Bytes read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the seeds that got through write_seed; main prints it at the end.
int g_written = 0;

// Writes the plan and then the file bytes with nothing between them, which is the input layout the
// targets decode. An existing seed of the same name is overwritten.
void write_seed(const std::string &dir, const std::string &name, const uint8_t *plan,
                const Bytes &file)
{
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(plan), asf_fuzz::PLAN_SIZE);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    // A failed open leaves the stream in its error state and turns both writes into no-ops, so the
    // open needs no test of its own.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    g_written++;
}

// Reads a little-endian number of up to 8 bytes: the bytes 32 00 give 0x32, which is 50. Positions
// past the end count as zero, so a truncated file yields a smaller number instead of an
// out-of-range read.
uint64_t le(const Bytes &b, size_t at, int width)
{
    uint64_t v = 0;
    for (int k = 0; k < width && at + k < b.size(); k++)
        v |= uint64_t(b[at + k]) << (8 * k);
    return v;
}

// A sample file with its Data Object cut down to its first packets.
Bytes cut_down(const Bytes &file, unsigned packets)
{
    // The size of the state is known only at run time. Storage in 64-bit words gives it 8-byte
    // alignment, and the + 1 rounds up: a size of 20 gives 3 words, 24 bytes.
    std::vector<uint64_t> storage(asf_demux_state_t_getsize() / 8 + 1);
    asf_demux_state_t *st = reinterpret_cast<asf_demux_state_t *>(storage.data());
    asf_demux_init(st, nullptr);
    // An object starts with a 16-byte GUID followed by its 8-byte size, hence offset 16 here and
    // header + 16 for the Data Object below.
    size_t header = size_t(le(file, 16, 8));
    // The size is compared with the file first, so the demuxer is never handed a length beyond the
    // buffer. Given just the header, it must return -1 and report the header as parsed; any other
    // outcome ends the program, since the packet size read next would mean nothing.
    if (header > file.size() || asf_demux(st, file.data(), header) != -1 ||
        !asf_demux_finished_parsing_header(st)) {
        std::fprintf(stderr, "sample file: the header does not walk\n");
        std::exit(1);
    }
    uint64_t packet = st->Maximum_Data_Packet_Size;
    uint64_t data_size = le(file, header + 16, 8);
    size_t data_end = size_t(header + data_size);
    size_t kept = size_t(packets * packet);
    // Packets are kept all or none. With 3200-byte packets and two wanted, kept is 6400 and the
    // Data Object must have at least 6450 bytes, 50 of them its head. If it is shorter, or runs
    // past the end of the file, the seed gets an empty Data Object.
    if (data_end > file.size() || 50 + kept > data_size)
        kept = 0;

    Bytes out(file.begin(), file.begin() + header);
    // The head is built anew, not copied, because its object size and packet count must match the
    // packets kept. The Header Object before it is copied unchanged, so its own figures still
    // describe the full sample.
    Bytes head = data_object_head(50 + kept, kept ? packets : 0);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), file.begin() + header + 50, file.begin() + header + 50 + kept);
    // What follows the Data Object is taken whole or not at all: a tail over 4096 bytes is
    // dropped, which keeps seeds small. The first test also keeps the subtraction from wrapping
    // when the Data Object runs past the end of the file.
    if (data_end <= file.size() && file.size() - data_end <= 4096)
        out.insert(out.end(), file.begin() + data_end, file.end());
    return out;
}

// ---------------------------------------------------------------------------
// Hand-built files
// ---------------------------------------------------------------------------

const uint32_t P = 96; // packet size of the hand-built files

// Describes one payload for packet(), which picks the fields to use by the compressed flag. The
// stream number must fit in 7 bits, as key is stored in the top bit of the same byte.
struct Payload {
    uint8_t stream = 1;
    bool key = true;
    uint32_t media_object = 0;
    uint32_t offset = 0; // compressed: presentation time of the first sub-payload
    Bytes replicated;    // compressed: ignored (length 1, the delta)
    bool compressed = false;
    uint8_t delta = 0;
    std::vector<Bytes> subs; // compressed
    Bytes data;              // plain
};

// The replicated data is the 8-byte minimum, the size n and then the presentation time. The
// payload stays a key frame through the default of key.
Payload plain(uint8_t stream, uint32_t mon, uint32_t offset, uint32_t pts, size_t n, uint8_t fill)
{
    Payload p;
    p.stream = stream;
    p.media_object = mon;
    p.offset = offset;
    p.replicated = Builder().u32(uint32_t(n)).u32(pts);
    p.data = Bytes(n, fill);
    return p;
}

// A compressed payload has no offset into a media object; that field carries the presentation
// time, so pts goes into offset.
Payload compressed(uint8_t stream, uint32_t mon, uint32_t pts, uint8_t delta,
                   std::vector<Bytes> subs)
{
    Payload p;
    p.stream = stream;
    p.media_object = mon;
    p.offset = pts;
    p.compressed = true;
    p.delta = delta;
    p.subs = std::move(subs);
    return p;
}

// Each sub-payload is preceded by a one-byte length, so it can hold 255 bytes at most. {1,2,3}, {}
// and {4,5,6,7} become 03 01 02 03 00 04 04 05 06 07: the empty one leaves only its zero length.
Bytes payload_body(const Payload &p)
{
    Builder b;
    if (p.compressed) {
        for (const Bytes &s : p.subs)
            b.u8(s.size()).bytes(s);
    } else {
        b.bytes(p.data);
    }
    return b;
}

// One packet of size P: error correction data (when ec), payload parsing
// information with a 2-byte Padding Length, Property Flags 0x5D (replicated
// data length 1 byte, offset 4 bytes, media object number 1 byte), the
// payloads, padding up to P.
Bytes packet(const std::vector<Payload> &payloads, bool multiple, bool ec = true)
{
    // The packet is built in two parts because the Padding Length field sits between them, and its
    // value is known only once both have their final size.
    Builder head;
    if (ec)
        head.u8(0x82).u8(0).u8(0);
    // Bit 0 announces multiple payloads and 0x10 selects the 2-byte Padding Length. The bits for a
    // Packet Length field stay 0, so the packet has none and its size must be the fixed P of the
    // File Properties.
    head.u8(0x10 | (multiple ? 1 : 0)).u8(0x5D);
    Builder rest;
    rest.u32(1000).u16(40); // send time, duration
    // The payload count takes the low 6 bits and the length type the top two, so two payloads give
    // 0x82. A single-payload packet has neither this byte nor the length below; its payload runs
    // up to the padding.
    if (multiple)
        rest.u8(0x80 | payloads.size()); // payload length: 2 bytes
    for (const Payload &p : payloads) {
        rest.u8(p.stream | (p.key ? 0x80 : 0)).u8(p.media_object).u32(p.offset);
        // A replicated data length of 1 is what marks a payload as compressed, and that one byte
        // is the time delta between sub-payloads. Plain payloads must therefore never have exactly
        // one replicated byte.
        if (p.compressed)
            rest.u8(1).u8(p.delta);
        else
            rest.u8(p.replicated.size()).bytes(p.replicated);
        Bytes body = payload_body(p);
        if (multiple)
            rest.u16(body.size());
        rest.bytes(body);
    }
    // The 2 is the Padding Length field itself. One plain 40-byte payload with error correction
    // gives 5 + 2 + 61 = 68, so 28 bytes of padding bring the packet to 96.
    size_t used = head.size() + 2 + rest.size();
    // Must come before the subtraction, which is unsigned and would wrap to a huge padding.
    if (used > P) {
        std::fprintf(stderr, "hand-built packet too long: %zu\n", used);
        std::exit(1);
    }
    size_t padding = P - used;
    Builder out;
    out.bytes(head.data()).u16(padding).bytes(rest.data()).fill(padding, 0);
    return out;
}

// The object size counts P bytes per packet, which holds because packet() pads each one to P. Two
// packets give 50 + 192 = 242.
Bytes data_object(const std::vector<Bytes> &packets)
{
    Bytes out = data_object_head(50 + packets.size() * P, packets.size());
    for (const Bytes &p : packets)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each entry is a packet number and a packet count, 6 bytes together. The interval of 10000000 is
// one second in 100 ns units. The maximum packet count is a constant 3, so entries should not use
// a larger count.
Bytes simple_index(const std::vector<std::pair<uint32_t, uint16_t>> &entries)
{
    Builder b;
    b.guid("00112233-4455-6677-8899-AABBCCDDEEFF").u64(10000000).u32(3).u32(entries.size());
    for (auto &e : entries)
        b.u32(e.first).u16(e.second);
    return object(guids::simple_index, b);
}

// Equal minimum and maximum packet sizes tell the demuxer that packets have the fixed size P. The
// other figures are constants, not computed from the file being built. Flag 0x2 means seekable,
// 0x1 broadcast.
FileProperties properties(uint32_t flags = 0x2)
{
    FileProperties p;
    p.file_size = 100000;
    p.data_packets_count = 4;
    p.play_duration = 50000000;
    p.send_duration = 40000000;
    p.preroll = 3000;
    p.flags = flags;
    p.min_packet_size = P;
    p.max_packet_size = P;
    p.max_bitrate = 128000;
    return p;
}

Bytes audio_stream(uint16_t number)
{
    return stream_properties(guids::audio_media, number,
                             waveformatex(0x161, 2, 44100, 16000, 1487, 16, {1, 2, 3, 4}));
}

Bytes video_stream(uint16_t number)
{
    return stream_properties(guids::video_media, number, video_media(320, 240, "WMV2", {9, 8}));
}

Bytes minimal_file()
{
    return concat({header_object({}), data_object_head(50, 0)});
}

Bytes packets_file(bool with_index)
{
    Bytes header = header_object({file_properties(properties()), audio_stream(1), video_stream(2)});
    // In order: single plain; multiple plain on two streams; single compressed with an empty
    // sub-payload in the middle; compressed and plain mixed; and a single plain one without error
    // correction data.
    std::vector<Bytes> packets = {
        packet({plain(1, 0, 0, 3000, 40, 0x11)}, false),
        packet({plain(2, 1, 0, 3040, 20, 0x22), plain(1, 2, 0, 3080, 18, 0x33)}, true),
        packet({compressed(1, 3, 3100, 20, {{1, 2, 3}, {}, {4, 5, 6, 7}})}, false),
        packet({compressed(2, 4, 3200, 10, {{9, 9}, {8}}), plain(1, 6, 10, 3300, 6, 0x44)}, true),
        packet({plain(1, 7, 0, 3400, 30, 0x55)}, false, false),
    };
    Bytes out = concat({header, data_object(packets)});
    if (with_index) {
        // Placed before the Simple Index Object so that the index is found only by stepping over
        // another object. The index entries name packets 0, 2 and 4 of the five above.
        Bytes other = object(guids::index_object, Bytes(10, 0xEE));
        Bytes index = simple_index({{0, 1}, {2, 2}, {4, 1}});
        out.insert(out.end(), other.begin(), other.end());
        out.insert(out.end(), index.begin(), index.end());
    }
    return out;
}

Bytes extensions_file()
{
    // Stream 1 carries a fixed-size (timecode, 4 bytes), a variable-size
    // (file name) and an unknown fixed-size system in its replicated data.
    std::vector<ExtensionSystem> systems = {
        {guids::ext_timecode, 4, {}},
        {guids::ext_file_name, 0xFFFF, {7, 7}},
        {guids::unknown, 2, {}},
    };
    // Stream 1 gets its extension systems here. Their order matters: the replicated data below has
    // to list the extension data in the same order.
    Bytes esp = extended_stream_properties(1, 0, {{0, utf16("main")}}, systems, {audio_stream(1)});
    Bytes header =
        header_object({file_properties(properties()), header_extension({esp}), audio_stream(1)});
    Payload p = plain(1, 0, 0, 3000, 12, 0x66);
    // After the 8 common bytes come 4 bytes of timecode, a 2-byte length with 'abc' (size 0xFFFF
    // means the length is in the data), and 2 bytes for the unknown system, 19 in all.
    p.replicated =
        Builder().u32(12).u32(3000).bytes({1, 2, 3, 4}).u16(3).bytes({'a', 'b', 'c'}).bytes({5, 6});
    Payload q = p;
    q.media_object = 1;
    // The variable-size extension is empty here, and one byte is left over after the last
    // extension. Together q and p fill 92 of the 96 bytes of a packet, so they can grow by only 4
    // bytes before packet() gives up.
    q.replicated = Builder().u32(12).u32(3100).bytes({1, 2, 3, 4}).u16(0).bytes({5, 6}).u8(0xFF);
    return concat({header, data_object({packet({p}, false), packet({q, p}, true)})});
}

Bytes every_header_child_file()
{
    // Four fields, each a 4-byte length and then its bytes. The lengths are written by hand and
    // must follow any change to the data.
    Bytes content_encryption = Builder()
                                   .u32(3)
                                   .bytes({1, 2, 3})
                                   .u32(4)
                                   .bytes({'D', 'R', 'M', 0})
                                   .u32(2)
                                   .bytes({'k', 'i'})
                                   .u32(5)
                                   .bytes({'h', 't', 't', 'p', 0});
    // Three records. Name lengths are in bytes and include the terminator: 'AspectRatioX' is 13
    // units, hence 26, and 'Name' is 10. The aspect ratio 16 to 9 belongs to stream 2, the video
    // stream; the last record is a string for stream 1.
    Bytes metadata = Builder()
                         .u16(3)
                         .u16(0)
                         .u16(2)
                         .u16(26)
                         .u16(3)
                         .u32(4)
                         .utf16("AspectRatioX")
                         .u32(16)
                         .u16(0)
                         .u16(2)
                         .u16(26)
                         .u16(3)
                         .u32(4)
                         .utf16("AspectRatioY")
                         .u32(9)
                         .u16(0)
                         .u16(1)
                         .u16(10)
                         .u16(0)
                         .u32(4)
                         .utf16("Name")
                         .bytes({'x', 0, 0, 0});
    // The language names have no terminator here, so their lengths are 10 and 4 bytes.
    Bytes language = Builder().u16(2).u8(10).utf16("en-us", false).u8(4).utf16("fr", false);
    // The 44 bytes stand before the format GUID, which tells how to read the format data. The size
    // 18 is that of a WAVEFORMATEX with no extra bytes. The next variant has an unknown format
    // GUID and 3 bytes instead.
    Bytes binary_wave = Builder()
                            .fill(44, 0)
                            .guid(guids::format_waveformatex)
                            .u32(18)
                            .bytes(waveformatex(1, 1, 8000, 16000, 2, 16));
    Bytes binary_other = Builder().fill(44, 0).guid(guids::unknown).u32(3).bytes({1, 2, 3});
    // Several children have only filler as a body, each with its own byte value, so a body seen in
    // a log can be traced to its object. The five zero lengths of the content description make all
    // its strings empty.
    Bytes header = header_object({
        file_properties(properties()),
        object(guids::stream_bitrate_properties,
               Builder().u16(2).u16(1).u32(64000).u16(2).u32(300000)),
        object(guids::bitrate_mutual_exclusion,
               Builder().guid(guids::mutex_bitrate).u16(2).u16(1).u16(2)),
        object(guids::content_description, Builder().u16(2).u16(0).u16(0).u16(0).u16(0).u16(0)),
        object(guids::content_encryption, content_encryption),
        object(guids::extended_content_encryption, Builder().u32(4).bytes({1, 2, 3, 4})),
        object(guids::digital_signature, Builder().u32(2).u32(3).bytes({7, 8, 9})),
        object(guids::script_command, Bytes(20, 1)),
        object(guids::marker, Bytes(20, 2)),
        object(guids::codec_list, Bytes(12, 3)),
        object(guids::extended_content_description, Bytes(6, 4)),
        object(guids::error_correction, Bytes(4, 5)),
        object(guids::unknown, Bytes(7, 6)),
        header_extension({
            object(guids::language_list, language),
            object(guids::metadata, metadata),
            extended_stream_properties(2, 1, {}, {}),
            object(guids::advanced_mutual_exclusion, Bytes(4, 7)),
            object(guids::padding, Bytes(16, 0)),
        }),
        audio_stream(1),
        video_stream(2),
        stream_properties(guids::binary_media, 3, binary_wave),
        stream_properties(guids::binary_media, 4, binary_other),
        stream_properties(guids::command_media, 5, Bytes(6, 8), Bytes(2, 9)),
        object(guids::padding, Bytes(40, 0)),
    });
    return concat({header, data_object_head(50, 0)});
}

// Only the flag marks this file as broadcast; the Data Object still has its true size and packet
// count.
Bytes broadcast_file()
{
    Bytes header = header_object({file_properties(properties(0x1)), audio_stream(1)});
    return concat({header, data_object({packet({plain(1, 0, 0, 3000, 40, 0x77)}, false),
                                        packet({plain(1, 1, 0, 3100, 40, 0x78)}, false)})});
}

// Padding Objects of 3000 bytes, the last child of the Header Extension
// Object and the last child of the Header Object: with the first buffer
// ending inside either, the walk resumes in the next buffer.
Bytes long_padding_file()
{
    // The cut plan ends buffers at 1024 and 4096. With 24 bytes of object header, the first
    // padding covers about 3000 bytes from there and the second follows directly, so both cuts
    // land in padding as long as less than 1000 bytes precede the first Padding Object.
    Bytes esp = extended_stream_properties(1, 0, {}, {});
    Bytes header = header_object({file_properties(properties()), audio_stream(1),
                                  header_extension({esp, object(guids::padding, Bytes(3000, 0))}),
                                  object(guids::padding, Bytes(3000, 0))});
    return concat({header, data_object({packet({plain(1, 0, 0, 3000, 40, 0x11)}, false)})});
}

Bytes index_only_file()
{
    // An empty Data Object, then four objects of which the third is a
    // Simple Index Object.
    Bytes header = header_object({file_properties(properties())});
    return concat({header, data_object_head(50, 0), object(guids::index_object, Bytes(6, 1)),
                   object(guids::unknown, {}), simple_index({{0, 1}, {1, 1}}),
                   object(guids::index_object, Bytes(2, 2))});
}

// ---------------------------------------------------------------------------
// Runs of packets of kept layouts
// ---------------------------------------------------------------------------
// The fast paths keep the layout of a packet of a common kind and read the
// packets after it from the layout's places, in runs of whole packets whose
// bounds (the buffer's end, Total Data Packets, the Data Object's end) are
// tested once per run, and the packet that a buffer's end cuts with the
// checks of its end made ahead. A bound that is one off there shows only in
// a file of several packets of one layout, cut near a packet boundary: these
// files give the fuzzer such runs to start from.

const uint32_t K = 80; // packet size of the files of kept layouts

// A kind of packet: what its flags give a length, and what it carries.
struct Kind {
    bool ec = true;                   // two bytes of error correction data
    unsigned packet_length_type = 0;  // Packet Length field: absent, 1, 2 or 4 bytes
    uint32_t packet_length = K;       // where the packet's bytes end
    int64_t packet_length_value = -1; // the value written; -1: packet_length
    unsigned padding_type = 0;        // Padding Length field
    unsigned number_type = 1;         // Media Object Number field
    unsigned replicated_type = 1;     // Replicated Data Length field
    unsigned payload_length_type = 0; // multiple payloads when not 0
    uint8_t stream = 1;
    Bytes extension;         // after the replicated data's 8 fixed bytes
    bool compressed = false; // Replicated Data Length 1, two sub-payloads
    // Damage: added to the last Payload Length written, and to the payload
    // count of the Payload Flags.
    uint32_t last_length_extra = 0;
    uint32_t count_extra = 0;
};

// A field of the width a 2-bit length type gives.
void put(Builder &b, unsigned type, uint32_t value)
{
    static const unsigned k_width[4] = {0, 1, 2, 4};
    b.var(k_width[type & 3], value);
}

// Packet n of the kind, with payloads of the given data sizes (one for a
// single payload, whose data then runs up to the padding or the packet's
// end); every odd payload a key frame.
Bytes kept_packet(const Kind &k, const std::vector<size_t> &sizes, uint32_t n)
{
    const bool multiple = k.payload_length_type != 0;
    Builder head;
    if (k.ec)
        head.u8(0x82).u8(0).u8(0);
    head.u8(k.packet_length_type << 5 | k.padding_type << 3 | (multiple ? 1 : 0));
    head.u8(k.number_type << 4 | 0x0C | k.replicated_type); // offset 4 bytes
    Builder body;
    body.u32(1000 + 40 * n).u16(40);
    if (multiple)
        body.u8(k.payload_length_type << 6 | (sizes.size() + k.count_extra));
    for (size_t i = 0; i < sizes.size(); i++) {
        const uint32_t number = n + uint32_t(i);
        body.u8(k.stream | (number % 2 ? 0x80 : 0));
        put(body, k.number_type, number);
        Builder data;
        if (k.compressed) {
            body.u32(3000 + 40 * number); // the time
            put(body, k.replicated_type, 1);
            body.u8(5); // the delta
            const size_t first = sizes[i] / 2;
            data.u8(first - 1).fill(first - 1, 0x30).u8(sizes[i] - first - 1);
            data.fill(sizes[i] - first - 1, 0x31);
        } else {
            body.u32(0);
            put(body, k.replicated_type, 8 + k.extension.size());
            body.u32(sizes[i]).u32(3000 + 40 * number);
            body.bytes(k.extension);
            data.fill(sizes[i], uint8_t(0x10 + number));
        }
        const uint32_t extra = i + 1 == sizes.size() ? k.last_length_extra : 0;
        if (multiple)
            put(body, k.payload_length_type, uint32_t(data.size()) + extra);
        body.bytes(data.data());
    }
    static const unsigned k_width[4] = {0, 1, 2, 4};
    const size_t used =
        head.size() + k_width[k.packet_length_type] + k_width[k.padding_type] + body.size();
    if (used > k.packet_length) {
        std::fprintf(stderr, "packet of a kept layout too long: %zu\n", used);
        std::exit(1);
    }
    const size_t rest = k.packet_length - used;
    Builder out;
    out.bytes(head.data());
    put(out, k.packet_length_type,
        k.packet_length_value < 0 ? k.packet_length : uint32_t(k.packet_length_value));
    put(out, k.padding_type, k.padding_type ? uint32_t(rest) : 0);
    out.bytes(body.data()).fill(rest, 0);
    return out;
}

struct KeptFile {
    std::vector<Bytes> packets;
    int64_t total_packets = -1;    // Total Data Packets; -1: the packets present
    int64_t data_object_body = -1; // bytes after the Data Object's head; -1: the packets
    uint32_t min_packet_size = K;  // K for a fixed packet size
    uint32_t flags = 0x2;          // File Properties Flags (0x1 broadcast)
    bool extensions = false;       // stream 3 with a payload extension of 2 bytes
};

Bytes kept_file(const KeptFile &f)
{
    FileProperties p = properties(f.flags);
    p.min_packet_size = f.min_packet_size;
    p.max_packet_size = K;
    p.data_packets_count = f.packets.size();
    std::vector<Bytes> children = {file_properties(p), audio_stream(1)};
    if (f.extensions)
        children.push_back(header_extension(
            {extended_stream_properties(3, 0, {}, {{guids::ext_sample_duration, 2, {}}})}));
    Builder packets;
    for (const Bytes &b : f.packets)
        packets.bytes(b);
    const uint64_t body = f.data_object_body < 0 ? packets.size() : uint64_t(f.data_object_body);
    const uint64_t size = 50 + body;
    const uint64_t total = f.total_packets < 0 ? f.packets.size() : uint64_t(f.total_packets);
    return concat({header_object(children), data_object_head(size, total), packets,
                   simple_index({{0, 2}, {3, 1}})});
}

// n packets of the kind, their data sizes from the list in turn.
std::vector<Bytes> kept_packets(const Kind &k, unsigned n,
                                const std::vector<std::vector<size_t>> &sizes, uint32_t first = 0)
{
    std::vector<Bytes> out;
    for (unsigned i = 0; i < n; i++)
        out.push_back(kept_packet(k, sizes[i % sizes.size()], first + i));
    return out;
}

std::vector<Bytes> joined(std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> out;
    for (const std::vector<Bytes> &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Single payloads of the common kind, without Packet Length and Padding
// Length fields: every packet of the layout the same but for its payload.
Kind single_kind()
{
    return Kind();
}

Kind multiple_kind(unsigned padding_type, unsigned payload_length_type)
{
    Kind k;
    k.padding_type = padding_type;
    k.payload_length_type = payload_length_type;
    return k;
}

// The multiple-payload packets: three widths of Padding Length and two
// Payload Length types under one signature, more kinds than there are
// slots for kept layouts.
std::vector<Bytes> multiple_runs(unsigned number_type)
{
    std::vector<Bytes> out;
    const std::vector<std::vector<size_t>> sizes = {{8, 6}, {3, 3, 3}, {12}, {3, 9}};
    uint32_t n = 0;
    for (unsigned padding : {0u, 1u, 2u})
        for (unsigned length : {1u, 2u}) {
            Kind k = multiple_kind(padding, length);
            k.number_type = number_type;
            std::vector<Bytes> run = kept_packets(k, 3, sizes, n);
            out.insert(out.end(), run.begin(), run.end());
            n += 3;
        }
    return out;
}

std::vector<Bytes> single_runs(unsigned n)
{
    return kept_packets(single_kind(), n, {{20}});
}

struct KeptSeed {
    const char *name;
    Bytes file;
    bool streaming = false;
};

std::vector<KeptSeed> kept_layout_files()
{
    std::vector<KeptSeed> out;
    out.push_back({"kept_single", kept_file({single_runs(10)})});

    Kind padded;
    padded.padding_type = 1;
    Kind stated = padded;
    stated.packet_length_type = 2;
    out.push_back(
        {"kept_single_padded", kept_file({joined({kept_packets(padded, 5, {{20}, {31}, {12}}),
                                                  kept_packets(stated, 4, {{25}, {9}}, 5)})})});
    out.push_back({"kept_multiple", kept_file({multiple_runs(1)})});

    Kind plain_multiple = multiple_kind(1, 2);
    Kind other_length = multiple_kind(1, 1); // the same signature
    Kind no_ec = single_kind();
    no_ec.ec = false;
    out.push_back({"kept_mixed", kept_file({joined({
                                     single_runs(3),
                                     kept_packets(plain_multiple, 2, {{6, 7}}, 3),
                                     kept_packets(other_length, 2, {{10, 4, 4}}, 5),
                                     kept_packets(plain_multiple, 1, {{9, 9}}, 7),
                                     kept_packets(no_ec, 3, {{30}}, 8),
                                     kept_packets(single_kind(), 2, {{20}}, 11),
                                 })})});

    Kind no_number = single_kind();
    no_number.number_type = 0;
    out.push_back({"kept_no_number",
                   kept_file({joined({kept_packets(no_number, 4, {{20}}), multiple_runs(0)})})});

    Kind extended = single_kind();
    extended.stream = 3;
    extended.extension = {0x34, 0x12};
    Kind extended_multiple = multiple_kind(1, 2);
    extended_multiple.stream = 3;
    extended_multiple.extension = {0x78, 0x56};
    KeptFile extensions{joined({single_runs(2), kept_packets(extended, 3, {{20}}, 2),
                                kept_packets(multiple_kind(1, 2), 2, {{8, 8}}, 5),
                                kept_packets(extended_multiple, 2, {{8, 8}}, 7)})};
    extensions.extensions = true;
    out.push_back({"kept_extensions", kept_file(extensions)});

    // Compressed payloads between kept ones, with a Replicated Data Length
    // field of each width.
    std::vector<Bytes> compressed = single_runs(2);
    uint32_t n = 2;
    for (unsigned width : {1u, 2u, 3u}) {
        Kind single = single_kind();
        single.compressed = true;
        single.padding_type = 1;
        single.replicated_type = width;
        Kind multiple = multiple_kind(1, 2);
        multiple.compressed = true;
        multiple.replicated_type = width;
        compressed = joined({compressed, kept_packets(single, 2, {{20}}, n),
                             kept_packets(multiple_kind(1, 2), 1, {{8, 8}}, n + 2),
                             kept_packets(multiple, 2, {{8, 10}}, n + 3)});
        n += 5;
    }
    out.push_back({"kept_compressed", kept_file({compressed})});

    // The loop's end tests: Total Data Packets below the packets present,
    // and a Data Object that ends at a packet boundary or inside a packet,
    // kept packets after it.
    KeptFile short_count{single_runs(10)};
    short_count.total_packets = 6;
    out.push_back({"kept_short_count", kept_file(short_count)});
    KeptFile short_multiple{multiple_runs(1)};
    short_multiple.total_packets = 7;
    out.push_back({"kept_short_count_multiple", kept_file(short_multiple)});
    KeptFile short_object{single_runs(10)};
    short_object.data_object_body = 6 * K;
    out.push_back({"kept_short_object", kept_file(short_object)});
    KeptFile cut_object{multiple_runs(1)};
    cut_object.data_object_body = 7 * K + 20;
    out.push_back({"kept_cut_object", kept_file(cut_object)});

    KeptFile broadcast{joined({single_runs(5), kept_packets(plain_multiple, 4, {{6, 7}}, 5)})};
    broadcast.flags = 0x1;
    out.push_back({"kept_broadcast", kept_file(broadcast)});

    // Damaged packets between kept ones, each one byte past a bound of its
    // layout: two payloads of a multiple-payload packet without padding that
    // end where a third would begin one byte too far for its header
    // (80 - 17 + 1 = 64: 12 bytes of head, each payload 17 bytes of header
    // and 9 of data), with a count of 3 and the third's header begun there; a last payload that
    // runs one byte past the packet (17 + 17 bytes of data fill it); a single payload whose Packet
    // Length ends 3 bytes before the packet size, its padding running to the packet's end.
    Kind over_count = multiple_kind(0, 2);
    over_count.count_extra = 1;
    Kind over_length = multiple_kind(0, 2);
    over_length.last_length_extra = 1;
    Kind short_stated = padded;
    short_stated.packet_length_type = 2;
    short_stated.packet_length_value = K - 3;
    Bytes at_limit = kept_packet(over_count, {9, 9}, 2);
    at_limit[64] = 1; // the third payload's Stream Number
    at_limit[70] = 8; // and its Replicated Data Length, the layout's
    const std::vector<Bytes> good = kept_packets(multiple_kind(0, 2), 2, {{8, 6}});
    const std::vector<Bytes> good_single = kept_packets(stated, 2, {{25}});
    out.push_back({"kept_damaged", kept_file({joined({good,
                                                      {at_limit},
                                                      good,
                                                      kept_packets(over_length, 1, {{17, 17}}, 5),
                                                      good,
                                                      good_single,
                                                      kept_packets(short_stated, 1, {{25}}, 8),
                                                      good_single})})});

    KeptFile sizes_differ{single_runs(4)};
    sizes_differ.min_packet_size = K - 4;
    out.push_back({"kept_sizes_differ", kept_file(sizes_differ)});

    // Packets shorter than the packet size, each ending where its Packet
    // Length says: read so with streaming behaviour on.
    Kind streamed = single_kind();
    streamed.packet_length_type = 1;
    streamed.packet_length = K - 16;
    Kind streamed_multiple = multiple_kind(1, 2);
    streamed_multiple.packet_length_type = 1;
    streamed_multiple.packet_length = K - 10;
    // And two whose Packet Length ends inside their head: 12 bytes up to the
    // single payload, 13 up to the Payload Flags.
    Kind short_head = streamed;
    short_head.packet_length_value = 12;
    Kind short_flags = streamed_multiple;
    short_flags.packet_length_value = 13;
    out.push_back(
        {"kept_streamed",
         kept_file({joined(
             {kept_packets(streamed, 5, {{10}}), kept_packets(streamed_multiple, 3, {{6, 7}}, 5),
              kept_packets(short_head, 1, {{10}}, 8), kept_packets(streamed, 1, {{10}}, 9),
              kept_packets(short_flags, 1, {{6, 7}}, 10),
              kept_packets(streamed_multiple, 1, {{6, 7}}, 11)})}),
         true});
    return out;
}

// Plans for the files of kept layouts: the header first, then the Data
// Object's head (50 bytes: the boundary codes cut only after it), buffers that
// end on a packet boundary, a byte or two before or after one, one to three
// packets ahead (codes from 0xF0, see fuzz_differential.cpp); and buffers of
// the packet size K, one or two bytes either side of it, and 128 bytes.
const uint8_t k_plan_boundaries[asf_fuzz::PLAN_SIZE] = {0x02, 0,    0x31, 0xF7,
                                                        0xF1, 0xFB, 0xF3, 0xFD};
const uint8_t k_plan_boundaries_plus[asf_fuzz::PLAN_SIZE] = {0x06, 3,    0x31, 0xF6,
                                                             0xFC, 0xF0, 0xF8, 0xF2};
const uint8_t k_plan_packet_sizes[asf_fuzz::PLAN_SIZE] = {0x02, 2,    0x4E, 0x50,
                                                          0x4F, 0x80, 0x4D, 0x51};

void write_kept_layout_seeds(const std::string &dir)
{
    for (const KeptSeed &s : kept_layout_files()) {
        const uint8_t streaming = s.streaming ? asf_fuzz::PLAN_STREAMING : 0;
        for (const auto &plan : {std::make_pair(".whole", k_plan_whole),
                                 std::make_pair(".boundaries", k_plan_boundaries),
                                 std::make_pair(".boundaries_plus", k_plan_boundaries_plus),
                                 std::make_pair(".packet_sizes", k_plan_packet_sizes)}) {
            uint8_t p[asf_fuzz::PLAN_SIZE];
            std::copy(plan.second, plan.second + asf_fuzz::PLAN_SIZE, p);
            p[0] |= streaming;
            write_seed(dir, std::string(s.name) + plan.first, p, s.file);
        }
    }
}

// ---------------------------------------------------------------------------
// Dictionary
// ---------------------------------------------------------------------------

void dict_entry(std::ofstream &out, const std::string &name, const uint8_t *bytes, size_t n)
{
    out << name << "=\"";
    // Room for a backslash, x, two hex digits and the terminator. Every byte is escaped, so a
    // quote or backslash in the data can't end the string early.
    char b[5];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "\\x%02X", bytes[i]);
        out << b;
    }
    out << "\"\n";
}

void write_dict(const std::string &path)
{
    std::ofstream out(path);
    out << "# ASF GUIDs in file byte order, and a few tokens; written by make_seeds --dict.\n";
    struct Table {
        const asf_guid_t *records;
        int count;
    };
    // The first four are tables with several records, the rest single records. A GUID can occur in
    // more than one of them, which is why duplicates are dropped below.
    const Table tables[] = {
        {Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE},
        {Header_Extension_Object_GUID, ASF_HEADER_EXTENSION_TABLE_SIZE},
        {Index_Object_GUID, ASF_INDEX_OBJECT_TABLE_SIZE},
        {ASF_Extension_System_ID, ASF_EXTENSION_SYSTEM_TABLE_SIZE},
        {ASF_Header_Object_GUID, 1},
        {ASF_Data_Object_GUID, 1},
        {ASF_Mutex_Bitrate_GUID, 1},
        {ASF_Audio_Media_GUID, 1},
        {ASF_Video_Media_GUID, 1},
        {ASF_Binary_Media_GUID, 1},
        {ASF_Command_Media_GUID, 1},
        {ASF_Format_WaveFormatEx_GUID, 1},
    };
    std::vector<Bytes> seen;
    // Advances only when an entry is written, so the names have no gaps. They depend on table
    // order: a GUID added early renumbers those after it.
    int n = 0;
    for (const Table &t : tables)
        for (int i = 0; i < t.count; i++) {
            Bytes g(t.records[i].guid, t.records[i].guid + 16);
            bool dup = false;
            for (const Bytes &s : seen)
                dup = dup || s == g;
            if (dup)
                continue;
            seen.push_back(g);
            dict_entry(out, "guid_" + std::to_string(n++), g.data(), g.size());
        }
    const Bytes tokens[] = {
        {'D', 'R', 'M', 0},
        utf16("AspectRatioX"),
        utf16("AspectRatioY"),
        {0x82, 0x00, 0x00}, // error correction present, 2 bytes
        {0x5D},             // Property Flags of most files
        {0xFF, 0xFF},       // variable-size extension
        {0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    int k = 0;
    for (const Bytes &t : tokens)
        dict_entry(out, "token_" + std::to_string(k++), t.data(), t.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--dict") {
        write_dict(argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR OUT_DIR | --dict FILE\n", argv[0]);
        return 2;
    }
    std::string data = argv[1], dir = argv[2];
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
    }

    const char *samples[] = {"audio_wmav2.asf", "av_wmv2.wmv", "audio_noec_padded.asf",
                             "extensions_espo.asf"};
    for (const char *s : samples) {
        Bytes small = cut_down(read_all(data + "/" + s), 2);
        write_seed(dir, std::string(s) + ".whole", k_plan_whole, small);
        write_seed(dir, std::string(s) + ".small", k_plan_small, small);
    }

    struct Hand {
        const char *name;
        Bytes file;
    };
    const Hand hand[] = {
        {"minimal", minimal_file()},
        {"packets", packets_file(false)},
        {"packets_index", packets_file(true)},
        {"extensions", extensions_file()},
        {"header_children", every_header_child_file()},
        {"broadcast", broadcast_file()},
        {"index_objects", index_only_file()},
    };
    for (const Hand &h : hand) {
        write_seed(dir, std::string(h.name) + ".whole", k_plan_whole, h.file);
        write_seed(dir, std::string(h.name) + ".small", k_plan_small, h.file);
    }
    write_seed(dir, "packets.streaming", k_plan_streaming, packets_file(true));
    write_seed(dir, "header_children.cut", k_plan_cut_header, every_header_child_file());
    write_seed(dir, "long_padding.cut", k_plan_cut_padding, long_padding_file());
    write_seed(dir, "long_padding.whole", k_plan_whole, long_padding_file());
    write_kept_layout_seeds(dir);
    std::printf("%d seeds written to %s\n", g_written, dir.c_str());
    return 0;
}
