// Headers that differ slightly from the ideal, as real muxers and damaged
// downloads write them: every child ends where its Object Size says, a
// length field never reaches past its object (which is then passed over,
// the rest of the file read), metadata records are stepped
// by their own Data Length, aspect ratios pair per stream, type-specific
// data ends where its length says, a bitmap header that declares itself too
// small costs only its codec data, a walk started again counts from zero,
// and a buffer that merely ends inside the header reports nothing.
//
// Each row is a small file (header, two packets, a Simple Index Object). It
// is fed whole; then cut after every byte of its header (the first buffer
// must give -2, and the whole file fed next to the same record must give
// exactly the whole run); then with the header whole and the rest one byte
// per buffer.
#include "header_child_walk.h"
#include "index_fixtures.h"
#include "media_objects.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

// ---------------------------------------------------------------------------
// Building blocks
// ---------------------------------------------------------------------------

const uint32_t k_packet_size = 64;

struct Diag {
    std::string unit;
    std::string condition;
    asf_demux_next_t next;
};

// A length running past its object costs that object: it is passed over.
const Diag k_field_past_end{
    "asf_header", "length <= asf_demux_state->object_end - asf_demux_state->position_in_object",
    ASF_DEMUX_OBJECT_SKIPPED};
// A child running past its container leaves nobody knowing where the next
// one begins: the header fails.
const Diag k_extension_end{"asf_header", "asf_demux_state->position_in_object == Size - 24",
                           ASF_DEMUX_PHASE_FAILED};
const Diag k_bitmap_size{"asf_header", "asf_demux_state->Format_Data_Size >= 40",
                         ASF_DEMUX_GOES_ON};

// The two packets and the index every row's header is followed by.
Bytes data_and_index()
{
    Builder packets;
    packets.bytes(packet(plain_packet(1, k_packet_size)));
    packets.bytes(packet(plain_packet(2, k_packet_size)));
    return concat(
        {data_object_head(50 + packets.size(), 2), packets, simple_index_object({{0, 1}, {1, 1}})});
}

Bytes file_properties_64()
{
    FileProperties p;
    p.data_packets_count = 2;
    p.min_packet_size = p.max_packet_size = k_packet_size;
    return file_properties(p);
}

// A file whose header holds the File Properties Object and the children.
Bytes file_with(const std::vector<Bytes> &children)
{
    std::vector<Bytes> all = {file_properties_64()};
    all.insert(all.end(), children.begin(), children.end());
    return concat({header_object(all), data_and_index()});
}
Bytes file_with_extension(const std::vector<Bytes> &children)
{
    return file_with({header_extension(children)});
}

// Metadata description records.
struct Record {
    uint16_t stream;
    Bytes name;
    uint16_t type;
    Bytes data;
    int64_t data_length = -1; // as written; -1: data.size()
};
enum : uint16_t { UNICODE = 0, BOOL = 2, DWORD = 3 };

Bytes metadata_records(const std::vector<Record> &records)
{
    Builder b;
    b.u16(records.size());
    for (const Record &r : records) {
        uint64_t length = r.data_length < 0 ? r.data.size() : static_cast<uint64_t>(r.data_length);
        b.u16(0).u16(r.stream).u16(r.name.size()).u16(r.type).u32(length);
        b.bytes(r.name).bytes(r.data);
    }
    return b;
}
Bytes metadata_object(const std::vector<Record> &records, const Bytes &after = {})
{
    return object(guids::metadata, concat({metadata_records(records), after}));
}
Record ratio(uint16_t stream, const char *name, uint32_t v)
{
    return {stream, utf16(name), DWORD, Builder().u32(v)};
}
std::string metadata_event(unsigned stream, uint32_t x, uint32_t y)
{
    return "metadata stream=" + std::to_string(stream) + " x=" + std::to_string(x) +
           " y=" + std::to_string(y);
}

