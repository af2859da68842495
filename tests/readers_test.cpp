// The resumable field readers: values cut by the end of a buffer at every
// byte, the bounds of the bulk readers, the counters they keep, the
// position check, the field step's arming rule and the wide-string compare.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace asf_test;

namespace
{

// A record made ready by asf_demux_init, with no callbacks.
struct Record {
    Harness h{0};
    asf_demux_state_t *s = h.state();

    // Hands the readers the next buffer, as the driver does.
    void load(const Bytes &b)
    {
        s->buffer = b.data();
        s->buffer_size = b.size();
        s->position_in_buffer = 0;
    }
    Bytes snapshot() const
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
        return Bytes(p, p + asf_demux_state_t_getsize());
    }
};

Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---------------------------------------------------------------------------
// Every field width cut at every byte
// ---------------------------------------------------------------------------

// One reader seen through a common shape: its destination as 16 bytes (the
// integers as their little-endian value bytes) and a call that reads into it.
struct FieldReader {
    const char *name;
    unsigned width;
    bool clears_destination; // integers start from 0, identifiers do not
    std::function<int32_t(asf_demux_state_t *, uint8_t *)> read;
};

template <typename T>
std::function<int32_t(asf_demux_state_t *, uint8_t *)>
integer_reader(int32_t (*fn)(asf_demux_state_t *, T *))
{
    return [fn](asf_demux_state_t *s, uint8_t *dest) {
        T value = 0;
        for (size_t k = 0; k < sizeof(T); k++)
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(dest[k]) << (8 * k)));
        int32_t held = fn(s, &value);
        for (size_t k = 0; k < sizeof(T); k++)
            dest[k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
        return held;
    };
}

const FieldReader k_readers[] = {
    {"WORD_get", 2, true, integer_reader<uint16_t>(WORD_get)},
    {"DWORD_get", 4, true, integer_reader<uint32_t>(DWORD_get)},
    {"QWORD_get", 8, true, integer_reader<uint64_t>(QWORD_get)},
    {"File_ID_get", 16, false,
     [](asf_demux_state_t *s, uint8_t *dest) { return File_ID_get(s, dest); }},
    {"GUID_get", 16, false,
     [](asf_demux_state_t *s, uint8_t *dest) {
         asf_guid_t record{};
         std::memcpy(record.guid, dest, 16);
         int32_t held = GUID_get(s, &record, "Unknown", nullptr);
         std::memcpy(dest, record.guid, 16);
         return held;
     }},
};

// High bits set in every byte, so that a sign extension or a wrong shift
// shows in the value.
Bytes field_bytes(unsigned width)
{
    Bytes b;
    for (unsigned k = 0; k < width; k++)
        b.push_back(static_cast<uint8_t>(0x81 + 0x11 * k));
    return b;
}

class SplitField : public ::testing::TestWithParam<FieldReader>
{
};

TEST_P(SplitField, ValueCutAtEveryByteEqualsTheValueReadWhole)
{
    const FieldReader &r = GetParam();
    const Bytes value = field_bytes(r.width);
    const uint8_t garbage = 0xEE;

    // Read whole, with one byte before it and one after it in the buffer.
    Bytes whole_dest(16, garbage);
    {
        Record rec;
        Bytes buffer = concat({{0x55}, value, {0x66}});
        rec.load(buffer);
        rec.s->position_in_buffer = 1;
        rec.s->bytes_left = r.width;
        EXPECT_EQ(r.read(rec.s, whole_dest.data()), static_cast<int32_t>(r.width));
        EXPECT_EQ(rec.s->bytes_left, 0u);
        EXPECT_EQ(rec.s->position_in_buffer, 1u + r.width);
        EXPECT_EQ(slice(whole_dest, 0, r.width), value);
    }

    for (unsigned cut = 1; cut < r.width; cut++) {
        SCOPED_TRACE(std::string(r.name) + " cut after byte " + std::to_string(cut));
        Record rec;
        Bytes dest(16, garbage);
        Bytes first = slice(value, 0, cut);
        Bytes second = concat({slice(value, cut, r.width), {0x66}});

        rec.load(first);
        rec.s->bytes_left = r.width;
        EXPECT_EQ(r.read(rec.s, dest.data()), static_cast<int32_t>(cut));
        EXPECT_EQ(rec.s->bytes_left, r.width - cut);
        EXPECT_EQ(rec.s->position_in_buffer, cut);
        EXPECT_EQ(rec.s->position_in_object, cut);
        EXPECT_EQ(rec.s->position_in_file, cut);
        // The bytes read so far are in place; the others are 0 for an
        // integer (its partial value) and untouched for an identifier.
        EXPECT_EQ(slice(dest, 0, cut), first);
        EXPECT_EQ(slice(dest, cut, r.width),
                  Bytes(r.width - cut, r.clears_destination ? 0 : garbage));

        rec.load(second);
        EXPECT_EQ(r.read(rec.s, dest.data()), static_cast<int32_t>(r.width));
        EXPECT_EQ(rec.s->bytes_left, 0u);
        EXPECT_EQ(rec.s->position_in_buffer, r.width - cut); // the byte after stays
        EXPECT_EQ(rec.s->position_in_object, r.width);
        EXPECT_EQ(rec.s->position_in_file, r.width);
        EXPECT_EQ(slice(dest, 0, r.width), slice(whole_dest, 0, r.width));
    }
}

