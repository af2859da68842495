/*
 * Drives an ASF demuxer through a table of function pointers and turns its callbacks into text
 * events, rebuilt payloads and error counts that tests can compare. A Harness passes itself as the
 * user pointer, notes the bounds and positions of a buffer before handing it over, and the
 * callbacks then check what they get against those notes. Data that arrives in pieces is joined
 * again, so the event list does not depend on where the buffers were cut, while a second list
 * keeps the pieces as they came. Two tables of the same shape let the same tests run the library
 * and a reference build. The rest are helpers for reading corpus files, choosing cut points and
 * matching diagnostic lines.
 */
#include "harness.h"

#include <zlib.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace asf_test
{

// The running value starts from zlib's own initial value, so an empty range gives 0, printed by
// hex8 as 00000000.
uint32_t crc32_of(const uint8_t *data, size_t size)
{
    uLong c = crc32(0L, Z_NULL, 0);
    // An empty vector may have a null data pointer, which zlib would take as a request for the
    // initial value, so nothing is passed for size 0.
    if (size != 0)
        c = crc32(c, data, static_cast<uInt>(size));
    return static_cast<uint32_t>(c);
}

std::string hex8(uint32_t v)
{
    // Eight hex digits and the terminating zero.
    char s[9];
    snprintf(s, sizeof s, "%08x", v);
    return s;
}

static std::string crc_text(const uint8_t *data, uint64_t size)
{
    return hex8(crc32_of(data, static_cast<size_t>(size)));
}

// Two lowercase digits a byte, high half first: the bytes 0xB1, 0x02 give "b102".
std::string hex_of(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::string hex_of(const Bytes &b)
{
    return hex_of(b.data(), b.size());
}

// Relies on the callbacks getting back the pointer that the Harness constructor passes to init.
static Harness *self(void *user)
{
    return static_cast<Harness *>(user);
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

static void cb_unknown(void *u, const uint8_t *guid, const asf_guid_t *record, const uint8_t *data,
                       uint64_t length, uint64_t total)
{
    std::ostringstream m;
    m << "unknown name=" << record->name << " guid=" << hex_of(guid, 16) << " total=" << total;
    // The GUID in the buffer must equal the one in the table record it was matched to. A
    // difference goes into the event text, so a comparison of events shows it.
    if (std::memcmp(guid, record->guid, 16) != 0)
        m << " GUID-MISMATCH";
    self(u)->check_pointer(data, length);
    // The length of this piece stays out of the text, because add_body_piece joins pieces only
    // when their texts are equal.
    self(u)->add_body_piece(m.str(), data, length, total);
}

static void cb_file(void *u, uint64_t file_size, uint64_t creation, uint64_t packets, uint64_t play,
                    uint64_t send, uint64_t preroll, uint32_t min_size, uint32_t max_size,
                    uint32_t max_bitrate, uint8_t broadcast, uint8_t seekable)
{
    std::ostringstream m;
    // The one-byte values are widened with unsigned() here and in the other callbacks, since a
    // stream would print a uint8_t as a character and not as a number.
    m << "file size=" << file_size << " created=" << creation << " packets=" << packets
      << " play=" << play << " send=" << send << " preroll=" << preroll << " min=" << min_size
      << " max=" << max_size << " bitrate=" << max_bitrate << " broadcast=" << unsigned(broadcast)
      << " seekable=" << unsigned(seekable);
    self(u)->add(m.str());
}

static void cb_bitrate(void *u, uint8_t stream, uint32_t bitrate)
{
    self(u)->add("bitrate stream=" + std::to_string(stream) +
                 " average=" + std::to_string(bitrate));
}

static void cb_video(void *u, uint8_t stream, uint32_t fourcc, uint32_t width, uint32_t height,
                     const uint8_t *data, uint32_t length, uint32_t size)
{
    std::ostringstream m;
    m << "video stream=" << unsigned(stream) << " fourcc=" << hex8(fourcc) << " width=" << width
      << " height=" << height << " data=" << (data ? "set" : "null") << " length=" << length
      << " size=" << size;
    // A null pointer is a reported outcome here, shown as data=null, so the bounds check and the
    // checksum apply only when there is data.
    if (data) {
        self(u)->check_pointer(data, length);
        m << " crc=" << crc_text(data, length);
    }
    self(u)->add(m.str());
}

static void cb_audio(void *u, uint8_t stream, uint16_t codec, uint16_t channels, uint32_t rate,
                     uint32_t bytes_per_second, uint16_t align, uint16_t bits, const uint8_t *data,
                     uint32_t length, uint16_t size)
{
    std::ostringstream m;
    m << "audio stream=" << unsigned(stream) << " codec=" << codec << " channels=" << channels
      << " rate=" << rate << " bps=" << bytes_per_second << " align=" << align << " bits=" << bits
      << " data=" << (data ? "set" : "null") << " length=" << length << " size=" << size;
    if (data) {
        self(u)->check_pointer(data, length);
        m << " crc=" << crc_text(data, length);
    }
    self(u)->add(m.str());
}

static void cb_exclusion(void *u, uint32_t count, uint16_t numbers, uint8_t type, uint8_t stream)
{
    std::ostringstream m;
    m << "exclusion count=" << count << " numbers=" << numbers << " bitrate=" << unsigned(type)
      << " stream=" << unsigned(stream);
    self(u)->add(m.str());
}

// Describes one pointer with its piece length and total length. Four bytes out of ten give "
// key=set/4/10/" and the checksum; a null pointer with zero lengths gives " key=null/0/0".
static std::string triple(Harness *h, const char *name, const uint8_t *p, uint32_t n,
                          uint32_t total)
{
    std::ostringstream m;
    m << " " << name << "=" << (p ? "set" : "null") << "/" << n << "/" << total;
    if (p) {
        h->check_pointer(p, n);
        m << "/" << crc_text(p, n);
    }
    return m.str();
}

static void cb_content_encryption(void *u, const uint8_t *s, uint32_t sn, uint32_t st,
                                  const uint8_t *k, uint32_t kn, uint32_t kt, const uint8_t *l,
                                  uint32_t ln, uint32_t lt)
{
    Harness *h = self(u);
    h->add("content_encryption" + triple(h, "secret", s, sn, st) + triple(h, "key", k, kn, kt) +
           triple(h, "url", l, ln, lt));
}

static void cb_extended_content_encryption(void *u, const uint8_t *d, uint32_t n, uint32_t total)
{
    Harness *h = self(u);
    h->add("extended_content_encryption" + triple(h, "data", d, n, total));
}

static void cb_payload_extension(void *u, uint8_t stream, uint32_t mon, uint8_t present,
                                 uint16_t bit, const uint8_t *data, uint16_t size,
                                 uint16_t ext_size, uint16_t remaining)
{
    Harness *h = self(u);
    h->check_pointer(data, size);
    std::ostringstream m;
    // Only values that stay the same over all pieces of one extension belong in this text; the
    // piece size and the remaining count go to add_piece separately.
    m << "extension stream=" << unsigned(stream) << " mon=" << mon
      << " present=" << unsigned(present) << " bit=" << bit << " size=" << ext_size;
    h->add_piece("extension", m.str(), data, size, remaining);
    // The same bytes are also kept for the Payload that follows, which payload_piece completes
    // with its extensions.
    h->extension_piece(bit, data, size, remaining);
    if (size == 0)
        h->add("ERROR extension piece of size 0");
}

static void cb_signature(void *u, const uint8_t *d, uint32_t n, uint32_t total)
{
    Harness *h = self(u);
    h->add("signature" + triple(h, "data", d, n, total));
}

static void cb_language(void *u, uint16_t count, uint16_t index, const uint8_t *id, uint8_t n,
                        uint8_t length)
{
    Harness *h = self(u);
    h->check_pointer(id, n);
    std::ostringstream m;
    // Pieces of an identifier are not joined: the event shows the size of this piece beside the
    // full length, so a split identifier appears as several events.
    m << "language count=" << count << " index=" << index << " piece=" << unsigned(n)
      << " length=" << unsigned(length) << " id=" << hex_of(id, n);
    h->add(m.str());
}

static void cb_extended_stream(void *u, uint16_t stream, uint16_t language, uint16_t names,
                               uint16_t name_index, uint16_t name_language, const uint8_t *name,
                               uint16_t piece, uint16_t name_length, uint16_t systems,
                               uint16_t mask)
{
    Harness *h = self(u);
    std::ostringstream m;
    m << "extended_stream stream=" << stream << " language=" << language << " names=" << names
      << " name_index=" << name_index << " name_language=" << name_language
      << " name=" << (name ? "set" : "null") << " piece=" << piece << " name_length=" << name_length
      << " systems=" << systems << " mask=" << mask;
    // As with language identifiers, a name that comes in pieces gives one event for each call,
    // with piece and name_length side by side.
    if (name) {
        h->check_pointer(name, piece);
        m << " bytes=" << hex_of(name, piece);
    }
    h->add(m.str());
}

// Takes each piece down two roads: add_piece joins it into a text event, and payload_piece
// rebuilds it as a Payload with its bytes. The position check has to run inside the callback,
// while the demuxer's state still stands at this piece.
static void cb_payload(void *u, uint8_t stream, const uint8_t *data, uint32_t size,
                       uint32_t remaining, uint8_t key, uint32_t mon, uint8_t present, uint32_t pts,
                       uint8_t valid, uint32_t offset)
{
    Harness *h = self(u);
    h->check_pointer(data, size);
    h->check_payload_position(data, size);
    if (size == 0)
        h->add("ERROR payload piece of size 0");
    std::ostringstream m;
    // A field added here must be constant over the pieces of one payload, or add_piece would no
    // longer join them and the events would depend on the buffer cuts.
    m << "payload stream=" << unsigned(stream) << " key=" << unsigned(key) << " mon=" << mon
      << " present=" << unsigned(present) << " pts=" << pts << " valid=" << unsigned(valid)
      << " offset=" << offset;
    h->add_piece("payload", m.str(), data, size, remaining);
    h->payload_piece(stream, data, size, remaining, key, mon, present, pts, valid, offset);
}

static void cb_index(void *u, uint8_t pass, uint32_t entry, uint32_t count, uint64_t interval,
                     uint32_t packet, uint16_t packets)
{
    std::ostringstream m;
    m << "index pass=" << unsigned(pass) << " entry=" << entry << " count=" << count
      << " interval=" << interval << " packet=" << packet << " packets=" << packets;
    self(u)->add(m.str());
}

// No test expects this slot to be used, so a call leaves an ERROR line among the events and breaks
// the comparison.
static void cb_reserved(void *u)
{
    self(u)->add("ERROR reserved callback called");
}

static void cb_metadata(void *u, uint16_t stream, uint32_t x, uint32_t y)
{
    self(u)->add("metadata stream=" + std::to_string(stream) + " x=" + std::to_string(x) +
                 " y=" + std::to_string(y));
}

static void cb_diagnostic(void *u, asf_demux_check_t check, const char *unit, int32_t line,
                          const char *condition, uint64_t file_offset, uint32_t packet,
                          asf_demux_next_t next)
{
    self(u)->report(check, unit, line, condition, file_offset, packet, next);
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

static bool same_position(const asf_demux_position_t &a, const asf_demux_position_t &b)
{
    return a.file_offset == b.file_offset && a.packet_number == b.packet_number &&
           a.media_object_size == b.media_object_size && a.packet_offset == b.packet_offset &&
           a.payload_offset == b.payload_offset;
}

bool operator==(const Report &a, const Report &b)
{
    // The unit and the condition are compared as text and not by address, so reports from the two
    // builds can be equal even though their string constants lie in different places.
    return a.check == b.check && a.unit == b.unit && a.line == b.line &&
           a.condition == b.condition && a.file_offset == b.file_offset && a.packet == b.packet &&
           a.next == b.next && same_position(a.position, b.position);
}

void PrintTo(const Report &r, std::ostream *os)
{
    *os << "{check " << int(r.check) << ", " << line_of(r) << ", offset " << r.file_offset
        << ", packet " << r.packet << ", next " << int(r.next) << ", position {file "
        << r.position.file_offset << ", packet " << r.position.packet_number << " at "
        << r.position.packet_offset << ", payload " << r.position.payload_offset << ", size "
        << r.position.media_object_size << "}}";
}

// Gives for example "[asf_data:120]ASSERT(a <= b) fails !". is_diagnostic takes this shape apart
// again, so the two must change together.
std::string line_of(const Report &r)
{
    return "[" + r.unit + ":" + std::to_string(r.line) + "]ASSERT(" + r.condition + ") fails !";
}

std::vector<std::string> lines_of(const std::vector<Report> &reports)
{
    std::vector<std::string> out;
    for (const Report &r : reports)
        out.push_back(line_of(r));
    return out;
}

// ---------------------------------------------------------------------------
// Harness
// ---------------------------------------------------------------------------

const DemuxApi k_library = {asf_demux_state_t_getsize,
                            asf_demux_init,
                            asf_demux_register_callbacks,
                            asf_demux_set_streaming_behavior,
                            asf_demux,
                            asf_demux_construct_index,
                            asf_demux_seek,
                            asf_demux_set_diagnostic_callback,
                            asf_demux_get_position,
                            asf_demux_init_index_construction};

} // namespace asf_test

// The reference build's entry points.
extern "C" {
// decltype copies each signature from the library's own declaration, so the prefixed functions fit
// the same DemuxApi table. C linkage carries no parameter types, so the linker does not compare
// these signatures with the definitions.
decltype(asf_demux_state_t_getsize) asf_reference_asf_demux_state_t_getsize;
decltype(asf_demux_init) asf_reference_asf_demux_init;
decltype(asf_demux_register_callbacks) asf_reference_asf_demux_register_callbacks;
decltype(asf_demux_set_streaming_behavior) asf_reference_asf_demux_set_streaming_behavior;
decltype(asf_demux) asf_reference_asf_demux;
decltype(asf_demux_construct_index) asf_reference_asf_demux_construct_index;
decltype(asf_demux_seek) asf_reference_asf_demux_seek;
decltype(asf_demux_set_diagnostic_callback) asf_reference_asf_demux_set_diagnostic_callback;
decltype(asf_demux_get_position) asf_reference_asf_demux_get_position;
decltype(asf_demux_init_index_construction) asf_reference_asf_demux_init_index_construction;
}

namespace asf_test
{

// The entries are matched to the members of DemuxApi by position, so they must stand in the same
// order as in k_library.
const DemuxApi k_reference = {asf_reference_asf_demux_state_t_getsize,
                              asf_reference_asf_demux_init,
                              asf_reference_asf_demux_register_callbacks,
                              asf_reference_asf_demux_set_streaming_behavior,
                              asf_reference_asf_demux,
                              asf_reference_asf_demux_construct_index,
                              asf_reference_asf_demux_seek,
                              asf_reference_asf_demux_set_diagnostic_callback,
                              asf_reference_asf_demux_get_position,
                              asf_reference_asf_demux_init_index_construction};

// The size of the state is known only at run time, so it lives in storage counted in 64-bit units,
// rounded up: a state of 100 bytes takes (100 + 7) / 8 = 13 units, 104 bytes.
Harness::Harness(uint32_t slots, const DemuxApi &api)
    : api_(api), storage_((api.getsize() + sizeof(uint64_t) - 1) / sizeof(uint64_t))
{
    // init comes first, as the calls after it work on the state it sets up. Passing this is what
    // makes self() work in the callbacks.
    api_.init(state(), this);
    register_slots(slots);
    api_.set_diagnostic_callback(state(), cb_diagnostic);
}

void Harness::report(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
                     uint64_t file_offset, uint32_t packet, asf_demux_next_t next)
{
    Report r{check, unit, line, condition, file_offset, packet, next, {}};
    // Asked for while the diagnostic callback is still running, so the position is the one at the
    // failed check and not the one after the call has returned.
    api_.get_position(state(), &r.position);
    reports_.push_back(r);
}

// Returns the reports added since the last take and moves the mark; reports_ itself keeps them
// all. With three reports of which two were taken, the result is the third, and a second take
// gives an empty list.
std::vector<Report> Harness::take_reports()
{
    std::vector<Report> out(reports_.begin() + static_cast<std::ptrdiff_t>(reports_taken_),
                            reports_.end());
    reports_taken_ = reports_.size();
    return out;
}

std::vector<std::string> Harness::take_report_lines()
{
    return lines_of(take_reports());
}

void Harness::register_slots(uint32_t s)
{
// A slot whose bit is clear in s is registered as null, which lets a test run the demuxer with
// chosen callbacks absent.
#define SLOT(bit, fn) ((s & (bit)) ? (fn) : nullptr)
    api_.register_callbacks(
        state(), SLOT(SLOT_UNKNOWN_OBJECT, cb_unknown), SLOT(SLOT_FILE_PROPERTIES, cb_file),
        SLOT(SLOT_STREAM_BITRATE, cb_bitrate), SLOT(SLOT_VIDEO_MEDIA, cb_video),
        SLOT(SLOT_AUDIO_MEDIA, cb_audio), SLOT(SLOT_BITRATE_EXCLUSION, cb_exclusion),
        SLOT(SLOT_CONTENT_ENCRYPTION, cb_content_encryption),
        SLOT(SLOT_EXTENDED_CONTENT_ENCRYPTION, cb_extended_content_encryption),
        SLOT(SLOT_PAYLOAD_EXTENSION, cb_payload_extension),
        SLOT(SLOT_DIGITAL_SIGNATURE, cb_signature), SLOT(SLOT_LANGUAGE_LIST, cb_language),
        SLOT(SLOT_EXTENDED_STREAM_PROPERTIES, cb_extended_stream), SLOT(SLOT_PAYLOAD, cb_payload),
        SLOT(SLOT_SIMPLE_INDEX, cb_index), SLOT(SLOT_RESERVED, cb_reserved),
        SLOT(SLOT_METADATA, cb_metadata));
#undef SLOT
}

std::string Harness::piece_where(const uint8_t *data) const
{
    if (!piece_where_)
        return "";
    asf_demux_position_t at;
    api_.get_position(const_cast<Harness *>(this)->state(), &at);
    std::ostringstream m;
    // The first number is the offset of the piece within the current buffer; the others are the
    // demuxer's own account of where it stands.
    m << " at=" << (data - begin_) << " file=" << at.file_offset << " packet=" << at.packet_number
      << " packet_at=" << at.packet_offset << " payload_at=" << at.payload_offset
      << " object_size=" << at.media_object_size;
    return m.str();
}

// Counts a range that does not lie wholly in the buffer of the current call. The length is
// compared with end_ - p, because p + n could overflow. With 100 bytes in the buffer, a piece at
// 90 may have 10 bytes but not 11; an empty piece at the very end passes, a null pointer counts
// even when n is 0.
void Harness::check_pointer(const uint8_t *p, uint64_t n)
{
    if (p == nullptr || p < begin_ || p > end_ || n > static_cast<uint64_t>(end_ - p))
        pointer_errors_++;
}

void Harness::check_payload_position(const uint8_t *data, uint64_t size)
{
    const asf_demux_state_t *s = state();
    // During a payload callback the demuxer must already stand just past the piece. For 40 bytes
    // at buffer offset 100 in a call that began at file offset 5000, position_in_buffer must be
    // 140 and position_in_file 5140.
    const uint64_t end = static_cast<uint64_t>(data - begin_) + size;
    if (s->position_in_buffer != end || s->position_in_file != call_file_start_ + end ||
        (in_packets_ && s->position_in_object - s->position_in_file != object_minus_file_))
        position_errors_++;
}

// The joined sequence in progress is closed first, so that events_ keeps the order in which things
// happened.
void Harness::add(const std::string &event)
{
    flush_pending();
    events_.push_back(event);
    pieces_.push_back(event);
}

// Ends the joined sequence and makes it one event. Bytes still expected mark it INCOMPLETE.
// Afterwards pending_data_ is empty, which both joining methods count on when they start a new
// sequence.
void Harness::flush_pending()
{
    if (!pending_)
        return;
    std::ostringstream m;
    m << pending_meta_ << " got=" << pending_data_.size()
      << " crc=" << crc_text(pending_data_.data(), pending_data_.size());
    if (pending_expect_ != 0)
        m << " INCOMPLETE";
    events_.push_back(m.str());
    pending_ = false;
    pending_data_.clear();
}

void Harness::add_piece(const std::string &key, const std::string &meta, const uint8_t *data,
                        uint64_t size, uint64_t remaining)
{
    (void)key;
    // pieces_ records each call as it came, so unlike events_ it changes with the buffer cuts.
    pieces_.push_back(meta + " piece=" + std::to_string(size) +
                      " remaining=" + std::to_string(remaining) + piece_where(data));
    // A piece continues the sequence only if its text is the same and its size plus what remains
    // equals what was expected. After 4 bytes with 6 remaining, a piece of 2 with 4 remaining fits
    // (2 + 4 = 6); one of 2 with 3 remaining closes the old sequence as INCOMPLETE and starts
    // another.
    if (pending_ && pending_meta_ == meta && pending_expect_ == size + remaining) {
        // Continuation of the same sequence.
    } else {
        if (pending_) {
            // A sequence that ended without its remaining bytes.
            flush_pending();
        }
        pending_ = true;
        pending_meta_ = meta;
    }
    pending_data_.insert(pending_data_.end(), data, data + size);
    pending_expect_ = remaining;
    // Closed as soon as it is complete, so that a following sequence with the same text becomes an
    // event of its own.
    if (remaining == 0)
        flush_pending();
}

// Does the work of add_piece for a callback that tells the total and not the remaining bytes, so
// the remainder is worked out from what has been collected. For a total of 10, a piece of 4 leaves
// 6 expected and a piece of 6 then closes the event; a total of 0 gives an event with got=0 at
// once.
void Harness::add_body_piece(const std::string &meta, const uint8_t *data, uint64_t size,
                             uint64_t total)
{
    pieces_.push_back(meta + " piece=" + std::to_string(size));
    // Bytes that would go past the total cannot belong to the same object, so they start a new
    // sequence even when the text is equal.
    if (!(pending_ && pending_meta_ == meta && pending_data_.size() + size <= total &&
          pending_expect_ != 0)) {
        flush_pending();
        pending_ = true;
        pending_meta_ = meta;
    }
    pending_data_.insert(pending_data_.end(), data, data + size);
    pending_expect_ = total - pending_data_.size();
    if (pending_expect_ == 0)
        flush_pending();
}

// The first piece opens the current payload and fixes its fields, later ones add only bytes, and
// the piece with nothing remaining closes it. A later piece whose fields differ from the first
// counts as a sequence error.
void Harness::payload_piece(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining,
                            uint8_t key, uint32_t mon, uint8_t present, uint32_t pts, uint8_t valid,
                            uint32_t offset)
{
    if (payload_open_) {
        Payload &p = current_payload_;
        if (p.stream != stream || p.key != key || p.media_object != mon ||
            p.media_object_present != present || p.pts != pts || p.pts_valid != valid ||
            p.offset != offset)
            sequence_errors_++;
    } else {
        // The demuxer already stands past this piece, so its size is taken off to get the file
        // offset of the payload's first byte: 5140 - 40 = 5100.
        current_payload_ =
            Payload{stream, key, mon, present, pts, valid, offset, state()->position_in_file - size,
                    {},     {}};
        // The extensions collected since the last payload was opened belong to this one; the list
        // is emptied so that they are not given to the next payload too.
        current_payload_.extensions = extensions_;
        extensions_.clear();
        payload_open_ = true;
    }
    current_payload_.data.insert(current_payload_.data.end(), data, data + size);
    if (remaining == 0) {
        payloads_.push_back(current_payload_);
        payload_open_ = false;
    }
}

// Gathers one extension until nothing remains, then queues it with its bit. It waits in
// extensions_ until payload_piece opens a payload.
void Harness::extension_piece(uint16_t bit, const uint8_t *data, uint16_t size, uint16_t remaining)
{
    extension_data_.insert(extension_data_.end(), data, data + size);
    if (remaining == 0) {
        extensions_.emplace_back(bit, extension_data_);
        extension_data_.clear();
    }
}

// Closes a sequence still in progress, so that missing bytes show as INCOMPLETE instead of going
// unseen. Call it between whole objects: asked in the middle of one, it splits that object into
// two events.
const std::vector<std::string> &Harness::events()
{
    flush_pending();
    return events_;
}

// The flush comes first so that a half-finished sequence is dropped with the rest and cannot turn
// up in the next list. Reports and error counts are kept.
void Harness::clear_events()
{
    flush_pending();
    events_.clear();
    pieces_.clear();
    payloads_.clear();
}

// Must run before each call into the demuxer: the callbacks check pointers and positions against
// the values noted here.
void Harness::begin_call(const uint8_t *data, size_t size)
{
    begin_ = data;
    end_ = data + size;
    const asf_demux_state_t *s = state();
    // A call that starts the Header Object's walk afresh takes its buffer's
    // first byte for the file's first, wherever the caller took the buffer
    // from: the positions it gives count from 0 (a walk resumed inside a
    // Padding Object goes on from where it stood).
    const bool fresh_walk = s->parse_state <= ASF_PS_HEADER_LAST && s->padding_bytes_left == 0;
    call_file_start_ = fresh_walk ? 0 : s->position_in_file;
    // While packets are walked, both positions move on together, so their difference must stay as
    // it is now; check_payload_position compares against it.
    object_minus_file_ = s->position_in_object - s->position_in_file;
    // A call that begins outside the packet states may change that difference on its way, so the
    // comparison is made only for calls that begin inside them.
    in_packets_ = s->parse_state >= ASF_PS_PACKET_START && s->parse_state <= ASF_PS_DATA_LAST;
}

int32_t Harness::feed(const uint8_t *data, size_t size)
{
    begin_call(data, size);
    int32_t r = api_.demux(state(), data, size);
    // The demuxer must not claim to have read past the end of its buffer; this is counted with the
    // pointer errors. Empty and null buffers are left out of the check.
    if (size != 0 && data != nullptr && state()->position_in_buffer > state()->buffer_size)
        pointer_errors_++;
    return r;
}

int32_t Harness::construct_index(const uint8_t *data, size_t size)
{
    begin_call(data, size);
    return api_.construct_index(state(), data, size);
}

int32_t Harness::seek(const uint8_t *data, size_t size, uint32_t packet)
{
    begin_call(data, size);
    return api_.seek(state(), data, size, packet);
}

// Feeds the first whole bytes as one buffer and the rest in buffers of chunk bytes, with one
// result for each call. For 130 bytes, whole 50 and chunk 32 the buffers are 50, 32, 32 and 16.
// chunk must be at least 1, or the loop would not advance; whole may be 0 or larger than the file.
std::vector<int32_t> Harness::feed_chunks(const Bytes &b, size_t whole, size_t chunk)
{
    std::vector<int32_t> results;
    size_t at = 0;
    if (whole > 0) {
        size_t n = whole < b.size() ? whole : b.size();
        // Each buffer is its own allocation, so that a pointer into an
        // earlier buffer cannot pass the bounds check by accident.
        Bytes piece(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        results.push_back(feed(piece));
        at = n;
    }
    while (at < b.size()) {
        size_t n = b.size() - at < chunk ? b.size() - at : chunk;
        Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(at + n));
        results.push_back(feed(piece));
        at += n;
    }
    return results;
}

// The cuts are end offsets in ascending order; one that does not go beyond the last, or lies past
// the end, is skipped. For 100 bytes, cuts at 40, 40 and 70 give buffers of 40, 30 and 30.
std::vector<int32_t> Harness::feed_cuts(const Bytes &b, const std::vector<size_t> &cuts)
{
    std::vector<int32_t> results;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The end of the data is the last cut, so the remainder is fed too. If the caller already cut
    // there, the loop skips this one.
    ends.push_back(b.size());
    for (size_t end : ends) {
        if (end <= at || end > b.size())
            continue;
        Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(end));
        results.push_back(feed(piece));
        at = end;
    }
    return results;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Matches a line made by line_of with any line number, so that expectations hold when the tested
// source gains or loses lines.
bool is_diagnostic(const std::string &line, const std::string &unit, const std::string &condition)
{
    const std::string head = "[" + unit + ":";
    const std::string tail = "]ASSERT(" + condition + ") fails !";
    // Leaves room for at least one digit and makes sure that head and tail cannot overlap in a
    // short line.
    if (line.size() <= head.size() + tail.size())
        return false;
    if (line.compare(0, head.size(), head) != 0)
        return false;
    if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (number.empty())
        return false;
    for (char c : number)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string data_path(const std::string &name)
{
    // ASF_TEST_DATA_DIR must be defined by the build as a string, without needing a closing slash.
    return std::string(ASF_TEST_DATA_DIR) + "/" + name;
}

// Each entry pairs a media file with the list of media objects it is checked against; both names
// are relative to the test data directory.
const CorpusFile k_corpus[5] = {
    {"audio_wmav2.asf", "audio_wmav2.asf.ffprobe.jsonl"},
    {"av_wmv2.wmv", "av_wmv2.wmv.ffprobe.jsonl"},
    {"audio_noec_padded.asf", "audio_noec_padded.asf.ffprobe.jsonl"},
    {"extensions_espo.asf", "extensions_espo.asf.objects.jsonl"},
    // AAC from ffmpeg: its audio format structure (18 + 5 bytes) is padded
    // to an even Type-Specific Data Length of 24.
    {"audio_aac.asf", "audio_aac.asf.ffprobe.jsonl"},
};

void PrintTo(const CorpusFile &c, std::ostream *os)
{
    *os << c.name;
}

// GoogleTest allows only letters, digits and underscores in parameter names, so "audio_aac.asf"
// becomes "audio_aac_asf". Names must stay distinct after this change.
std::string test_name_of(const std::string &file_name)
{
    std::string n = file_name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

Bytes read_file(const std::string &name)
{
    std::ifstream in(data_path(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + data_path(name));
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the Object Size, a little-endian 64-bit number behind the 16-byte GUID, from its highest
// byte down: bytes 1E 02 followed by six zeros give 0x021E = 542. A file shorter than 24 bytes
// makes at() throw.
uint64_t header_size_of(const Bytes &file)
{
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--)
        size = size << 8 | file.at(16 + static_cast<size_t>(i));
    return size;
}

// Compares the start of the text and not a whole word: "extended" would find both extended_stream
// and extended_content_encryption events, "extension" neither.
std::vector<std::string> events_with(const std::vector<std::string> &events,
                                     const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &e : events)
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

std::vector<size_t> random_cuts(size_t begin, size_t end, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a seed, and plain remainders are used instead
    // of a library distribution, whose results may differ, so a failing seed can be repeated
    // elsewhere.
    std::mt19937 rng(seed);
    std::vector<size_t> cuts;
    size_t at = begin;
    for (;;) {
        // About half the steps are 1 to 16 bytes, which cuts inside small fields, and the others
        // up to 5000, which also gives long buffers.
        size_t step = rng() % 2 == 0 ? 1 + rng() % 16 : 1 + rng() % 5000;
        // Stops before reaching end, so the cuts rise strictly and lie between begin and end
        // without touching either. begin must not exceed end, as the subtraction is unsigned; if
        // they are equal there are no cuts.
        if (end - at <= step)
            break;
        at += step;
        cuts.push_back(at);
    }
    return cuts;
}

} // namespace asf_test