Bytes language_list(const std::vector<Bytes> &ids, const Bytes &after = {})
{
    Builder b;
    b.u16(ids.size());
    for (const Bytes &id : ids)
        b.u8(id.size()).bytes(id);
    return object(guids::language_list, concat({b, after}));
}
std::string language_event(unsigned count, unsigned index, const Bytes &id)
{
    std::string n = std::to_string(id.size());
    return "language count=" + std::to_string(count) + " index=" + std::to_string(index) +
           " piece=" + n + " length=" + n + " id=" + hex_of(id);
}

Bytes content_encryption(const Bytes &key, uint64_t key_length, const Bytes &url,
                         const Bytes &after = {})
{
    Builder b;
    b.u32(0).u32(4).bytes({'D', 'R', 'M', 0});
    b.u32(key_length).bytes(key).u32(url.size()).bytes(url).bytes(after);
    return object(guids::content_encryption, b);
}

// WAVEFORMATEX of the audio rows, with its codec data and pad bytes.
Bytes audio_format(const Bytes &codec_data, size_t pad = 0)
{
    return concat({waveformatex(0xFF, 1, 22050, 3000, 1, 16, codec_data), Bytes(pad, 0)});
}
std::string audio_event(unsigned stream, const Bytes &codec_data)
{
    std::string n = std::to_string(codec_data.size());
    return "audio stream=" + std::to_string(stream) +
           " codec=255 channels=1 rate=22050 bps=3000 align=1 bits=16 data=set length=" + n +
           " size=" + n + " crc=" + crc_of(codec_data);
}
Bytes binary_waveformatex(const Bytes &format_data)
{
    Builder b;
    b.guid(guids::audio_media).guid(guids::unknown).u32(1).u32(0).u32(0);
    b.guid(guids::format_waveformatex).u32(format_data.size());
    return b.bytes(format_data);
}

std::string video_event_without_codec_data()
{
    // "WMV2" as a little-endian u32.
    return "video stream=2 fourcc=32564d57 width=320 height=240 data=null length=0 size=0";
}

// ---------------------------------------------------------------------------
// One run, and what a row expects of it
// ---------------------------------------------------------------------------

struct Row {
    std::string name;
    Bytes file;
    std::vector<std::string> header_events; // every event but file, payload and index
    std::vector<Diag> diagnostics;          // exactly these lines, in order
    bool plays = true;                      // the header completes and the packets and index play
};

struct Feeding {
    std::vector<int32_t> results;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::vector<Report> reports; // those of the lines
    int pointer_errors = 0;
};

bool is_data_event(const std::string &e)
{
    return e.rfind("payload ", 0) == 0 || e.rfind("index ", 0) == 0;
}

std::vector<std::string> header_events_of(const std::vector<std::string> &events)
{
    std::vector<std::string> out;
    for (const std::string &e : events)
        if (!is_data_event(e) && e.rfind("file ", 0) != 0)
            out.push_back(e);
    return out;
}

std::vector<std::string> data_events_of(const std::vector<std::string> &events)
{
    std::vector<std::string> out;
    for (const std::string &e : events)
        if (is_data_event(e))
            out.push_back(e);
    return out;
}

// Feeds the buffers to a fresh record, or to h when given.
Feeding feed(Harness &h, const std::vector<Bytes> &buffers)
{
    Feeding r;
    h.clear_events();
    h.take_reports();
    for (const Bytes &b : buffers)
        r.results.push_back(h.feed(b));
    r.events = h.events();
    r.pointer_errors = h.pointer_errors();
    r.reports = h.take_reports();
    r.lines = lines_of(r.reports);
    return r;
}
Feeding feed(const std::vector<Bytes> &buffers)
{
    Harness h;
    return feed(h, buffers);
}

void expect_lines(const Feeding &r, const std::vector<Diag> &want)
{
    const std::vector<std::string> &lines = r.lines;
    ASSERT_EQ(lines.size(), want.size()) << (lines.empty() ? "" : lines[0]);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_TRUE(is_diagnostic(lines[i], want[i].unit, want[i].condition))
            << lines[i] << "\nwanted " << want[i].condition;
        EXPECT_EQ(r.reports[i].next, want[i].next) << lines[i];
    }
}

Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// What the packets and the index give after a clean header.
const std::vector<std::string> &clean_data_events()
{
    static const std::vector<std::string> events = data_events_of(feed({file_with({})}).events);
    return events;
}