TEST_P(SplitField, NothingLeftInTheBufferReadsNothing)
{
    const FieldReader &r = GetParam();
    Record rec;
    Bytes buffer = {0x01, 0x02};
    rec.load(buffer);
    rec.s->position_in_buffer = 2;
    rec.s->bytes_left = r.width;
    Bytes dest(16, 0xEE);
    EXPECT_EQ(r.read(rec.s, dest.data()), 0);
    EXPECT_EQ(rec.s->bytes_left, r.width);
    EXPECT_EQ(rec.s->position_in_buffer, 2u);
    EXPECT_EQ(rec.s->position_in_file, 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, SplitField, ::testing::ValuesIn(k_readers),
                         [](const ::testing::TestParamInfo<FieldReader> &i) {
                             return std::string(i.param.name);
                         });

TEST(Readers, LittleEndianValues)
{
    Record rec;
    Bytes buffer = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xF0,
                    0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
    rec.load(buffer);
    uint16_t w = 0xFFFF;
    uint32_t d = 0xFFFFFFFF;
    uint64_t q = ~0ull;
    rec.s->bytes_left = 2;
    WORD_get(rec.s, &w);
    rec.s->bytes_left = 4;
    DWORD_get(rec.s, &d);
    rec.s->bytes_left = 8;
    QWORD_get(rec.s, &q);
    EXPECT_EQ(w, 0x1234u);
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_EQ(q, 0x123456789ABCDEF0ull);
    EXPECT_EQ(rec.s->position_in_file, 14u);
}

TEST(Readers, GuidGetStoresNameAndHandlerAlsoWhenResuming)
{
    Record rec;
    Bytes value = guid_bytes(guids::padding);
    asf_guid_t record;
    std::memset(&record, 0x5A, sizeof record);
    Bytes first = slice(value, 0, 5), second = slice(value, 5, 16);

    rec.load(first);
    rec.s->bytes_left = 16;
    EXPECT_EQ(GUID_get(rec.s, &record, "Stream Type", GUID_unimplemented), 5);
    EXPECT_STREQ(record.name, "Stream Type");
    EXPECT_EQ(record.handler, GUID_unimplemented);

    rec.load(second);
    EXPECT_EQ(GUID_get(rec.s, &record, "Format Type", nullptr), 16);
    EXPECT_STREQ(record.name, "Format Type");
    EXPECT_EQ(record.handler, nullptr);
    EXPECT_EQ(Bytes(record.guid, record.guid + 16), value);
}

// ---------------------------------------------------------------------------
// BYTE_get
// ---------------------------------------------------------------------------

TEST(Readers, ByteGetAtTheEndOfTheBufferChangesNothing)
{
    Record rec;
    Bytes buffer = {0x10, 0x20, 0x30};
    rec.load(buffer);
    rec.s->bytes_left = 1;
    rec.s->position_in_buffer = 3;
    rec.s->position_in_object = 40;
    rec.s->position_in_file = 500;
    Bytes before = rec.snapshot();
    uint8_t dest = 0x77;
    EXPECT_EQ(BYTE_get(rec.s, &dest), 0);
    EXPECT_EQ(dest, 0x77);
    EXPECT_EQ(rec.snapshot(), before);
}

TEST(Readers, ByteGetWithNothingLeftToReadConsumesTheByteAndSaysSo)
{
    Record rec;
    Bytes buffer = {0x10, 0x20, 0x30};
    rec.load(buffer);
    rec.s->bytes_left = 0;
    rec.s->position_in_buffer = 1;
    rec.s->position_in_object = 1;
    rec.s->position_in_file = 1;
    uint8_t dest = 0;
    EXPECT_EQ(BYTE_get(rec.s, &dest), -1);
    std::vector<std::string> lines = rec.h.take_report_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_diagnostic(lines[0], "common", "asf_demux_state->bytes_left > 0")) << lines[0];
    EXPECT_EQ(dest, 0x20);
    EXPECT_EQ(rec.s->position_in_buffer, 2u);
    EXPECT_EQ(rec.s->position_in_object, 2u);
    EXPECT_EQ(rec.s->position_in_file, 2u);
    EXPECT_EQ(rec.s->bytes_left, 0u);
}

