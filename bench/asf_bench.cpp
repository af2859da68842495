// Throughput of the demuxer on an ASF file held in memory, next to
// libavformat on the same bytes and to floors: the same-interface floor
// (floor_demux.h: one call per buffer, one payload_cb call per piece) at
// every buffer size of the demuxer, the same floor finding each later
// payload of a packet from the one before (floor_demux_chained()), and a
// loop that only touches the head of every packet; plus the header walk on
// a header with many streams and the index phase.
//
//   asf_bench [google benchmark flags] [FILE]
//
// FILE (or the environment variable ASF_BENCH_FILE) names the input; the
// default is bench/data/bench.wmv of the source tree (scripts/make-bench-file.sh
// makes it). A summary of the ratios the project tracks is printed at the end.
#include "asf_demux_internal.h"
#include "bench_inputs.h"
#include "floor_demux.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#ifdef ASF_BENCH_HAVE_LIBAV
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#endif

#ifndef ASF_BENCH_DEFAULT_FILE
#define ASF_BENCH_DEFAULT_FILE "bench/data/bench.wmv"
#endif

namespace
{

using asf_bench::AsfFile;
using asf_bench::Bytes;

// ---------------------------------------------------------------------------
// The sixteen callbacks, each doing the least that keeps its arguments alive.
// ---------------------------------------------------------------------------

struct Sink {
    uint64_t calls = 0;
    uint64_t bytes = 0; // every length handed out, all slots
    uint64_t payload_calls = 0;
    uint64_t payload_bytes = 0;
    uint64_t value = 0; // other arguments folded in
    uint64_t video = 0, audio = 0, bitrates = 0, exclusions = 0, extended = 0, languages = 0,
             metadata = 0, unknown = 0, index_entries = 0, files = 0;
};

Sink *sink_of(void *user)
{
    return static_cast<Sink *>(user);
}

void on_unknown(void *user, const uint8_t *, const asf_guid_t *, const uint8_t *, uint64_t length,
                uint64_t total)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->unknown++;
    s->bytes += length;
    s->value += total;
}

void on_file(void *user, uint64_t file_size, uint64_t, uint64_t packets, uint64_t, uint64_t,
             uint64_t, uint32_t, uint32_t max_packet, uint32_t, uint8_t, uint8_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->files++;
    s->value += file_size + packets + max_packet;
}

void on_bitrate(void *user, uint8_t stream, uint32_t bitrate)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->bitrates++;
    s->value += stream + bitrate;
}

void on_video(void *user, uint8_t stream, uint32_t, uint32_t width, uint32_t height,
              const uint8_t *, uint32_t length, uint32_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->video++;
    s->bytes += length;
    s->value += stream + width + height;
}

void on_audio(void *user, uint8_t stream, uint16_t codec, uint16_t, uint32_t rate, uint32_t,
              uint16_t, uint16_t, const uint8_t *, uint32_t length, uint16_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->audio++;
    s->bytes += length;
    s->value += stream + codec + rate;
}

void on_exclusion(void *user, uint32_t, uint16_t, uint8_t, uint8_t stream)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->exclusions++;
    s->value += stream;
}

void on_encryption(void *user, const uint8_t *, uint32_t a, uint32_t, const uint8_t *, uint32_t b,
                   uint32_t, const uint8_t *, uint32_t c, uint32_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->bytes += a + b + c;
}

void on_extended_encryption(void *user, const uint8_t *, uint32_t length, uint32_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->bytes += length;
}

void on_payload_extension(void *user, uint8_t stream, uint32_t, uint8_t, uint16_t bit,
                          const uint8_t *, uint16_t size, uint16_t, uint16_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->bytes += size;
    s->value += stream + bit;
}

void on_signature(void *user, const uint8_t *, uint32_t length, uint32_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->bytes += length;
}

void on_language(void *user, uint16_t, uint16_t index, const uint8_t *, uint8_t length, uint8_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->languages++;
    s->bytes += length;
    s->value += index;
}

void on_extended_stream(void *user, uint16_t stream, uint16_t, uint16_t, uint16_t, uint16_t,
                        const uint8_t *, uint16_t length, uint16_t, uint16_t, uint16_t mask)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->extended++;
    s->bytes += length;
    s->value += stream + mask;
}