void expect_row_whole(const Row &c, const Feeding &r)
{
    expect_lines(r, c.diagnostics);
    EXPECT_EQ(header_events_of(r.events), c.header_events);
    EXPECT_EQ(r.pointer_errors, 0);
    ASSERT_EQ(r.results.size(), 1u);
    if (c.plays) {
        EXPECT_EQ(r.results[0], 0); // the index was read: parsing is complete
        EXPECT_EQ(data_events_of(r.events), clean_data_events());
    } else {
        EXPECT_EQ(r.results[0], -2);
        EXPECT_TRUE(data_events_of(r.events).empty());
    }
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cut after every byte of the header: the first buffer gives -2 and no line
// beyond those the whole run writes (a buffer that ends is no fault); the
// whole file fed next to the same record then gives exactly the whole run,
// counters and pairs included. A cut inside a Padding Object's body is the
// one the walk resumes after: the rest of the file fed next completes the
// whole run, each event and line given once.
void expect_row_cut_anywhere(const Row &c, const Feeding &whole)
{
    const size_t header = header_size_of(c.file);
    for (size_t cut = 1; cut < header; cut++) {
        SCOPED_TRACE("header cut after byte " + std::to_string(cut));
        Harness h;
        Feeding first = feed(h, {slice(c.file, 0, cut)});
        ASSERT_EQ(first.results, std::vector<int32_t>{-2});
        ASSERT_LE(first.lines.size(), whole.lines.size());
        for (size_t i = 0; i < first.lines.size(); i++) {
            // The same checks as the whole run's first lines (line numbers
            // included).
            ASSERT_EQ(first.lines[i], whole.lines[i]);
        }
        if (h.state()->padding_bytes_left != 0) {
            Feeding rest = feed(h, {slice(c.file, cut, c.file.size())});
            ASSERT_EQ(rest.results, whole.results);
            ASSERT_EQ(joined(first.events, rest.events), whole.events);
            ASSERT_EQ(joined(first.lines, rest.lines), whole.lines);
            continue;
        }
        Feeding again = feed(h, {c.file});
        ASSERT_EQ(again.results, whole.results);
        ASSERT_EQ(again.events, whole.events);
        ASSERT_EQ(again.lines, whole.lines);
    }
}

// The header whole, then the rest one byte per buffer: the same events.
void expect_row_byte_by_byte(const Row &c, const Feeding &whole)
{
    if (!c.plays)
        return;
    const size_t header = header_size_of(c.file);
    std::vector<Bytes> buffers = {slice(c.file, 0, header)};
    for (size_t at = header; at < c.file.size(); at++)
        buffers.push_back(slice(c.file, at, at + 1));
    Feeding r = feed(buffers);
    EXPECT_EQ(r.events, whole.events);
    EXPECT_EQ(r.lines, whole.lines);
    EXPECT_EQ(r.results.back(), 0);
    EXPECT_EQ(r.pointer_errors, 0);
}

void expect_row(const Row &c)
{
    SCOPED_TRACE(c.name);
    Feeding whole = feed({c.file});
    expect_row_whole(c, whole);
    if (::testing::Test::HasFailure())
        return;
    expect_row_cut_anywhere(c, whole);
    expect_row_byte_by_byte(c, whole);
}

// ---------------------------------------------------------------------------
// Every child ends where its Object Size says; no length field reaches past
// its object
// ---------------------------------------------------------------------------

std::vector<Row> child_end_rows()
{
    const Bytes en = utf16("en-us");
    const Bytes key = pattern(8, 0x30), url = pattern(12, 0x50);
    const Bytes padding = object(guids::padding, Bytes(40, 0));
    const std::vector<Record> pair = {ratio(1, "AspectRatioX", 4), ratio(1, "AspectRatioY", 3)};

    // The same Content Encryption Object without the bytes after it gives
    // the events the longer one must give.
    Feeding twin = feed({file_with({content_encryption(key, key.size(), url)})});

    // Its name's last 6 bytes lie past its Object Size, in the padding.
    Bytes name_past_end = extended_stream_properties(1, 0, {{1, utf16("Main")}}, {});
    name_past_end = with_size(name_past_end, name_past_end.size() - 6);
    name_past_end.resize(name_past_end.size() - 6);

    return {
        {"metadata object with 2 bytes after its last record",
         file_with_extension({metadata_object(pair, {0xAB, 0xCD})}),
         {metadata_event(1, 4, 3)},
         {}},
        {"language list with 2 bytes after its last record",
         file_with_extension({language_list({en}, {0xAB, 0xCD})}),
         {language_event(1, 0, en)},
         {}},
        {"both, in one header extension",
         file_with_extension({language_list({en}, {1, 2}), metadata_object(pair, {3, 4})}),
         {language_event(1, 0, en), metadata_event(1, 4, 3)},
         {}},
        {"content encryption with reserved bytes after its license URL",
         file_with({content_encryption(key, key.size(), url, pattern(6, 0xEE))}),
         header_events_of(twin.events),
         {}},
        // The Padding Object after each of these holds the bytes a length
        // running past its object would read: the object is passed over at
        // its declared end, the padding read, and the file plays.
        {"language ID running past its object",
         file_with_extension(
             {object(guids::language_list, Builder().u16(1).u8(20).bytes(en)), padding}),
         {},
         {k_field_past_end}},
        {"key ID running past its object",
         file_with({content_encryption(key, 100, url), padding}),
         {},
         {k_field_past_end}},
        {"stream name running past its object",
         file_with_extension({name_past_end, padding}),
         {},
         {k_field_past_end}},
        {"metadata data running past its object",
         file_with_extension(
             {metadata_object({{1, utf16("AspectRatioX"), DWORD, Builder().u32(4), 60}}), padding}),
         {},
         {k_field_past_end}},
        {"codec data running past the type-specific data",
         file_with(
             {stream_properties(guids::audio_media, 1,
                                slice(audio_format(pattern(10, 1)), 0, 18 + 4), pattern(6, 0)),
              padding}),
         {},
         {k_field_past_end}},
        {"child declared past the header extension's end",
         file_with(
             {header_extension({language_list({en}), with_size(padding, 40 + 24 + 30)}), padding}),
         {language_event(1, 0, en)},
         {k_extension_end},
         false},
    };
}

TEST(MalformedHeader, EveryChildEndsWhereItsObjectSizeSays)
{
    for (const Row &c : child_end_rows())
        expect_row(c);
}

// ---------------------------------------------------------------------------
// Metadata records stepped by their own Data Length; aspect ratios per stream
// ---------------------------------------------------------------------------

std::vector<Row> metadata_rows()
{
    const Record y3 = ratio(1, "AspectRatioY", 3);
    Record x_long = ratio(1, "AspectRatioX", 4);
    x_long.data = Builder().u32(4).u32(0xFFFFFFFF); // a DWORD record of 8 bytes
    Record x_short = ratio(1, "AspectRatioX", 4);
    x_short.data = {4, 0}; // a DWORD record of 2 bytes holds no DWORD
    const Record bool4 = {1, utf16("IsVBR"), BOOL, Builder().u32(1)};
    const Record nameless = {1, {}, DWORD, Builder().u32(9)};
    const Record x_padded = {1, concat({utf16("AspectRatioX"), Bytes(2, 0)}), DWORD,
                             Builder().u32(4)};
    const Record string_x = {1, utf16("AspectRatioX"), UNICODE, utf16("16")};

    auto in_file = [](const std::vector<Record> &records) {
        return file_with_extension({metadata_object(records)});
    };
    return {
        {"DWORD record with a Data Length of 8",
         in_file({x_long, y3}),
         {metadata_event(1, 4, 3)},
         {}},
        {"DWORD record with a Data Length of 2", in_file({x_short, y3}), {}, {}},
        {"BOOL record of 4 bytes",
         in_file({bool4, ratio(1, "AspectRatioX", 4), y3}),
         {metadata_event(1, 4, 3)},
         {}},
        {"record with Name Length 0",
         in_file({nameless, ratio(1, "AspectRatioX", 4), y3}),
         {metadata_event(1, 4, 3)},
         {}},
        {"name followed by two zero code units",
         in_file({x_padded, y3}),
         {metadata_event(1, 4, 3)},
         {}},
        {"string value, then the records after it",
         in_file({string_x, y3, ratio(1, "AspectRatioX", 4)}),
         {metadata_event(1, 4, 3)},
         {}},
        {"two streams, each with its pair",
         in_file({ratio(1, "AspectRatioX", 4), ratio(1, "AspectRatioY", 3),
                  ratio(2, "AspectRatioX", 16), ratio(2, "AspectRatioY", 9)}),
         {metadata_event(1, 4, 3), metadata_event(2, 16, 9)},
         {}},
        {"two streams, Y before X",
         in_file({ratio(1, "AspectRatioY", 3), ratio(1, "AspectRatioX", 4),
                  ratio(2, "AspectRatioY", 9), ratio(2, "AspectRatioX", 16)}),
         {metadata_event(1, 4, 3), metadata_event(2, 16, 9)},
         {}},
        // Neither stream states both terms: no ratio at all.
        {"each stream states one term",
         in_file({ratio(1, "AspectRatioX", 4), ratio(2, "AspectRatioY", 9)}),
         {},
         {}},
    };
}

TEST(MalformedHeader, MetadataRecordsAndAspectRatioPairs)
{
    for (const Row &c : metadata_rows())
        expect_row(c);
}

// ---------------------------------------------------------------------------
// Stream Properties: type-specific data ends where its length says; a bitmap
// header that declares itself smaller than 40 bytes
// ---------------------------------------------------------------------------

std::vector<Row> stream_rows()
{
    const Bytes aac = {0x13, 0x88, 0x56, 0xE5, 0x00}; // 5 bytes: the structure is 23
    const Bytes ec = pattern(8, 0x60);
    const Bytes audio = stream_properties(guids::audio_media, 1, audio_format(aac, 1));
    auto video_with_bitmap_size = [&](uint32_t bitmap_size) {
        return file_with({stream_properties(guids::video_media, 2,
                                            video_media(320, 240, "WMV2", {}, bitmap_size)),
                          audio});
    };
    return {
        {"audio structure of 23 bytes in 24 bytes of type-specific data",
         file_with({audio}),
         {audio_event(1, aac)},
         {}},
        {"the same with error correction data after it",
         file_with({stream_properties(guids::audio_media, 1, audio_format(aac, 1), ec)}),
         {audio_event(1, aac)},
         {}},
        {"binary media: a padded audio format structure in padded format data",
         file_with(
             {stream_properties(guids::binary_media, 1,
                                concat({binary_waveformatex(audio_format(aac, 1)), Bytes(2, 0)}))}),
         {audio_event(1, aac)},
         {}},
        {"bitmap header declaring 0 bytes",
         video_with_bitmap_size(0),
         {video_event_without_codec_data(), audio_event(1, aac)},
         {k_bitmap_size}},
        {"bitmap header declaring 36 bytes",
         video_with_bitmap_size(36),
         {video_event_without_codec_data(), audio_event(1, aac)},
         {k_bitmap_size}},
        {"bitmap header declaring 39 bytes",
         video_with_bitmap_size(39),
         {video_event_without_codec_data(), audio_event(1, aac)},
         {k_bitmap_size}},
    };
}

TEST(MalformedHeader, TypeSpecificDataAndBitmapHeaderSizes)
{
    for (const Row &c : stream_rows())
        expect_row(c);
}

// ---------------------------------------------------------------------------
// A walk started again after a cut counts from zero
// ---------------------------------------------------------------------------

TEST(MalformedHeader, AFreshWalkCountsFromZero)
{
    Bytes exclusion =
        object(guids::bitrate_mutual_exclusion, Builder().guid(guids::mutex_bitrate).u16(1).u16(1));
    // The cuts after the exclusion object are the ones an earlier walk
    // counted it in.
    expect_row({"the file's only bitrate mutual exclusion object",
                file_with({exclusion, object(guids::unknown, pattern(30, 1))}),
                {"exclusion count=0 numbers=1 bitrate=1 stream=1",
                 unknown_body_event(guids::unknown, pattern(30, 1))},
                {}});
}

// ---------------------------------------------------------------------------
// The header size learned from the first 24 bytes, as the public header
// tells callers to
// ---------------------------------------------------------------------------

TEST(MalformedHeader, TheFirst24BytesGiveTheHeaderSizeSilently)
{
    std::vector<std::pair<std::string, Bytes>> files = {
        {"built", file_with_extension({language_list({utf16("en")})})}};
    for (const CorpusFile &c : k_corpus)
        files.push_back({c.name, read_file(c.name)});
    for (const auto &f : files) {
        SCOPED_TRACE(f.first);
        Harness h;
        Feeding first = feed(h, {slice(f.second, 0, 24)});
        EXPECT_EQ(first.results, std::vector<int32_t>{-2});
        EXPECT_TRUE(first.lines.empty()) << first.lines[0];
        const uint64_t header = asf_demux_get_header_objects_size(h.state());
        EXPECT_EQ(header, header_size_of(f.second));
        // The header fed next, as sized: the walk completes without a line.
        Feeding second = feed(h, {slice(f.second, 0, header)});
        EXPECT_TRUE(second.lines.empty()) << second.lines[0];
        EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 1);
    }
}