// ---------------------------------------------------------------------------
// A position beyond the buffer: one diagnostic line, nothing changed
// ---------------------------------------------------------------------------

struct BeyondCase {
    const char *name;
    uint64_t bytes_left; // as armed for the field
    std::function<uint64_t(asf_demux_state_t *)> call;
    uint64_t failure;
};

uint64_t widened(int32_t r)
{
    return static_cast<uint64_t>(static_cast<int64_t>(r));
}

const BeyondCase k_beyond[] = {
    {"BYTE_get", 1,
     [](asf_demux_state_t *s) {
         uint8_t d = 0x77;
         int32_t r = BYTE_get(s, &d);
         EXPECT_EQ(d, 0x77);
         return widened(r);
     },
     widened(-1)},
    {"BYTES_skip", 100, [](asf_demux_state_t *s) { return BYTES_skip(s); }, ASF_SPLIT_ERROR},
    {"BYTES_split", 100,
     [](asf_demux_state_t *s) {
         const uint8_t sentinel = 0;
         const uint8_t *data = &sentinel;
         uint64_t length = 12345;
         uint64_t r = BYTES_split(s, &data, &length);
         EXPECT_EQ(data, &sentinel);
         EXPECT_EQ(length, 12345u);
         return r;
     },
     ASF_SPLIT_ERROR},
    // The multi-byte readers stop at the first byte that fails: one line,
    // not one per missing byte, and no byte of the value held.
    {"WORD_get", 2,
     [](asf_demux_state_t *s) {
         uint16_t d = 0x1111;
         int32_t r = WORD_get(s, &d);
         EXPECT_EQ(d, 0u); // a value not started is cleared
         return widened(r);
     },
     0},
    {"QWORD_get", 8,
     [](asf_demux_state_t *s) {
         uint64_t d = 0;
         return widened(QWORD_get(s, &d));
     },
     0},
    {"File_ID_get", 16,
     [](asf_demux_state_t *s) {
         uint8_t d[16] = {};
         return widened(File_ID_get(s, d));
     },
     0},
};

class PositionBeyondBuffer : public ::testing::TestWithParam<BeyondCase>
{
};

