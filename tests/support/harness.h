// A demuxer record with every callback recorded as a line of text, payload
// and body pieces merged, and every pointer a callback receives checked to
// lie inside the buffer of the current call; every fault the library
// reports recorded as it arrives at the diagnostic callback.
#pragma once

#include "asf_builder.h"
#include "asf_demux_internal.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace asf_test
{

// Callback slots, as bits of Harness::slots.
enum Slot : uint32_t {
    SLOT_UNKNOWN_OBJECT = 1u << 0,
    SLOT_FILE_PROPERTIES = 1u << 1,
    SLOT_STREAM_BITRATE = 1u << 2,
    SLOT_VIDEO_MEDIA = 1u << 3,
    SLOT_AUDIO_MEDIA = 1u << 4,
    SLOT_BITRATE_EXCLUSION = 1u << 5,
    SLOT_CONTENT_ENCRYPTION = 1u << 6,
    SLOT_EXTENDED_CONTENT_ENCRYPTION = 1u << 7,
    SLOT_PAYLOAD_EXTENSION = 1u << 8,
    SLOT_DIGITAL_SIGNATURE = 1u << 9,
    SLOT_LANGUAGE_LIST = 1u << 10,
    SLOT_EXTENDED_STREAM_PROPERTIES = 1u << 11,
    SLOT_PAYLOAD = 1u << 12,
    SLOT_SIMPLE_INDEX = 1u << 13,
    SLOT_RESERVED = 1u << 14,
    SLOT_METADATA = 1u << 15,
    ALL_SLOTS = 0xFFFFu
};

uint32_t crc32_of(const uint8_t *data, size_t size);
std::string hex8(uint32_t v);
// Bytes as lower-case hex digits, two per byte.
std::string hex_of(const uint8_t *data, size_t size);
std::string hex_of(const Bytes &b);

// The entry points a Harness drives: those of the library the tests link, or
// those of another build of it linked beside it under other names.
struct DemuxApi {
    decltype(&asf_demux_state_t_getsize) getsize;
    decltype(&asf_demux_init) init;
    decltype(&asf_demux_register_callbacks) register_callbacks;
    decltype(&asf_demux_set_streaming_behavior) set_streaming_behavior;
    decltype(&asf_demux) demux;
    decltype(&asf_demux_construct_index) construct_index;
    decltype(&asf_demux_seek) seek;
    decltype(&asf_demux_set_diagnostic_callback) set_diagnostic_callback;
    decltype(&asf_demux_get_position) get_position;
    decltype(&asf_demux_init_index_construction) init_index_construction;
};
extern const DemuxApi k_library;
// The reference build: the library with its fast paths compiled out, every
// symbol renamed asf_reference_... (tests/CMakeLists.txt).
extern const DemuxApi k_reference;

// A fault as the diagnostic callback received it, with where
// asf_demux_get_position() said the library stood during the call.
struct Report {
    asf_demux_check_t check;
    std::string unit;
    int32_t line;
    std::string condition;
    uint64_t file_offset;
    uint32_t packet;
    asf_demux_next_t next;
    asf_demux_position_t position;
};
bool operator==(const Report &a, const Report &b);
inline bool operator!=(const Report &a, const Report &b)
{
    return !(a == b);
}
void PrintTo(const Report &r, std::ostream *os);

// The line the library writes to standard error for the same fault when no
// callback is registered: "[unit:line]ASSERT(condition) fails !".
std::string line_of(const Report &r);
std::vector<std::string> lines_of(const std::vector<Report> &reports);

class Harness
{
  public:
    // A fresh record with the callbacks of the given slots registered.
    explicit Harness(uint32_t slots = ALL_SLOTS, const DemuxApi &api = k_library);
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    asf_demux_state_t *state()
    {
        return reinterpret_cast<asf_demux_state_t *>(storage_.data());
    }

    // Registers the callbacks of the given slots (the others null).
    void register_slots(uint32_t slots);

    void set_streaming_behavior()
    {
        api_.set_streaming_behavior(state());
    }

    // One asf_demux call on this buffer; checks the position invariant.
    int32_t feed(const uint8_t *data, size_t size);
    int32_t feed(const Bytes &b)
    {
        return feed(b.data(), b.size());
    }
    // Same for the other entry points that take a buffer.
    int32_t construct_index(const uint8_t *data, size_t size);
    int32_t seek(const uint8_t *data, size_t size, uint32_t packet);

    // Feeds b in pieces of the given sizes (the last size repeats), starting
    // with the first `whole` bytes in one buffer. Returns every result.
    std::vector<int32_t> feed_chunks(const Bytes &b, size_t whole, size_t chunk);
    // Feeds b cut at the given offsets.
    std::vector<int32_t> feed_cuts(const Bytes &b, const std::vector<size_t> &cuts);

    // The events so far, pieces merged (pending pieces flushed).
    const std::vector<std::string> &events();
    // Raw callback pieces, one line each, unmerged.
    const std::vector<std::string> &pieces() const
    {
        return pieces_;
    }
    // With where set, each payload and extension piece's line also says
    // where its data lies in the call's buffer and what
    // asf_demux_get_position() gives during its call.
    void set_piece_where(bool where)
    {
        piece_where_ = where;
    }
    // Where a piece lies, for its line, when asked (else empty).
    std::string piece_where(const uint8_t *data) const;
    // Forgets the events, pieces and payloads (not the reports).
    void clear_events();

    // Count of callback pointers that did not lie inside the current buffer,
    // and of inconsistent piece sequences.
    int pointer_errors() const
    {
        return pointer_errors_;
    }
    int sequence_errors() const
    {
        return sequence_errors_;
    }
    // Count of payload pieces at whose call the record's positions did not
    // stand right after the piece: position_in_buffer at the piece's end in
    // the buffer, position_in_file at the file offset of that end (counted
    // from position_in_file at the start of the asf_demux() call), and, in
    // a call that began in the packets, position_in_object as far from
    // position_in_file as at the call's start.
    int position_errors() const
    {
        return position_errors_;
    }

    // The faults reported so far: the Harness registers its diagnostic
    // callback on the record, so nothing is written to standard error.
    const std::vector<Report> &reports() const
    {
        return reports_;
    }
    // The reports since the previous take (all of them at the first), and
    // their lines as standard error would have had them.
    std::vector<Report> take_reports();
    std::vector<std::string> take_report_lines();

    // Reassembled payload bytes of the payloads reported so far, in order.
    struct Payload {
        uint8_t stream;
        uint8_t key;
        uint32_t media_object;
        uint8_t media_object_present;
        uint32_t pts;
        uint8_t pts_valid;
        uint32_t offset;
        uint64_t file_offset; // position_in_file of the first byte
        Bytes data;
        std::vector<std::pair<uint16_t, Bytes>> extensions; // delivered before it
    };
    const std::vector<Payload> &payloads() const
    {
        return payloads_;
    }

    // Internal entry points for the callbacks.
    void check_pointer(const uint8_t *p, uint64_t n);
    void check_payload_position(const uint8_t *data, uint64_t size);
    void add(const std::string &event);
    void add_piece(const std::string &key, const std::string &meta, const uint8_t *data,
                   uint64_t size, uint64_t remaining);
    void add_body_piece(const std::string &meta, const uint8_t *data, uint64_t size,
                        uint64_t total);
    void payload_piece(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining,
                       uint8_t key, uint32_t mon, uint8_t present, uint32_t pts, uint8_t valid,
                       uint32_t offset);
    void extension_piece(uint16_t bit, const uint8_t *data, uint16_t size, uint16_t remaining);
    void report(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
                uint64_t file_offset, uint32_t packet, asf_demux_next_t next);

  private:
    // Takes note of the buffer and the positions at the start of a call.
    void begin_call(const uint8_t *data, size_t size);
    void flush_pending();

    const DemuxApi &api_;
    std::vector<uint64_t> storage_;
    const uint8_t *begin_ = nullptr;
    const uint8_t *end_ = nullptr;
    std::vector<std::string> events_;
    std::vector<std::string> pieces_;
    int pointer_errors_ = 0;
    int sequence_errors_ = 0;
    int position_errors_ = 0;
    bool piece_where_ = false;
    // At the start of the current asf_demux() call.
    uint64_t call_file_start_ = 0;
    uint64_t object_minus_file_ = 0;
    bool in_packets_ = false;

    // A piece sequence in progress (payload data, extension data, bodies).
    std::string pending_meta_;
    Bytes pending_data_;
    uint64_t pending_expect_ = 0; // bytes still expected
    bool pending_ = false;

    Payload current_payload_{};
    bool payload_open_ = false;
    std::vector<std::pair<uint16_t, Bytes>> extensions_;
    Bytes extension_data_;
    std::vector<Payload> payloads_;

    std::vector<Report> reports_;
    size_t reports_taken_ = 0;
};

// The events that start with the given prefix, in order.
std::vector<std::string> events_with(const std::vector<std::string> &events,
                                     const std::string &prefix);

// Splits text into lines (without the newline).
std::vector<std::string> lines_of(const std::string &text);

// "[unit:N]ASSERT(condition) fails !" for any line number N: whether line
// is exactly that diagnostic.
bool is_diagnostic(const std::string &line, const std::string &unit, const std::string &condition);

// The real files in tests/data, each with the reference listing in
// tests/data that an independent demuxer (or the file's own bytes, read by
// hand) gives for its media objects.
struct CorpusFile {
    const char *name;
    const char *reference;
};
extern const CorpusFile k_corpus[5];
void PrintTo(const CorpusFile &c, std::ostream *os);

// A file name as a test name: every character but letters and digits as '_'.
std::string test_name_of(const std::string &file_name);

// A file from tests/data.
Bytes read_file(const std::string &name);
std::string data_path(const std::string &name);

// Cut points strictly between begin and end, from a generator seeded with
// seed: mostly short steps, now and then a long one.
std::vector<size_t> random_cuts(size_t begin, size_t end, uint32_t seed);

// The Header Object size stored in bytes 16..23 of a file.
uint64_t header_size_of(const Bytes &file);

} // namespace asf_test