// ---------------------------------------------------------------------------
// A real file: av_wmv2.wmv with 2 extra bytes in its Metadata Object, and a
// Language List Object with 2 extra bytes added beside it
// ---------------------------------------------------------------------------

uint64_t u64_at(const Bytes &b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

void put_le(Bytes &b, size_t at, uint64_t v, int width)
{
    for (int i = 0; i < width; i++)
        b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// Offset of the first child with the given GUID among the children from
// `from` to `end`.
size_t find_child(const Bytes &file, size_t from, size_t end, const std::string &guid)
{
    const Bytes id = guid_bytes(guid);
    for (size_t at = from; at + 24 <= end; at += u64_at(file, at + 16))
        if (slice(file, at, at + 16) == id)
            return at;
    ADD_FAILURE() << "no child " << guid;
    return end;
}

// Inserts bytes at `at`, inside the Header Extension Object at `extension`:
// the sizes of the Header Object and the Header Extension Object (and its
// Header Extension Data Size) grow with them.
void insert_in_extension(Bytes &file, size_t extension, size_t at, const Bytes &bytes)
{
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    put_le(file, 16, u64_at(file, 16) + bytes.size(), 8);
    put_le(file, extension + 16, u64_at(file, extension + 16) + bytes.size(), 8);
    uint64_t data_size = file[extension + 42] | file[extension + 43] << 8 |
                         file[extension + 44] << 16 | uint64_t(file[extension + 45]) << 24;
    put_le(file, extension + 42, data_size + bytes.size(), 4);
}

TEST(MalformedHeader, RealFileWithLongerMetadataAndLanguageListPlaysWhole)
{
    Bytes file = read_file("av_wmv2.wmv");
    const size_t extension = find_child(file, 30, header_size_of(file), guids::header_extension);
    const size_t extension_end = extension + u64_at(file, extension + 16);
    const size_t metadata = find_child(file, extension + 46, extension_end, guids::metadata);
    const size_t metadata_end = metadata + u64_at(file, metadata + 16);

    // Two bytes after the Metadata Object's last record...
    insert_in_extension(file, extension, metadata_end, {0xAB, 0xCD});
    put_le(file, metadata + 16, u64_at(file, metadata + 16) + 2, 8);
    // ... and a Language List Object with two bytes after its record.
    const Bytes en = utf16("en-us");
    insert_in_extension(file, extension, extension + 46, language_list({en}, {0x12, 0x34}));

    for (size_t chunk : {size_t(65536), size_t(997), size_t(1)}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        DemuxRun run = run_chunks(file, chunk);
        EXPECT_EQ(run.reports, std::vector<Report>{});
        EXPECT_EQ(run.pointer_errors, 0);
        EXPECT_EQ(run.sequence_errors, 0);
        EXPECT_EQ(events_with(run.events, "language "),
                  std::vector<std::string>{language_event(1, 0, en)});
        EXPECT_EQ(events_with(run.events, "metadata "),
                  std::vector<std::string>{metadata_event(1, 1, 1)});

        expect_reference_objects(run.payloads, "av_wmv2.wmv.ffprobe.jsonl", "av_wmv2.wmv");
    }
}

// ---------------------------------------------------------------------------
// Real files with a length inside a header object damaged: the object is
// passed over, and every media object of the clean file still plays
// ---------------------------------------------------------------------------

// Inserts a child into the Header Object at `at`: its Object Size and
// Number of Header Objects grow with it.
void insert_in_header(Bytes &file, size_t at, const Bytes &child)
{
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), child.begin(), child.end());
    put_le(file, 16, u64_at(file, 16) + child.size(), 8);
    const uint64_t count =
        file[24] | file[25] << 8 | file[26] << 16 | static_cast<uint64_t>(file[27]) << 24;
    put_le(file, 24, count + 1, 4);
}