TEST_P(PositionBeyondBuffer, OneDiagnosticLineAndNothingChanged)
{
    const BeyondCase &c = GetParam();
    Record rec;
    Bytes buffer(8, 0xAB);
    rec.load(buffer);
    rec.s->position_in_buffer = 9;
    rec.s->position_in_object = 9;
    rec.s->position_in_file = 9;
    rec.s->bytes_left = c.bytes_left;
    Bytes before = rec.snapshot();
    EXPECT_EQ(c.call(rec.s), c.failure);
    std::vector<std::string> lines = rec.h.take_report_lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(is_diagnostic(
        lines[0], "common", "asf_demux_state->position_in_buffer <= asf_demux_state->buffer_size"))
        << lines[0];
    EXPECT_EQ(rec.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Readers, PositionBeyondBuffer, ::testing::ValuesIn(k_beyond),
                         [](const ::testing::TestParamInfo<BeyondCase> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// BYTES_skip and BYTES_split
// ---------------------------------------------------------------------------

TEST(Readers, SkipStopsAtTheEndOfTheBufferAndGoesOnInTheNext)
{
    Record rec;
    Bytes first(500, 1), second(1000, 2);
    rec.load(first);
    rec.s->position_in_buffer = 200; // 300 bytes left in this buffer
    rec.s->bytes_left = 1000;
    EXPECT_EQ(BYTES_skip(rec.s), 300u);
    EXPECT_EQ(rec.s->bytes_left, 700u);
    EXPECT_EQ(rec.s->position_in_buffer, 500u);
    EXPECT_EQ(rec.s->position_in_object, 300u);
    EXPECT_EQ(rec.s->position_in_file, 300u);

    rec.load(second);
    EXPECT_EQ(BYTES_skip(rec.s), 700u);
    EXPECT_EQ(rec.s->bytes_left, 0u);
    EXPECT_EQ(rec.s->position_in_buffer, 700u);
    EXPECT_EQ(rec.s->position_in_file, 1000u);

    // Nothing left to skip: nothing moves.
    EXPECT_EQ(BYTES_skip(rec.s), 0u);
    EXPECT_EQ(rec.s->position_in_buffer, 700u);
}

TEST(Readers, SplitHandsOutNothingWhenNothingIsLeft)
{
    struct Row {
        const char *name;
        uint64_t bytes_left;
        uint64_t position_in_buffer;
    } rows[] = {{"body done", 0, 2}, {"buffer used up", 10, 8}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Record rec;
        Bytes buffer(8, 0xCD);
        rec.load(buffer);
        rec.s->bytes_left = row.bytes_left;
        rec.s->position_in_buffer = row.position_in_buffer;
        Bytes before = rec.snapshot();
        const uint8_t sentinel = 0;
        const uint8_t *data = &sentinel;
        uint64_t length = 4242;
        EXPECT_EQ(BYTES_split(rec.s, &data, &length), 0u);
        EXPECT_EQ(data, &sentinel);
        EXPECT_EQ(length, 4242u);
        EXPECT_EQ(rec.snapshot(), before);
    }
}

TEST(Readers, SplitHandsOutABodyOverThreeBuffersInThreePieces)
{
    Bytes body;
    for (int i = 0; i < 250; i++)
        body.push_back(static_cast<uint8_t>(i * 7));
    // 10 bytes of something else, then the body over three buffers, then
    // 5 bytes of the next object.
    Bytes file = concat({Bytes(10, 0xFF), body, Bytes(5, 0xEE)});
    Bytes b1 = slice(file, 0, 100), b2 = slice(file, 100, 200), b3 = slice(file, 200, file.size());

    Record rec;
    rec.load(b1);
    rec.s->position_in_buffer = 10;
    rec.s->position_in_file = 10;
    rec.s->bytes_left = body.size();
    Bytes got;
    std::vector<uint64_t> pieces;
    for (const Bytes *b : {&b1, &b2, &b3}) {
        if (b != &b1)
            rec.load(*b);
        const uint8_t *data = nullptr;
        uint64_t length = 0;
        uint64_t n = BYTES_split(rec.s, &data, &length);
        ASSERT_NE(n, 0u);
        EXPECT_EQ(n, length);
        EXPECT_GE(data, b->data());
        EXPECT_LE(data + length, b->data() + b->size());
        got.insert(got.end(), data, data + length);
        pieces.push_back(length);
        // One piece per buffer: a second call in the same buffer has
        // nothing more (the body or the buffer is used up).
        EXPECT_EQ(BYTES_split(rec.s, &data, &length), 0u);
    }
    EXPECT_EQ(pieces, (std::vector<uint64_t>{90, 100, 60}));
    EXPECT_EQ(got, body);
    EXPECT_EQ(rec.s->bytes_left, 0u);
    EXPECT_EQ(rec.s->position_in_buffer, 60u); // the next object's bytes stay
    EXPECT_EQ(rec.s->position_in_object, 250u);
    EXPECT_EQ(rec.s->position_in_file, 260u);
}

// ---------------------------------------------------------------------------
// The field step, seen through a parser that resumes at every byte: the
// Data Object's 50-byte head after a complete header.
// ---------------------------------------------------------------------------

Bytes small_header()
{
    FileProperties fp;
    fp.min_packet_size = fp.max_packet_size = 100;
    return header_object({file_properties(fp)});
}

TEST(FieldStep, DataObjectHeadCutAtEveryByte)
{
    const Bytes header = small_header();
    const uint64_t total_packets = 0x0102030405060708ull;
    const Bytes head = data_object_head(50 + 100 * 3, total_packets);
    // Cuts at field boundaries: the field reached there is armed with its
    // full width and the parse state names it.
    struct Boundary {
        size_t cut;
        int32_t parse_state;
        uint64_t bytes_left;
    } boundaries[] = {{16, ASF_PS_DATA_OBJECT_SIZE, 8},
                      {24, ASF_PS_DATA_FILE_ID, 16},
                      {40, ASF_PS_DATA_TOTAL_PACKETS, 8},
                      {48, ASF_PS_DATA_RESERVED, 2}};

    for (size_t cut = 0; cut < head.size(); cut++) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut) + " of the Data Object");
        Harness h;
        Bytes first = concat({header, slice(head, 0, cut)});
        Bytes second = slice(head, cut, head.size());
        EXPECT_EQ(h.feed(first), -1);
        EXPECT_EQ(h.state()->position_in_file, first.size());
        for (const Boundary &b : boundaries)
            if (b.cut == cut) {
                EXPECT_EQ(h.state()->parse_state, b.parse_state);
                EXPECT_EQ(h.state()->bytes_left, b.bytes_left);
            }
        EXPECT_EQ(h.feed(second), -1); // the first packet is still to come
        EXPECT_EQ(h.state()->data_objects_size, 350u);
        EXPECT_EQ(h.state()->Data_Packets_Count, total_packets);
        EXPECT_EQ(h.state()->parse_state, ASF_PS_PACKET_START);
        EXPECT_EQ(h.state()->position_in_file, header.size() + head.size());
    }
}

