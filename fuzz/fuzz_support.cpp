#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace asf_fuzz
{

void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

bool decode_plan(const uint8_t *data, size_t size, Plan *plan)
{
    if (size < PLAN_SIZE)
        return false;
    plan->flags = data[0];
    plan->packet = data[1];
    for (int i = 0; i < PLAN_CODES; i++)
        plan->codes[i] = data[2 + i];
    plan->file = data + PLAN_SIZE;
    plan->size = size - PLAN_SIZE;
    return true;
}

size_t chunk_size(const Plan &plan, size_t index)
{
    uint8_t c = plan.codes[index % PLAN_CODES];
    if (c < 0x80)
        return size_t(c) + 1;
    if (c < 0xF0)
        return size_t(c - 0x7F) * 128;
    return SIZE_MAX;
}

size_t header_size_of(const uint8_t *file, size_t size)
{
    if (size < 24)
        return size;
    uint64_t v = 0;
    for (int k = 0; k < 8; k++)
        v |= uint64_t(file[16 + k]) << (8 * k);
    if (v == 0)
        return 1;
    return v < size ? size_t(v) : size;
}

std::vector<Span> cut(const Plan &plan, size_t offset, size_t first, size_t *next)
{
    std::vector<Span> spans;
    if (offset >= plan.size)
        return spans;
    if (first != 0) {
        size_t n = first < plan.size - offset ? first : plan.size - offset;
        spans.push_back({offset, n});
        offset += n;
    }
    while (offset < plan.size) {
        size_t n = chunk_size(plan, (*next)++);
        if (n > plan.size - offset)
            n = plan.size - offset;
        spans.push_back({offset, n});
        offset += n;
    }
    return spans;
}

std::vector<Span> file_order(const Plan &plan, size_t *next)
{
    size_t first = 0;
    if (plan.flags & PLAN_HEADER_FIRST) {
        first = header_size_of(plan.file, plan.size);
        if (plan.flags & PLAN_HEADER_PLUS) {
            size_t extra = chunk_size(plan, (*next)++);
            first = extra > plan.size - first ? plan.size : first + extra;
        }
    }
    return cut(plan, 0, first, next);
}

// ---------------------------------------------------------------------------
// The library's standard error, swapped while it runs
// ---------------------------------------------------------------------------

static Diagnostics *g_diagnostics = nullptr;
static bool g_line_open = false;

// ASF_FUZZ_VERBOSE=1 in the environment also shows the lines (for triage).
static const bool g_verbose = std::getenv("ASF_FUZZ_VERBOSE") != nullptr;

bool verbose()
{
    return g_verbose;
}

static ssize_t count_write(void *, const char *buf, size_t size)
{
    if (g_verbose && write(2, buf, size) < 0)
        return -1;
    for (size_t i = 0; i < size; i++) {
        if (g_diagnostics != nullptr && g_diagnostics->lines == 0)
            g_diagnostics->first.push_back(buf[i]);
        if (buf[i] == '\n') {
            if (g_diagnostics != nullptr)
                g_diagnostics->lines++;
            g_line_open = false;
        } else {
            g_line_open = true;
        }
    }
    return ssize_t(size);
}

static FILE *counting_stream()
{
    static FILE *stream = [] {
        cookie_io_functions_t io = {};
        io.write = count_write;
        FILE *f = fopencookie(nullptr, "w", io);
        if (f == nullptr)
            fail("fopencookie");
        setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }();
    return stream;
}

namespace
{
struct StderrSwap {
    FILE *saved;
    explicit StderrSwap(Diagnostics *d) : saved(stderr)
    {
        g_diagnostics = d;
        stderr = counting_stream();
    }
    ~StderrSwap()
    {
        stderr = saved;
        g_diagnostics = nullptr;
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

static Demuxer *self(void *u)
{
    Demuxer *d = static_cast<Demuxer *>(u);
    d->count_callback();
    return d;
}

static uint64_t fnv(const uint8_t *p, uint64_t n, uint64_t h = 1469598103934665603ull)
{
    for (uint64_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

static std::string num(uint64_t v)
{
    return std::to_string(v);
}

static std::string bytes_text(const uint8_t *p, uint64_t n)
{
    if (p == nullptr)
        return "null/" + num(n);
    return num(n) + "#" + num(fnv(p, n));
}

static void cb_unknown(void *u, const uint8_t *guid, const asf_guid_t *record, const uint8_t *data,
                       uint64_t length, uint64_t total)
{
    Demuxer *d = self(u);
    if (guid == nullptr || record == nullptr)
        fail("unknown_object_cb: null guid or record");
    if (std::memcmp(guid, record->guid, 16) != 0)
        fail("unknown_object_cb: guid differs from record->guid");
    if (std::memchr(record->name, '\0', sizeof record->name) == nullptr)
        fail("unknown_object_cb: record name not terminated");
    d->check_piece(data, length, "unknown_object_cb");
    if (length > total)
        fail("unknown_object_cb: piece longer than the body");
    d->body_piece(guid, record, data, length, total);
}

static void cb_file(void *u, uint64_t file_size, uint64_t creation, uint64_t packets, uint64_t play,
                    uint64_t send, uint64_t preroll, uint32_t min_size, uint32_t max_size,
                    uint32_t bitrate, uint8_t broadcast, uint8_t seekable)
{
    Demuxer *d = self(u);
    if (broadcast > 1 || seekable > 1)
        fail("file_properties_cb: flag not 0/1");
    if (broadcast && (file_size | creation | packets | play | send) != 0)
        fail("file_properties_cb: broadcast with non-zero size, date or durations");
    if (d->logging())
        d->event("file " + num(file_size) + " " + num(creation) + " " + num(packets) + " " +
                 num(play) + " " + num(send) + " " + num(preroll) + " " + num(min_size) + " " +
                 num(max_size) + " " + num(bitrate) + " " + num(broadcast) + " " + num(seekable));
}

static void cb_bitrate(void *u, uint8_t stream, uint32_t bitrate)
{
    Demuxer *d = self(u);
    if (stream > 127)
        fail("stream_bitrate_properties_cb: stream number above 127");
    if (d->logging())
        d->event("bitrate " + num(stream) + " " + num(bitrate));
}

static void cb_video(void *u, uint8_t stream, uint32_t fourcc, uint32_t width, uint32_t height,
                     const uint8_t *data, uint32_t length, uint32_t size)
{
    Demuxer *d = self(u);
    d->check_optional(data, length, "video_media_cb");
    if (length > size)
        fail("video_media_cb: codec data piece longer than its size");
    if (d->logging())
        d->event("video " + num(stream) + " " + num(fourcc) + " " + num(width) + " " + num(height) +
                 " " + bytes_text(data, length) + " " + num(size));
}

static void cb_audio(void *u, uint8_t stream, uint16_t codec, uint16_t channels, uint32_t rate,
                     uint32_t bps, uint16_t align, uint16_t bits, const uint8_t *data,
                     uint32_t length, uint16_t size)
{
    Demuxer *d = self(u);
    d->check_optional(data, length, "audio_media_cb");
    if (length > size)
        fail("audio_media_cb: codec data piece longer than its size");
    if (d->logging())
        d->event("audio " + num(stream) + " " + num(codec) + " " + num(channels) + " " + num(rate) +
                 " " + num(bps) + " " + num(align) + " " + num(bits) + " " +
                 bytes_text(data, length) + " " + num(size));
}

static void cb_exclusion(void *u, uint32_t count, uint16_t numbers, uint8_t type, uint8_t stream)
{
    Demuxer *d = self(u);
    if (type > 1 || stream > 127)
        fail("bitrate_mutual_exclusion_cb: bad flag or stream number");
    if (d->logging())
        d->event("exclusion " + num(count) + " " + num(numbers) + " " + num(type) + " " +
                 num(stream));
}

static void check_triple(Demuxer *d, const uint8_t *p, uint32_t n, uint32_t total, const char *who)
{
    d->check_optional(p, n, who);
    if (n > total)
        fail(who, "piece longer than the declared length");
}

static void cb_content_encryption(void *u, const uint8_t *s, uint32_t sn, uint32_t st,
                                  const uint8_t *k, uint32_t kn, uint32_t kt, const uint8_t *l,
                                  uint32_t ln, uint32_t lt)
{
    Demuxer *d = self(u);
    check_triple(d, s, sn, st, "content_encryption_cb (secret)");
    check_triple(d, k, kn, kt, "content_encryption_cb (key)");
    check_triple(d, l, ln, lt, "content_encryption_cb (url)");
    if (int(s != nullptr) + int(k != nullptr) + int(l != nullptr) != 1)
        fail("content_encryption_cb: not exactly one field per call");
    if (d->logging())
        d->event("content_encryption " + bytes_text(s, sn) + "/" + num(st) + " " +
                 bytes_text(k, kn) + "/" + num(kt) + " " + bytes_text(l, ln) + "/" + num(lt));
}

static void cb_extended_content_encryption(void *u, const uint8_t *p, uint32_t n, uint32_t total)
{
    Demuxer *d = self(u);
    check_triple(d, p, n, total, "extended_content_encryption_cb");
    if (d->logging())
        d->event("extended_content_encryption " + bytes_text(p, n) + "/" + num(total));
}

static void cb_extension(void *u, uint8_t stream, uint32_t mon, uint8_t present, uint16_t bit,
                         const uint8_t *data, uint16_t size, uint16_t ext_size, uint16_t remaining)
{
    Demuxer *d = self(u);
    d->check_piece(data, size, "payload_extension_cb");
    d->extension_piece(stream, mon, present, bit, data, size, ext_size, remaining);
}

static void cb_signature(void *u, const uint8_t *p, uint32_t n, uint32_t total)
{
    Demuxer *d = self(u);
    check_triple(d, p, n, total, "digital_signature_cb");
    if (d->logging())
        d->event("signature " + bytes_text(p, n) + "/" + num(total));
}

static void cb_language(void *u, uint16_t count, uint16_t index, const uint8_t *id, uint8_t n,
                        uint8_t length)
{
    Demuxer *d = self(u);
    d->check_piece(id, n, "language_list_cb");
    if (n > length || index >= count)
        fail("language_list_cb: piece longer than the record, or index beyond the count");
    if (d->logging())
        d->event("language " + num(count) + " " + num(index) + " " + bytes_text(id, n) + " " +
                 num(length));
}

static void cb_extended_stream(void *u, uint16_t stream, uint16_t language, uint16_t names,
                               uint16_t name_index, uint16_t name_language, const uint8_t *name,
                               uint16_t piece, uint16_t name_length, uint16_t systems,
                               uint16_t mask)
{
    Demuxer *d = self(u);
    d->check_optional(name, piece, "extended_stream_properties_cb");
    if (piece > name_length)
        fail("extended_stream_properties_cb: name piece longer than the name");
    if (stream == 0 || stream > 127)
        fail("extended_stream_properties_cb: stream number out of 1..127");
    if (d->logging())
        d->event("extended_stream " + num(stream) + " " + num(language) + " " + num(names) + " " +
                 num(name_index) + " " + num(name_language) + " " + bytes_text(name, piece) + " " +
                 num(name_length) + " " + num(systems) + " " + num(mask));
}

static void cb_payload(void *u, uint8_t stream, const uint8_t *data, uint32_t size,
                       uint32_t remaining, uint8_t key, uint32_t mon, uint8_t present, uint32_t pts,
                       uint8_t valid, uint32_t offset)
{
    Demuxer *d = self(u);
    d->check_piece(data, size, "payload_cb");
    if (stream > 127 || key > 1 || present > 1 || valid > 1)
        fail("payload_cb: stream number or flag out of range");
    d->payload_piece(stream, data, size, remaining, key, mon, present, pts, valid, offset);
}

static void cb_simple_index(void *u, uint8_t pass, uint32_t entry, uint32_t count,
                            uint64_t interval, uint32_t packet, uint16_t packets)
{
    Demuxer *d = self(u);
    if (entry >= count)
        fail("simple_index_cb: entry index beyond the count");
    if (d->logging())
        d->event("index " + num(pass) + " " + num(entry) + " " + num(count) + " " + num(interval) +
                 " " + num(packet) + " " + num(packets));
}

static void cb_reserved(void *)
{
    fail("reserved_cb (slot 14) called");
}

static void cb_metadata(void *u, uint16_t stream, uint32_t x, uint32_t y)
{
    Demuxer *d = self(u);
    if (x == 0 || y == 0)
        fail("metadata_cb: an aspect-ratio term is 0");
    if (d->logging())
        d->event("metadata " + num(stream) + " " + num(x) + " " + num(y));
}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

Demuxer::Demuxer(bool callbacks, bool log, bool streaming) : callbacks_(callbacks), log_(log)
{
    state_ = static_cast<asf_demux_state_t *>(std::malloc(asf_demux_state_t_getsize()));
    if (state_ == nullptr)
        fail("out of memory");
    if (asf_demux_init(state_, this) != 0)
        fail("asf_demux_init");
    if (callbacks_)
        asf_demux_register_callbacks(
            state_, cb_unknown, cb_file, cb_bitrate, cb_video, cb_audio, cb_exclusion,
            cb_content_encryption, cb_extended_content_encryption, cb_extension, cb_signature,
            cb_language, cb_extended_stream, cb_payload, cb_simple_index, cb_reserved, cb_metadata);
    if (streaming)
        asf_demux_set_streaming_behavior(state_);
}

Demuxer::~Demuxer()
{
    std::free(state_);
}

void Demuxer::new_sequence()
{
    finished_ = false;
    stalled_ = false;
    sequence_lines_ = diagnostics_.lines;
    end_body();
    pending_ = PENDING_NONE;
}

int32_t Demuxer::demux(const uint8_t *data, size_t size)
{
    return call(ENTRY_DEMUX, data, size, 0);
}

int32_t Demuxer::construct_index(const uint8_t *data, size_t size)
{
    return call(ENTRY_INDEX, data, size, 0);
}

int32_t Demuxer::seek(const uint8_t *data, size_t size, uint32_t packet)
{
    return call(ENTRY_SEEK, data, size, packet);
}

int32_t Demuxer::call(Entry entry, const uint8_t *data, size_t size, uint32_t packet)
{
    // An exact-size copy: the sanitizer catches a read past its end.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
    if (copy == nullptr)
        fail("out of memory");
    if (size != 0)
        std::memcpy(copy, data, size);
    begin_ = copy;
    end_ = copy + size;
    callbacks_in_call_ = 0;
    // A header walk that starts afresh counts from the file's first byte.
    const bool fresh_walk = entry != ENTRY_INDEX && state_->parse_state <= ASF_PS_HEADER_LAST &&
                            state_->padding_bytes_left == 0;
    uint64_t file_before = fresh_walk ? 0 : state_->position_in_file;
    uint64_t lines_before = diagnostics_.lines;
    int32_t result;
    {
        StderrSwap swap(&diagnostics_);
        switch (entry) {
        case ENTRY_DEMUX:
            result = asf_demux(state_, copy, size);
            break;
        case ENTRY_INDEX:
            result = asf_demux_construct_index(state_, copy, size);
            break;
        default:
            result = asf_demux_seek(state_, copy, size, packet);
            break;
        }
    }
    if (g_verbose)
        std::fprintf(stderr,
                     "call %d size %zu -> %d: parse_state %d bytes_left %llu consumed %llu "
                     "position_in_file %llu\n",
                     int(entry), size, result, state_->parse_state,
                     (unsigned long long)state_->bytes_left,
                     (unsigned long long)state_->position_in_buffer,
                     (unsigned long long)state_->position_in_file);
    check_after(entry, result, file_before, lines_before);
    std::free(copy);
    begin_ = end_ = nullptr;
    return result;
}

void Demuxer::check_after(Entry entry, int32_t result, uint64_t file_before, uint64_t lines_before)
{
    const asf_demux_state_t *s = state_;
    uint64_t size = uint64_t(end_ - begin_);
    if (s->buffer != begin_ || s->buffer_size != size)
        fail("the record does not hold the buffer of the call");
    if (s->position_in_buffer > s->buffer_size)
        fail("position_in_buffer passed buffer_size",
             num(s->position_in_buffer) + " > " + num(s->buffer_size));
    uint64_t consumed = s->position_in_buffer;

    // Every byte consumed moves the file position by one; only a seek that
    // positioned (result 1) sets it to a packet's offset.
    bool positioned = entry == ENTRY_SEEK && result == 1;
    if (!positioned && s->position_in_file - file_before != consumed)
        fail("position_in_file did not advance by the bytes consumed",
             num(s->position_in_file - file_before) + " != " + num(consumed));

    // Bounded work: every callback, and every diagnostic line, follows at
    // least one byte consumed in the same call.
    if (callbacks_in_call_ > consumed + 2)
        fail("more callbacks than bytes consumed",
             num(callbacks_in_call_) + " callbacks, " + num(consumed) + " bytes");
    if (diagnostics_.lines - lines_before > consumed + 2)
        fail("more diagnostic lines than bytes consumed",
             num(diagnostics_.lines - lines_before) + " lines, " + num(consumed) + " bytes");

    if (entry == ENTRY_SEEK) {
        if (result != 1 && result != -1)
            fail("asf_demux_seek result", num(uint64_t(int64_t(result))));
        return;
    }
    if (result != 0 && result != -1 && !(entry == ENTRY_DEMUX && result == -2))
        fail("unexpected result", num(uint64_t(int64_t(result))));

    // Progress: a call that consumes nothing has either finished the parse
    // (0), or found the record stopped after a failed format check; both are
    // final, for every later call of the sequence.
    if (finished_ && (result != 0 || consumed != 0))
        fail("a call after the parse finished did not return 0 without consuming");
    if (stalled_ && (result != stalled_result_ || consumed != 0))
        fail("a stopped parse went on",
             "result " + num(uint64_t(int64_t(result))) + ", consumed " + num(consumed));
    if (result == 0) {
        finished_ = true;
    } else if (consumed == 0) {
        if (diagnostics_.lines == 0)
            fail("a call consumed nothing and wrote no diagnostic, ever",
                 "entry " + num(entry) + " result " + num(uint64_t(int64_t(result))) +
                     " parse_state " + num(uint64_t(s->parse_state)) + " bytes_left " +
                     num(s->bytes_left) + " buffer_size " + num(s->buffer_size));
        stalled_ = true;
        stalled_result_ = result;
    }
}

void Demuxer::check_piece(const uint8_t *p, uint64_t n, const char *who)
{
    if (p == nullptr || n == 0)
        fail(who, "null or empty piece");
    if (p < begin_ || p >= end_ || n > uint64_t(end_ - p))
        fail(who, "piece outside the current buffer");
}

void Demuxer::check_optional(const uint8_t *p, uint64_t n, const char *who)
{
    if (p == nullptr) {
        if (n != 0)
            fail(who, "null pointer with a non-zero length");
        return;
    }
    if (n == 0)
        return;
    check_piece(p, n, who);
}

void Demuxer::log(const std::string &text)
{
    if (!log_)
        return;
    events_.push_back(text);
    event_lines_.push_back(diagnostics_.lines);
}

void Demuxer::end_body()
{
    if (pending_ != PENDING_BODY)
        return;
    log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
    pending_ = PENDING_NONE;
}

void Demuxer::start_pending(int kind, const std::string &key, uint64_t left)
{
    pending_ = kind;
    pending_key_ = key;
    pending_left_ = left;
    pending_hash_ = 1469598103934665603ull;
    pending_size_ = 0;
}

void Demuxer::end_data()
{
    // A payload may run past the end of the Data Object; the data phase
    // then ends inside it and the payload stays incomplete.
    if ((pending_ == PENDING_PAYLOAD || pending_ == PENDING_EXTENSION) &&
        state_->parse_state > ASF_PS_DATA_LAST) {
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
        pending_ = PENDING_NONE;
    }
}

void Demuxer::event(const std::string &text)
{
    end_data();
    end_body();
    if (pending_ != PENDING_NONE)
        fail("an event inside a payload or extension", text);
    log(text);
}

void Demuxer::payload_piece(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining,
                            uint8_t key, uint32_t mon, uint8_t present, uint32_t pts, uint8_t valid,
                            uint32_t offset)
{
    end_body();
    std::string k;
    if (log_)
        k = "payload " + num(stream) + " " + num(key) + " " + num(mon) + " " + num(present) + " " +
            num(pts) + " " + num(valid) + " " + num(offset);
    sequence_piece(PENDING_PAYLOAD, k, data, size, remaining);
}

void Demuxer::extension_piece(uint8_t stream, uint32_t mon, uint8_t present, uint16_t bit,
                              const uint8_t *data, uint16_t size, uint16_t ext_size,
                              uint16_t remaining)
{
    end_body();
    if (stream > 127 || present > 1)
        fail("payload_extension_cb: stream number or flag out of range");
    if (bit != 0 && (bit & (bit - 1)) != 0)
        fail("payload_extension_cb: system bit is not a single bit");
    if (uint32_t(size) + remaining > ext_size)
        fail("payload_extension_cb: more data than the extension's size");
    std::string k;
    if (log_)
        k = "extension " + num(stream) + " " + num(mon) + " " + num(present) + " " + num(bit) +
            " " + num(ext_size);
    sequence_piece(PENDING_EXTENSION, k, data, size, remaining);
}

void Demuxer::sequence_piece(int kind, const std::string &key, const uint8_t *data, uint64_t size,
                             uint64_t remaining)
{
    if (pending_ == kind) {
        if (size > pending_left_ || remaining != pending_left_ - size || key != pending_key_)
            fail(kind == PENDING_PAYLOAD ? "payload piece does not continue the payload in progress"
                                         : "extension piece does not continue the extension in "
                                           "progress",
                 "left " + num(pending_left_) + ", size " + num(size) + ", remaining " +
                     num(remaining));
    } else if (pending_ != PENDING_NONE) {
        fail(kind == PENDING_PAYLOAD ? "payload piece inside an extension"
                                     : "extension piece inside a payload");
    } else {
        start_pending(kind, key, size + remaining);
    }
    pending_left_ = remaining;
    pending_size_ += size;
    if (log_)
        pending_hash_ = fnv(data, size, pending_hash_);
    if (remaining == 0) {
        pending_ = PENDING_NONE;
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_));
    }
}

void Demuxer::body_piece(const uint8_t *guid, const asf_guid_t *record, const uint8_t *data,
                         uint64_t length, uint64_t total)
{
    end_data();
    if (pending_ == PENDING_PAYLOAD || pending_ == PENDING_EXTENSION)
        fail("object body piece inside a payload or extension");
    std::string k;
    if (log_)
        k = std::string("body ") + record->name + " " + bytes_text(guid, 16) + " " + num(total);
    // A body continues while the pieces add up; anything else starts anew
    // (the header walk starts over after a cut).
    if (pending_ != PENDING_BODY || k != pending_key_ || length > pending_left_) {
        end_body();
        start_pending(PENDING_BODY, k, total);
    }
    pending_left_ -= length;
    pending_size_ += length;
    if (log_)
        pending_hash_ = fnv(data, length, pending_hash_);
    if (pending_left_ == 0) {
        pending_ = PENDING_NONE;
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_));
    }
}

const std::vector<std::string> &Demuxer::events()
{
    end_body();
    if (pending_ != PENDING_NONE) {
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
        pending_ = PENDING_NONE;
    }
    return events_;
}

size_t Demuxer::events_before_diagnostic() const
{
    size_t n = 0;
    while (n < event_lines_.size() && event_lines_[n] == 0)
        n++;
    return n;
}

int32_t feed(Demuxer &d, const Plan &plan, const std::vector<Span> &spans, bool index)
{
    int32_t result = -1;
    int after_done = 0;
    for (const Span &s : spans) {
        result = index ? d.construct_index(plan.file + s.offset, s.size)
                       : d.demux(plan.file + s.offset, s.size);
        if (d.done() && ++after_done > 2)
            break;
    }
    return result;
}

} // namespace asf_fuzz