struct DamagedCorpusCase {
    std::string name;
    const char *file;
    const char *reference;
    // Damages the file in place; returns the offset of the byte at which
    // the check fails.
    std::function<uint64_t(Bytes &)> damage;
    // The one fault, passed over; none for an object the library does not
    // decode.
    bool fault;
    asf_demux_check_t check = ASF_DEMUX_CHECK_FIELD_IN_OBJECT;
    std::vector<std::string> metadata; // the metadata events of the damaged file
};

// The child with the given GUID in the header or in its Header Extension
// Object.
size_t header_child(const Bytes &file, const std::string &guid)
{
    const Bytes id = guid_bytes(guid);
    const size_t end = static_cast<size_t>(header_size_of(file));
    const size_t extension = find_child(file, 30, end, guids::header_extension);
    const size_t extension_end = extension + u64_at(file, extension + 16);
    for (size_t at = extension + 46; at + 24 <= extension_end; at += u64_at(file, at + 16))
        if (slice(file, at, at + 16) == id)
            return at;
    return find_child(file, 30, end, guid);
}

// Sets the byte `at` bytes into the header child with the given GUID; the
// check fails `fails_at` bytes into it.
std::function<uint64_t(Bytes &)> poke(const char *guid, size_t at, uint8_t value, size_t fails_at)
{
    return [=](Bytes &f) {
        const size_t child = header_child(f, guid);
        f.at(child + at) = value;
        return child + fails_at;
    };
}

