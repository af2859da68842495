/*
 * Turns a fuzz input into a plan, cuts the file it carries into buffers, and drives one demuxer
 * record over them while checking what the record does. Each parse, index or seek goes through
 * call(), which hands the library a private copy of the buffer and then has check_after() test the
 * record against the bytes consumed. During that call the C callbacks get the Demuxer back from
 * their user pointer, check their arguments against the current buffer and append to an event log.
 * Pieces of one payload, extension or body are merged under the shared pending_ fields, so the log
 * does not depend on how those were cut. Faults take their own path through fault(), and each
 * event is stamped with the number of faults seen so far. A broken rule ends the process in
 * fail().
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace asf_fuzz
{

// Does not return, and callers rely on it: many dereference a pointer or subtract right after the
// check that calls this. It aborts rather than exits because a fuzzer takes the abort signal as a
// crash and keeps the input.
void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// The layout is one byte of flags, one packet byte, PLAN_CODES size codes and, from PLAN_SIZE on,
// the file itself. plan->file points into data without a copy, so data must outlive the plan. An
// input of exactly PLAN_SIZE bytes is accepted and gives an empty file, which callers have to
// expect.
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

// Codes repeat after PLAN_CODES entries, so any index is valid. Codes below 0x80 give 1 to 128
// bytes (0x00 is 1, 0x7F is 128), codes up to 0xEF give multiples of 128 (0x80 is 128, 0xEF is 112
// * 128 = 14336), and the rest mean all that is left. The result is never 0, which keeps the loop
// in cut() moving.
size_t chunk_size(const Plan &plan, size_t index)
{
    uint8_t c = plan.codes[index % PLAN_CODES];
    if (c < 0x80)
        return size_t(c) + 1;
    if (c < 0xF0)
        return size_t(c - 0x7F) * 128;
    return SIZE_MAX;
}

// Reads the object's declared size, a little-endian 64-bit number that follows its 16-byte GUID,
// so 24 bytes are needed. The result never exceeds size, but it may be below 24 when the file
// declares so little.
size_t header_size_of(const uint8_t *file, size_t size)
{
    if (size < 24)
        return size;
    uint64_t v = 0;
    for (int k = 0; k < 8; k++)
        v |= uint64_t(file[16 + k]) << (8 * k);
    // A declared size of 0 would make the first buffer empty, and cut() takes a first of 0 as no
    // special first buffer at all.
    if (v == 0)
        return 1;
    // The comparison is made in 64 bits before narrowing, so a huge declared size becomes the file
    // size instead of being truncated where size_t is smaller.
    return v < size ? size_t(v) : size;
}

// The spans follow each other without gaps from offset to the end of the file, and none is empty.
// With 240 bytes, first 100 and the codes 0x80 and 0x0F, they are 100, 128 and 12 bytes long, the
// last code's 16 being clamped. *next moves on by one for each code used, so a caller can go on
// with the same sequence of codes.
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
        // Compared with what is left rather than added to offset, since chunk_size() may return
        // SIZE_MAX and the sum would wrap.
        if (n > plan.size - offset)
            n = plan.size - offset;
        spans.push_back({offset, n});
        offset += n;
    }
    return spans;
}

// PLAN_HEADER_PLUS counts only together with PLAN_HEADER_FIRST, and then uses up one code before
// the cuts do. Without PLAN_HEADER_FIRST, first stays 0 and the codes alone decide the cuts from
// the first byte.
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

// ASF_FUZZ_VERBOSE=1 in the environment also shows the faults (for triage).
static const bool g_verbose = std::getenv("ASF_FUZZ_VERBOSE") != nullptr;

// The environment is looked up once, during static initialisation, and only the variable's
// presence counts: setting it to 0 turns the output on as well.
bool verbose()
{
    return g_verbose;
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

static Demuxer *self(void *u)
{
    // The cast holds because the constructor gives asf_demux_init() this same object as the user
    // pointer. Counting here feeds the bound on callbacks per byte in check_after(), so a callback
    // that takes its Demuxer another way is not counted.
    Demuxer *d = static_cast<Demuxer *>(u);
    d->count_callback();
    return d;
}

// The running hash can be passed back in as h, so hashing a payload piece by piece gives the same
// value as hashing it whole. This is what lets logs from different cuts be compared. With n of 0,
// p is not read.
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

// Keeps a null pointer apart from an empty but present field: the first prints as null/0, the
// second as 0# and the hash of nothing. Longer data is reduced to its length and hash to keep
// event lines short.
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
    // Checked before body_piece() builds a string from the name, which would otherwise read past
    // the array.
    if (std::memchr(record->name, '\0', sizeof record->name) == nullptr)
        fail("unknown_object_cb: record name not terminated");
    d->check_piece(data, length, "unknown_object_cb");
    // body_piece() subtracts length from the bytes left of total, and for a new body this check is
    // what keeps that from wrapping.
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
    // The OR is zero only if all five fields are. Preroll, the packet sizes and the bitrate are
    // left out, so a broadcast may carry them with any value.
    if (broadcast && (file_size | creation | packets | play | send) != 0)
        fail("file_properties_cb: broadcast with non-zero size, date or durations");
    // Skipping the line when nothing is logged also skips event(), and with it the check that no
    // payload or extension is in progress.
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
    // Codec data is not merged across calls as bodies are. Each callback becomes one event with
    // the piece's own length and hash beside the declared size, so a shorter piece shows up as a
    // different event.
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

// Takes a pointer, the length of the piece at hand and the declared length of the whole field. An
// absent field passes as null with a piece length of 0, whatever its declared length.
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
    // Each test contributes 0 or 1, so a call with both secret and key gives 2 and a call with no
    // field gives 0, and both are rejected.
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
    // Stream number 0 is refused here, while the payload and bitrate callbacks accept it and only
    // refuse numbers above 127.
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
    // Passed on even when nothing is logged, because sequence_piece() also checks that the sizes
    // of successive pieces add up.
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

static void cb_diagnostic(void *u, asf_demux_check_t check, const char *unit, int32_t line,
                          const char *condition, uint64_t file_offset, uint32_t packet,
                          asf_demux_next_t next)
{
    // Does not go through self(): check_after() bounds faults separately, and counting them as
    // callbacks too would use up the allowance for real callbacks.
    static_cast<Demuxer *>(u)->fault(check, unit, line, condition, file_offset, packet, next);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

// Where a check belongs, which decides its unit and what may follow it.
enum CheckKind {
    CHECK_UNKNOWN,  // not a value of asf_demux_check_t
    CHECK_INTERNAL, // guards the record itself: no input reaches it
    // No input reaches it either: the checks before it always catch what it
    // would (see tests/diagnostics_test.cpp).
    CHECK_UNREACHABLE,
    // The Header Object's own fields and walk: the header walk fails.
    CHECK_HEADER_WALK,
    // A header object's: the object is passed over (the walk going on), or,
    // when nobody knows where the next child begins (a container's walk,
    // the File Properties Object), the header walk fails.
    CHECK_HEADER,
    CHECK_ADVISORY, // the header walk goes on
    CHECK_DATA_OBJECT,
    CHECK_DATA_ADVISORY, // the data phase goes on
    CHECK_PACKET,
    CHECK_PAYLOAD,           // the payload is passed over
    CHECK_PAYLOAD_OR_PACKET, // one of several payloads passed over, or a single one's packet
    CHECK_INDEX,
    CHECK_CALL
};

// The switch has no default, so a compiler that warns about unhandled enumerators points out a
// check added to the library but not sorted here. At run time such a check comes back as
// CHECK_UNKNOWN, on which fault() aborts.
static CheckKind kind_of(asf_demux_check_t check)
{
    switch (check) {
    case ASF_DEMUX_CHECK_READ_POSITION:
    case ASF_DEMUX_CHECK_READ_PAST_FIELD:
    case ASF_DEMUX_CHECK_CHILD_GUID_WHOLE:
    case ASF_DEMUX_CHECK_CHILD_SIZE_WHOLE:
    case ASF_DEMUX_CHECK_SUB_PAYLOADS_END:
    case ASF_DEMUX_CHECK_SUB_PAYLOADS_END_AT_PADDING:
    case ASF_DEMUX_CHECK_SINGLE_PAYLOAD_END:
        return CHECK_INTERNAL;
    case ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_END:
    case ASF_DEMUX_CHECK_EXTENDED_CONTENT_ENCRYPTION_SIZE:
    case ASF_DEMUX_CHECK_PAYLOADS_IN_PACKET:
        return CHECK_UNREACHABLE;
    case ASF_DEMUX_CHECK_HEADER_GUID:
    case ASF_DEMUX_CHECK_HEADER_SIZE:
    case ASF_DEMUX_CHECK_CHILDREN_END:
    case ASF_DEMUX_CHECK_HEADER_EXTENSION_SIZE:
        return CHECK_HEADER_WALK;
    // A child's head or size that runs past its container costs the
    // Extended Stream Properties Object it lies in, or the header.
    case ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE:
    case ASF_DEMUX_CHECK_CHILD_HEAD_IN_CONTAINER:
    case ASF_DEMUX_CHECK_CHILD_IN_CONTAINER:
    case ASF_DEMUX_CHECK_FIELD_IN_OBJECT:
    case ASF_DEMUX_CHECK_STREAM_PROPERTIES_SIZE:
    case ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS:
    case ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_SIZE:
    case ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_ZERO:
    case ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_MAX:
    case ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_SIZE:
    case ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_PROTECTION_TYPE:
    case ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_SIZE:
    case ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_TYPE:
    case ASF_DEMUX_CHECK_LANGUAGE_LIST_SIZE:
    case ASF_DEMUX_CHECK_METADATA_RESERVED:
        return CHECK_HEADER;
    case ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE:
    case ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT:
        return CHECK_ADVISORY;
    case ASF_DEMUX_CHECK_DATA_OBJECT_GUID:
        return CHECK_DATA_OBJECT;
    case ASF_DEMUX_CHECK_PACKET_SIZES_DIFFER:
        return CHECK_DATA_ADVISORY;

    case ASF_DEMUX_CHECK_ERROR_CORRECTION_DATA_LENGTH:
    case ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE:
    case ASF_DEMUX_CHECK_PACKET_SIZE_FIXED:
    case ASF_DEMUX_CHECK_PACKET_HEAD_IN_PACKET:
    case ASF_DEMUX_CHECK_PAYLOAD_COUNT:
    case ASF_DEMUX_CHECK_PAYLOAD_HEADER_IN_PACKET:
    case ASF_DEMUX_CHECK_REPLICATED_DATA_LENGTH:
    case ASF_DEMUX_CHECK_REPLICATED_DATA_IN_PACKET:
    case ASF_DEMUX_CHECK_PAYLOAD_LENGTH_FIELD_IN_PACKET:
    case ASF_DEMUX_CHECK_PADDING_LENGTH:
    case ASF_DEMUX_CHECK_SINGLE_PAYLOAD_BEGINS:
    case ASF_DEMUX_CHECK_SINGLE_PAYLOAD_IN_PACKET:
    case ASF_DEMUX_CHECK_PAYLOAD_LENGTH_ZERO:
    case ASF_DEMUX_CHECK_PAYLOAD_IN_PACKET:
    case ASF_DEMUX_CHECK_EXTENSION_SIZE_IN_REPLICATED_DATA:
    case ASF_DEMUX_CHECK_EXTENSION_IN_REPLICATED_DATA:
    case ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PAYLOAD:
    case ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PACKET:
    case ASF_DEMUX_CHECK_PADDING_ENDS_PACKET:
    case ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE:
    case ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED:
        return CHECK_PACKET;
    case ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED:
        return CHECK_PAYLOAD;
    case ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT:
        return CHECK_PAYLOAD_OR_PACKET;
    case ASF_DEMUX_CHECK_INDEX_OBJECT_SIZE:
    case ASF_DEMUX_CHECK_INDEX_ENTRY_IN_OBJECT:
    case ASF_DEMUX_CHECK_INDEX_ENTRIES_END:
        return CHECK_INDEX;
    case ASF_DEMUX_CHECK_POSITION_IN_FILE:
    case ASF_DEMUX_CHECK_INDEX_CONSTRUCTION_STARTED:
        return CHECK_CALL;
    }
    return CHECK_UNKNOWN;
}

// The unit a check's line names.
static const char *unit_of(asf_demux_check_t check)
{
    switch (kind_of(check)) {
    case CHECK_HEADER_WALK:
    case CHECK_HEADER:
    case CHECK_ADVISORY:
        // The size check on a child object is the one header check whose line names another unit.
        return check == ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE ? "GUID" : "asf_header";
    case CHECK_DATA_OBJECT:
    case CHECK_DATA_ADVISORY:
    case CHECK_PACKET:
    case CHECK_PAYLOAD:
    case CHECK_PAYLOAD_OR_PACKET:
        return "asf_data";
    case CHECK_INDEX:
        return "asf_index";
    default:
        // Reached only for kinds that fault() has already rejected before it compares units, so
        // the empty string is not compared with a real unit.
        return "";
    }
}

// Whether what follows a fault is what its phase makes of it: the header
// walk fails or passes over the object (an advisory check goes on), the
// Data Object's GUID stops the data phase, a packet is abandoned or,
// without a fixed packet size, the data phase stops, a payload is passed
// over, differing packet sizes that the Data Object settles go on, and the
// index phase stops.
static bool next_fits(CheckKind kind, asf_demux_next_t next, const asf_demux_state_t *s)
{
    // Two equal sizes of 0 do not count as fixed, since they give no place where the next packet
    // begins. With 3200 and 3200 a faulty packet must be abandoned; with 0 and 0, or 100 and 200,
    // the data phase must stop.
    const bool fixed_size = s->Minimum_Data_Packet_Size == s->Maximum_Data_Packet_Size &&
                            s->Maximum_Data_Packet_Size != 0;
    switch (kind) {
    case CHECK_HEADER_WALK:
        return next == ASF_DEMUX_PHASE_FAILED;
    case CHECK_HEADER:
        // Skipping an object is accepted only while parse_state is still within the header states;
        // failing the whole phase is accepted in any state.
        return next == ASF_DEMUX_PHASE_FAILED ||
               (next == ASF_DEMUX_OBJECT_SKIPPED && s->parse_state <= ASF_PS_HEADER_LAST);
    case CHECK_ADVISORY:
    case CHECK_DATA_ADVISORY:
        return next == ASF_DEMUX_GOES_ON;
    case CHECK_DATA_OBJECT:
    case CHECK_INDEX:
        return next == ASF_DEMUX_STOPPED;
    case CHECK_PACKET:
        return next == (fixed_size ? ASF_DEMUX_PACKET_ABANDONED : ASF_DEMUX_STOPPED);
    case CHECK_PAYLOAD:
        return next == ASF_DEMUX_PAYLOAD_SKIPPED;
    case CHECK_PAYLOAD_OR_PACKET:
        return next == ASF_DEMUX_PAYLOAD_SKIPPED ||
               next == (fixed_size ? ASF_DEMUX_PACKET_ABANDONED : ASF_DEMUX_STOPPED);
    default:
        return false;
    }
}

static std::string fault_text(asf_demux_check_t check, const char *unit, int32_t line,
                              const char *condition, uint64_t file_offset, uint32_t packet,
                              asf_demux_next_t next)
{
    // Carries every argument of the diagnostic, because whole texts are compared to decide whether
    // two runs met the same fault. Two faults that differ only in offset or packet therefore count
    // as different.
    return "[" + std::string(unit) + ":" + std::to_string(line) + "]ASSERT(" + condition +
           ") fails ! check " + num(uint64_t(check)) + " at " + num(file_offset) + " packet " +
           (packet == ASF_DEMUX_NO_PACKET ? std::string("none") : num(packet)) + " next " +
           num(uint64_t(next));
}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

Demuxer::Demuxer(bool callbacks, bool log, bool streaming) : callbacks_(callbacks), log_(log)
{
    state_ = static_cast<asf_demux_state_t *>(std::malloc(asf_demux_state_t_getsize()));
    if (state_ == nullptr)
        fail("out of memory");
    // The record keeps this address as its user pointer, so the object must stay where it is for
    // as long as the record is used.
    if (asf_demux_init(state_, this) != 0)
        fail("asf_demux_init");
    // With callbacks off only the diagnostic callback is set. The event log then stays empty,
    // while faults and the record's state are still checked after each call.
    if (callbacks_)
        asf_demux_register_callbacks(
            state_, cb_unknown, cb_file, cb_bitrate, cb_video, cb_audio, cb_exclusion,
            cb_content_encryption, cb_extended_content_encryption, cb_extension, cb_signature,
            cb_language, cb_extended_stream, cb_payload, cb_simple_index, cb_reserved, cb_metadata);
    if (streaming)
        asf_demux_set_streaming_behavior(state_);
    // Faults arrive as data, whatever the sixteen slots.
    asf_demux_set_diagnostic_callback(state_, cb_diagnostic);
}

Demuxer::~Demuxer()
{
    std::free(state_);
}

// Call this before reusing the record for another parse. A demux or index call that consumes bytes
// after a finished or stopped sequence otherwise trips the checks in call() or check_after().
// Events and diagnostics gathered so far are kept; only the marks of the old sequence go.
void Demuxer::new_sequence()
{
    finished_ = false;
    stalled_ = false;
    sequence_lines_ = diagnostics_.faults;
    stopped_by_fault_ = false;
    // Must come before pending_ is cleared, or a half-received body would vanish from the log. A
    // payload or extension still open is dropped without a line.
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
    // A size of 0 still allocates one byte, since malloc(0) may return null and would look like a
    // failure here. end_ equals begin_ in that case, so check_piece() refuses any piece.
    if (copy == nullptr)
        fail("out of memory");
    // Guarded because memcpy() needs valid pointers even for a length of 0, and data may be null
    // then.
    if (size != 0)
        std::memcpy(copy, data, size);
    // Set before the library runs, because the callbacks it makes check their pieces against this
    // range.
    begin_ = copy;
    end_ = copy + size;
    callbacks_in_call_ = 0;
    // A header walk that starts afresh reads the Header Object from the
    // file's first byte, whatever earlier walks counted.
    const bool fresh_walk = entry != ENTRY_INDEX && state_->parse_state <= ASF_PS_HEADER_LAST &&
                            state_->padding_bytes_left == 0;
    // Say a header walk fails after 50 bytes and the next call starts over and consumes 30:
    // position_in_file is then 30, which matches a start of 0 but not one of 50. A walk waiting
    // inside padding is a continuation, so it keeps its running position.
    uint64_t file_before = fresh_walk ? 0 : state_->position_in_file;
    uint64_t lines_before = diagnostics_.faults;
    // Taken before the call because fault() may set the flag during it. The call in which the
    // fault happens may read and report; only the later ones may not.
    const bool stopped_before = stopped_by_fault_;
    phase_failed_in_call_ = false;
    int32_t result;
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
    // A parse stopped by a fault stays stopped until it is repositioned:
    // the calls after it read nothing and report nothing.
    if (stopped_before && (state_->position_in_buffer != 0 || diagnostics_.faults != lines_before))
        fail("a call after a fault that stopped the parse read or reported",
             "consumed " + num(state_->position_in_buffer) + ", faults " +
                 num(diagnostics_.faults - lines_before));
    // A header walk that failed tells the caller so.
    if (phase_failed_in_call_ && result != (entry == ENTRY_SEEK ? -1 : -2))
        fail("a failed header walk returned", num(uint64_t(int64_t(result))));
    // Printed before check_after(), so the record's state is on the screen even when one of its
    // checks aborts.
    if (g_verbose)
        std::fprintf(stderr,
                     "call %d size %zu -> %d: parse_state %d bytes_left %llu consumed %llu "
                     "position_in_file %llu\n",
                     int(entry), size, result, state_->parse_state,
                     (unsigned long long)state_->bytes_left,
                     (unsigned long long)state_->position_in_buffer,
                     (unsigned long long)state_->position_in_file);
    // Runs before the copy is freed and the range cleared, since it compares the record's buffer
    // and size with both ends of the range.
    check_after(entry, result, file_before, lines_before);
    std::free(copy);
    // From here on the record holds the address of freed memory, and nothing may read through it
    // until the next call supplies a new buffer. With both ends null, check_piece() rejects a
    // piece from any callback made outside a call.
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
    // The subtraction is unsigned, so a position that moved backwards wraps to a huge number and
    // fails too. Starting at 1000 and consuming 200 bytes must end at 1200.
    if (!positioned && s->position_in_file - file_before != consumed)
        fail("position_in_file did not advance by the bytes consumed",
             num(s->position_in_file - file_before) + " != " + num(consumed));

    // Bounded work: every callback, and every diagnostic line, follows at
    // least one byte consumed in the same call.
    if (callbacks_in_call_ > consumed + 2)
        fail("more callbacks than bytes consumed",
             num(callbacks_in_call_) + " callbacks, " + num(consumed) + " bytes");
    // The margin of two leaves room for reports from a call that consumes nothing: 0 bytes allow 2
    // faults, 10 bytes allow 12.
    if (diagnostics_.faults - lines_before > consumed + 2)
        fail("more faults than bytes consumed",
             num(diagnostics_.faults - lines_before) + " faults, " + num(consumed) + " bytes");

    // A seek leaves after the checks on buffer, position and work. It neither finishes nor stalls
    // the sequence, so the rules on progress below do not apply to it.
    if (entry == ENTRY_SEEK) {
        if (result != 1 && result != -1)
            fail("asf_demux_seek result", num(uint64_t(int64_t(result))));
        return;
    }
    // Only a demux call may return -2; an index call is limited to 0 and -1.
    if (result != 0 && result != -1 && !(entry == ENTRY_DEMUX && result == -2))
        fail("unexpected result", num(uint64_t(int64_t(result))));

    // Progress: a call that consumes nothing has either finished the parse
    // (0), or found the record stopped after a failed format check; both are
    // final, for every later call of the sequence.
    if (finished_ && (result != 0 || consumed != 0))
        fail("a call after the parse finished did not return 0 without consuming");
    // Once stalled, each later call must return the very same result, not just any failure, and
    // still consume nothing.
    if (stalled_ && (result != stalled_result_ || consumed != 0))
        fail("a stopped parse went on",
             "result " + num(uint64_t(int64_t(result))) + ", consumed " + num(consumed));
    // A nonzero result with bytes consumed sets neither mark: the parse goes on with the next
    // buffer. Only a nonzero result with nothing consumed marks the sequence as stalled.
    if (result == 0) {
        finished_ = true;
    } else if (consumed == 0) {
        // An empty buffer given to an unfinished parse would end up here as well, so callers must
        // feed non-empty ones, as cut() produces them.
        if (diagnostics_.faults == 0)
            fail("a call consumed nothing and reported no fault, ever",
                 "entry " + num(entry) + " result " + num(uint64_t(int64_t(result))) +
                     " parse_state " + num(uint64_t(s->parse_state)) + " bytes_left " +
                     num(s->bytes_left) + " buffer_size " + num(s->buffer_size));
        stalled_ = true;
        stalled_result_ = result;
    }
}

void Demuxer::fault(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
                    uint64_t file_offset, uint32_t packet, asf_demux_next_t next)
{
    if (unit == nullptr || condition == nullptr)
        fail("diagnostic: null unit or condition");
    const std::string text = fault_text(check, unit, line, condition, file_offset, packet, next);
    if (g_verbose)
        std::fprintf(stderr, "%s\n", text.c_str());
    const CheckKind kind = kind_of(check);
    if (kind == CHECK_UNKNOWN)
        fail("diagnostic: not a check of asf_demux_check_t", text);
    if (kind == CHECK_INTERNAL)
        fail("diagnostic: an internal check failed on input", text);
    if (kind == CHECK_UNREACHABLE)
        fail("diagnostic: a check held unreachable failed", text);
    if (kind == CHECK_CALL)
        fail("diagnostic: a call's check failed while parsing", text);
    // Comes after the kinds without a unit are ruled out, so both strings name a real unit.
    if (std::strcmp(unit, unit_of(check)) != 0)
        fail("diagnostic: the check's unit", text);
    if (!next_fits(kind, next, state_))
        fail("diagnostic: what follows does not fit the check", text);
    // The failing byte is one the library has been given: read already, or
    // looked at in place in the current buffer.
    const uint64_t buffer_end =
        state_->position_in_file + (state_->buffer_size - state_->position_in_buffer);
    // With position_in_file 500 and 40 of 100 buffer bytes read, the buffer ends at file offset
    // 560: a fault at 559 is accepted, one at 560 is not.
    if (file_offset >= buffer_end)
        fail("diagnostic: an offset past the bytes given",
             text + ", the buffer ends at " + num(buffer_end));
    asf_demux_position_t at;
    if (asf_demux_get_position(state_, &at) != 0)
        fail("diagnostic: asf_demux_get_position failed");
    if (kind == CHECK_PACKET || kind == CHECK_PAYLOAD || kind == CHECK_PAYLOAD_OR_PACKET) {
        // The packet of the fault: the one the record stands in, and the
        // failing byte lies in it or after its start.
        if (packet == ASF_DEMUX_NO_PACKET || packet != at.packet_number ||
            at.packet_offset == ASF_DEMUX_NO_OFFSET || file_offset < at.packet_offset)
            fail("diagnostic: the packet of a packet's fault", text + ", position packet " +
                                                                   num(at.packet_number) + " at " +
                                                                   num(at.packet_offset));
    } else if (packet != ASF_DEMUX_NO_PACKET) {
        fail("diagnostic: a packet number outside the packets", text);
    }
    // This flag lasts over later calls until new_sequence() clears it, whereas
    // phase_failed_in_call_ is reset by each call and only ties the fault to that call's result.
    if (next == ASF_DEMUX_STOPPED)
        stopped_by_fault_ = true;
    if (next == ASF_DEMUX_PHASE_FAILED)
        phase_failed_in_call_ = true;
    // Must precede the increment below, since a count of 0 is what identifies the first fault.
    if (diagnostics_.faults == 0)
        diagnostics_.first = text;
    diagnostics_.faults++;
    // Each text is hashed on top of the previous hash, so the value depends on the order of the
    // faults as well as on their contents.
    diagnostics_.hash =
        fnv(reinterpret_cast<const uint8_t *>(text.data()), text.size(), diagnostics_.hash);
}

void Demuxer::check_piece(const uint8_t *p, uint64_t n, const char *who)
{
    if (p == nullptr || n == 0)
        fail(who, "null or empty piece");
    // The length is compared with the bytes left instead of forming p + n, which could overflow.
    // In a 100-byte buffer a piece at offset 90 may be 10 bytes long, not 11.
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
    // A non-null pointer with a length of 0 is accepted wherever it points, since nothing is read
    // through it.
    if (n == 0)
        return;
    check_piece(p, n, who);
}

void Demuxer::log(const std::string &text)
{
    if (!log_)
        return;
    events_.push_back(text);
    // Grows in step with events_, one stamp for each event. A merged event is stamped when it
    // completes, so a payload begun before a fault and finished after it counts as coming after
    // the fault.
    event_lines_.push_back(diagnostics_.faults);
}

void Demuxer::end_body()
{
    if (pending_ != PENDING_BODY)
        return;
    // The suffix keeps a cut-off body from ever comparing equal to a whole one with the same
    // bytes.
    log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
    pending_ = PENDING_NONE;
}

// Overwrites whatever was pending without logging it, so callers close or rule out an open item
// first. The hash starts from the same value as the default in fnv().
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
        // Only reached once parse_state has left the data states. Within them an open payload
        // stays pending, and an event arriving then is an error.
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
        pending_ = PENDING_NONE;
    }
}

void Demuxer::event(const std::string &text)
{
    end_data();
    end_body();
    // After the two calls above, what can still be open is a payload or extension in the middle of
    // the data phase, and no other event may come between its pieces.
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
    // The key holds everything that must stay equal from piece to piece. size and remaining are
    // left out because they change with the cuts. Without logging all keys are empty and only the
    // sizes are checked.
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
    // Clearing the lowest set bit leaves 0 for a single bit: 4 & 3 is 0, while 6 & 5 is 4 and
    // fails. A value of 0 is allowed.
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

// Joins the pieces of a payload or extension into one event. For 1000 bytes arriving as 400 and
// 600, the first piece leaves 600 pending, the second must be 600 with 0 remaining, and a single
// line with 1000 and the hash is logged, the same as for one whole piece.
void Demuxer::sequence_piece(int kind, const std::string &key, const uint8_t *data, uint64_t size,
                             uint64_t remaining)
{
    if (pending_ == kind) {
        // The size test comes first so that the subtraction after it cannot wrap.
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

// The callback gives only the body's total, not what remains, so the bytes still due are counted
// here from piece to piece.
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
        // If 60 of 100 bytes have come and a piece of 50 follows, it cannot fit in the 40 left.
        // The old body is then logged as incomplete and a new one begins with this piece.
        end_body();
        start_pending(PENDING_BODY, k, total);
    }
    // Cannot wrap: a continuing piece was found to fit above, and a new one was checked against
    // total by cb_unknown().
    pending_left_ -= length;
    pending_size_ += length;
    if (log_)
        pending_hash_ = fnv(data, length, pending_hash_);
    if (pending_left_ == 0) {
        pending_ = PENDING_NONE;
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_));
    }
}

// Closes whatever is still open, so it belongs after the last buffer: a payload continued after
// this call would start a second event. It must also run before events_before_diagnostic(), which
// does not log the open item itself.
const std::vector<std::string> &Demuxer::events()
{
    end_body();
    if (pending_ != PENDING_NONE) {
        log(pending_key_ + " " + num(pending_size_) + "#" + num(pending_hash_) + " INCOMPLETE");
        pending_ = PENDING_NONE;
    }
    return events_;
}

// Counts the leading events stamped 0. The fault count only grows, so the stamps never fall back
// to 0: stamps 0, 0, 1, 1 give 2.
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
        // The call that makes done() true is followed by up to two more, so that the rules for
        // finished and stopped parses in check_after() are put to the test. Without any spans the
        // result stays -1.
        if (d.done() && ++after_done > 2)
            break;
    }
    return result;
}

} // namespace asf_fuzz
