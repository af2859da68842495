// Robustness: one call does work proportional to its buffer, whatever the
// input; a call makes progress unless the parse is over; and the inputs that
// fuzzing found.
//
// Work is measured per call, deterministically:
//  - callbacks: every callback follows at least one byte consumed in the
//    same call, and so does every fault reported;
//  - basic blocks: in the asf_demux_work_tests binary the library is built
//    with -fsanitize-coverage=trace-pc and asf_work_blocks() counts the basic
//    blocks it executed; a call may execute at most
//    kBlocksPerByte * buffer size + kBlocksPerCall of them, which catches any
//    loop that runs without consuming input (a count of 2^32 packets or
//    entries that are not there, say);
// and, as a second line of defence, by wall-clock time with a generous bound.
//
// Progress. A call of asf_demux with a non-empty buffer consumes at least
// one byte, unless
//  (a) the parse is complete: it returns 0, and every later call returns 0
//      and consumes nothing; or
//  (b) a failed format check stopped it: a fault has been reported (in this
//      call or an earlier one), and every later call returns the same result
//      and consumes nothing.
// Nothing stronger holds: a call that fails a check or completes the parse
// leaves the rest of its buffer unread, and a header walk that fails starts
// over with the next buffer. The same holds for asf_demux_construct_index.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// Defined only in the binary whose library copy counts its basic blocks.
extern "C" uint64_t asf_work_blocks(void) __attribute__((weak));

using namespace asf_test;