std::vector<DamagedCorpusCase> damaged_corpus_cases()
{
    return {
        // av_wmv2's Metadata Object: AspectRatioX, then AspectRatioY, of
        // stream 1; the second record's Data Length (after the Description
        // Records Count, the first record of 12 + 26 + 4 bytes, and 8 bytes
        // of the second) says 0x7000. The X term alone makes no ratio.
        {"av_wmv2.wmv, a Metadata record's Data Length",
         "av_wmv2.wmv",
         "av_wmv2.wmv.ffprobe.jsonl",
         [](Bytes &f) {
             const size_t md = header_child(f, guids::metadata);
             const size_t second = md + 24 + 2 + 42;
             put_le(f, second + 8, 0x7000, 4);
             return second + 12 + 26 - 1; // checked once its name is read
         },
         true,
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         {}},
        // The Extended Content Description Object is not decoded: its body
        // goes to the unknown-object callback as it stands. The first
        // descriptor's Value Length, after the Content Descriptors Count,
        // the Name Length, the name (40 bytes) and the Value Data Type.
        {"av_wmv2.wmv, an Extended Content Description value length",
         "av_wmv2.wmv",
         "av_wmv2.wmv.ffprobe.jsonl",
         [](Bytes &f) {
             const size_t ecd = header_child(f, guids::extended_content_description);
             put_le(f, ecd + 24 + 2 + 2 + 40 + 2, 0x7000, 2);
             return uint64_t{0};
         },
         false,
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         {"metadata stream=1 x=1 y=1"}},
        // A Stream Bitrate Properties Object after the File Properties
        // Object, counting three records and holding two: the third's
        // Stream Number runs past it, its last byte read last.
        {"av_wmv2.wmv with a Stream Bitrate Properties Object short of a record",
         "av_wmv2.wmv",
         "av_wmv2.wmv.ffprobe.jsonl",
         [](Bytes &f) {
             const Bytes bitrates = object(guids::stream_bitrate_properties,
                                           Builder().u16(3).u16(1).u32(368000).u16(2).u32(64000));
             const size_t at = header_child(f, guids::file_properties) + 104;
             insert_in_header(f, at, bitrates);
             return at + bitrates.size() - 1;
         },
         true,
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         {"metadata stream=1 x=1 y=1"}},
        // extensions_espo's Language List: the first Language ID Length
        // (after the count) says 0xFF.
        {"extensions_espo.asf, a Language ID Length",
         "extensions_espo.asf",
         "extensions_espo.asf.objects.jsonl",
         poke(guids::language_list, 24 + 2, 0xFF, 24 + 2),
         true,
         ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
         {"metadata stream=2 x=12 y=11"}},
        // extensions_espo's Metadata Object: the first record's Reserved
        // field set; the records after it are not read.
        {"extensions_espo.asf, a Metadata record's Reserved field",
         "extensions_espo.asf",
         "extensions_espo.asf.objects.jsonl",
         poke(guids::metadata, 24 + 2, 1, 24 + 2 + 1),
         true,
         ASF_DEMUX_CHECK_METADATA_RESERVED,
         {}},
    };
}

