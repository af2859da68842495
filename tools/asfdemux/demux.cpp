/*
 * Drives the asf_demux C library over an Input in phases and turns what it reports into Sink
 * calls, sentences and Outcomes. header() comes first, since later offsets build on the header
 * size and packet sizes learnt there; the Data Object's head, the packets and the trailing objects
 * follow, in buffers. call() notes which file range the library holds, so the C callbacks, which
 * get the Demux back as their user pointer, can turn data pointers into file offsets. Failed
 * checks pass through on_fault(), which sets the flags that tell each phase whether to end. A
 * short read lowers eof_, and check_complete() later compares that with the end the file declares.
 */
#include "demux.h"

#include "faults.h"
#include "format.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asfdemux
{

namespace
{

// Shared by the whole process. write_stderr() looks at it on each call, while a Progress reads it
// once, when constructed, so a later change does not affect a progress line already running.
bool g_quiet = false;

// The bytes read to tell what a file that is not ASF appears to be.
constexpr size_t k_signature_probe = 512;

// The largest Header Object this tool reads into memory.
constexpr uint64_t k_max_header_size = 256ull << 20;

// The GUID as messages print it. header() compares the stored form, where the first three groups
// are little-endian: 75B22630 lies in the file as 30 26 B2 75.
const char k_header_guid[] = "75B22630-668E-11CF-A6D9-00AA0062CE6C";

struct KnownTail {
    const char *guid;
    const char *name;
};
// tail_objects() compares these strings with the result of guid_text() character by character, so
// a new entry needs the same letter case and hyphens, without braces. An object found in no entry
// keeps an empty name.
const KnownTail k_tail_objects[] = {
    {"33000890-E5B1-11CF-89F4-00A0C90349CB", "ASF_Simple_Index_Object"},
    {"D6E229D3-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Object"},
    {"FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", "ASF_Media_Object_Index_Object"},
    {"3CB73FD0-0C4A-4803-953D-EDF7B6228F0C", "ASF_Timecode_Index_Object"},
};

// Reads eight little-endian bytes at any alignment and on any host; the caller must have all
// eight. The highest byte goes in first and is shifted up by the others: 64 01 00 00 00 00 00 00
// (hexadecimal) gives 0x164, which is 356.
uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

std::string u64(uint64_t v)
{
    // UINT64_MAX has 20 digits, so the text and its terminator fit.
    char t[24];
    snprintf(t, sizeof t, "%" PRIu64, v);
    return t;
}

double now_seconds()
{
    // The monotonic clock keeps the progress intervals right when the system time is set during a
    // run.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Whether a progress line stands on the terminal now (the next message
// clears it first).
bool g_progress_shown = false;
// Back to the first column, then erase to the end of the line.
const char k_clear_line[] = "\r\033[K";

// A write may take only part of the text, so this goes on from where it stopped and retries after
// a signal. On another error it gives up without a word, as standard error is itself the place for
// messages.
void write_fd(int fd, const char *p, size_t left)
{
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

int real_stderr_fd()
{
    return 2;
}

// Whether standard output is the terminal that standard error is: output
// lines would then share their lines with a progress line.
bool stdout_on_stderr_terminal()
{
    // st_rdev identifies the terminal device, so two descriptors opened separately on one terminal
    // still compare equal. A failed isatty() or fstat() counts as not shared.
    struct stat out, err;
    return isatty(1) == 1 && fstat(1, &out) == 0 && fstat(real_stderr_fd(), &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

// Seconds before the first progress line (ASFDEMUX_PROGRESS_DELAY sets it,
// e.g. 0 to see it at once), and between two.
double progress_delay()
{
    const char *v = getenv("ASFDEMUX_PROGRESS_DELAY");
    char *end = nullptr;
    double d = v != nullptr ? strtod(v, &end) : 1.0;
    // end == v means that no number was found, so "abc" gives the default of 1 second, as do
    // negative values and NaN. Text after a number is ignored: "0.5s" gives 0.5.
    return v != nullptr && end != v && d >= 0 ? d : 1.0;
}

// A progress line on standard error for runs longer than a second, when it
// is a terminal that standard output does not write to: the share done and
// the mebibytes read, or, from a stream of unknown length, the mebibytes
// read alone.
class Progress
{
  public:
    Progress(uint64_t from, uint64_t to)
        : from_(from), to_(to), start_(now_seconds()), delay_(progress_delay())
    {
        // Decided once per range. Requiring to > from also keeps the division in update() away
        // from zero.
        enabled_ = !g_quiet && stderr_is_terminal() && !stdout_on_stderr_terminal() && to > from;
    }
    // Clears the line on whichever path feed_range() returns, so that later output starts on an
    // empty line.
    ~Progress()
    {
        if (g_progress_shown) {
            write_fd(real_stderr_fd(), k_clear_line, sizeof k_clear_line - 1);
            g_progress_shown = false;
        }
    }
    void update(uint64_t at)
    {
        // With a delay set, the clock is read on one call in 64, which with buffers of 65536 bytes
        // is once per 4 MiB. A delay of 0 skips this thinning and draws on each call.
        if (!enabled_ || (delay_ > 0 && (++calls_ & 63) != 0))
            return;
        double t = now_seconds();
        // Nothing is drawn until the full delay has passed since the start; after that, lines are
        // at least a quarter of it apart, 0.25 s for the default.
        if (t - start_ < delay_ || t - last_ < delay_ / 4)
            return;
        last_ = t;
        char line[96];
        const double read = static_cast<double>(at - from_) / k_mebibyte;
        // UINT64_MAX as the end marks an input of unknown length, for which a percentage would
        // mean nothing.
        if (to_ == UINT64_MAX) {
            snprintf(line, sizeof line, "\rasfdemux: %.1f MiB read", read);
        } else {
            const double done = static_cast<double>(at - from_) / static_cast<double>(to_ - from_);
            snprintf(line, sizeof line, "\rasfdemux: %5.1f%% (%.1f of %.1f MiB)", 100.0 * done,
                     read, static_cast<double>(to_ - from_) / k_mebibyte);
        }
        // The carriage return at the start overwrites the previous line without erasing it. That
        // suffices because the amount read only grows, so a new line is not shorter than the one
        // before.
        write_fd(real_stderr_fd(), line, strlen(line));
        g_progress_shown = true;
    }

  private:
    static constexpr double k_mebibyte = 1048576.0;
    uint64_t from_, to_;
    double start_, delay_, last_ = 0;
    unsigned calls_ = 0;
    bool enabled_ = false;
};

// user is the this pointer given to asf_demux_init() by the constructor. It stays valid because a
// Demux cannot be copied or moved.
Demux *self(void *user)
{
    return static_cast<Demux *>(user);
}

void cb_unknown(void *u, const uint8_t *guid, const asf_guid_t *record, const uint8_t *data,
                uint64_t length, uint64_t total)
{
    // record is null for a GUID the library has no entry for; the sink then gets the name
    // "Unknown" and can still tell objects apart by guid.
    self(u)->sink().unknown_object(guid, record ? record->name : "Unknown", data, length, total,
                                   self(u)->offset_of(data));
}

void cb_file(void *u, uint64_t file_size, uint64_t creation_date, uint64_t packets,
             uint64_t play_duration, uint64_t send_duration, uint64_t preroll, uint32_t min_packet,
             uint32_t max_packet, uint32_t max_bitrate, uint8_t broadcast, uint8_t seekable)
{
    // Noted before the sink is called, so a sink that asks the Demux for packet sizes or offsets
    // from within file_properties() already gets the new values.
    self(u)->note_file_properties(packets, min_packet, max_packet, broadcast != 0);
    self(u)->sink().file_properties(file_size, creation_date, packets, play_duration, send_duration,
                                    preroll, min_packet, max_packet, max_bitrate, broadcast != 0,
                                    seekable != 0);
}

void cb_bitrate(void *u, uint8_t stream, uint32_t bitrate)
{
    self(u)->sink().stream_bitrate(stream, bitrate);
}

void cb_video(void *u, uint8_t stream, uint32_t fourcc, uint32_t width, uint32_t height,
              const uint8_t *codec_data, uint32_t codec_data_length, uint32_t codec_data_size)
{
    // A null pointer goes out with length 0, whatever length came with it. The declared size still
    // reaches video() below.
    self(u)->sink().codec_data(stream, codec_data, codec_data != nullptr ? codec_data_length : 0);
    self(u)->sink().video(stream, fourcc, width, height, codec_data_size);
}

void cb_audio(void *u, uint8_t stream, uint16_t codec_id, uint16_t channels, uint32_t rate,
              uint32_t bytes_per_second, uint16_t block_alignment, uint16_t bits,
              const uint8_t *codec_data, uint32_t codec_data_length, uint16_t codec_data_size)
{
    self(u)->sink().codec_data(stream, codec_data, codec_data != nullptr ? codec_data_length : 0);
    self(u)->sink().audio(stream, codec_id, channels, rate, bytes_per_second, block_alignment, bits,
                          codec_data_size);
}

void cb_exclusion(void *u, uint32_t object, uint16_t count, uint8_t bitrate, uint8_t stream)
{
    self(u)->sink().mutual_exclusion(object, count, bitrate != 0, stream);
}

void cb_encryption(void *u, const uint8_t *secret, uint32_t secret_piece, uint32_t secret_length,
                   const uint8_t *key_id, uint32_t key_piece, uint32_t key_length,
                   const uint8_t *url, uint32_t url_piece, uint32_t url_length)
{
    // One library call becomes up to three sink calls, one per field. A field is left out when it
    // has neither length nor pointer; one with a declared length but a null pointer is still
    // reported.
    if (secret_length != 0 || secret != nullptr)
        self(u)->sink().content_encryption(0, secret, secret_piece, secret_length);
    if (key_length != 0 || key_id != nullptr)
        self(u)->sink().content_encryption(1, key_id, key_piece, key_length);
    if (url_length != 0 || url != nullptr)
        self(u)->sink().content_encryption(2, url, url_piece, url_length);
}

void cb_extended_encryption(void *u, const uint8_t *data, uint32_t piece, uint32_t size)
{
    self(u)->sink().extended_content_encryption(data, piece, size);
}

void cb_extension(void *u, uint8_t stream, uint32_t media_object, uint8_t, uint16_t bit,
                  const uint8_t *data, uint16_t size, uint16_t extension_size, uint16_t remaining)
{
    // The library runs on to the end of its call after a fault, so in a strict run this test keeps
    // later data from the sink. Payloads and index entries have the same test; the callbacks for
    // header objects do not.
    if (self(u)->delivering())
        self(u)->sink().payload_extension(stream, media_object, bit, data, size, extension_size,
                                          remaining);
}

void cb_signature(void *u, const uint8_t *data, uint32_t piece, uint32_t length)
{
    self(u)->sink().digital_signature(data, piece, length);
}

void cb_language(void *u, uint16_t count, uint16_t index, const uint8_t *id, uint8_t piece,
                 uint8_t length)
{
    self(u)->sink().language(count, index, id, piece, length);
}

void cb_extended_stream(void *u, uint16_t stream, uint16_t language, uint16_t names,
                        uint16_t name_index, uint16_t name_language, const uint8_t *name,
                        uint16_t piece, uint16_t name_length, uint16_t systems, uint16_t mask)
{
    self(u)->sink().extended_stream(stream, language, names, name_index, name_language, name, piece,
                                    name_length, systems, mask);
}

void cb_payload(void *u, uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining,
                uint8_t key, uint32_t media_object, uint8_t present, uint32_t pts, uint8_t valid,
                uint32_t offset)
{
    if (!self(u)->delivering())
        return;
    asf_demux_position_t where;
    // The payload callback carries no media object size, so it is taken from the library's
    // position record at this moment. If the record cannot be had, 0 stands for a size not stated.
    const uint32_t object_size =
        asf_demux_get_position(self(u)->record(), &where) == 0 ? where.media_object_size : 0;
    self(u)->sink().payload(stream, data, size, remaining, key != 0, media_object, present != 0,
                            pts, valid != 0, offset, self(u)->offset_of(data), object_size);
}

void cb_index(void *u, uint8_t, uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
              uint16_t packet_count)
{
    if (self(u)->delivering())
        self(u)->sink().index_entry(entry, count, interval, packet, packet_count);
}

void cb_fault(void *u, asf_demux_check_t check, const char *unit, int32_t line,
              const char *condition, uint64_t file_offset, uint32_t packet, asf_demux_next_t next)
{
    self(u)->on_fault(check, unit, line, condition, file_offset, packet, next);
}

void cb_metadata(void *u, uint16_t stream, uint32_t x, uint32_t y)
{
    self(u)->sink().aspect_ratio(stream, x, y);
}

void register_all(asf_demux_state_t *st)
{
    // The library tells these apart by position alone, so their order must follow its parameter
    // list. The null pointer holds the place of a callback this tool does not use.
    asf_demux_register_callbacks(st, cb_unknown, cb_file, cb_bitrate, cb_video, cb_audio,
                                 cb_exclusion, cb_encryption, cb_extended_encryption, cb_extension,
                                 cb_signature, cb_language, cb_extended_stream, cb_payload,
                                 cb_index, nullptr, cb_metadata);
    asf_demux_set_diagnostic_callback(st, cb_fault);
}

} // namespace

// ---------------------------------------------------------------------------

void write_stderr(const std::string &text)
{
    if (g_quiet)
        return;
    const int fd = real_stderr_fd();
    if (g_progress_shown) {
        // The message takes the progress line's place; the next update
        // draws it again below.
        write_fd(fd, k_clear_line, sizeof k_clear_line - 1);
        g_progress_shown = false;
    }
    write_fd(fd, text.data(), text.size());
}

bool stderr_is_terminal()
{
    return isatty(real_stderr_fd()) == 1;
}

void set_quiet(bool quiet)
{
    g_quiet = quiet;
}

// ---------------------------------------------------------------------------

Demux::Demux(Input &input, Sink &sink) : input_(input), sink_(sink)
{
    state_size_ = asf_demux_state_t_getsize();
    size_t words = (state_size_ + sizeof(uint64_t) - 1) / sizeof(uint64_t);
    state_.assign(words, 0);
    asf_demux_init(state(), this);
    register_all(state());
    // The size the input claims; reads that come up short lower it later.
    eof_ = input_.size();
}

Demux::~Demux() = default;

// The packet count of the File Properties is dropped on purpose of position: data_end() works from
// the count in the Data Object's own head.
void Demux::note_file_properties(uint64_t, uint32_t min_packet, uint32_t max_packet, bool broadcast)
{
    have_file_properties_ = true;
    min_packet_size_ = min_packet;
    max_packet_size_ = max_packet;
    broadcast_ = broadcast;
}

uint64_t Demux::offset_of(const uint8_t *p) const
{
    // With a buffer that starts at file offset 65536, a pointer 10 bytes into it gives 65546. A
    // pointer outside the buffer, or null, gives the offset of the buffer's start, the nearest
    // place known.
    if (p != nullptr && p >= cur_buf_ && p < cur_end_)
        return cur_offset_ + static_cast<uint64_t>(p - cur_buf_);
    return cur_offset_;
}

// The one way into the library for data. The buffer's range and file offset must be set before the
// library runs, because its callbacks fire inside the call and offset_of() depends on them. The
// result is the library's own; faults show in the members that on_fault() sets.
int32_t Demux::call(Entry entry, const uint8_t *buf, size_t n, uint64_t offset, uint32_t packet)
{
    cur_buf_ = buf;
    cur_end_ = buf + n;
    cur_offset_ = offset;
    int32_t r;
    switch (entry) {
    case Entry::Seek:
        r = asf_demux_seek(state(), buf, n, packet);
        break;
    case Entry::Index:
        r = asf_demux_construct_index(state(), buf, n);
        break;
    case Entry::Feed:
    default:
        r = asf_demux(state(), buf, n);
        break;
    }
    // Written after the library has returned, so a call with many faults costs one write, and
    // cleared so that no fault is told twice.
    if (!told_.empty()) {
        write_stderr(told_);
        told_.clear();
    }
    return r;
}

// Runs inside a library call. It words the fault, updates the flags the phases test afterwards,
// queues the text in told_, and passes the fault to the sink. An advisory fault is told and kept
// but touches neither failures_ nor rejected_.
void Demux::on_fault(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
                     uint64_t file_offset, uint32_t packet, asf_demux_next_t next)
{
    if (strict_ && rejected_)
        return; // a strict run is over: what the library does next is not told
    Fault f;
    f.check = check;
    f.unit = unit != nullptr ? unit : "";
    f.line = line;
    f.condition = condition != nullptr ? condition : "";
    // Most faults are of packets, in files with many damaged ones: one
    // string grown in place each.
    f.sentence.reserve(k_sentence_reserve);
    f.offset = file_offset;
    f.packet = packet;
    f.next = next;
    fault_sentence(f, f.sentence);
    // An advisory check is a warning: the run, and its exit status, go on
    // as if it held.
    if (next != ASF_DEMUX_GOES_ON)
        failures_++;
    // While the call lasts, this covers at least the failing byte: a fault at offset 5000 gives
    // 5001. The phase sets it to the end of the whole buffer once the call returns.
    fed_end_ = std::max(fed_end_, file_offset + 1);
    // The library's own line first, as it would have written it, then the
    // tool's sentence where the run goes on past the fault (one that ends
    // the header or the data phase is told by the run's outcome). Written
    // when the call returns, all of a call's faults at once.
    f.append_line_text(told_);
    told_ += '\n';
    const bool advisory = next == ASF_DEMUX_GOES_ON;
    if (next == ASF_DEMUX_STOPPED)
        stopped_ = true;
    // A header object passed over costs that object only: the header goes
    // on, and so does the run, as past an abandoned packet.
    const bool goes_on = !strict_ && (!in_header_ || next == ASF_DEMUX_OBJECT_SKIPPED);
    // Only the first fault that is not advisory is kept here, since it is the one the outcome
    // names. have_told_first_ records that its sentence is already queued for standard error, so
    // that rejection() does not repeat it.
    if (!advisory && !rejected_) {
        rejected_ = true;
        first_fault_ = f;
        have_first_fault_ = true;
        have_told_first_ = goes_on;
        diagnostic_ = f.line_text();
        diagnostic_offset_ = file_offset;
    }
    // Told at once where the run goes on; where the header fails, or in a
    // strict run, the outcome tells it.
    if (advisory || goes_on) {
        told_ += "asfdemux: ";
        told_ += input_.name();
        told_ += advisory ? ": warning: " : ": ";
        told_ += f.sentence;
        told_ += '\n';
    }
    // The sink and first_fault_ need the fault whole, so the move into faults_ comes last. The
    // list stops growing at k_faults_kept, which bounds memory for badly damaged files.
    sink_.fault(f);
    if (faults_.size() < k_faults_kept)
        faults_.push_back(std::move(f));
}

// Checks go from cheap to costly: 24 bytes are read and the declared size tested before anything
// of that size is allocated. A successful return means that the library walked the header to its
// end, though some objects may have been passed over.
Outcome Demux::header()
{
    uint8_t head[24];
    int64_t got = input_.read_at(0, head, sizeof head);
    if (got < 0)
        return Outcome::io("cannot read file offset 0: " + input_.error());
    if (got == 0)
        return Outcome::bad_file("the file is empty, it holds no ASF Header Object");
    const size_t have = static_cast<size_t>(got);
    static const uint8_t header_guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    // Compares only as many bytes as were read. A 10-byte file that starts like the GUID passes
    // here and is told as cut short below; one that does not is told as no ASF file.
    if (memcmp(head, header_guid, std::min<size_t>(have, sizeof header_guid)) != 0) {
        uint8_t probe[k_signature_probe];
        const int64_t n = input_.read_at(0, probe, sizeof probe);
        // A failed probe read passes on a length of 0 rather than its negative result.
        const std::string kind = file_signature(probe, n > 0 ? static_cast<size_t>(n) : 0);
        if (!kind.empty())
            return Outcome::bad_file("file offset 0: not an ASF file, it appears to be " + kind +
                                     " (its first bytes are that format's signature)");
        return Outcome::bad_file("file offset 0: not an ASF file, its first " +
                                 u64(std::min<size_t>(have, sizeof header_guid)) +
                                 " bytes are not the ASF Header Object's GUID {" +
                                 std::string(k_header_guid) + "}");
    }
    if (have < 24)
        return Outcome::bad_file("the file ends at offset " + u64(have) +
                                 ", inside the first 24 bytes of the Header Object");
    // The size field follows the 16-byte GUID and counts the whole object, these 24 bytes
    // included.
    header_size_ = le64(head + 16);
    // GUID (16), size (8), object count (4) and two reserved bytes make 30.
    if (header_size_ < 30)
        return Outcome::bad_file("file offset 16: the Header Object declares a size of " +
                                 u64(header_size_) +
                                 " bytes, less than the 30 bytes of its own fields");
    if (header_size_ > input_.size())
        return Outcome::bad_file("the file ends at offset " + u64(input_.size()) +
                                 ", inside the Header Object, which declares " + u64(header_size_) +
                                 " bytes");
    // The size comes from the file, so it is bounded before it sets the size of the vector.
    if (header_size_ > k_max_header_size)
        return Outcome::bad_file("file offset 16: the Header Object declares " + u64(header_size_) +
                                 " bytes, more than the " + u64(k_max_header_size >> 20) +
                                 " MiB this tool reads");
    std::vector<uint8_t> header(static_cast<size_t>(header_size_));
    got = input_.read_at(0, header.data(), header.size());
    if (got < 0)
        return Outcome::io("cannot read the Header Object: " + input_.error());
    // The read can still fall short after the size test, for instance when the file shrinks. It
    // began at offset 0, so got is also the offset at which the file ends.
    if (static_cast<uint64_t>(got) < header_size_)
        return Outcome::bad_file("the file ends at offset " + u64(static_cast<uint64_t>(got)) +
                                 ", inside the Header Object, which declares " + u64(header_size_) +
                                 " bytes");
    // Stored before the feed, because fault_sentence() looks up the failing object in
    // header_bytes_ while the library is still in the call. Until here a failure leaves
    // header_bytes() empty.
    header_bytes_ = std::move(header);
    // Set for the length of this call only: it makes on_fault() treat a failure as the end of the
    // run unless just one object was skipped.
    in_header_ = true;
    int32_t r = call(Entry::Feed, header_bytes_.data(), header_bytes_.size(), 0);
    in_header_ = false;
    fed_end_ = header_size_;
    // Objects passed over (each told) leave the header walked; a strict run
    // ends at the first of them.
    if ((rejected_ && strict_) || r == -2 || asf_demux_finished_parsing_header(state()) != 1) {
        // Set here too, since the library can refuse a header without reporting a failed check.
        // rejection_sentence() then falls back to a general sentence.
        rejected_ = true;
        diagnostic_offset_ = 0;
        return Outcome::bad_file(rejection_sentence());
    }
    header_walked_ = true;
    return {};
}

Outcome Demux::read_data_head()
{
    // data_head(), seek() and run() each call this, so the head is read once and then reused.
    // After a failure the flag stays false and the next call reads again.
    if (data_head_ok_)
        return {};
    int64_t got = input_.read_at(header_size_, data_head_, sizeof data_head_);
    if (got < 0)
        return Outcome::io("cannot read file offset " + u64(header_size_) + ": " + input_.error());
    if (got < static_cast<int64_t>(sizeof data_head_)) {
        // With a header of 5000 bytes and 20 bytes read here, the input ends at 5020.
        eof_ = std::min(eof_, header_size_ + static_cast<uint64_t>(got));
        return Outcome::bad_file("the file ends at offset " + u64(eof_) +
                                 ", inside the 50 bytes of the Data Object's head at offset " +
                                 u64(header_size_));
    }
    data_head_ok_ = true;
    // The 50 bytes are GUID (16), object size (8), file ID (16), packet count (8) and two reserved
    // bytes, which puts the size at 16 and the count at 40.
    data_object_size_ = le64(data_head_ + 16);
    total_data_packets_ = le64(data_head_ + 40);
    return {};
}

Outcome Demux::data_head()
{
    Outcome o = read_data_head();
    if (!o.ok())
        return o;
    call(Entry::Feed, data_head_, sizeof data_head_, header_size_);
    fed_end_ = header_size_ + sizeof data_head_;
    // The library's result is not consulted; the flags decide. A failed check that neither stops
    // the phase nor falls in a strict run has been told already and lets the run go on.
    if ((rejected_ && strict_) || stopped_)
        return rejection();
    return {};
}

Outcome Demux::seek(uint32_t packet)
{
    Outcome o = read_data_head();
    if (!o.ok())
        return o;
    // The library gets the same head as in data_head(), with the packet to start at. No packet is
    // fed here; that is left to run(), and packet_offset() gives the place of a packet in the
    // file.
    int32_t r = call(Entry::Seek, data_head_, sizeof data_head_, header_size_, packet);
    fed_end_ = header_size_ + sizeof data_head_;
    if ((rejected_ && strict_) || stopped_)
        return rejection();
    // No stop was reported, yet only a result of 1 means that the position was taken, so other
    // results need a sentence of their own.
    if (r != 1)
        return Outcome::bad_file("file offset " + u64(header_size_) +
                                 ": the demuxer could not position itself at packet " +
                                 u64(packet) + " after the Data Object's head");
    return {};
}

// The read loop shared by run() and index(). buffer_size must be at least 1, as a read of 0 bytes
// is taken for the end of the input. A success says only that nothing ended the run early: faults
// may have been told, and a cut file is left to check_complete() or check_tail_objects().
Outcome Demux::feed_range(Entry entry, uint64_t from, uint64_t end, size_t buffer_size)
{
    end = std::min(end, eof_);
    if (from >= end)
        return {};
    const uint64_t span = end - from;
    // No larger than the range itself. A range of 100000 bytes with a buffer of 65536 is read as
    // 65536 and then 34464 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(buffer_size, span)));
    Progress progress(from, end);
    uint64_t off = from;
    while (off < end) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - off));
        int64_t got = input_.read_at(off, buf.data(), n);
        if (got < 0)
            return Outcome::io("cannot read file offset " + u64(off) + ": " + input_.error());
        if (got == 0) {
            eof_ = off; // the file shrank while being read
            break;
        }
        // Fewer bytes than asked for are taken as the end of the input. They are still fed, and
        // lowering end makes this the last round.
        if (static_cast<size_t>(got) < n)
            eof_ = end = off + static_cast<uint64_t>(got);
        // off must still be the start of the buffer here, as offset_of() counts from it; it moves
        // on afterwards.
        int32_t r = call(entry, buf.data(), static_cast<size_t>(got), off);
        off += static_cast<uint64_t>(got);
        fed_end_ = off;
        // A strict run ends at its first fault; any run where the phase
        // stopped for good (later calls would return at once).
        if ((rejected_ && strict_) || stopped_)
            return rejection();
        // Zero is the library's word that it needs nothing more, so the rest of the range stays
        // unread. Other results ask for the next buffer.
        if (r == 0) {
            finished_ = true;
            break;
        }
        progress.update(off);
    }
    return {};
}

Outcome Demux::run(uint64_t from, size_t buffer_size)
{
    // A file that ends inside the Data Object's head is still fed; then
    // check_complete() tells where it ends.
    Outcome o = read_data_head();
    // Only a read error ends the run here. The head is read for its sizes alone; whether it is
    // also fed depends on from, which includes it when equal to header_size_.
    if (o.status == EXIT_IO)
        return o;
    // A broadcast file's data phase never ends by itself: when its Data
    // Object states a size that fits the file, stop there, else at the end
    // of the input.
    uint64_t end = eof_;
    // The std::min keeps the subtraction from wrapping when the input ends inside the header. With
    // a header of 5000 bytes and an input of 105000, a data size of 90050 fits in the 100000 left
    // and ends the range at 95050; a size of 200000 does not, and the range runs to the end of the
    // input.
    if (broadcast_ && data_head_ok_ && data_object_size_ > 50 &&
        data_object_size_ <= eof_ - std::min(eof_, header_size_))
        end = header_size_ + data_object_size_;
    return feed_range(Entry::Feed, from, end, buffer_size);
}

Outcome Demux::index(size_t buffer_size)
{
    const uint64_t data_size = asf_demux_get_data_objects_size(state());
    const uint64_t tail = header_size_ + data_size;
    // The second test catches a sum that wraps round: a size close to 2^64 would put the tail
    // before the end of the header.
    if (data_size < 50 || tail < header_size_)
        return Outcome::bad_file("file offset " + u64(header_size_ + 16) +
                                 ": the Data Object declares a size of " + u64(data_size) +
                                 " bytes, less than its own 50-byte head");
    // A tail exactly at the end of the input passes: nothing follows the Data Object, and the call
    // succeeds without feeding a byte.
    if (tail > eof_)
        return Outcome::bad_file("the file ends at offset " + u64(eof_) +
                                 ", before the end of the Data Object at offset " + u64(tail) +
                                 ", so nothing can follow it");
    asf_demux_init_index_construction(state());
    // The data phase may have left this true, so it is cleared to speak for the index phase alone.
    finished_ = false;
    Outcome o = feed_range(Entry::Index, tail, eof_, buffer_size);
    // Reaching the end of the input before the library was done may mean that an object is cut,
    // which the declared sizes can show.
    if (!o.ok() || finished_)
        return o;
    return check_tail_objects(tail);
}

Outcome Demux::check_tail_objects(uint64_t from) const
{
    for (const TailObject &t : tail_objects(from)) {
        if (t.offset + 24 > eof_)
            return Outcome::bad_file("the file ends at offset " + u64(eof_) +
                                     ", inside the head of the object at offset " + u64(t.offset) +
                                     " after the Data Object");
        // A declared size under 24 is not judged here. An object at 95050 that declares 1000 bytes
        // needs the input to reach 96050, so one ending at 95500 is cut inside it.
        if (t.size >= 24 && t.offset + t.size > eof_)
            return Outcome::bad_file(
                "the file ends at offset " + u64(eof_) + ", inside the " +
                (t.name.empty() ? "object {" + guid_text(t.guid) + "}" : t.name) + " at offset " +
                u64(t.offset) + ", which declares " + u64(t.size) + " bytes");
    }
    return {};
}

uint64_t Demux::data_end() const
{
    const uint64_t first = header_size_ + 50;
    if (!data_head_ok_)
        return first;
    const uint64_t d = data_object_size_;
    // Without a packet size the packets cannot be counted, and the object's declared size alone
    // gives the end.
    if (max_packet_size_ == 0)
        return d > 50 ? header_size_ + d : first;
    // Packets are read while fewer than the Data Object's count were read and
    // the next one starts inside the object.
    uint64_t by_size = d <= 50 ? 0 : (d - 50 + max_packet_size_ - 1) / max_packet_size_;
    // by_size rounds up, as a packet that starts inside the object counts whole: for a size of
    // 90050 and packets of 3200 bytes, 90000 bytes give 29. If the head counts 28 packets, the
    // smaller number wins and, after a header of 5000 bytes, the data ends at 5050 + 28 * 3200 =
    // 94650.
    uint64_t packets = std::min(total_data_packets_, by_size);
    // Count and packet size come from the file and their product can exceed 64 bits, so it is
    // formed in 128 and held at UINT64_MAX.
    unsigned __int128 end = static_cast<unsigned __int128>(packets) * max_packet_size_ + first;
    return end > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(end);
}

// Packets have one fixed size, so the place follows by multiplication: with a header of 5000 bytes
// and packets of 3200, packet 3 starts at 5050 + 9600 = 14650. Counting starts at 0.
uint64_t Demux::packet_offset(uint64_t packet) const
{
    unsigned __int128 end =
        static_cast<unsigned __int128>(packet) * max_packet_size_ + header_size_ + 50;
    return end > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(end);
}

// The inverse of packet_offset(), rounded down: offset 14700 in that example lies in packet 3.
// There is no upper limit, so a caller must compare with data_end() where that matters.
int64_t Demux::packet_of(uint64_t file_offset) const
{
    if (max_packet_size_ == 0 || file_offset < header_size_ + 50)
        return -1;
    return static_cast<int64_t>((file_offset - header_size_ - 50) / max_packet_size_);
}

// Reads only the heads and steps from one to the next by the declared sizes. The last entry may be
// cut or reach past the end of the input; telling that is left to check_tail_objects().
std::vector<TailObject> Demux::tail_objects(uint64_t from) const
{
    std::vector<TailObject> out;
    uint64_t at = from;
    for (int i = 0; i < 4 && at < eof_; i++) {
        TailObject t;
        t.offset = at;
        uint8_t head[24];
        int64_t got = input_.read_at(at, head, sizeof head);
        // A cut head keeps its GUID if those 16 bytes were there. Its size stays 0.
        if (got >= 16)
            memcpy(t.guid, head, 16);
        if (got < 24) {
            out.push_back(t); // a head cut by the end of the file
            break;
        }
        t.size = le64(head + 16);
        const std::string g = guid_text(t.guid);
        for (const KnownTail &k : k_tail_objects)
            if (g == k.guid)
                t.name = k.name;
        out.push_back(t);
        // A size below 24 cannot lead to a next object, and 0 would read the same head again.
        // Comparing with eof_ - at, rather than adding to at, keeps a huge size from wrapping.
        if (t.size < 24 || t.name == "ASF_Simple_Index_Object" || t.size > eof_ - at)
            break;
        at += t.size;
    }
    return out;
}

Outcome Demux::check_complete() const
{
    if (broadcast_)
        return {};
    const uint64_t first = header_size_ + 50;
    if (!data_head_ok_ || eof_ < first)
        return Outcome::bad_file("the file ends at offset " + u64(eof_) +
                                 ", inside the 50 bytes of the Data Object's head at offset " +
                                 u64(header_size_));
    const uint64_t end = data_end();
    if (eof_ < end) {
        const uint64_t p = max_packet_size_;
        // With packets from 5050 to 94650 and 3200 bytes each, count is 28. An input ending at
        // 11450 stops "after 2 of its 28 data packets"; one ending at 10000 is 1750 bytes into the
        // second packet, told as "inside data packet 1 (of 28)" because packets are numbered from
        // 0.
        const uint64_t count = (end - first) / p;
        const uint64_t k = (eof_ - first) / p;
        std::string where = (eof_ - first) % p == 0
                                ? "after " + u64(k) + " of its " + u64(count) + " data packets"
                                : "inside data packet " + u64(k) + " (of " + u64(count) + ")";
        return Outcome::bad_file("the file ends at offset " + u64(eof_) + ", " + where +
                                 "; the packets end at offset " + u64(end));
    }
    // Once the library has said it is done there is nothing left to look for after the packets.
    if (finished_)
        return {};
    return check_tail_objects(end);
}

// Keeps a sentence from appearing twice: if the first fault was told as it happened, the outcome
// carries exit status 1 and no text.
Outcome Demux::rejection() const
{
    if (have_told_first_)
        return Outcome::told_failures();
    return Outcome::bad_file(rejection_sentence());
}

std::string Demux::rejection_sentence() const
{
    if (have_first_fault_)
        return first_fault_.sentence;
    return "file offset 0: the Header Object (" + u64(header_size_) +
           " bytes) was rejected, its objects do not fit in its declared size";
}

// Builds the text in three parts: the place in the file, the check that failed, and what the
// library did next. It appends to out piece by piece, so the space on_fault() reserved is used
// without temporary strings for the numbers.
void Demux::fault_sentence(const Fault &f, std::string &out) const
{
    const uint64_t at = f.offset;
    char number[24];
    auto append = [&out, &number](uint64_t v) {
        snprintf(number, sizeof number, "%" PRIu64, v);
        out += number;
    };
    out += "file offset ";
    append(at);
    // During the header call, the offset just past the header still belongs to it, as a check can
    // fail at its very end. At other times that offset is the first byte of the Data Object.
    if (at < header_size_ || (in_header_ && at <= header_size_)) {
        const HeaderPlace place = header_place(header_bytes_, at);
        if (!place.object.empty()) {
            out += " (byte ";
            append(at - place.object_offset);
            out += " of the ";
            out += place.object;
            if (!place.parent.empty())
                out += " in the " + place.parent;
            out += ')';
        }
    } else if (at >= header_size_ + 50) {
        // The packet number the library reports is preferred to the one worked out from the
        // offset. Offset 14700 in packet 3, which starts at 14650, reads "(byte 50 of data packet
        // 3)".
        const int64_t packet =
            f.packet != ASF_DEMUX_NO_PACKET ? static_cast<int64_t>(f.packet) : packet_of(at);
        if (packet >= 0 && (broadcast_ || at < data_end())) {
            out += " (byte ";
            append(at - packet_offset(static_cast<uint64_t>(packet)));
            out += " of data packet ";
            append(static_cast<uint64_t>(packet));
            out += ')';
        } else {
            out += ", after the Data Object";
        }
    }
    out += ": ";
    if (at >= header_size_ && at < header_size_ + 50)
        out += "the Data Object's head was rejected: ";
    out += check_words(f.check);
    out += " (check ";
    out += check_name(f.check);
    out += " failed: \"";
    out += f.condition;
    out += "\")";
    switch (f.next) {
    case ASF_DEMUX_GOES_ON:
        out += "; the header is read on as if it held";
        break;
    case ASF_DEMUX_PACKET_ABANDONED:
        out += "; the packet was abandoned";
        break;
    case ASF_DEMUX_PHASE_FAILED:
        out += "; the Header Object was rejected";
        break;
    case ASF_DEMUX_STOPPED:
        // A stop among the packets and one after them are worded apart. One before the first
        // packet adds nothing, since the text above already says that the head was rejected.
        out += at >= header_size_ + 50 && at < data_end() ? "; the data phase stopped"
               : at < header_size_ + 50                   ? ""
                                                          : "; the index objects were rejected";
        break;
    case ASF_DEMUX_CALL_REFUSED:
        out += "; the call was refused";
        break;
    case ASF_DEMUX_PAYLOAD_SKIPPED:
        out += "; the payload was passed over";
        break;
    case ASF_DEMUX_OBJECT_SKIPPED:
        out += "; the object was passed over";
        break;
    }
}

} // namespace asfdemux