// Every byte of a file passes through the readers once: after the last
// buffer, position_in_file is the file's size, whatever the buffer sizes.
TEST(FieldStep, PositionInFileCountsEveryConsumedByte)
{
    struct Row {
        const char *name;
        int32_t last_result; // 0 once a Simple Index Object was read
    } rows[] = {{"av_wmv2.wmv", 0}, {"extensions_espo.asf", -1}};
    for (const Row &row : rows) {
        const char *name = row.name;
        const Bytes file = read_file(name);
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(std::string(name) + " in chunks of " + std::to_string(chunk));
            Harness h(0);
            std::vector<int32_t> results = h.feed_chunks(file, header_size_of(file), chunk);
            ASSERT_FALSE(results.empty());
            EXPECT_EQ(results.front(), -1); // header done, the data phase needs more
            EXPECT_EQ(results.back(), row.last_result);
            EXPECT_EQ(h.state()->position_in_file, file.size());
        }
    }
}

// ---------------------------------------------------------------------------
// WCHARcomp
// ---------------------------------------------------------------------------

TEST(WideCompare, Cases)
{
    struct Row {
        const char *name;
        Bytes wide;
        const char *narrow;
        uint32_t byte_length;
        int32_t expected;
    } rows[] = {
        {"length 0 is equal", {}, "AspectRatioX", 0, 1},
        {"same name with terminators", utf16("AspectRatioX"), "AspectRatioX", 26, 1},
        {"same name, terminators not counted", utf16("AspectRatioX", false), "AspectRatioX", 24, 1},
        {"high bytes ignored",
         {'A', 0x12, 's', 0x34, 'p', 0xFF, 'e', 0x01, 'c', 0x80, 't', 0x00, 0, 0x99},
         "Aspect",
         14,
         1},
        {"one character differs", utf16("AspectRatioY"), "AspectRatioX", 26, 0},
        {"low byte differs by case", utf16("aspectRatioX"), "AspectRatioX", 26, 0},
        {"wide shorter than the name", utf16("Aspect"), "AspectRatioX", 14, 0},
        {"wide goes on where the name ends", utf16("AspectRatioXY"), "AspectRatioX", 28, 0},
        {"wide goes on past the name's zero", concat({utf16("AspectRatioX"), utf16("Z")}),
         "AspectRatioX", 30, 0},
        {"wide goes on past the name's zero with zeros",
         concat({utf16("AspectRatioX"), Bytes(8, 0)}), "AspectRatioX", 34, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const uint8_t none = 0xFF; // never read for a length of 0
        EXPECT_EQ(WCHARcomp(r.wide.empty() ? &none : r.wide.data(), r.narrow, r.byte_length),
                  r.expected);
    }
}

// The narrow name sits at the very end of a readable page: reading one byte
// past its terminating zero would fault.
TEST(WideCompare, NeverReadsPastTheNarrowName)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t *base = static_cast<uint8_t *>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    const char name[] = "AspectRatioY";
    char *narrow = reinterpret_cast<char *>(base + page - sizeof name);
    std::memcpy(narrow, name, sizeof name);

    struct Row {
        const char *name;
        Bytes wide;
        int32_t expected;
    } rows[] = {
        {"exact", utf16("AspectRatioY"), 1},
        {"zeros after the terminator", concat({utf16("AspectRatioY"), Bytes(64, 0)}), 0},
        {"text after the terminator", concat({utf16("AspectRatioY"), utf16("more text")}), 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(WCHARcomp(r.wide.data(), narrow, static_cast<uint32_t>(r.wide.size())),
                  r.expected);
    }
    munmap(map, 2 * page);
}

} // namespace