TEST(MalformedHeader, RealFilesWithADamagedHeaderObjectPlayWhole)
{
    for (const DamagedCorpusCase &c : damaged_corpus_cases()) {
        SCOPED_TRACE(c.name);
        Bytes file = read_file(c.file);
        const int32_t clean_result = run_chunks(file, 65536).results.back();
        const uint64_t at = c.damage(file);
        std::vector<Report> first;
        for (size_t chunk : {size_t(65536), size_t(997), size_t(1)}) {
            const std::string how = c.name + ", chunks of " + std::to_string(chunk);
            SCOPED_TRACE(how);
            DemuxRun run = run_chunks(file, chunk);
            EXPECT_EQ(run.pointer_errors, 0);
            EXPECT_EQ(run.sequence_errors, 0);
            EXPECT_EQ(run.results.back(), clean_result);
            if (c.fault) {
                ASSERT_EQ(run.reports.size(), 1u) << ::testing::PrintToString(run.reports);
                EXPECT_EQ(run.reports[0].check, c.check);
                EXPECT_EQ(run.reports[0].file_offset, at);
                EXPECT_EQ(run.reports[0].next, ASF_DEMUX_OBJECT_SKIPPED);
            } else {
                EXPECT_EQ(run.reports, std::vector<Report>{});
            }
            if (first.empty())
                first = run.reports;
            EXPECT_EQ(run.reports, first);
            EXPECT_EQ(events_with(run.events, "metadata "), c.metadata);
            expect_reference_objects(run.payloads, c.reference, how);
        }
    }
}

} // namespace
