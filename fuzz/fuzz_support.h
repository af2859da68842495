// Shared driver of the fuzz targets: how an input is cut into buffers, a
// demuxer record whose callbacks check every pointer they receive against
// the buffer of the current call, the invariants checked after every call,
// and an event log of the callbacks with the pieces of each body merged.
//
// Input layout: an 8-byte plan, then the bytes of the file.
//   byte 0  flags: bit 0 streaming behaviour; bit 1 feed the Header Object
//           (its size from bytes 16..23 of the file) as the first buffer,
//           else cut the file from its first byte; bit 2 the first buffer
//           also carries chunk_size(0) further bytes
//   byte 1  packet number for asf_demux_reset_packet / asf_demux_seek
//   bytes 2..7  chunk-size codes, used in turn for the buffers that follow
// A code c gives c + 1 bytes for c < 0x80, (c - 0x7F) * 128 bytes for
// c < 0xF0, and the whole rest of the file otherwise.
#pragma once

#include "asf_demux_internal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asf_fuzz
{

// Whether ASF_FUZZ_VERBOSE is set: the faults reported are then shown too.
bool verbose();

// Reports a broken invariant on standard error and aborts.
[[noreturn]] void fail(const char *what, const std::string &detail = "");

enum : uint8_t {
    PLAN_STREAMING = 0x01,
    PLAN_HEADER_FIRST = 0x02,
    PLAN_HEADER_PLUS = 0x04,
};
enum { PLAN_SIZE = 8, PLAN_CODES = 6 };

struct Plan {
    uint8_t flags = 0;
    uint8_t packet = 0;
    uint8_t codes[PLAN_CODES] = {};
    const uint8_t *file = nullptr;
    size_t size = 0;
};

// False when the input is too short to hold a plan.
bool decode_plan(const uint8_t *data, size_t size, Plan *plan);

// Size of the buffer cut with the index-th chunk code (codes cycle).
size_t chunk_size(const Plan &plan, size_t index);

// The Header Object's Object Size from bytes 16..23 of the file, clamped to
// [1, size]; size when the file is shorter than 24 bytes.
size_t header_size_of(const uint8_t *file, size_t size);

// A buffer of a run: offset and length in the file.
struct Span {
    size_t offset;
    size_t size;
};

// Cuts file[offset..size) into buffers: a first one of first bytes (when
// first is not 0), then buffers of the plan's chunk sizes, the codes used in
// turn from index *next on.
std::vector<Span> cut(const Plan &plan, size_t offset, size_t first, size_t *next);

// The buffers of a run over the whole file in file order, as the plan's
// flags ask (header first or not).
std::vector<Span> file_order(const Plan &plan, size_t *next);

// The faults the library reported to the diagnostic callback, which every
// record registers (nothing is written to standard error): how many, the
// first as text (its line, check, offset, packet and what follows), and a
// hash of all of them in order. Every report is checked as it arrives: a
// check that parsing can reach, its unit, what follows it for its phase,
// an offset among the bytes given, the packet the record stands in.
struct Diagnostics {
    uint64_t faults = 0;
    std::string first;
    uint64_t hash = 1469598103934665603ull;
};

// One demuxer record and its callbacks.
class Demuxer
{
  public:
    // callbacks: register all sixteen, else leave all null. log: keep the
    // event log (events()).
    Demuxer(bool callbacks, bool log, bool streaming);
    ~Demuxer();
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    asf_demux_state_t *state()
    {
        return state_;
    }

    // The entry points, run on a private heap copy of the bytes (so that a
    // read past the end of the buffer is caught by the address sanitizer),
    // with the invariants checked after the call.
    int32_t demux(const uint8_t *data, size_t size);
    int32_t construct_index(const uint8_t *data, size_t size);
    int32_t seek(const uint8_t *data, size_t size, uint32_t packet);

    // Starts a new sequence of calls after a reposition: forgets whether the
    // parse finished or stalled and any piece sequence in progress.
    void new_sequence();

    // Whether the last sequence finished (a call returned 0) or stalled (a
    // call consumed nothing after a fault).
    bool done() const
    {
        return finished_ || stalled_;
    }

    const Diagnostics &diagnostics() const
    {
        return diagnostics_;
    }
    // The event log, a piece sequence in progress flushed as incomplete.
    const std::vector<std::string> &events();
    // Number of events logged before the first fault.
    size_t events_before_diagnostic() const;

    // Entry points for the callbacks.
    void fault(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
               uint64_t file_offset, uint32_t packet, asf_demux_next_t next);
    void check_piece(const uint8_t *p, uint64_t n, const char *who);
    void check_optional(const uint8_t *p, uint64_t n, const char *who);
    void event(const std::string &text);
    void payload_piece(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining,
                       uint8_t key, uint32_t mon, uint8_t present, uint32_t pts, uint8_t valid,
                       uint32_t offset);
    void extension_piece(uint8_t stream, uint32_t mon, uint8_t present, uint16_t bit,
                         const uint8_t *data, uint16_t size, uint16_t ext_size, uint16_t remaining);
    void body_piece(const uint8_t *guid, const asf_guid_t *record, const uint8_t *data,
                    uint64_t length, uint64_t total);
    void count_callback()
    {
        callbacks_in_call_++;
    }
    bool logging() const
    {
        return log_;
    }

  private:
    enum Entry { ENTRY_DEMUX, ENTRY_INDEX, ENTRY_SEEK };
    int32_t call(Entry entry, const uint8_t *data, size_t size, uint32_t packet);
    void check_after(Entry entry, int32_t result, uint64_t file_before, uint64_t lines_before);
    // Closes a body in progress (bodies may be left incomplete when the
    // header walk starts over); payload and extension data may not be.
    void end_body();
    void end_data();
    void log(const std::string &text);
    void start_pending(int kind, const std::string &key, uint64_t left);
    // One piece of a payload or extension: it must continue the one in
    // progress, or start one when none is.
    void sequence_piece(int kind, const std::string &key, const uint8_t *data, uint64_t size,
                        uint64_t remaining);

    asf_demux_state_t *state_ = nullptr;
    bool callbacks_;
    bool log_;
    const uint8_t *begin_ = nullptr;
    const uint8_t *end_ = nullptr;
    uint64_t callbacks_in_call_ = 0;
    Diagnostics diagnostics_;

    bool finished_ = false;
    bool stalled_ = false;
    int32_t stalled_result_ = 0;
    uint64_t sequence_lines_ = 0;   // faults when the sequence began
    bool stopped_by_fault_ = false; // a fault of the sequence stopped the parse
    bool phase_failed_in_call_ = false;

    // A piece sequence in progress: payload data, extension data or a body.
    enum { PENDING_NONE, PENDING_PAYLOAD, PENDING_EXTENSION, PENDING_BODY };
    int pending_ = PENDING_NONE;
    std::string pending_key_;
    uint64_t pending_left_ = 0;
    uint64_t pending_hash_ = 0;
    uint64_t pending_size_ = 0;

    std::vector<std::string> events_;
    std::vector<uint64_t> event_lines_; // faults before each event
};

// Feeds the spans through asf_demux (or asf_demux_construct_index when
// index is set); stops two calls after the parse finished or stalled.
// Returns the last result (-1 when no call was made).
int32_t feed(Demuxer &d, const Plan &plan, const std::vector<Span> &spans, bool index);

} // namespace asf_fuzz
