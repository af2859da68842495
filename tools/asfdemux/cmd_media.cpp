// payloads, objects and extract: the media data of the Data Object, as the
// payloads the demuxer delivers and as the media objects they make up.
#include "commands.h"
#include "demux.h"
#include "extract_format.h"
#include "format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace asfdemux
{

namespace
{

using json = nlohmann::ordered_json;

// Writes a JSON value on one line: an indent of -1 turns pretty printing off, so a record stays
// one line of JSON Lines output. Text that is not valid UTF-8 gets replacement characters, where
// the library's default handler would throw and end the command.
std::string dump(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One payload extension in summary: its bytes run through the CRC as the pieces arrive and are not
// stored.
struct Extension {
    uint16_t system_bit = 0;
    uint16_t size = 0; // declared length
    uint64_t got = 0;
    uint32_t crc = 0;
};

// One payload (or one sub-payload of a compressed payload), put together from
// the pieces payload_cb delivered.
struct Payload {
    uint8_t stream = 0;
    bool key = false;
    uint32_t media_object = 0;
    bool media_object_present = false;
    uint32_t pts = 0;
    bool pts_valid = false;
    uint32_t offset = 0;
    uint64_t file_offset = 0;
    // Worked out from file_offset by Demux::packet_of(); -1 when no demuxer is attached or the
    // offset lies before the first packet.
    int64_t packet = -1;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool complete = true; // all its pieces arrived
    std::vector<Extension> extensions;
};

// Puts payloads together from their pieces, with the extensions that were
// delivered before them.
class PayloadSink : public Sink
{
  public:
    // With keep_data the bytes are collected for emit() and no CRC is made; without it the CRC is
    // made and emit() gets an empty vector.
    explicit PayloadSink(bool keep_data) : keep_data_(keep_data) {}
    // The demuxer takes the sink in its constructor, so the way back is set afterwards, before the
    // run. Until then packets are numbered -1 and failures() is 0. The pointer is borrowed:
    // flush_cut() and ObjectAssembler::close_all() can still use it, so they must run while the
    // demuxer exists.
    void attach(const Demux *d)
    {
        demux_ = d;
    }

    // Streams the header names.
    std::set<unsigned> streams;

    // This and the next three callbacks collect stream numbers from whichever header object names
    // them; the set drops duplicates. cmd_extract() checks --stream against the result.
    void stream_bitrate(uint8_t s, uint32_t) override
    {
        streams.insert(s);
    }
    void video(uint8_t s, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        streams.insert(s);
    }
    void audio(uint8_t s, uint16_t, uint16_t, uint32_t, uint32_t, uint16_t, uint16_t,
               uint16_t) override
    {
        streams.insert(s);
    }
    void extended_stream(uint16_t s, uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t *,
                         uint16_t, uint16_t, uint16_t, uint16_t) override
    {
        streams.insert(s);
    }

    // Gathers one extension from its pieces, remaining being the bytes still to come. Ten bytes
    // cut after the fourth arrive as size 4, remaining 6, then size 6, remaining 0; the second
    // call closes the extension and queues it in pending_ until payload() collects it.
    void payload_extension(uint8_t stream, uint32_t media_object, uint16_t bit, const uint8_t *data,
                           uint16_t size, uint16_t extension_size, uint16_t remaining) override
    {
        if (!ext_open_) {
            // Extensions left from a payload without data belong to no payload.
            if (!pending_.empty() &&
                (pending_stream_ != stream || pending_media_object_ != media_object))
                pending_.clear();
            // The extensions in pending_ belong to one stream and media object at a time, and
            // these two fields say which.
            pending_stream_ = stream;
            pending_media_object_ = media_object;
            ext_ = Extension{};
            ext_.system_bit = bit;
            ext_.size = extension_size;
            ext_open_ = true;
        }
        ext_.crc = crc32_update(ext_.crc, data, size);
        ext_.got += size;
        if (remaining == 0) {
            pending_.push_back(ext_);
            ext_open_ = false;
        }
    }

    // Gathers one payload the same way: 1000 bytes split by the end of a read buffer may come as
    // size 600, remaining 400, then size 400, remaining 0. emit() is called once, at the piece
    // with remaining 0.
    void payload(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining, bool key,
                 uint32_t media_object, bool present, uint32_t pts, bool pts_valid, uint32_t offset,
                 uint64_t file_offset) override
    {
        // The first piece describes the whole payload. The key, time, offset and file offset
        // passed with later pieces are not looked at, so file_offset stays that of the first byte.
        if (!open_) {
            cur_ = Payload{};
            cur_.stream = stream;
            cur_.key = key;
            cur_.media_object = media_object;
            cur_.media_object_present = present;
            cur_.pts = pts;
            cur_.pts_valid = pts_valid;
            cur_.offset = offset;
            cur_.file_offset = file_offset;
            cur_.packet = demux_ ? demux_->packet_of(file_offset) : -1;
            if (!pending_.empty() && pending_stream_ == stream &&
                pending_media_object_ == media_object)
                cur_.extensions = pending_;
            // Cleared whether or not they matched, so that they cannot end up on a later payload.
            pending_.clear();
            data_.clear();
            open_ = true;
        }
        // A payload's CRC is listed by payloads; objects sum their own.
        if (!keep_data_)
            cur_.crc = crc32_update(cur_.crc, data, size);
        cur_.size += size;
        if (keep_data_)
            data_.insert(data_.end(), data, data + size);
        if (remaining == 0) {
            open_ = false;
            emit(cur_, data_);
        }
    }

    // A payload still waiting for pieces when the input stopped.
    void flush_cut()
    {
        // Call this after the run and before close_all(): the partial payload still has to be
        // placed in its media object while that object is open.
        if (open_) {
            open_ = false;
            cur_.complete = false;
            emit(cur_, data_);
        }
    }

  protected:
    // Receives a finished or cut payload. Both references are to buffers that the next payload
    // overwrites, so an override copies what it wants to keep.
    virtual void emit(const Payload &p, const std::vector<uint8_t> &data) = 0;
    uint64_t failures() const
    {
        return demux_ ? demux_->failures() : 0;
    }

  private:
    bool keep_data_;
    const Demux *demux_ = nullptr;
    // True from a payload's first piece until the one with remaining 0; flush_cut() relies on it
    // to find a payload cut short.
    bool open_ = false;
    Payload cur_;
    std::vector<uint8_t> data_;
    bool ext_open_ = false;
    Extension ext_;
    std::vector<Extension> pending_;
    uint8_t pending_stream_ = 0;
    uint32_t pending_media_object_ = 0;
};

// ---------------------------------------------------------------------------
// payloads

class PayloadLister : public PayloadSink
{
  public:
    // The list shows CRCs and sizes, so the base class is told not to keep the bytes. An
    // only_stream of 0 lists all streams.
    PayloadLister(FILE *out, bool jsonl, unsigned only_stream)
        : PayloadSink(false), out_(out), jsonl_(jsonl), only_stream_(only_stream)
    {
    }

  protected:
    void emit(const Payload &p, const std::vector<uint8_t> &) override
    {
        if (only_stream_ != 0 && p.stream != only_stream_)
            return;
        // The heading waits for the first payload that passes the filter, so an empty list prints
        // no heading.
        if (!jsonl_ && !heading_) {
            fprintf(out_, "%7s %6s %3s %10s %10s %10s %7s %-8s  %s\n", "packet", "stream", "key",
                    "object", "offset", "pts", "size", "crc32", "extensions");
            heading_ = true;
        }
        if (jsonl_) {
            // The ordered JSON type keeps the keys in the order they are set here.
            json j;
            j["packet"] = p.packet;
            j["stream"] = p.stream;
            j["key"] = p.key ? 1 : 0;
            j["media_object"] = p.media_object;
            j["offset"] = p.offset;
            j["pts"] = p.pts;
            j["pts_valid"] = p.pts_valid;
            j["size"] = p.size;
            j["crc32"] = hex8(p.crc);
            json ext = json::array();
            for (const Extension &e : p.extensions)
                ext.push_back({{"system_bit", e.system_bit},
                               {"name", extension_system_name(e.system_bit)},
                               {"size", e.size},
                               {"crc32", hex8(e.crc)}});
            j["extensions"] = ext;
            // This key appears just for a payload cut short; a reader takes its absence as
            // complete.
            if (!p.complete)
                j["complete"] = false;
            fprintf(out_, "%s\n", dump(j).c_str());
            return;
        }
        std::string ext;
        for (const Extension &e : p.extensions) {
            char t[96];
            snprintf(t, sizeof t, "%s[%s %u B %s]", ext.empty() ? "" : " ",
                     extension_system_name(e.system_bit).c_str(), e.size, hex8(e.crc).c_str());
            ext += t;
        }
        char packet[24], pts[16];
        snprintf(packet, sizeof packet, "%" PRId64, p.packet);
        // The table shows a dash for a time that is not valid, while the JSON form gives the
        // number and pts_valid side by side.
        if (p.pts_valid)
            snprintf(pts, sizeof pts, "%" PRIu32, p.pts);
        else
            snprintf(pts, sizeof pts, "-");
        if (!p.complete)
            ext += ext.empty() ? "(cut short)" : " (cut short)";
        fprintf(out_, "%7s %6u %3s %10" PRIu32 " %10" PRIu32 " %10s %7" PRIu64 " %s%s%s\n", packet,
                p.stream, p.key ? "K" : "-", p.media_object, p.offset, pts, p.size,
                hex8(p.crc).c_str(), ext.empty() ? "" : "  ", ext.c_str());
    }

  private:
    FILE *out_;
    bool jsonl_;
    unsigned only_stream_;
    bool heading_ = false;
};

// ---------------------------------------------------------------------------
// objects and extract

struct MediaObject {
    unsigned stream = 0;
    uint32_t media_object = 0;
    // The time, key flag and packet are those of the payload that opened the object, which need
    // not be the one at offset 0.
    uint32_t pts = 0;
    bool key = false;
    int64_t packet = -1;
    unsigned payloads = 0;
    // The highest end reached by a kept payload, gaps included: payloads covering 0 to 100 and 200
    // to 300 give 300.
    uint64_t size = 0;
    uint32_t crc = 0;
    bool complete = true; // no byte of it is known to be missing
    // Open where the input was cut or a packet was abandoned, and given no
    // payload after that: bytes after its last payload may be missing.
    bool at_cut = false;
};

// Places payloads at their offsets in their media objects. An object ends
// when its stream moves to another media object number, or at the end.
// Without media object numbers in the packets, a payload at offset 0 starts
// a new object; so does every sub-payload of a compressed payload, which
// carries a media object number of its own.
class ObjectAssembler : public PayloadSink
{
  public:
    ObjectAssembler() : PayloadSink(true) {}

    // Closes every open object, in the order they were opened; cut: the
    // input stopped inside the data, so they are all at a cut.
    void close_all(bool cut)
    {
        // The map is sorted by stream number, so the opening order has to come from seq: stream 2
        // opened with seq 5 goes before stream 1 opened with seq 7. The search starts afresh each
        // round because close() erases the entry.
        while (!open_.empty()) {
            auto first = open_.begin();
            for (auto it = open_.begin(); it != open_.end(); ++it)
                if (it->second.seq < first->second.seq)
                    first = it;
            if (cut)
                first->second.object.at_cut = true;
            close(first);
        }
    }

  protected:
    // Called once for an object, when it has ended and has already left open_. The data lives as
    // long as the call.
    virtual void object(const MediaObject &o, const std::vector<uint8_t> &data) = 0;

    // Finds the stream's open object or starts one, then copies the payload in at its offset. A
    // stream has at most one object open, so a payload for a different object first closes the old
    // one, which is delivered before the new one is opened.
    void emit(const Payload &p, const std::vector<uint8_t> &data) override
    {
        auto it = open_.find(p.stream);
        if (it != open_.end()) {
            const Open &o = it->second;
            // Without numbers in the packets, payloads at offsets 0, 1400 and 0 with equal
            // media_object make two objects: the second has an offset other than 0 and joins the
            // first, the third starts afresh. With numbers present, a repeated offset 0 stays in
            // the same object.
            bool same = o.object.media_object == p.media_object &&
                        (p.media_object_present || p.offset != 0);
            if (!same) {
                close(it);
                it = open_.end();
            }
        }
        if (it == open_.end()) {
            Open o;
            o.seq = next_seq_++;
            o.object.stream = p.stream;
            o.object.media_object = p.media_object;
            o.object.pts = p.pts;
            o.object.key = p.key;
            o.object.packet = p.packet;
            it = open_.emplace(p.stream, std::move(o)).first;
        }
        Open &o = it->second;
        o.object.payloads++;
        // close() compares this with the count at that time; a difference means a check failed
        // after the object's last payload.
        o.failures_seen = failures();
        if (!p.complete)
            o.object.complete = false;
        // Added in 64 bits, since a 32-bit offset near its maximum plus the size would wrap to a
        // small number and pass the limit below.
        const uint64_t end = static_cast<uint64_t>(p.offset) + data.size();
        // Tested before the buffer grows, because the offset comes from the file and could ask for
        // up to 4 GiB. With 250 MiB held, a payload that would add 10 MiB is dropped, as 260
        // exceeds 256. It still counts in payloads, and the object is marked incomplete.
        if (end > k_max_object ||
            (end > o.data.size() && budget_ + (end - o.data.size()) > k_max_open_total)) {
            o.object.complete = false; // not kept: beyond what this tool holds
            return;
        }
        if (end > o.data.size()) {
            // budget_ equals the summed data sizes of the open objects: it grows here and shrinks
            // in close(). The resize fills new bytes with zeros, which is what a gap holds if no
            // payload fills it.
            budget_ += end - o.data.size();
            o.data.resize(end);
        }
        if (!data.empty()) {
            // Recorded before the copy so that close() can tell bytes that arrived from zeros left
            // by the resize. Where payloads overlap, the later one's bytes win.
            o.fill(p.offset, end);
            memcpy(o.data.data() + p.offset, data.data(), data.size());
        }
    }

  private:
    // Limits in bytes: 64 MiB for one object, and 256 MiB for the objects open at the same time
    // over the streams together.
    static constexpr uint64_t k_max_object = 64ull << 20;
    static constexpr uint64_t k_max_open_total = 256ull << 20;

    struct Open {
        uint64_t seq = 0;
        MediaObject object;
        std::vector<uint8_t> data;
        // The byte ranges filled so far, [first, second), in order, apart.
        // Payloads mostly arrive in order, each extending the last range.
        std::vector<std::pair<uint64_t, uint64_t>> filled;
        // Set when a payload covers bytes that were already there. close() then reports the object
        // as incomplete, even if it has no gap.
        bool overlap = false;

        // Adds [from, to) and merges the ranges it touches. With [0, 100) and [200, 300) present,
        // adding [100, 200) leaves the single range [0, 300). The ends merely touch, so overlap
        // stays false; adding [90, 200) instead would set it, since bytes 90 to 99 come twice.
        void fill(uint64_t from, uint64_t to)
        {
            auto it = std::upper_bound(filled.begin(), filled.end(), std::make_pair(from, to));
            // The range before may touch or overlap this one; so may those after.
            if (it != filled.begin() && std::prev(it)->second >= from)
                --it;
            // lo and hi grow to cover the neighbours taken in, but the overlap test uses from and
            // to, the payload's own bounds.
            uint64_t lo = from, hi = to;
            auto first = it;
            while (it != filled.end() && it->first <= hi) {
                if (it->first < to && from < it->second)
                    overlap = true;
                lo = std::min(lo, it->first);
                hi = std::max(hi, it->second);
                ++it;
            }
            // The merged ranges give way to one, which keeps the list sorted and its ranges apart,
            // as whole() and the next search expect.
            it = filled.erase(first, it);
            filled.insert(it, {lo, hi});
        }
        // Whether every byte of the object is filled.
        bool whole() const
        {
            // An object without bytes has no range to check and counts as whole. Otherwise a
            // single range from 0 to the end means there is no gap.
            return data.empty() ||
                   (filled.size() == 1 && filled[0].first == 0 && filled[0].second == data.size());
        }
        uint64_t failures_seen = 0; // the demuxer's failures at its last payload
    };

    // Settles the flags, size and CRC of an object, takes it out of open_ and hands it to
    // object(). The iterator is invalid afterwards.
    void close(std::map<unsigned, Open>::iterator it)
    {
        Open &o = it->second;
        if (o.failures_seen != failures())
            o.object.at_cut = true;
        if (!o.whole() || o.overlap)
            o.object.complete = false;
        o.object.size = o.data.size();
        o.object.crc = crc32_update(0, o.data.data(), o.data.size());
        budget_ -= o.data.size();
        MediaObject done = o.object;
        // Moved out after the size and CRC were taken from it and before the entry is erased.
        // object() comes last, when open_ and budget_ agree again.
        std::vector<uint8_t> data = std::move(o.data);
        open_.erase(it);
        object(done, data);
    }

    std::map<unsigned, Open> open_;
    uint64_t next_seq_ = 0;
    uint64_t budget_ = 0;
};

class ObjectLister : public ObjectAssembler
{
  public:
    ObjectLister(FILE *out, bool jsonl, unsigned only_stream)
        : out_(out), jsonl_(jsonl), only_stream_(only_stream)
    {
    }

  protected:
    void object(const MediaObject &o, const std::vector<uint8_t> &) override
    {
        // Filtered at the output: objects of other streams are assembled as well and count towards
        // the shared memory limit.
        if (only_stream_ != 0 && o.stream != only_stream_)
            return;
        if (!jsonl_ && !heading_) {
            fprintf(out_, "%6s %10s %10s %3s %9s %-8s %7s %8s\n", "stream", "object", "pts", "key",
                    "size", "crc32", "packet", "payloads");
            heading_ = true;
        }
        if (jsonl_) {
            json j;
            j["stream"] = o.stream;
            j["media_object"] = o.media_object;
            j["pts"] = o.pts;
            j["key"] = o.key ? 1 : 0;
            j["size"] = o.size;
            j["crc32"] = hex8(o.crc);
            j["complete"] = o.complete;
            j["packet"] = o.packet;
            j["payloads"] = o.payloads;
            if (o.at_cut)
                j["at_cut"] = true;
            fprintf(out_, "%s\n", dump(j).c_str());
            return;
        }
        // The table has room for one mark, and incomplete goes before a cut; the JSON form gives
        // both flags independently.
        fprintf(out_, "%6u %10" PRIu32 " %10" PRIu32 " %3s %9" PRIu64 " %-8s %7" PRId64 " %8u%s\n",
                o.stream, o.media_object, o.pts, o.key ? "K" : "-", o.size, hex8(o.crc).c_str(),
                o.packet, o.payloads,
                !o.complete ? "  incomplete"
                : o.at_cut  ? "  at a cut"
                            : "");
    }

  private:
    FILE *out_;
    bool jsonl_;
    unsigned only_stream_;
    bool heading_ = false;
};

// Writes the media objects of one stream to a file. While the header is read, the codec data and
// the stream's format yield the plan; as objects end, object() writes the plan's prefix once and
// then their bytes, converted where the plan asks for it; finish() puts the final sizes into a WAV
// header.
class StreamWriter : public ObjectAssembler
{
  public:
    StreamWriter(unsigned stream, bool raw) : stream_(stream), raw_(raw) {}
    // The file is borrowed and the caller closes it. It is set after the header was read, when the
    // stream is known to be acceptable; with no file, put() does nothing.
    void set_dest(FILE *dest)
    {
        dest_ = dest;
    }
    // bytes includes the prefix, for the summary; data_bytes_ leaves it out, for the WAV header.
    uint64_t objects = 0, bytes = 0, incomplete = 0, unconverted = 0;
    bool write_failed = false;
    int write_errno = 0;
    // Made by video() or audio() during the header; with raw it keeps its default state.
    ExtractPlan plan;

    // The demuxer's callbacks deliver this just before video() or audio() for the same stream, so
    // the plan finds the codec data in place.
    void codec_data(uint8_t s, const uint8_t *data, uint32_t length) override
    {
        if (s == stream_)
            codec_data_.assign(data, data + length);
    }
    void video(uint8_t s, uint32_t fourcc, uint32_t w, uint32_t h, uint32_t size) override
    {
        // The override hides the base version, which records the stream number, so it is called by
        // hand.
        ObjectAssembler::video(s, fourcc, w, h, size);
        if (s == stream_ && !raw_)
            plan = plan_video(fourcc, codec_data_);
    }
    void audio(uint8_t s, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
               uint16_t block_alignment, uint16_t bits, uint16_t size) override
    {
        ObjectAssembler::audio(s, tag, channels, rate, bytes_per_second, block_alignment, bits,
                               size);
        if (s == stream_ && !raw_)
            plan = plan_audio(tag, channels, rate, bytes_per_second, block_alignment, bits,
                              codec_data_);
    }

    // The WAV header's sizes, once the data is written (a file that cannot
    // be positioned keeps them at their maximum).
    void finish()
    {
        // Without a first object there is no prefix in the file, and so no header whose sizes need
        // replacing.
        if (plan.form != ExtractPlan::Form::wav || !started_ || write_failed || dest_ == nullptr)
            return;
        set_wav_sizes(plan.prefix, data_bytes_);
        if (fseeko(dest_, 0, SEEK_SET) == 0) {
            put(plan.prefix.data(), plan.prefix.size());
            fseeko(dest_, 0, SEEK_END);
        }
        clearerr(dest_);
    }

  protected:
    void object(const MediaObject &o, const std::vector<uint8_t> &data) override
    {
        if (o.stream != stream_)
            return;
        objects++;
        if (!o.complete)
            incomplete++;
        // The prefix waits for the first object, so a stream without media objects leaves the
        // output empty.
        if (!started_) {
            started_ = true;
            put(plan.prefix.data(), plan.prefix.size());
            bytes += plan.prefix.size();
        }
        // Conversion goes into a separate buffer first. When the lengths do not add up nothing of
        // it is written, and the object goes out unchanged below.
        if (plan.form == ExtractPlan::Form::length_nal) {
            converted_.clear();
            if (nal_lengths_to_start_codes(data.data(), data.size(), plan.nal_length_size,
                                           converted_)) {
                put(converted_.data(), converted_.size());
                bytes += converted_.size();
                data_bytes_ += converted_.size();
                return;
            }
            unconverted++; // written as it is
        }
        put(data.data(), data.size());
        bytes += data.size();
        data_bytes_ += data.size();
    }

  private:
    // After one failed write the later ones are skipped, and errno of that first failure is kept
    // for the message in cmd_extract().
    void put(const uint8_t *p, size_t n)
    {
        if (!write_failed && dest_ != nullptr && n > 0 && fwrite(p, 1, n, dest_) != n) {
            write_failed = true;
            write_errno = errno;
        }
    }

    unsigned stream_;
    bool raw_;
    FILE *dest_ = nullptr;
    std::vector<uint8_t> codec_data_;
    std::vector<uint8_t> converted_;
    bool started_ = false;
    uint64_t data_bytes_ = 0;
};

// Header, optional seek, the run and the end check, shared by the three
// commands. Returns the outcome to report.
Outcome walk(Demux &demux, const Options &o)
{
    // Set ahead of the header, since strictness decides what happens at the first failed check.
    demux.set_strict(o.strict);
    Outcome r = demux.header();
    if (!r.ok())
        return r;
    if (!demux.has_file_properties())
        return Outcome::bad_file("the Header Object holds no ASF_File_Properties_Object, so "
                                 "the packet size is not known");
    uint64_t from = demux.header_size();
    if (o.from_packet_set) {
        // Past the last packet there is nothing to seek to (a broadcast
        // file does not count its packets).
        r = demux.read_data_head();
        if (!r.ok())
            return r;
        const uint64_t packets = demux.total_data_packets();
        // With 10 packets the last valid number is 9. The case of 0 packets is worded separately,
        // as packets - 1 would wrap.
        if (!demux.broadcast() && o.from_packet >= packets)
            return {EXIT_USAGE,
                    "--from-packet " + std::to_string(o.from_packet) +
                        ": past the last packet, the file has " +
                        (packets == 0 ? std::string("no data packets")
                                      : std::to_string(packets) + " data packets (0 to " +
                                            std::to_string(packets - 1) + ")")};
        r = demux.seek(o.from_packet);
        if (!r.ok())
            return r;
        // The seek has already fed the Data Object's head, so the run starts at the packet itself.
        // With a header of 5000 bytes and packets of 3200, packet 2 starts at 5000 + 50 + 6400 =
        // 11450.
        from = demux.packet_offset(o.from_packet);
    }
    r = demux.run(from, o.buffer_size);
    if (!r.ok())
        return r;
    return with_failures(demux, demux.check_complete());
}

} // namespace

int cmd_payloads(Input &in, const Options &o, FILE *out)
{
    // Declared outside the block because the demuxer holds a reference to it. The demuxer goes at
    // the end of the block, after flush_cut() and before the output is finished and the outcome
    // told.
    PayloadLister sink(out, o.json, o.stream);
    Outcome r;
    {
        Demux demux(in, sink);
        sink.attach(&demux);
        r = walk(demux, o);
        sink.flush_cut();
    }
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

int cmd_objects(Input &in, const Options &o, FILE *out)
{
    ObjectLister sink(out, o.json, o.stream);
    Outcome r;
    {
        Demux demux(in, sink);
        sink.attach(&demux);
        r = walk(demux, o);
        sink.flush_cut();
        // The partial payload goes in first, then the open objects are closed; the demuxer still
        // has to exist for both.
        sink.close_all(demux.data_cut());
    }
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

int cmd_extract(Input &in, const Options &o, FILE *out)
{
    const bool to_stdout = o.output == "-";
    FILE *dest = nullptr;
    StreamWriter sink(o.stream, o.raw);
    Outcome r;
    {
        Demux demux(in, sink);
        // The steps of walk() are spelled out here because the stream check and the opening of the
        // output fall between the header and the data.
        demux.set_strict(o.strict);
        sink.attach(&demux);
        r = demux.header();
        // The header first: the stream must be one the file has.
        if (r.ok() && !sink.streams.empty() && sink.streams.count(o.stream) == 0) {
            std::string list;
            for (unsigned s : sink.streams)
                list += (list.empty() ? "" : ", ") + std::to_string(s);
            write_stderr("asfdemux: " + in.name() + ": --stream " + std::to_string(o.stream) +
                         ": the file has no stream " + std::to_string(o.stream) +
                         " (its streams: " + list + ")\n");
            // Returned before the output is opened, so a mistyped stream number does not truncate
            // an existing file.
            return EXIT_USAGE;
        }
        if (r.ok()) {
            dest = to_stdout ? out : fopen(o.output.c_str(), "wb");
            if (dest == nullptr) {
                write_stderr("asfdemux: " + o.output + ": cannot create: " + strerror(errno) +
                             "\n");
                return EXIT_IO;
            }
            sink.set_dest(dest);
            if (!demux.has_file_properties()) {
                r = Outcome::bad_file("the Header Object holds no ASF_File_Properties_Object, "
                                      "so the packet size is not known");
            } else {
                r = demux.run(demux.header_size(), o.buffer_size);
                if (r.ok())
                    r = with_failures(demux, demux.check_complete());
            }
        }
        // The order matters: the last payload joins its object, the objects are written, and then
        // the WAV sizes can count them. When the header failed there is no output file and these
        // steps write nothing.
        sink.flush_cut();
        sink.close_all(demux.data_cut());
        sink.finish();
    }
    int status = r.status;
    bool write_failed = sink.write_failed;
    int write_errno = sink.write_errno;
    // Buffered bytes may reach the disk as late as fclose(), so its result counts as a write too.
    // An earlier failure keeps its own errno.
    if (dest != nullptr && !to_stdout && fclose(dest) != 0 && !write_failed) {
        write_failed = true;
        write_errno = errno;
    }
    if (write_failed) {
        write_stderr("asfdemux: " + o.output + ": cannot write: " + strerror(write_errno) + "\n");
        status = EXIT_IO;
    } else if (dest != nullptr) {
        char line[256];
        snprintf(line, sizeof line,
                 "stream %u: %" PRIu64 " media objects, %" PRIu64 " bytes written to %s%s%s\n",
                 o.stream, sink.objects, sink.bytes,
                 to_stdout ? "standard output" : o.output.c_str(),
                 sink.plan.what.empty() ? "" : " as ", sink.plan.what.c_str());
        // With the media data on standard output the summary moves to standard error, to stay out
        // of the data.
        if (to_stdout)
            write_stderr(line);
        else
            fputs(line, out);
        if (sink.unconverted > 0)
            write_stderr("asfdemux: warning: " + std::to_string(sink.unconverted) +
                         " media objects whose NAL unit lengths do not add up were written "
                         "as they are\n");
        if (sink.incomplete > 0)
            write_stderr("asfdemux: warning: " + std::to_string(sink.incomplete) +
                         " of them incomplete (missing bytes written as zeros)\n");
    }
    // A write failure has replaced the status by now, but the demuxer's own sentence is still told
    // below.
    status = finish_output(out, status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

} // namespace asfdemux