namespace
{

// Measured over the hostile inputs below (the highest figures; the sample
// files cost less): at most 24 blocks per byte in calls of 64 bytes or more
// and 202 blocks in calls of at most 16 bytes with g++ 12 -O2; 13 and 131
// with clang 14 and the sanitizers. The bound leaves a wide margin.
constexpr uint64_t kBlocksPerByte = 100;
constexpr uint64_t kBlocksPerCall = 2000;
constexpr double kSecondsPerCall = 1.0;

bool counting()
{
    return asf_work_blocks != nullptr;
}
uint64_t blocks()
{
    return counting() ? asf_work_blocks() : 0;
}

const uint64_t U64 = UINT64_MAX;
const uint32_t U32 = UINT32_MAX;

// ---------------------------------------------------------------------------
// Building blocks of the inputs
// ---------------------------------------------------------------------------

const uint32_t P = 256; // packet size of the hand-built files

unsigned width(unsigned type)
{
    return type == 3 ? 4 : type;
}

FileProperties props(uint32_t min_size = P, uint32_t max_size = P, uint32_t flags = 0x2,
                     uint64_t packets = 4)
{
    FileProperties p;
    p.file_size = 1000000;
    p.data_packets_count = packets;
    p.flags = flags;
    p.min_packet_size = min_size;
    p.max_packet_size = max_size;
    return p;
}

Bytes audio_stream()
{
    return stream_properties(guids::audio_media, 1, waveformatex(0x161, 2, 44100, 16000, 1487, 16));
}

Bytes header_with(const FileProperties &p, const std::vector<Bytes> &more = {})
{
    std::vector<Bytes> children = {file_properties(p), audio_stream()};
    children.insert(children.end(), more.begin(), more.end());
    return header_object(children);
}

// The start of a packet: error correction data (0x82, two bytes), Length
// Type Flags, Property Flags, the length fields by their types, send time
// and duration.
Builder packet_head(uint8_t ltf, uint8_t pf, uint64_t packet_length = 0, uint64_t padding = 0)
{
    Builder b;
    b.u8(0x82).u8(0).u8(0).u8(ltf).u8(pf);
    b.var(width((ltf >> 5) & 3), packet_length).var(width((ltf >> 1) & 3), 0);
    b.var(width((ltf >> 3) & 3), padding);
    b.u32(0).u16(0);
    return b;
}

// Pads or cuts a packet to exactly n bytes.
Bytes sized(Bytes b, size_t n)
{
    b.resize(n, 0);
    return b;
}

// A plain single-payload packet of size P: stream 1, replicated data with
// the media object size and presentation time, data up to the end.
Bytes plain_packet(uint8_t mon)
{
    // Its payload runs to the packet's end: the 26 bytes of head and
    // payload header before it.
    Builder b = packet_head(0x00, 0x5D);
    b.u8(0x81).u8(mon).u32(0).u8(8).u32(P - 26).u32(3000 + mon);
    return sized(b, P);
}

Bytes data_with(const std::vector<Bytes> &packets, uint64_t total = U64, uint64_t size = U64)
{
    uint64_t body = 0;
    for (const Bytes &p : packets)
        body += p.size();
    Bytes out =
        data_object_head(size == U64 ? 50 + body : size, total == U64 ? packets.size() : total);
    for (const Bytes &p : packets)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes simple_index_object(uint32_t declared, uint32_t present, uint64_t size = U64)
{
    Builder b;
    b.fill(16, 0xAB).u64(10000000).u32(2).u32(declared);
    for (uint32_t i = 0; i < present; i++)
        b.u32(i).u16(1);
    return size == U64 ? object(guids::simple_index, b)
                       : object_with_size(guids::simple_index, size, b);
}

// ---------------------------------------------------------------------------
// Hostile inputs
// ---------------------------------------------------------------------------

struct Hostile {
    std::string name;
    Bytes file;
    bool streaming = false;
    int64_t reset_packet = -1; // also play from this packet
};

void PrintTo(const Hostile &h, std::ostream *os)
{
    *os << h.name;
}

std::vector<Hostile> hostile_inputs()
{
    std::vector<Hostile> h;
    const Bytes ok_header = header_with(props());
    const Bytes two_packets = data_with({plain_packet(0), plain_packet(1)});
    auto add = [&](const std::string &name, Bytes file) {
        h.push_back({name, std::move(file)});
        return &h.back();
    };
    auto in_header = [&](const std::string &name, const Bytes &child) {
        add(name, concat({header_with(props(), {child}), two_packets}));
    };

    // Header Object
    add("header_size_0",
        concat({object_with_size(guids::header_object, 0, Builder().u32(0).u16(0)), two_packets}));
    add("header_size_max",
        concat({object_with_size(guids::header_object, U64,
                                 Builder().u32(1).u16(0).bytes(file_properties(props()))),
                two_packets}));
    in_header("child_size_0", object_with_size(guids::unknown, 0, {}));
    in_header("child_size_23", object_with_size(guids::unknown, 23, {}));
    in_header("unknown_child_size_max", object_with_size(guids::unknown, U64, Bytes(40, 1)));
    in_header("codec_list_size_max", object_with_size(guids::codec_list, U64, Bytes(40, 1)));
    in_header("padding_size_max", object_with_size(guids::padding, U64, Bytes(40, 0)));
    in_header("header_extension_size_max",
              object_with_size(guids::header_extension, U64,
                               Builder().fill(16, 0).u16(6).u32(U32).bytes(
                                   object(guids::padding, Bytes(8, 0)))));
    {
        Builder many;
        for (int i = 0; i < 300; i++)
            many.bytes(object(guids::unknown, {}));
        add("300_empty_children",
            concat({header_object({file_properties(props()), many}), two_packets}));
    }
    in_header("bitrate_records_65535",
              object(guids::stream_bitrate_properties, Builder().u16(65535).u16(1).u32(1000)));
    in_header("exclusion_streams_65535",
              object(guids::bitrate_mutual_exclusion,
                     Builder().guid(guids::mutex_bitrate).u16(65535).u16(1)));
    in_header("stream_type_specific_length_max",
              object(guids::stream_properties, Builder()
                                                   .guid(guids::command_media)
                                                   .guid(guids::no_error_correction)
                                                   .u64(0)
                                                   .u32(U32)
                                                   .u32(U32)
                                                   .u16(2)
                                                   .u32(0)
                                                   .fill(8, 0)));
    in_header("video_bitmap_size_max",
              stream_properties(guids::video_media, 2, video_media(16, 16, "WMV2", {}, U32)));
    in_header("audio_codec_data_65535",
              stream_properties(
                  guids::audio_media, 3,
                  Builder().u16(1).u16(1).u32(8000).u32(8000).u16(1).u16(8).u16(65535).fill(4, 0)));
    in_header("content_encryption_lengths_max",
              object(guids::content_encryption, Builder().u32(U32).fill(20, 1)));
    in_header("extended_content_encryption_length_max",
              object(guids::extended_content_encryption, Builder().u32(U32).fill(4, 1)));
    in_header("digital_signature_length_max",
              object(guids::digital_signature, Builder().u32(2).u32(U32).fill(12, 1)));
    in_header(
        "language_records_65535",
        header_extension({object(guids::language_list, Builder().u16(65535).u8(2).u16('e'))}));
    in_header("metadata_records_65535",
              header_extension({object(guids::metadata, Builder()
                                                            .u16(65535)
                                                            .u16(0)
                                                            .u16(1)
                                                            .u16(26)
                                                            .u16(3)
                                                            .u32(4)
                                                            .utf16("AspectRatioX")
                                                            .u32(4))}));
    in_header(
        "extended_stream_names_and_systems_65535",
        header_extension({object(
            guids::extended_stream_properties,
            Builder().fill(48, 0).u16(1).u16(0).u64(0).u16(65535).u16(65535).u16(0).u16(2).u16(
                'a'))}));

    // Data Object and packets
    add("data_size_0", concat({ok_header, data_with({plain_packet(0), plain_packet(1)}, U64, 0)}));
    add("data_size_and_packets_max",
        concat({ok_header, data_with({plain_packet(0), plain_packet(1), Bytes(300, 0x82)}, U64 - 1,
                                     U64 - 1)}));
    add("total_packets_max", concat({ok_header, data_with({plain_packet(0)}, U64 - 1)}));
    add("packet_size_0", concat({header_with(props(0, 0)), two_packets}));
    add("packet_size_max", concat({header_with(props(U32, U32)), two_packets}));
    add("packet_sizes_differ", concat({header_with(props(P, P + 1)), two_packets}));
    {
        // 63 compressed payloads, each a single sub-payload of length 0.
        Builder b = packet_head(0x01, 0x01);
        b.u8(0x40 | 63);
        for (int i = 0; i < 63; i++)
            b.u8(1).u8(1).u8(10).u8(1).u8(0);
        Bytes pk = sized(b, P * 2);
        add("63_payloads_of_empty_sub_payloads",
            concat({header_with(props(P * 2, P * 2)), data_with({pk, pk})}));
    }
    {
        // 63 payloads with Payload Length 0.
        Builder b = packet_head(0x01, 0x00);
        b.u8(0x40 | 63);
        for (int i = 0; i < 63; i++)
            b.u8(1).u8(0);
        Bytes pk = sized(b, P);
        add("63_payloads_of_length_0", concat({ok_header, data_with({pk, pk, pk})}));
    }
    {
        Builder b = packet_head(0x01, 0x00);
        b.u8(0x40); // no payloads
        Bytes pk = sized(b, P);
        add("payload_count_0", concat({ok_header, data_with({pk, pk}, U64 - 1)}));
    }
    {
        // A single compressed payload whose sub-payloads all have length 0.
        Builder b = packet_head(0x00, 0x01);
        b.u8(1).u8(1).u8(0);
        const uint32_t big = 4096;
        Bytes pk = sized(b, big);
        add("sub_payloads_of_length_0_filling_packets",
            concat({header_with(props(big, big)), data_with({pk, pk})}));
    }
    {
        Builder b = packet_head(0x00, 0x03); // 4-byte Replicated Data Length
        b.u8(1).u32(U32);
        add("replicated_data_length_max",
            concat({ok_header, data_with({sized(b, P), plain_packet(1)})}));
        std::vector<Bytes> pks;
        for (uint8_t rdl = 2; rdl < 8; rdl++) {
            Builder c = packet_head(0x00, 0x01);
            c.u8(1).u8(rdl);
            pks.push_back(sized(c, P));
        }
        add("replicated_data_lengths_2_to_7", concat({ok_header, data_with(pks, U64 - 1)}));
    }
    {
        Builder b = packet_head(0x18, 0x5D, 0, U32); // 4-byte Padding Length
        b.u8(1).u8(0).u32(0).u8(8).u32(10).u32(0);
        add("padding_length_max", concat({ok_header, data_with({sized(b, P), plain_packet(1)})}));
    }
    {
        Builder b = packet_head(0x60, 0x5D, U32); // 4-byte Packet Length
        b.u8(1).u8(0).u32(0).u8(8).u32(10).u32(0);
        Hostile *s = add("streaming_packet_length_max",
                         concat({ok_header, data_with({sized(b, P), plain_packet(1)})}));
        s->streaming = true;
    }
    {
        Bytes pk = sized(Builder().u8(0x8F), P);
        add("error_correction_length_15",
            concat({ok_header, data_with({pk, pk, plain_packet(2)})}));
    }
    {
        // Stream 1 declares 65535 extension systems, the first variable-size;
        // its payloads carry a size word of 65535.
        Builder esp;
        esp.fill(48, 0).u16(1).u16(0).u64(0).u16(0).u16(65535);
        esp.guid(guids::ext_file_name).u16(0xFFFF).u32(0);
        Bytes header = header_with(
            props(), {header_extension({object(guids::extended_stream_properties, esp)})});
        Builder b = packet_head(0x00, 0x5D);
        b.u8(1).u8(0).u32(0).u8(20).u32(10).u32(0).u16(0xFFFF);
        add("extension_systems_65535_and_size_word_max",
            concat({header, data_with({sized(b, P), plain_packet(1)})}));
    }
    {
        // A packet of a million bytes in a Data Object of 40: its payload runs
        // far past the object's end.
        const uint32_t big = 1000000;
        Builder b = packet_head(0x00, 0x5D);
        b.u8(1).u8(0).u32(0).u8(8).u32(10).u32(0).fill(3000, 0x55);
        add("payload_past_the_data_object_end",
            concat({header_with(props(big, big)), data_with({b}, 1, 50 + 40),
                    simple_index_object(2, 2)}));
    }
    add("broadcast_sizes_max",
        concat({header_with(props(P, P, 0x1)),
                data_with({plain_packet(0), plain_packet(1), Bytes(200, 0)}, U64, U64 - 1)}));
    {
        Hostile *s = add("reset_to_packet_max", concat({ok_header, two_packets}));
        s->reset_packet = U32;
    }

    // Objects after the Data Object
    const Bytes no_packets = concat({ok_header, data_with({})});
    add("simple_index_entries_max", concat({no_packets, simple_index_object(U32, 2)}));
    add("simple_index_size_and_entries_max",
        concat({no_packets, simple_index_object(U32, 40, U64), Bytes(30, 0)}));
    add("simple_index_size_0", concat({no_packets, simple_index_object(1, 1, 0)}));
    add("index_object_size_0",
        concat({no_packets, object_with_size(guids::index_object, 0, Bytes(20, 0))}));
    add("index_object_size_max",
        concat({no_packets, object_with_size(guids::index_object, U64, Bytes(100, 0))}));
    add("four_empty_objects_then_index",
        concat({no_packets, object(guids::unknown, {}), object(guids::index_object, {}),
                object(guids::unknown, {}), object(guids::unknown, {}),
                simple_index_object(2, 2)}));
    return h;
}

// ---------------------------------------------------------------------------
// Feeding with every call measured
// ---------------------------------------------------------------------------

struct Totals {
    uint64_t calls = 0;
    uint64_t finished = 0; // sequences that completed the parse
    uint64_t stopped = 0;  // sequences stopped after a failed check
    uint64_t max_blocks_per_byte = 0;
    uint64_t max_blocks_small_call = 0; // calls of at most 16 bytes
};

class MeteredRun
{
  public:
    MeteredRun(Harness &h, Totals &t) : h_(h), t_(t) {}

    void new_sequence()
    {
        finished_ = stopped_ = false;
    }

    // One call; false (with a failure recorded) when a bound or the progress
    // rule is broken.
    bool call(const Bytes &buffer, bool index)
    {
        asf_demux_state_t *st = h_.state();
        // A header walk that starts afresh reads the Header Object from the
        // file's first byte, whatever earlier walks counted.
        const bool fresh_walk =
            !index && st->parse_state <= ASF_PS_HEADER_LAST && st->padding_bytes_left == 0;
        const uint64_t file_before = fresh_walk ? 0 : st->position_in_file;
        const size_t callbacks_before = h_.pieces().size();
        const size_t reports_before = h_.reports().size();
        const uint64_t blocks_before = blocks();
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t r =
            index ? h_.construct_index(buffer.data(), buffer.size()) : h_.feed(buffer);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const uint64_t work = blocks() - blocks_before;
        const uint64_t callbacks =
            h_.pieces().size() - callbacks_before + (h_.reports().size() - reports_before);
        const uint64_t consumed = st->position_in_buffer;
        const uint64_t size = buffer.size();
        t_.calls++;
        diagnostics_ = diagnostics_ || h_.reports().size() != reports_before;

        EXPECT_LE(consumed, size);
        EXPECT_EQ(st->position_in_file - file_before, consumed);
        EXPECT_LE(callbacks, consumed + 2) << "callbacks without input";
        EXPECT_LT(seconds, kSecondsPerCall) << "call of " << size << " bytes";
        if (counting()) {
            EXPECT_LE(work, kBlocksPerByte * size + kBlocksPerCall)
                << "call of " << size << " bytes";
            if (size >= 64)
                t_.max_blocks_per_byte = std::max(t_.max_blocks_per_byte, work / size);
            if (size <= 16)
                t_.max_blocks_small_call = std::max(t_.max_blocks_small_call, work);
        }

        if (finished_) {
            EXPECT_TRUE(r == 0 && consumed == 0) << "a call after the parse completed";
        }
        if (stopped_) {
            EXPECT_TRUE(r == stopped_result_ && consumed == 0) << "a call after the parse stopped";
        }
        if (r == 0 && !finished_) {
            finished_ = true;
            t_.finished++;
        } else if (r != 0 && consumed == 0 && !stopped_) {
            EXPECT_TRUE(diagnostics_) << "a call consumed nothing without any fault reported";
            stopped_ = true;
            stopped_result_ = r;
            t_.stopped++;
        }
        return !::testing::Test::HasFailure();
    }

    // Feeds file[offset..]: first `first` bytes (when not 0), then pieces of
    // `chunk` bytes; stops two calls after the parse completed or stopped.
    bool feed(const Bytes &file, size_t offset, size_t first, size_t chunk, bool index = false)
    {
        int after = 0;
        size_t at = offset;
        while (at < file.size()) {
            size_t n = (at == offset && first != 0) ? first : chunk;
            n = std::min(n, file.size() - at);
            Bytes piece(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + n));
            if (!call(piece, index))
                return false;
            at += n;
            if ((finished_ || stopped_) && ++after > 2)
                break;
        }
        return true;
    }

  private:
    Harness &h_;
    Totals &t_;
    bool finished_ = false;
    bool stopped_ = false;
    bool diagnostics_ = false;
    int32_t stopped_result_ = 0;
};

// The whole file in file order, then again from a packet when asked, then
// its objects after the Data Object on their own.
void run_all_ways(const Bytes &file, bool streaming, int64_t reset_packet, Totals &t)
{
    const size_t header = std::min<size_t>(file.size(), header_size_of(file));
    struct Cut {
        size_t first;
        size_t chunk;
    };
    const Cut cuts[] = {{0, file.size()}, {header, file.size()}, {header, 1},
                        {header, 7},      {header, 64},          {0, 5}};
    for (const Cut &c : cuts) {
        SCOPED_TRACE("first buffer " + std::to_string(c.first) + ", then " +
                     std::to_string(c.chunk) + "-byte buffers");
        Harness h(ALL_SLOTS);
        if (streaming)
            asf_demux_set_streaming_behavior(h.state());
        MeteredRun m(h, t);
        if (!m.feed(file, 0, c.first, c.chunk))
            return;
        if (reset_packet >= 0) {
            asf_demux_reset_packet(h.state(), static_cast<uint32_t>(reset_packet));
            m.new_sequence();
            // Past the end of the file: the caller feeds packet 0 instead.
            uint64_t at = h.state()->position_in_file;
            if (at >= file.size())
                at = std::min<uint64_t>(header + 50, file.size());
            if (!m.feed(file, static_cast<size_t>(at), 0, c.chunk))
                return;
        }
        asf_demux_init_index_construction(h.state());
        m.new_sequence();
        uint64_t at = h.state()->header_objects_size + h.state()->data_objects_size;
        if (at >= h.state()->header_objects_size && at < file.size() &&
            !m.feed(file, static_cast<size_t>(at), 0, c.chunk, true))
            return;
        EXPECT_EQ(h.pointer_errors(), 0);
        EXPECT_EQ(h.sequence_errors(), 0);
    }
}

class HostileInput : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(HostileInput, EveryCallIsBoundedAndMakesProgress)
{
    const Hostile &c = GetParam();
    Totals t;
    run_all_ways(c.file, c.streaming, c.reset_packet, t);
    EXPECT_GT(t.calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(BoundedWork, HostileInput, ::testing::ValuesIn(hostile_inputs()),
                         [](const ::testing::TestParamInfo<Hostile> &i) { return i.param.name; });

// The progress rule above is not vacuous: over the hostile inputs, parses do
// complete and do stop after failed checks.
TEST(BoundedWork, HostileInputsReachBothEnds)
{
    Totals t;
    for (const Hostile &c : hostile_inputs())
        run_all_ways(c.file, c.streaming, c.reset_packet, t);
    EXPECT_GT(t.finished, 10u);
    EXPECT_GT(t.stopped, 10u);
    if (counting())
        std::printf("[ work     ] %llu calls; at most %llu blocks per byte (calls of 64 bytes or "
                    "more), %llu blocks per call of at most 16 bytes\n",
                    (unsigned long long)t.calls, (unsigned long long)t.max_blocks_per_byte,
                    (unsigned long long)t.max_blocks_small_call);
}

TEST(BoundedWork, SampleFiles)
{
    Totals t;
    for (const CorpusFile &c : k_corpus) {
        const char *name = c.name;
        SCOPED_TRACE(name);
        Bytes file = read_file(name);
        const size_t header = header_size_of(file);
        // Byte by byte for the smallest file only, to keep the test short.
        const size_t chunks[] = {1, 7, 4096, file.size()};
        for (size_t chunk : chunks) {
            if (chunk == 1 && file.size() > 40000)
                continue;
            Harness h(ALL_SLOTS);
            MeteredRun m(h, t);
            ASSERT_TRUE(m.feed(file, 0, header, chunk));
            EXPECT_EQ(h.reports(), std::vector<Report>{});
        }
    }
    if (counting())
        std::printf("[ work     ] %llu calls; at most %llu blocks per byte (calls of 64 bytes or "
                    "more), %llu blocks per call of at most 16 bytes\n",
                    (unsigned long long)t.calls, (unsigned long long)t.max_blocks_per_byte,
                    (unsigned long long)t.max_blocks_small_call);
}

// The counter measures the library's work, so that the bound above means
// something: walking more input executes more blocks. The file is the
// corpus file whose packets outweigh its header the most (1 MB after a
// 1,464-byte header): the packets of the others are read from a pointer in
// few blocks each, and av_wmv2.wmv's 224 KB now take 9.2 times the blocks
// of its header.
TEST(BoundedWork, BlockCounterCountsTheLibrary)
{
    if (!counting())
        GTEST_SKIP() << "the library of this binary does not count its blocks";
    Bytes file = read_file("extensions_espo.asf");
    const size_t header = header_size_of(file);
    Harness a(ALL_SLOTS), b(ALL_SLOTS);
    uint64_t before = blocks();
    a.feed(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header)));
    uint64_t header_only = blocks() - before;
    before = blocks();
    b.feed(file);
    uint64_t whole = blocks() - before;
    EXPECT_GT(header_only, 100u);
    EXPECT_GT(whole, 10 * header_only);
}

// ---------------------------------------------------------------------------
// Inputs found by fuzzing
// ---------------------------------------------------------------------------

// A file of two packets and a Simple Index Object of three entries.
Bytes two_packets_and_index()
{
    return concat({header_with(props()), data_with({plain_packet(0), plain_packet(1)}),
                   simple_index_object(3, 3)});
}

// Positioned past the last packet, the data phase ends at once in the next
// call, before that call consumed anything; the objects after the Data
// Object are then read from that call's first byte. (The next object's GUID
// used to be read with the count left over from the packet start, one byte,
// over the GUID of the Data Object.)
TEST(FuzzRegression, ResetPastTheLastPacketReadsTheIndex)
{
    Bytes file = two_packets_and_index();
    Harness h(ALL_SLOTS);
    const size_t header = header_size_of(file);
    h.feed_chunks(file, header, file.size());
    ASSERT_EQ(h.events().back(),
              "index pass=0 entry=2 count=3 interval=10000000 packet=2 packets=1");
    ASSERT_EQ(asf_demux_reset_packet(h.state(), 2), 0);
    const uint64_t at = h.state()->position_in_file;
    ASSERT_EQ(at, header + 50 + 2 * P);
    h.clear_events();
    EXPECT_EQ(h.feed(Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end())), 0);
    std::vector<std::string> want = {
        "index pass=0 entry=0 count=3 interval=10000000 packet=0 packets=1",
        "index pass=0 entry=1 count=3 interval=10000000 packet=1 packets=1",
        "index pass=0 entry=2 count=3 interval=10000000 packet=2 packets=1"};
    EXPECT_EQ(h.events(), want);
    EXPECT_EQ(h.reports(), std::vector<Report>{});
}