void on_payload(void *user, uint8_t stream, const uint8_t *, uint32_t size, uint32_t, uint8_t key,
                uint32_t object, uint8_t, uint32_t time, uint8_t, uint32_t)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->payload_calls++;
    s->payload_bytes += size;
    s->value += stream + key + object + time;
}

void on_simple_index(void *user, uint8_t, uint32_t, uint32_t, uint64_t, uint32_t packet,
                     uint16_t count)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->index_entries++;
    s->value += packet + count;
}

void on_reserved(void *user)
{
    sink_of(user)->calls++;
}

void on_metadata(void *user, uint16_t stream, uint32_t x, uint32_t y)
{
    Sink *s = sink_of(user);
    s->calls++;
    s->metadata++;
    s->value += stream + x + y;
}

// A record with every slot registered, aligned for its uint64_t fields.
struct Demuxer {
    std::unique_ptr<uint64_t[]> storage;
    asf_demux_state_t *state;
    Sink sink;

    Demuxer()
        : storage(new uint64_t[(asf_demux_state_t_getsize() + 7) / 8]),
          state(reinterpret_cast<asf_demux_state_t *>(storage.get()))
    {
        reset();
    }
    void reset()
    {
        asf_demux_init(state, &sink);
        asf_demux_register_callbacks(
            state, on_unknown, on_file, on_bitrate, on_video, on_audio, on_exclusion, on_encryption,
            on_extended_encryption, on_payload_extension, on_signature, on_language,
            on_extended_stream, on_payload, on_simple_index, on_reserved, on_metadata);
    }
};

// ---------------------------------------------------------------------------
// Inputs, prepared once in main().
// ---------------------------------------------------------------------------

AsfFile g_file;
// The record as it stands after the header walk, at the Data Object's first
// byte; each data-phase pass starts from a copy of it.
std::vector<uint64_t> g_after_header;
uint64_t g_payload_bytes = 0; // what one pass over the Data Object hands out
// Every payload_cb call of a one-buffer pass, for the same-interface floor.
std::vector<asf_bench::FloorPayload> g_floor_payloads;
// The demuxer's callback sums for one pass at each buffer size, which the
// floor must hand out the same.
std::map<uint64_t, Sink> g_demux_sink_of_chunk;
#ifdef ASF_BENCH_HAVE_LIBAV
uint64_t g_libav_bytes = 0; // what one libavformat pass hands out
#endif
asf_bench::ManyStreamHeader g_header;
Bytes g_big_index;
const uint32_t k_big_index_entries = 1000000;
// The data-phase buffer sizes; 0 stands for the whole Data Object in one.
const uint64_t k_chunks[] = {0, 65536, 4096, 1316, 188};

std::string chunk_name(uint64_t chunk)
{
    return chunk == 0 ? "one_buffer" : "buffers_of_" + std::to_string(chunk);
}

// The same in the summary's words.
std::string buffers_label(uint64_t chunk)
{
    return chunk == 0 ? "one buffer" : std::to_string(chunk) + "-byte buffers";
}

