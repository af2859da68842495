// One pass of the demuxer over an input: the Header Object fed whole, then
// the Data Object and what follows it in buffers of a chosen size, each
// fault the library reports through its diagnostic callback kept with its
// check, offset and packet, and told in words.
#pragma once

#include "input.h"

#include <asf_demux.h>

#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux
{

// Exit statuses of the tool.
enum ExitStatus {
    EXIT_OK = 0,
    EXIT_BAD_FILE = 1, // rejected by the demuxer, or ends before its declared data
    EXIT_USAGE = 2,
    EXIT_IO = 3, // cannot be opened, read or written
};

// What went wrong, as one sentence (without the file name), and the exit
// status it calls for. An empty outcome means all went well.
struct Outcome {
    int status = EXIT_OK;
    std::string message;
    bool ok() const
    {
        return status == EXIT_OK;
    }
    // A run that went on after failures told as they happened: exit 1, no
    // further sentence.
    static Outcome told_failures()
    {
        return {EXIT_BAD_FILE, ""};
    }
    static Outcome bad_file(std::string m)
    {
        return {EXIT_BAD_FILE, std::move(m)};
    }
    static Outcome io(std::string m)
    {
        return {EXIT_IO, std::move(m)};
    }
};

// A failed check, as the library reports it, with the tool's sentence.
struct Fault {
    asf_demux_check_t check = ASF_DEMUX_CHECK_READ_POSITION;
    const char *unit = ""; // the library's constants, valid for the
    int32_t line = 0;      // life of the process
    const char *condition = "";
    uint64_t offset = 0;                   // of the byte at which it failed
    uint32_t packet = ASF_DEMUX_NO_PACKET; // the data packet, when in one
    asf_demux_next_t next = ASF_DEMUX_GOES_ON;
    std::string sentence; // in words, without the file name
    // The library's own line: "[unit:line]ASSERT(condition) fails !".
    std::string line_text() const;
    void append_line_text(std::string &out) const;
};

// Receives the reports of the demuxer. Every method does nothing by default.
// Pointers are valid only during the call. file_offset is where the first
// byte of data lies in the input.
class Sink
{
  public:
    virtual ~Sink() = default;
    virtual void unknown_object(const uint8_t * /*guid*/, const char * /*name*/,
                                const uint8_t * /*data*/, uint64_t /*length*/, uint64_t /*total*/,
                                uint64_t /*file_offset*/)
    {
    }
    virtual void file_properties(uint64_t /*file_size*/, uint64_t /*creation_date*/,
                                 uint64_t /*data_packets_count*/, uint64_t /*play_duration*/,
                                 uint64_t /*send_duration*/, uint64_t /*preroll*/,
                                 uint32_t /*min_packet_size*/, uint32_t /*max_packet_size*/,
                                 uint32_t /*max_bitrate*/, bool /*broadcast*/, bool /*seekable*/)
    {
    }
    virtual void stream_bitrate(uint8_t /*stream*/, uint32_t /*bitrate*/) {}
    virtual void video(uint8_t /*stream*/, uint32_t /*fourcc*/, uint32_t /*width*/,
                       uint32_t /*height*/, uint32_t /*codec_data_size*/)
    {
    }
    virtual void audio(uint8_t /*stream*/, uint16_t /*codec_id*/, uint16_t /*channels*/,
                       uint32_t /*sample_rate*/, uint32_t /*bytes_per_second*/,
                       uint16_t /*block_alignment*/, uint16_t /*bits_per_sample*/,
                       uint16_t /*codec_data_size*/)
    {
    }
    // The codec data of a video or audio stream (null and 0 when it has
    // none), just before video() or audio() for that stream.
    virtual void codec_data(uint8_t /*stream*/, const uint8_t * /*data*/, uint32_t /*length*/) {}
    virtual void mutual_exclusion(uint32_t /*object*/, uint16_t /*count*/, bool /*bitrate*/,
                                  uint8_t /*stream*/)
    {
    }
    // field: 0 Secret Data, 1 Key ID, 2 License URL.
    virtual void content_encryption(int /*field*/, const uint8_t * /*data*/, uint32_t /*piece*/,
                                    uint32_t /*length*/)
    {
    }
    virtual void extended_content_encryption(const uint8_t * /*data*/, uint32_t /*piece*/,
                                             uint32_t /*size*/)
    {
    }
    virtual void digital_signature(const uint8_t * /*data*/, uint32_t /*piece*/,
                                   uint32_t /*length*/)
    {
    }
    virtual void payload_extension(uint8_t /*stream*/, uint32_t /*media_object*/,
                                   uint16_t /*system_bit*/, const uint8_t * /*data*/,
                                   uint16_t /*size*/, uint16_t /*extension_size*/,
                                   uint16_t /*remaining*/)
    {
    }
    virtual void language(uint16_t /*count*/, uint16_t /*index*/, const uint8_t * /*id*/,
                          uint8_t /*piece*/, uint8_t /*length*/)
    {
    }
    virtual void extended_stream(uint16_t /*stream*/, uint16_t /*language_index*/,
                                 uint16_t /*name_count*/, uint16_t /*name_index*/,
                                 uint16_t /*name_language_index*/, const uint8_t * /*name*/,
                                 uint16_t /*name_piece*/, uint16_t /*name_length*/,
                                 uint16_t /*system_count*/, uint16_t /*systems_mask*/)
    {
    }
    // object_size: the payload's Media Object Size (a sub-payload's length
    // for a compressed payload), 0 when the payload states none.
    virtual void payload(uint8_t /*stream*/, const uint8_t * /*data*/, uint32_t /*size*/,
                         uint32_t /*remaining*/, bool /*key*/, uint32_t /*media_object*/,
                         bool /*media_object_present*/, uint32_t /*pts*/, bool /*pts_valid*/,
                         uint32_t /*offset*/, uint64_t /*file_offset*/, uint32_t /*object_size*/)
    {
    }
    virtual void index_entry(uint32_t /*entry*/, uint32_t /*count*/, uint64_t /*interval*/,
                             uint32_t /*packet*/, uint16_t /*packet_count*/)
    {
    }
    virtual void aspect_ratio(uint16_t /*stream*/, uint32_t /*x*/, uint32_t /*y*/) {}
    // Each fault, as the library reported it, once told.
    virtual void fault(const Fault & /*fault*/) {}
};

// Writes to standard error, clearing a progress line first.
void write_stderr(const std::string &text);
// Whether the real standard error is a terminal.
bool stderr_is_terminal();
// Silences write_stderr() (the fuzzer's choice).
void set_quiet(bool quiet);

// An object that follows the Data Object, as its 24-byte head declares it.
struct TailObject {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint8_t guid[16] = {};
    std::string name; // "ASF_Simple_Index_Object", ..., or "" when not known
};

class Demux
{
  public:
    Demux(Input &input, Sink &sink);
    ~Demux();
    Demux(const Demux &) = delete;
    Demux &operator=(const Demux &) = delete;

    // Reads the Header Object (its size from its first 24 bytes) and feeds it
    // in one buffer.
    Outcome header();
    // Reads the Data Object's 50-byte head (its size and packet count)
    // without feeding it.
    Outcome read_data_head();
    // Feeds the Data Object's 50-byte head through asf_demux.
    Outcome data_head();
    // Gives the Data Object's 50-byte head to asf_demux_seek, positioned at
    // packet n.
    Outcome seek(uint32_t packet);
    // Feeds the input from `from` to its end in buffers of buffer_size bytes,
    // until the library is done or rejects a byte.
    Outcome run(uint64_t from, size_t buffer_size);
    // Reads the objects after the Data Object (header size + Data Object size)
    // with the index construction entry points. Call after data_head().
    Outcome index(size_t buffer_size);

    // Whether the input holds all the data the file declares; call after a
    // run that was not rejected. from is where the run started.
    Outcome check_complete() const;

    // The objects after the Data Object from `from`: at most four, up to the
    // first Simple Index Object, as the demuxer reads them.
    std::vector<TailObject> tail_objects(uint64_t from) const;
    // A file that ends inside one of the objects after the Data Object.
    Outcome check_tail_objects(uint64_t from) const;

    // Whether the input ended before the end of the data packets (a
    // broadcast file's always does: its data has no declared end).
    bool data_cut() const
    {
        return broadcast_ || eof_ < data_end();
    }

    // Facts learnt so far.
    uint64_t input_size() const
    {
        return input_.size();
    }
    uint64_t header_size() const
    {
        return header_size_;
    }
    // The Header Object as it was fed (empty before header()).
    const std::vector<uint8_t> &header_bytes() const
    {
        return header_bytes_;
    }
    bool has_file_properties() const
    {
        return have_file_properties_;
    }
    bool broadcast() const
    {
        return broadcast_;
    }
    uint32_t packet_size() const
    {
        return max_packet_size_;
    }
    uint32_t min_packet_size() const
    {
        return min_packet_size_;
    }
    // From the Data Object's own head (valid when has_data_head()).
    bool has_data_head() const
    {
        return data_head_ok_;
    }
    uint64_t data_object_size() const
    {
        return data_object_size_;
    }
    uint64_t total_data_packets() const
    {
        return total_data_packets_;
    }
    // Where the data phase ends: after the packets the Data Object declares
    // (count and size), as the demuxer counts them.
    uint64_t data_end() const;
    // File offset of packet n, and the packet holding a file offset (-1 when
    // before the first packet or unknown).
    uint64_t packet_offset(uint64_t packet) const;
    int64_t packet_of(uint64_t file_offset) const;
    // True once the library said everything after the Data Object was read.
    bool finished() const
    {
        return finished_;
    }
    // Whether a check failed that stops or abandons something (an advisory
    // one does not count), and the first such fault.
    bool rejected() const
    {
        return rejected_;
    }
    // Whether the library walked the Header Object to its end (passing
    // over the objects that broke the format).
    bool header_walked() const
    {
        return header_walked_;
    }
    const std::string &diagnostic() const
    {
        return diagnostic_;
    }
    uint64_t diagnostic_offset() const
    {
        return diagnostic_offset_;
    }
    // The end of what was fed (the first byte not fed).
    uint64_t fed_end() const
    {
        return fed_end_;
    }

    // The sentence for the first rejection; the outcome that tells it
    // (exit 1 without a sentence when it was told as it happened).
    std::string rejection_sentence() const;
    Outcome rejection() const;

    // Strict: a run stops at the first failed check (and returns it as its
    // outcome). Otherwise it goes on where the demuxer goes on, and each
    // failure is told on standard error as it happens, with its offset.
    void set_strict(bool strict)
    {
        strict_ = strict;
    }
    bool strict() const
    {
        return strict_;
    }
    // Failed checks so far, but advisory ones.
    uint64_t failures() const
    {
        return failures_;
    }

    // Trampolines from the C callbacks.
    Sink &sink()
    {
        return sink_;
    }
    uint64_t offset_of(const uint8_t *p) const;
    void note_file_properties(uint64_t data_packets_count, uint32_t min_packet, uint32_t max_packet,
                              bool broadcast);

    // The diagnostic callback's trampoline.
    void on_fault(asf_demux_check_t check, const char *unit, int32_t line, const char *condition,
                  uint64_t file_offset, uint32_t packet, asf_demux_next_t next);
    // Whether the callbacks still reach the sink: not after a strict run
    // stopped at its first fault (the library goes on inside the call).
    bool delivering() const
    {
        return !(strict_ && rejected_);
    }
    const asf_demux_state_t *record() const
    {
        return reinterpret_cast<const asf_demux_state_t *>(state_.data());
    }
    // The faults so far (at most k_faults_kept of them; failures() counts
    // them all).
    const std::vector<Fault> &faults() const
    {
        return faults_;
    }
    static constexpr size_t k_faults_kept = 100000;

  private:
    enum class Entry { Feed, Seek, Index };
    int32_t call(Entry entry, const uint8_t *buf, size_t n, uint64_t offset, uint32_t packet = 0);
    // The sentence for a fault, in words about the file, appended to out.
    void fault_sentence(const Fault &f, std::string &out) const;
    static constexpr size_t k_sentence_reserve = 320;
    // Feeds [from, end) (end clipped to the end of the input).
    Outcome feed_range(Entry entry, uint64_t from, uint64_t end, size_t buffer_size);
    asf_demux_state_t *state()
    {
        return reinterpret_cast<asf_demux_state_t *>(state_.data());
    }

    Input &input_;
    Sink &sink_;
    std::vector<uint64_t> state_;
    size_t state_size_ = 0;
    const uint8_t *cur_buf_ = nullptr;
    const uint8_t *cur_end_ = nullptr;
    uint64_t cur_offset_ = 0;

    uint64_t header_size_ = 0;
    std::vector<uint8_t> header_bytes_;
    bool have_file_properties_ = false;
    bool broadcast_ = false;
    uint32_t min_packet_size_ = 0;
    uint32_t max_packet_size_ = 0;
    uint8_t data_head_[50] = {};
    bool data_head_ok_ = false;
    uint64_t data_object_size_ = 0;
    uint64_t total_data_packets_ = 0;

    bool finished_ = false;
    bool header_walked_ = false;
    bool rejected_ = false;
    bool in_header_ = false;
    bool strict_ = false;
    uint64_t failures_ = 0;
    std::string diagnostic_;
    uint64_t diagnostic_offset_ = 0;
    bool have_first_fault_ = false;
    bool have_told_first_ = false;
    bool stopped_ = false; // a phase stopped for good
    Fault first_fault_;
    std::vector<Fault> faults_;
    std::string told_; // what the faults of the current call tell, written after it
    uint64_t fed_end_ = 0;
    uint64_t eof_ = 0; // where the input really ended (a short read)
};

} // namespace asfdemux