// A Data Object whose Object Size ends inside its last packet: that packet
// is still read to its end, and only then does the data phase end, whatever
// the buffers. (The end test used to run when a call resumed inside a
// packet, so a cut after the object's end dropped the rest of the payload
// and started reading the index in the middle of the packet.)
TEST(FuzzRegression, PacketRunningPastTheDataObjectIsFinishedWhateverTheCuts)
{
    // Object Size covers the head and 100 bytes of the second packet.
    Bytes data = data_with({plain_packet(0), plain_packet(1)}, 2, 50 + P + 100);
    Bytes file = concat({header_with(props()), data, simple_index_object(3, 3)});
    const size_t header = header_size_of(file);

    Harness whole(ALL_SLOTS);
    whole.feed_chunks(file, header, file.size());
    // A cut 120 bytes into the second packet, past the object's end.
    Harness cut(ALL_SLOTS);
    cut.feed_cuts(file, {header, header + 50 + P + 120});

    ASSERT_EQ(whole.payloads().size(), 2u);
    EXPECT_EQ(whole.payloads()[1].data.size(), P - 26u);
    EXPECT_EQ(cut.events(), whole.events());
    ASSERT_EQ(cut.payloads().size(), 2u);
    EXPECT_EQ(cut.payloads()[1].data, whole.payloads()[1].data);
    EXPECT_EQ(whole.events().back(),
              "index pass=0 entry=2 count=3 interval=10000000 packet=2 packets=1");
    EXPECT_EQ(whole.reports(), std::vector<Report>{});
    EXPECT_EQ(cut.reports(), std::vector<Report>{});
}

} // namespace