void add_packet_counters(benchmark::State &state, uint64_t packets)
{
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    // The inverted rate: seconds per packet, printed as e.g. "105.3ns".
    state.counters["time/packet"] = benchmark::Counter(
        static_cast<double>(packets),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Data phase: the Data Object in buffers of chunk bytes (0: one buffer).
// ---------------------------------------------------------------------------

// One pass over the Data Object from the record after the header walk.
inline void data_pass(Demuxer *d, uint64_t chunk)
{
    const uint8_t *data = g_file.data();
    const uint64_t size = g_file.data_size;
    if (chunk == 0)
        chunk = size;
    std::memcpy(d->state, g_after_header.data(), asf_demux_state_t_getsize());
    d->state->user_data = &d->sink;
    d->sink = Sink();
    for (uint64_t at = 0; at < size; at += chunk)
        asf_demux(d->state, data + at, std::min(chunk, size - at));
}

void BM_data(benchmark::State &state, uint64_t chunk)
{
    Demuxer d;
    const uint64_t size = g_file.data_size;
    uint64_t payload_calls = 0;
    for (auto _ : state) {
        data_pass(&d, chunk);
        benchmark::DoNotOptimize(d.sink.value);
        payload_calls = d.sink.payload_calls;
        if (d.sink.payload_bytes != g_payload_bytes ||
            d.state->parse_state != ASF_PS_INDEX_OBJECT_GUID) {
            state.SkipWithError("the data phase did not hand out the whole Data Object");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    add_packet_counters(state, g_file.packet_count);
    state.counters["payload_calls"] = static_cast<double>(payload_calls);
}

// The floor's record before the first buffer, its callbacks going to sink.
asf_bench::FloorState floor_start(Sink *sink)
{
    asf_bench::FloorState start{};
    start.payloads = g_floor_payloads.data();
    start.payload_count = g_floor_payloads.size();
    start.packets_end = ASF_DATA_OBJECT_HEAD_SIZE + g_file.packet_count * g_file.packet_size;
    start.packet_size = g_file.packet_size;
    start.payload_cb = on_payload;
    start.user_data = sink;
    start.next_packet = ASF_DATA_OBJECT_HEAD_SIZE;
    return start;
}

// The same-interface floor at the same buffer size: one floor_demux() call
// per buffer, one on_payload call per piece, from the table of payloads.
void BM_floor_demux(benchmark::State &state, uint64_t chunk,
                    int32_t (*floor_fn)(asf_bench::FloorState *, const uint8_t *, uint64_t))
{
    const Sink &demuxer = g_demux_sink_of_chunk[chunk];
    // Payload extensions add to value too; compare it when there are none.
    const bool compare_value = demuxer.calls == demuxer.payload_calls;
    const uint8_t *data = g_file.data();
    const uint64_t size = g_file.data_size;
    if (chunk == 0)
        chunk = size;
    Sink sink;
    const asf_bench::FloorState start = floor_start(&sink);
    for (auto _ : state) {
        asf_bench::FloorState f = start;
        sink = Sink();
        for (uint64_t at = 0; at < size; at += chunk)
            floor_fn(&f, data + at, std::min(chunk, size - at));
        benchmark::DoNotOptimize(sink.value);
        benchmark::DoNotOptimize(f.heads);
        if (sink.payload_calls != demuxer.payload_calls ||
            sink.payload_bytes != demuxer.payload_bytes ||
            (compare_value && sink.value != demuxer.value) || f.next_packet != start.packets_end) {
            state.SkipWithError("the floor did not make the demuxer's payload_cb calls");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    add_packet_counters(state, g_file.packet_count);
    state.counters["payload_calls"] = static_cast<double>(sink.payload_calls);
}

// The memory floor: the first 16 bytes of every packet, nothing else (no
// call per buffer, no callback).
void BM_floor(benchmark::State &state)
{
    const uint8_t *first = g_file.data() + ASF_DATA_OBJECT_HEAD_SIZE;
    const uint64_t packets = g_file.packet_count;
    const uint64_t step = g_file.packet_size;
    for (auto _ : state) {
        uint64_t acc = 0;
        for (uint64_t n = 0; n < packets; n++) {
            uint64_t a, b;
            std::memcpy(&a, first + n * step, 8);
            std::memcpy(&b, first + n * step + 8, 8);
            acc += a ^ b;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_file.data_size));
    add_packet_counters(state, packets);
}

#ifdef ASF_BENCH_HAVE_LIBAV
struct MemoryInput {
    const uint8_t *data;
    int64_t size;
    int64_t position;
};

int memory_read(void *opaque, uint8_t *buffer, int size)
{
    MemoryInput *in = static_cast<MemoryInput *>(opaque);
    int64_t n = std::min<int64_t>(size, in->size - in->position);
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(buffer, in->data + in->position, static_cast<size_t>(n));
    in->position += n;
    return static_cast<int>(n);
}

int64_t memory_seek(void *opaque, int64_t offset, int whence)
{
    MemoryInput *in = static_cast<MemoryInput *>(opaque);
    if (whence & AVSEEK_SIZE)
        return in->size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = in->position;
        break;
    case SEEK_END:
        base = in->size;
        break;
    default:
        return -1;
    }
    if (base + offset < 0 || base + offset > in->size)
        return -1;
    in->position = base + offset;
    return in->position;
}

struct LibavPass {
    bool ok = false;
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

// Opens the in-memory file through a custom AVIOContext of io_size bytes and
// reads every packet until the end.
LibavPass libav_pass(int io_size)
{
    LibavPass pass;
    MemoryInput in{g_file.bytes.data(), static_cast<int64_t>(g_file.bytes.size()), 0};
    uint8_t *io_buffer = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(io_size)));
    AVIOContext *io =
        avio_alloc_context(io_buffer, io_size, 0, &in, memory_read, nullptr, memory_seek);
    AVFormatContext *format = avformat_alloc_context();
    format->pb = io;
    AVPacket *packet = av_packet_alloc();
    if (avformat_open_input(&format, nullptr, av_find_input_format("asf"), nullptr) == 0) {
        while (av_read_frame(format, packet) >= 0) {
            pass.packets++;
            pass.bytes += static_cast<uint64_t>(packet->size);
            av_packet_unref(packet);
        }
        pass.ok = true;
        avformat_close_input(&format);
    }
    av_packet_free(&packet);
    avformat_free_context(format); // null after a close, or on a failed open
    av_freep(&io->buffer);
    avio_context_free(&io);
    return pass;
}

void BM_libavformat(benchmark::State &state)
{
    LibavPass pass;
    for (auto _ : state) {
        pass = libav_pass(65536);
        benchmark::DoNotOptimize(pass.bytes);
        if (!pass.ok || pass.bytes != g_libav_bytes) {
            state.SkipWithError("libavformat did not read the file to its end");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_file.data_size));
    add_packet_counters(state, g_file.packet_count);
    state.counters["av_packets"] = static_cast<double>(pass.packets);
}
#endif

// ---------------------------------------------------------------------------
// Header walk alone, on the hand-built header with many streams.
// ---------------------------------------------------------------------------

bool header_callbacks_as_built(const Sink &s, const asf_bench::ManyStreamHeader &h)
{
    return s.files == 1 && s.video == h.video_streams && s.audio == h.audio_streams &&
           s.bitrates == h.streams && s.exclusions == h.exclusion_entries &&
           s.extended == h.streams * (h.names_per_stream + 1) && s.languages == h.languages &&
           s.metadata == h.metadata_calls && s.unknown == h.unknown_objects;
}

void BM_header(benchmark::State &state)
{
    Demuxer d;
    const Bytes &h = g_header.bytes;
    for (auto _ : state) {
        d.sink = Sink();
        d.reset();
        asf_demux(d.state, h.data(), h.size());
        benchmark::DoNotOptimize(d.sink.value);
        if (!asf_demux_finished_parsing_header(d.state) ||
            !header_callbacks_as_built(d.sink, g_header)) {
            state.SkipWithError("the header walk did not report the header as built");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.size()));
    state.counters["streams"] = g_header.streams;
    state.counters["callbacks"] = static_cast<double>(d.sink.calls);
    state.counters["time/stream"] =
        benchmark::Counter(g_header.streams, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Index phase: objects after the Data Object, in buffers of chunk bytes.
// ---------------------------------------------------------------------------

void BM_index(benchmark::State &state, const uint8_t *bytes, uint64_t size, uint32_t entries,
              uint64_t chunk)
{
    Demuxer d;
    if (chunk == 0)
        chunk = size;
    for (auto _ : state) {
        d.sink = Sink();
        asf_demux_init_index_construction(d.state);
        int32_t result = -1;
        for (uint64_t at = 0; at < size; at += chunk)
            result = asf_demux_construct_index(d.state, bytes + at, std::min(chunk, size - at));
        benchmark::DoNotOptimize(d.sink.value);
        if (result != 0 || d.sink.index_entries != entries) {
            state.SkipWithError("the index phase did not report every entry");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["entries"] = entries;
    state.counters["time/entry"] = benchmark::Counter(
        entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Summary: the ratios the project tracks, from the median CPU time per pass
// when there are repetitions, else from the single run.
// ---------------------------------------------------------------------------

class SummaryReporter : public benchmark::ConsoleReporter
{
  public:
    // Tabular counters; colour only on a terminal and without NO_COLOR.
    SummaryReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr
                              ? OO_ColorTabular
                              : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                errors_++;
                continue;
            }
            const std::string &name = r.run_name.function_name;
            double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median")
                    median_[name] = seconds;
            } else {
                runs_[name].push_back(seconds);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSummary (CPU time per pass over the same file, %s):\n",
                    median_.empty() ? "single run" : "median of the repetitions");
        for (uint64_t chunk : k_chunks)
            ratio(("asf_demux / floor_demux, " + buffers_label(chunk)).c_str(),
                  "data/" + chunk_name(chunk), "floor/" + chunk_name(chunk), "<=", 1.5);
        for (uint64_t chunk : k_chunks)
            ratio(("asf_demux / floor_chained, " + buffers_label(chunk)).c_str(),
                  "data/" + chunk_name(chunk), "floor_chained/" + chunk_name(chunk), nullptr, 0);
        ratio("libavformat / asf_demux 65536-byte buffers", "libavformat/avio_65536",
              "data/buffers_of_65536", ">=", 30);
        ratio("asf_demux 65536-byte buffers / packet heads", "data/buffers_of_65536",
              "floor/packet_heads", "<=", 3);
        std::fflush(stdout);
    }

    int errors() const
    {
        return errors_;
    }

  private:
    bool seconds_of(const std::string &name, double *seconds) const
    {
        auto m = median_.find(name);
        if (m != median_.end()) {
            *seconds = m->second;
            return true;
        }
        auto r = runs_.find(name);
        if (r == runs_.end() || r->second.empty())
            return false;
        std::vector<double> v = r->second;
        std::sort(v.begin(), v.end());
        *seconds = v[v.size() / 2];
        return true;
    }

    void ratio(const char *label, const std::string &num, const std::string &den, const char *op,
               double target) const
    {
        double a = 0, b = 0;
        if (!seconds_of(num, &a) || !seconds_of(den, &b) || b <= 0) {
            // A ratio without a target is left out when not measured.
            if (op != nullptr)
                std::printf("  %-44s  (not measured)\n", label);
            return;
        }
        double value = a / b;
        if (op == nullptr) {
            std::printf("  %-44s %8.2f   (no target)\n", label, value);
            return;
        }
        bool met = op[0] == '>' ? value >= target : value <= target;
        std::printf("  %-44s %8.2f   target %s %g: %s\n", label, value, op, target,
                    met ? "met" : "NOT met");
    }

    std::map<std::string, double> median_;
    std::map<std::string, std::vector<double>> runs_;
    int errors_ = 0;
};

// Every payload_cb call of a one-buffer pass, each a whole payload or
// sub-payload, becomes a row of the floor's table.
struct FloorRecording {
    const uint8_t *base;
    std::vector<asf_bench::FloorPayload> *payloads;
    bool whole = true; // every call had remaining 0
};

// The bytes between the payload before and this one's data at at, when
// both lie in the same packet; 0 when not (no payload is next to another).
uint16_t header_gap_of(const std::vector<asf_bench::FloorPayload> &payloads, uint64_t at)
{
    if (payloads.empty())
        return 0;
    const asf_bench::FloorPayload &before = payloads.back();
    const uint64_t before_end = before.at + before.size;
    const uint64_t first = ASF_DATA_OBJECT_HEAD_SIZE;
    const uint64_t size = g_file.packet_size;
    if (at < before_end || at - before_end > UINT16_MAX || before.at < first ||
        (at - first) / size != (before.at - first) / size)
        return 0;
    return static_cast<uint16_t>(at - before_end);
}

void record_payload(void *user, uint8_t stream, const uint8_t *data, uint32_t size,
                    uint32_t remaining, uint8_t key, uint32_t object, uint8_t present,
                    uint32_t time, uint8_t valid, uint32_t offset)
{
    FloorRecording *r = static_cast<FloorRecording *>(user);
    r->whole = r->whole && remaining == 0;
    const uint64_t at = static_cast<uint64_t>(data - r->base);
    r->payloads->push_back({at, size, stream, key, present, valid, object, time, offset,
                            header_gap_of(*r->payloads, at)});
}

bool record_floor_payloads(std::string *error)
{
    Demuxer d;
    FloorRecording recording{g_file.data(), &g_floor_payloads};
    std::memcpy(d.state, g_after_header.data(), asf_demux_state_t_getsize());
    d.state->user_data = &recording;
    d.state->callbacks.payload_cb = record_payload;
    g_floor_payloads.clear();
    asf_demux(d.state, g_file.data(), g_file.data_size);
    if (!recording.whole || g_floor_payloads.empty()) {
        *error = "the one-buffer pass did not hand out whole payloads for the floor's table";
        return false;
    }
    return true;
}

// One pass over the header and the Data Object in one buffer each: keeps the
// record at the Data Object's start and the payload byte count.
bool prepare_data_phase(std::string *error)
{
    Demuxer d;
    asf_demux(d.state, g_file.bytes.data(), g_file.header_size);
    if (!asf_demux_finished_parsing_header(d.state) ||
        asf_demux_get_max_packet_size_info(d.state) != g_file.packet_size) {
        *error = "the header walk failed on " + g_file.path;
        return false;
    }
    const size_t record_size = asf_demux_state_t_getsize();
    g_after_header.assign((record_size + 7) / 8, 0);
    std::memcpy(g_after_header.data(), d.state, record_size);
    asf_demux(d.state, g_file.data(), g_file.data_size);
    if (d.state->parse_state != ASF_PS_INDEX_OBJECT_GUID || d.sink.payload_bytes == 0) {
        *error = "the data phase did not reach the end of the Data Object of " + g_file.path;
        return false;
    }
    g_payload_bytes = d.sink.payload_bytes;
    if (!record_floor_payloads(error))
        return false;
    for (uint64_t chunk : k_chunks) {
        Demuxer pass;
        data_pass(&pass, chunk);
        g_demux_sink_of_chunk[chunk] = pass.sink;
    }
    std::printf("input %s: %zu bytes, header %llu, %llu packets of %u, payload bytes %llu\n",
                g_file.path.c_str(), g_file.bytes.size(),
                static_cast<unsigned long long>(g_file.header_size),
                static_cast<unsigned long long>(g_file.packet_count), g_file.packet_size,
                static_cast<unsigned long long>(g_payload_bytes));
    return true;
}

// ---------------------------------------------------------------------------
// Calls by kind (--call-kinds=SIZE): the time of every asf_demux() call, of
// every floor_demux() call and of every floor_demux_chained() call on the
// same buffers, summed by the kind of the call. A kind names each packet
// that the buffer meets: 'r' when it began in an earlier buffer, S or M for
// a single- or multiple-payload packet, 'c' when it goes on past the buffer;
// then ':' and the number of payload pieces handed out in the buffer. The
// passes take the three in turn, the first of each left out; a call's time
// includes reading the clock once, which all pay alike, and what the call
// before it left still waiting on memory (the clock is read without a
// fence, so that the calls run as in a pass).
// ---------------------------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)
inline uint64_t clock_ticks()
{
    return __rdtsc();
}
#else
inline uint64_t clock_ticks()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
#endif

// Clock ticks per nanosecond, over a tenth of a second of the steady clock.
double ticks_per_ns()
{
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    const uint64_t first = clock_ticks();
    while (clock::now() - start < std::chrono::milliseconds(100)) {
    }
    const uint64_t ticks = clock_ticks() - first;
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    return static_cast<double>(ticks) / ns;
}

// Whether the packet whose head is at p has multiple payloads: bit 0 of its
// Length Type Flags, after the error correction data when there is some.
bool packet_has_payloads(const uint8_t *p)
{
    const uint8_t first = p[0];
    const size_t length_type_at = (first & 0x80) != 0 ? 1 + (first & 0x0F) : 0;
    return (p[length_type_at] & 1) != 0;
}

// The kind of the call on the Data Object's bytes [at, end).
std::string call_kind(uint64_t at, uint64_t end, size_t *piece)
{
    std::string kind;
    const uint64_t size = g_file.packet_size;
    const uint64_t first = ASF_DATA_OBJECT_HEAD_SIZE;
    const uint64_t packets_end = first + g_file.packet_count * size;
    uint64_t packet = at < first ? first : first + (at - first) / size * size;
    if (at < first)
        kind = "H";
    for (; packet < end && packet < packets_end; packet += size) {
        if (packet < at)
            kind += 'r';
        kind += packet_has_payloads(g_file.data() + packet) ? 'M' : 'S';
        if (packet + size > end)
            kind += 'c';
    }
    // The pieces: the table's payloads that overlap the buffer.
    while (*piece < g_floor_payloads.size() &&
           g_floor_payloads[*piece].at + g_floor_payloads[*piece].size <= at)
        ++*piece;
    size_t pieces = 0;
    for (size_t i = *piece; i < g_floor_payloads.size() && g_floor_payloads[i].at < end; i++)
        pieces++;
    return kind + ":" + std::to_string(pieces);
}

int print_call_kinds(uint64_t chunk, int passes)
{
    const uint8_t *data = g_file.data();
    const uint64_t size = g_file.data_size;
    std::map<std::string, size_t> index_of;
    std::vector<std::string> kinds;
    std::vector<size_t> kind_of_call;
    size_t piece = 0;
    for (uint64_t at = 0; at < size; at += chunk) {
        const std::string kind = call_kind(at, std::min(at + chunk, size), &piece);
        auto found = index_of.emplace(kind, kinds.size());
        if (found.second)
            kinds.push_back(kind);
        kind_of_call.push_back(found.first->second);
    }
    std::vector<uint64_t> calls(kinds.size(), 0);
    for (size_t k : kind_of_call)
        calls[k]++;
    // Ticks per kind over the passes kept: [0] the demuxer, [1] the floor,
    // [2] the chained floor.
    enum { k_runners = 3 };
    std::vector<double> ticks[k_runners];
    for (std::vector<double> &t : ticks)
        t.assign(kinds.size(), 0);
    double total[k_runners] = {0, 0, 0};
    const double per_ns = ticks_per_ns();
    Demuxer d;
    Sink floor_sinks[2];
    for (int pass = 0; pass <= passes; pass++) {
        std::memcpy(d.state, g_after_header.data(), asf_demux_state_t_getsize());
        d.state->user_data = &d.sink;
        d.sink = Sink();
        asf_bench::FloorState floors[2] = {floor_start(&floor_sinks[0]),
                                           floor_start(&floor_sinks[1])};
        for (Sink &sink : floor_sinks)
            sink = Sink();
        for (int runner = 0; runner < k_runners; runner++) {
            uint64_t before = clock_ticks();
            const uint64_t start = before;
            size_t call = 0;
            for (uint64_t at = 0; at < size; at += chunk, call++) {
                const uint64_t n = std::min(chunk, size - at);
                if (runner == 0)
                    asf_demux(d.state, data + at, n);
                else if (runner == 1)
                    asf_bench::floor_demux(&floors[0], data + at, n);
                else
                    asf_bench::floor_demux_chained(&floors[1], data + at, n);
                const uint64_t after = clock_ticks();
                if (pass > 0)
                    ticks[runner][kind_of_call[call]] += static_cast<double>(after - before);
                before = after;
            }
            if (pass > 0)
                total[runner] += static_cast<double>(before - start);
        }
        if (d.sink.payload_bytes != g_payload_bytes ||
            floor_sinks[0].payload_bytes != g_payload_bytes ||
            floor_sinks[1].payload_bytes != g_payload_bytes) {
            std::fprintf(stderr, "asf_bench: a pass did not hand out the whole Data Object\n");
            return 1;
        }
    }
    std::vector<size_t> order(kinds.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ticks[0][a] - ticks[1][a] > ticks[0][b] - ticks[1][b];
    });
    const double scale = 1.0 / per_ns / passes; // ticks over the passes -> ns per pass
    std::printf("calls by kind, buffers of %llu bytes, timed passes of each: %d (%.3f clock ticks "
                "per ns)\n",
                static_cast<unsigned long long>(chunk), passes, per_ns);
    std::printf("per pass: asf_demux %.1f us, floor_demux %.1f us (ratio %.2f), "
                "floor_demux_chained %.1f us (ratio %.2f)\n",
                total[0] * scale / 1000, total[1] * scale / 1000, total[0] / total[1],
                total[2] * scale / 1000, total[0] / total[2]);
    std::printf("%-10s %7s %10s %10s %10s %8s %8s %14s\n", "kind", "calls", "demux ns", "floor ns",
                "chained ns", "/ floor", "/ chain", "excess us/pass");
    // A row: the kind's calls, each runner's ns per call, the two ratios and
    // the demuxer's excess over the floor per pass.
    auto row = [&](const char *name, uint64_t n, const double(&t)[k_runners]) {
        std::printf("%-10s %7llu %10.1f %10.1f %10.1f %8.2f %8.2f %14.1f\n", name,
                    static_cast<unsigned long long>(n), t[0] * scale / n, t[1] * scale / n,
                    t[2] * scale / n, t[0] / t[1], t[0] / t[2], (t[0] - t[1]) * scale / 1000);
    };
    double rest[k_runners] = {0, 0, 0};
    uint64_t rest_calls = 0;
    for (size_t k : order) {
        const double t[k_runners] = {ticks[0][k], ticks[1][k], ticks[2][k]};
        if (calls[k] < 20) {
            for (int r = 0; r < k_runners; r++)
                rest[r] += t[r];
            rest_calls += calls[k];
            continue;
        }
        row(kinds[k].c_str(), calls[k], t);
    }
    if (rest_calls != 0)
        row("(others)", rest_calls, rest);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // --call-kinds=SIZE [--call-kind-passes=N]: the table of calls by kind
    // at that buffer size instead of the benchmarks.
    const std::string kinds_flag = "--call-kinds=", passes_flag = "--call-kind-passes=";
    bool call_kinds_asked = false;
    uint64_t call_kinds = 0;
    int call_kind_passes = 20;
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        if (arg.rfind(kinds_flag, 0) == 0) {
            call_kinds_asked = true;
            call_kinds = std::strtoull(arg.c_str() + kinds_flag.size(), nullptr, 10);
        } else if (arg.rfind(passes_flag, 0) == 0)
            call_kind_passes = std::atoi(arg.c_str() + passes_flag.size());
        else {
            i++;
            continue;
        }
        std::copy(argv + i + 1, argv + argc, argv + i);
        argc--;
    }
    if (call_kinds_asked && call_kinds == 0) {
        std::fprintf(stderr, "asf_bench: --call-kinds needs a buffer size above 0\n");
        return 2;
    }
    if (call_kind_passes < 1) {
        std::fprintf(stderr, "asf_bench: --call-kind-passes needs at least 1\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    std::string path = ASF_BENCH_DEFAULT_FILE;
    if (const char *env = std::getenv("ASF_BENCH_FILE"); env != nullptr && *env != '\0')
        path = env;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        benchmark::ReportUnrecognizedArguments(argc, argv);
        return 2;
    }
    if (argc == 2)
        path = argv[1];

    std::string error;
    if (!asf_bench::load_asf_file(path, &g_file, &error) || !prepare_data_phase(&error)) {
        std::fprintf(stderr, "asf_bench: %s\n", error.c_str());
        return 1;
    }
    if (call_kinds != 0)
        return print_call_kinds(call_kinds, call_kind_passes);
    g_header = asf_bench::build_many_stream_header(64);
    g_big_index = asf_bench::build_simple_index(k_big_index_entries);

    // Each data case right before its floor, so that both run under the
    // same conditions of the machine.
    for (uint64_t chunk : k_chunks) {
        benchmark::RegisterBenchmark(("data/" + chunk_name(chunk)).c_str(), BM_data, chunk);
        benchmark::RegisterBenchmark(("floor/" + chunk_name(chunk)).c_str(), BM_floor_demux, chunk,
                                     asf_bench::floor_demux);
        benchmark::RegisterBenchmark(("floor_chained/" + chunk_name(chunk)).c_str(), BM_floor_demux,
                                     chunk, asf_bench::floor_demux_chained);
    }
    benchmark::RegisterBenchmark("floor/packet_heads", BM_floor);
#ifdef ASF_BENCH_HAVE_LIBAV
    av_log_set_level(AV_LOG_ERROR);
    LibavPass check = libav_pass(65536);
    g_libav_bytes = check.bytes;
    std::printf("libavformat: %llu packets, %llu bytes (%s the payload bytes of asf_demux)\n",
                static_cast<unsigned long long>(check.packets),
                static_cast<unsigned long long>(check.bytes),
                check.bytes == g_payload_bytes ? "equal to" : "DIFFERENT from");
    benchmark::RegisterBenchmark("libavformat/avio_65536", BM_libavformat);
#else
    std::printf("libavformat: not found at configure time, side-by-side case left out\n");
#endif
    benchmark::RegisterBenchmark("header/64_streams", BM_header);
    if (g_file.has_simple_index)
        benchmark::RegisterBenchmark("index/file_one_buffer", BM_index, g_file.after_data(),
                                     g_file.after_data_size(), g_file.simple_index_entries,
                                     uint64_t{0});
    for (uint64_t chunk : {0, 4096})
        benchmark::RegisterBenchmark(
            (std::string("index/1M_entries_") + (chunk ? "buffers_of_4096" : "one_buffer")).c_str(),
            BM_index, g_big_index.data(), static_cast<uint64_t>(g_big_index.size()),
            k_big_index_entries, chunk);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.errors() != 0) {
        std::fprintf(stderr, "asf_bench: %d run(s) failed their check\n", reporter.errors());
        return 1;
    }
    return 0;
}
