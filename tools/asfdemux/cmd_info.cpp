// info: everything the Header Object says, and what follows the Data Object.
#include "commands.h"
#include "demux.h"
#include "describe_json.h"
#include "format.h"
#include "json_records.h"

#include <asf_describe.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace asfdemux
{

namespace
{

// A stream name and the language it is written in, as an index into InfoSink::languages.
struct Name {
    std::string text;
    uint16_t language_index = 0;
};

// What the header says of one stream, gathered from several callbacks that may come in any order.
// Fields keep their defaults until a callback fills them, so the flags must be read before the
// values they guard.
struct Stream {
    unsigned number = 0;
    // Both false means the stream is listed as "other". If both were set, build would treat it as
    // audio.
    bool audio = false, video = false;
    // audio
    uint16_t codec_id = 0, channels = 0, block_alignment = 0, bits = 0;
    uint32_t sample_rate = 0, bytes_per_second = 0;
    // video
    uint32_t fourcc = 0, width = 0, height = 0;
    // Shared by audio and video streams; the audio callback's 16-bit value is widened to fit.
    uint32_t codec_data_size = 0;
    // Tells a stated bitrate of 0 from one not stated at all.
    bool has_bitrate = false;
    uint32_t bitrate = 0;
    // Extended Stream Properties
    bool extended = false;
    uint16_t language_index = 0;
    std::vector<Name> names;
    // The count of payload extension systems and a bit for each one recognised. The count may be
    // larger than the number of bits set; build lists the difference as "unknown".
    uint16_t system_count = 0, systems_mask = 0;
    // data of a stream or format type the demuxer does not decode
    std::string type_guid, type_record;
    // The whole size of the data as declared, not the size of the first piece seen.
    uint64_t type_data_size = 0;
};

// An object or a block of type data that is reported by place and size only.
struct Unknown {
    std::string name, guid;
    uint64_t offset = 0, size = 0;
};

// What a pass over the packets measures of a stream.
struct Measured {
    // The bytes of every payload piece are added, while objects are counted once each.
    uint64_t objects = 0, bytes = 0;
    // The media object counted last. It starts at 0, which is also a possible object number, so
    // payload checks for objects == 0 first.
    uint32_t last_object = 0;
    // The two times below mean nothing until this is set; 0 is a valid presentation time.
    bool any_time = false;
    uint32_t first_ms = 0, last_ms = 0; // the smallest and largest presentation times
};

// Lengths and presence are always recorded. The contents are kept only if the sink was made with
// show_protection, and stay empty otherwise.
struct Protection {
    bool content_encryption = false;
    // Indexed by field: 0 is the secret data, 1 the key ID, 2 the license URL. The fields array
    // uses the same order.
    uint32_t lengths[3] = {0, 0, 0};
    std::string fields[3]; // shown only on request
    bool extended = false;
    uint32_t extended_size = 0;
    std::string extended_data;
    bool signature = false;
    uint32_t signature_length = 0;
    std::string signature_data;
};

// Collects what the demuxer reports and prints nothing; build turns it into JSON after the demuxer
// has finished. The callbacks keep some state between calls, so their order matters: pieces of a
// payload or of an object body must arrive one after another, and type data belongs to the
// Extended Stream Properties reported just before it.
class InfoSink : public Sink
{
  public:
    explicit InfoSink(bool show_protection) : show_(show_protection) {}

    // Stays false if the header has no File Properties Object, and build then writes null for the
    // whole "file" section rather than zeros.
    bool have_file = false;
    // Durations and the creation date are in units of 100 ns, but the preroll is in milliseconds.
    uint64_t file_size = 0, creation_date = 0, data_packets = 0, play_duration = 0,
             send_duration = 0, preroll = 0;
    uint32_t min_packet = 0, max_packet = 0, max_bitrate = 0;
    bool broadcast = false, seekable = false;
    // Ordered by stream number, so the output is too, whatever the order of the header objects.
    std::map<unsigned, Stream> streams;
    // Keyed by the number of the mutual exclusion object. The flag tells whether the exclusion is
    // by bitrate, and the vector holds the streams it names.
    std::map<uint32_t, std::pair<bool, std::vector<unsigned>>> exclusions;
    std::vector<std::string> languages;
    // One {stream, x, y} triple per call, in order of arrival. Repeats are kept: build lists them
    // all and uses the last one for a stream.
    std::vector<std::array<uint32_t, 3>> aspect_calls;
    Protection protection;
    std::vector<Unknown> unknown;
    std::vector<Unknown> loose_type_data; // stream number not reported
    // Both are repeated with every index entry, so storing the latest values is enough.
    uint64_t index_entries = 0, index_interval = 0;
    bool index_seen = false;
    Descriptions descriptions;
    std::map<unsigned, Measured> measured;
    bool measuring = false; // the pass over the packets has begun
    // Holds the first Demux::k_faults_kept faults, so a badly damaged file cannot make it grow
    // without limit.
    std::vector<Fault> faults;

    // Counts media objects as the payloads start them: a new media object
    // number, or offset 0 without one.
    void payload(uint8_t n, const uint8_t *, uint32_t size, uint32_t remaining, bool,
                 uint32_t media_object, bool present, uint32_t pts, bool pts_valid, uint32_t offset,
                 uint64_t, uint32_t) override
    {
        // Creates the entry on first use, so a stream that has packets but no description in the
        // header is measured as well.
        Measured &m = measured[n];
        // A payload may arrive in several pieces, and remaining tells how much of it is still to
        // come. Only the piece that follows a finished payload is the first of a new one. With a
        // payload of 1000 bytes in pieces of 600 and 400, remaining is 400 and then 0, so the
        // second piece adds its bytes and returns below.
        const bool first_piece = !in_payload_;
        in_payload_ = remaining != 0;
        m.bytes += size;
        if (!first_piece)
            return;
        // A media object split over several payloads keeps its number, so only its first payload
        // counts. If object 7 comes at offsets 0 and 1400, the second payload changes nothing but
        // the bytes. The test on objects == 0 lets a first object numbered 0 count, and the last
        // test separates objects in payloads that carry no number.
        if (m.objects == 0 || media_object != m.last_object || (!present && offset == 0)) {
            m.objects++;
            m.last_object = media_object;
            if (pts_valid) {
                // Both ends are compared because presentation times need not rise in packet order,
                // for example where video frames are stored out of display order. The first valid
                // time sets both.
                if (!m.any_time || pts < m.first_ms)
                    m.first_ms = pts;
                if (!m.any_time || pts > m.last_ms)
                    m.last_ms = pts;
                m.any_time = true;
            }
        }
    }
    void fault(const Fault &f) override
    {
        // The rest of a broken payload may never arrive. Without this reset the start of the next
        // payload would be taken for a continuation, and its media object would not be counted.
        in_payload_ = false;
        if (faults.size() < Demux::k_faults_kept)
            faults.push_back(f);
    }

    // Called for each piece of an object body. Every piece is offered to the descriptions first;
    // what they do not decode is noted once per body, either as type data of a stream or as an
    // object not decoded.
    void unknown_object(const uint8_t *guid, const char *name, const uint8_t *data, uint64_t length,
                        uint64_t total, uint64_t file_offset) override
    {
        const std::string kind = name;
        bool decoded = false;
        // Done before the early return for later pieces, because the descriptions need the whole
        // body and not only its first piece. Stream and format type data are kept away from them,
        // since they are no header objects of their own.
        if (kind != "Stream Type" && kind != "Format Type")
            decoded = descriptions.add_piece(guid, data, length, total, file_offset);
        // Pieces of one body arrive in order; note the body once.
        if (body_left_ > 0) {
            // Takes the smaller of the two, so a piece longer than what is left ends at 0 instead
            // of wrapping. A wrapped value would swallow the objects that follow.
            body_left_ -= length < body_left_ ? length : body_left_;
            return;
        }
        // For a body of 100 bytes whose first piece has 40, this leaves 60, and the next piece of
        // 60 brings it to 0. A body that comes in one piece leaves 0 at once.
        body_left_ = total - (length < total ? length : total);
        // Shown decoded: not among the objects not decoded.
        if (decoded)
            return;
        const std::string record = name;
        if (record == "Stream Type" || record == "Format Type") {
            // The data of a stream type, or of a binary media format, that the
            // demuxer does not decode. Only an embedded Stream Properties
            // Object tells which stream it is: its Extended Stream Properties
            // Object is reported just before it.
            if (last_extended_ >= 0) {
                // The number is kept after use, so a format type that follows the stream type of
                // the same stream finds its stream too. The later of the two overwrites the
                // fields.
                Stream &s = stream(static_cast<unsigned>(last_extended_));
                s.type_record = record;
                s.type_guid = guid_text(guid);
                s.type_data_size = total;
            } else {
                // Here the place and size are those of the data itself, without the correction for
                // an object header made below.
                loose_type_data.push_back({record, guid_text(guid), file_offset, total});
            }
            return;
        }
        // An ordinary object ends the run that began with an Extended Stream Properties Object, so
        // later type data is not given to the wrong stream.
        last_extended_ = -1;
        // The callback gives the place and size of the body, but the listing shows the whole
        // object with its 24-byte header. A body of 76 bytes at offset 1024 is listed as 100 bytes
        // at 1000. An offset below 24 is shown as 0 to keep the subtraction from wrapping.
        unknown.push_back(
            {record, guid_text(guid), file_offset >= 24 ? file_offset - 24 : 0, total + 24});
    }

    void file_properties(uint64_t fs, uint64_t cd, uint64_t dp, uint64_t pd, uint64_t sd,
                         uint64_t pr, uint32_t mn, uint32_t mx, uint32_t mb, bool bc,
                         bool sk) override
    {
        // As in the other callbacks for header objects that are not tied to a preceding Extended
        // Stream Properties Object, this ends the link to that stream.
        last_extended_ = -1;
        have_file = true;
        file_size = fs;
        creation_date = cd;
        data_packets = dp;
        play_duration = pd;
        send_duration = sd;
        preroll = pr;
        min_packet = mn;
        max_packet = mx;
        max_bitrate = mb;
        broadcast = bc;
        seekable = sk;
    }

    void stream_bitrate(uint8_t n, uint32_t bitrate) override
    {
        last_extended_ = -1;
        // May create a stream that no other object describes; it then appears in the output with
        // type "other" and this bitrate.
        Stream &s = stream(n);
        s.has_bitrate = true;
        s.bitrate = bitrate;
    }

    void video(uint8_t n, uint32_t fourcc, uint32_t width, uint32_t height,
               uint32_t codec_data_size) override
    {
        last_extended_ = -1;
        Stream &s = stream(n);
        s.video = true;
        s.fourcc = fourcc;
        s.width = width;
        s.height = height;
        s.codec_data_size = codec_data_size;
    }

    void audio(uint8_t n, uint16_t codec_id, uint16_t channels, uint32_t rate,
               uint32_t bytes_per_second, uint16_t block_alignment, uint16_t bits,
               uint16_t codec_data_size) override
    {
        last_extended_ = -1;
        Stream &s = stream(n);
        s.audio = true;
        s.codec_id = codec_id;
        s.channels = channels;
        s.sample_rate = rate;
        s.bytes_per_second = bytes_per_second;
        s.block_alignment = block_alignment;
        s.bits = bits;
        s.codec_data_size = codec_data_size;
    }

    void mutual_exclusion(uint32_t object, uint16_t, bool bitrate, uint8_t n) override
    {
        last_extended_ = -1;
        // Called once per stream of an exclusion object, so the calls with the same object number
        // build up one list.
        auto &e = exclusions[object];
        e.first = bitrate;
        e.second.push_back(n);
    }

    void content_encryption(int field, const uint8_t *data, uint32_t piece,
                            uint32_t length) override
    {
        last_extended_ = -1;
        // Set before the range check, so the protection is reported as present even when the field
        // number is not one of the three.
        protection.content_encryption = true;
        if (field < 0 || field > 2)
            return;
        // The length is the declared one and is stored whether or not the contents may be shown.
        protection.lengths[field] = length;
        // The secret data is binary and becomes hex digits, while the key ID and license URL are
        // shown as text. Contents never enter the sink unless they were asked for, so no later
        // output step can print them by mistake.
        if (show_ && data != nullptr)
            protection.fields[field] = field == 0 ? hex_bytes(data, piece) : printable(data, piece);
    }

    void extended_content_encryption(const uint8_t *data, uint32_t piece, uint32_t size) override
    {
        last_extended_ = -1;
        protection.extended = true;
        protection.extended_size = size;
        if (show_ && data != nullptr)
            protection.extended_data = hex_bytes(data, piece);
    }

    void digital_signature(const uint8_t *data, uint32_t piece, uint32_t length) override
    {
        last_extended_ = -1;
        protection.signature = true;
        protection.signature_length = length;
        if (show_ && data != nullptr)
            protection.signature_data = hex_bytes(data, piece);
    }

    void language(uint16_t count, uint16_t index, const uint8_t *id, uint8_t piece,
                  uint8_t) override
    {
        last_extended_ = -1;
        // Grows only. A call with a smaller count cannot drop languages already stored, and slots
        // not yet filled stay as empty strings, which keeps every index in step with the file.
        if (languages.size() < count)
            languages.resize(count);
        // An index at or beyond the count is ignored instead of writing outside the vector.
        if (index < languages.size())
            languages[index] = utf16le_to_utf8(id, piece);
    }

    void extended_stream(uint16_t n, uint16_t language_index, uint16_t, uint16_t,
                         uint16_t name_language_index, const uint8_t *name, uint16_t piece,
                         uint16_t, uint16_t system_count, uint16_t mask) override
    {
        // The low seven bits hold the stream number, 0 to 127: a value of 0x0082 means stream 2.
        // The mask keeps this number equal to the one the other callbacks pass.
        Stream &s = stream(n & 0x7F);
        s.extended = true;
        s.language_index = language_index;
        // A call without a name leaves the list as it is. Each call that has one adds to it, so a
        // stream can have names in several languages.
        if (name != nullptr)
            s.names.push_back({utf16le_to_utf8(name, piece), name_language_index});
        // A call that reports no systems must not erase those of an earlier call for the same
        // stream.
        if (system_count != 0) {
            s.system_count = system_count;
            s.systems_mask = mask;
        }
        // Remembered for the type data that may come next; see unknown_object.
        last_extended_ = n & 0x7F;
    }

    void index_entry(uint32_t, uint32_t count, uint64_t interval, uint32_t, uint16_t) override
    {
        // The Simple Index Object may be present with no entries. This flag, not the object's
        // presence, says that the interval is known.
        index_seen = true;
        index_entries = count;
        index_interval = interval;
    }

    void aspect_ratio(uint16_t n, uint32_t x, uint32_t y) override
    {
        last_extended_ = -1;
        aspect_calls.push_back({n, x, y});
    }

  private:
    // Finds or creates the stream and sets its number, so callbacks can arrive in any order and an
    // entry always has the number of its key.
    Stream &stream(unsigned n)
    {
        Stream &s = streams[n];
        s.number = n;
        return s;
    }

    bool show_;
    // Bytes of the current object body still to come; 0 means the next piece starts a new body.
    uint64_t body_left_ = 0;
    // The stream of the latest Extended Stream Properties Object, or -1 when type data cannot be
    // tied to one.
    int last_extended_ = -1;
    // One flag serves all streams, which works because the pieces of one payload arrive without
    // pieces of another between them.
    bool in_payload_ = false;
};

// A file can name a language index that its list does not have; that gives an empty string, which
// build writes as null.
std::string language_of(const InfoSink &s, uint16_t index)
{
    return index < s.languages.size() ? s.languages[index] : "";
}

// "16:9": a ratio in lowest terms.
std::string ratio_text(uint64_t x, uint64_t y)
{
    // The divisor is 0 only when both numbers are 0, and the test on it prevents a division by
    // zero. 1920 and 1080 have the divisor 120 and give "16:9".
    const uint64_t g = gcd(x, y);
    return g == 0 ? "0:0" : std::to_string(x / g) + ":" + std::to_string(y / g);
}

// The Metadata Objects of the header (the demuxer reads them itself and
// reports only the aspect ratios): every record.
void add_metadata_objects(InfoSink &s, const Demux &d)
{
    // The header bytes held by the demuxer are parsed a second time here, so this has to run after
    // demux.header() and while the demuxer exists.
    const std::vector<uint8_t> &h = d.header_bytes();
    for (const asf_describe::HeaderChild &c :
         asf_describe::header_children(h.data(), h.size()).value)
        if (asf_describe::kind_of(c.guid) == asf_describe::Kind::metadata)
            s.descriptions.add_object(c.guid, c.body, c.body_size, c.offset);
}

// What the measuring pass found of a stream: objects, bytes, start,
// duration (from the first presentation time to the last, and one average
// step more), frame rate for video, bitrate.
json measured_json(const InfoSink &s, const Stream &st)
{
    const auto it = s.measured.find(st.number);
    json m;
    const Measured zero;
    // A stream without a single payload is measured as zeros, with no start time, rather than left
    // out.
    const Measured &x = it != s.measured.end() ? it->second : zero;
    m["media_objects"] = x.objects;
    m["bytes"] = x.bytes;
    m["start"] = x.any_time ? content_seconds(x.first_ms, s.preroll) : json();
    // Cannot wrap, because the payload callback keeps last_ms at or above first_ms.
    const uint64_t span_ms = x.any_time ? x.last_ms - x.first_ms : 0;
    // One object, or objects that all share one time, give no step to work with. The rates would
    // divide by zero, so the else branch writes null for all three values.
    if (x.objects > 1 && span_ms > 0) {
        // The span reaches from the start of the first object to the start of the last, so the
        // last one's own length is missing and one average step stands in for it. With 101 objects
        // over 4000 ms the step is 40 ms, the duration 4.04 s and the frame rate 25; 505,000 bytes
        // then give 1,000,000 bit/s.
        const double step = static_cast<double>(span_ms) / static_cast<double>(x.objects - 1);
        const double duration = (static_cast<double>(span_ms) + step) / 1000.0;
        m["duration"] = duration;
        // For other streams objects are not frames, so the key is there but holds null.
        m["frame_rate"] = st.video ? json(1000.0 / step) : json();
        m["bitrate"] = static_cast<double>(x.bytes) * 8.0 / duration;
    } else {
        m["duration"] = nullptr;
        m["frame_rate"] = nullptr;
        m["bitrate"] = nullptr;
    }
    return m;
}

// Makes the one document that both the JSON output and print_text use. Keys that print_text reads
// without asking first must be written here in every case, with null for what is not known. Keys
// written only sometimes, such as "frame_rate", have to be tested there with contains.
json build(const InfoSink &s, const Demux &d, const Input &in, const std::vector<TailObject> &tail,
           bool tail_known, bool show_protection, bool measured)
{
    json doc;
    doc["record"] = "info";
    doc["path"] = in.name();
    // Null when the input has no known size; print_text then calls it a stream.
    doc["size_on_disk"] = in.size_known() ? json(in.size()) : json();
    doc["header_size"] = d.header_size();
    // A header the demuxer rejected: what follows is what was read of it.
    doc["header_complete"] = d.header_walked();
    // Says whether the pass over the packets was started, not that it reached the end; a failure
    // in it shows in the faults or the exit status.
    doc["measured"] = measured;
    if (s.have_file) {
        // A broadcast file does not state its size, packet count or
        // durations: the fields hold 0 or what a live encoder left there.
        const bool b = s.broadcast;
        json f;
        f["file_size"] = b ? json() : json(s.file_size);
        // A date that asf_date gives no text for becomes null. The raw number is still found under
        // "stored".
        f["creation_date"] =
            asf_date(s.creation_date).empty() ? json() : json(asf_date(s.creation_date));
        f["data_packets_count"] = b ? json() : json(s.data_packets);
        f["play_duration"] = b ? json() : seconds_100ns(s.play_duration);
        f["send_duration"] = b ? json() : seconds_100ns(s.send_duration);
        // The content lasts the play duration less the preroll.
        const uint64_t preroll_100ns = s.preroll * 10000;
        // Play duration and preroll are first brought to the same unit. 130,000,000 units with a
        // preroll of 3000 ms leave 100,000,000, or 10 s. A play duration shorter than the preroll
        // gives null, since the unsigned difference would wrap.
        f["duration"] = !b && s.play_duration >= preroll_100ns
                            ? seconds_100ns(s.play_duration - preroll_100ns)
                            : json();
        f["preroll"] = seconds_ms(static_cast<int64_t>(s.preroll));
        f["preroll_ms"] = s.preroll;
        f["min_packet_size"] = s.min_packet;
        f["max_packet_size"] = s.max_packet;
        f["max_bitrate"] = s.max_bitrate;
        f["broadcast"] = s.broadcast;
        f["seekable"] = s.seekable;
        // Names the fields set to null because of the broadcast flag, so a reader can tell them
        // from values that are null for another reason.
        f["not_stated"] =
            b ? json::array({"file_size", "data_packets_count", "play_duration", "send_duration"})
              : json::array();
        // The fields exactly as the header holds them, including those hidden above for a
        // broadcast file.
        f["stored"] = {{"file_size", s.file_size},
                       {"creation_date_100ns", s.creation_date},
                       {"data_packets_count", s.data_packets},
                       {"play_duration_100ns", s.play_duration},
                       {"send_duration_100ns", s.send_duration}};
        doc["file"] = f;
    } else {
        doc["file"] = nullptr;
    }
    // False when reading stopped before the Data Object; its sizes would then mean nothing.
    if (d.has_data_head()) {
        doc["data_object"] = {{"offset", d.header_size()},
                              {"size", d.data_object_size()},
                              {"total_data_packets", d.total_data_packets()}};
    } else {
        doc["data_object"] = nullptr;
    }

    // Read from the header bytes because the sink's extended_stream callback does not keep the
    // data bitrate or the time per frame. The result is keyed by stream number.
    const auto timing = extended_stream_properties(d.header_bytes());
    json streams = json::array();
    for (const auto &kv : s.streams) {
        const Stream &st = kv.second;
        json j;
        j["number"] = st.number;
        // Must agree with the branch order below, where audio also comes before video; print_text
        // picks the keys it reads by this value.
        j["type"] = st.audio ? "audio" : st.video ? "video" : "other";
        if (st.audio) {
            j["codec"] = audio_codec_short(st.codec_id, st.bits);
            j["codec_long_name"] = audio_codec_name(st.codec_id).empty()
                                       ? json()
                                       : json(audio_codec_name(st.codec_id));
            j["format_tag"] = st.codec_id;
            j["format_tag_hex"] = hex4(st.codec_id);
            j["channels"] = st.channels;
            j["sample_rate"] = st.sample_rate;
            j["bits_per_sample"] = st.bits;
            j["bytes_per_second"] = st.bytes_per_second;
            j["block_alignment"] = st.block_alignment;
            j["codec_data_size"] = st.codec_data_size;
        } else if (st.video) {
            j["codec"] = video_codec_short(st.fourcc);
            j["fourcc"] = fourcc_text(st.fourcc);
            j["fourcc_code"] = st.fourcc;
            j["width"] = st.width;
            j["height"] = st.height;
            j["codec_data_size"] = st.codec_data_size;
        }
        if (!st.type_guid.empty()) {
            // The type data is filed under the name of the record it came from, and a stream has
            // at most one of the two keys.
            j[st.type_record == "Format Type" ? "format_type" : "stream_type"] = st.type_guid;
            j["type_specific_data_size"] = st.type_data_size;
        }
        // The Stream Bitrate Properties give the average bitrate; without
        // them, the Extended Stream Properties' data bitrate.
        const auto esp = timing.find(st.number);
        const bool has_esp = esp != timing.end();
        if (st.has_bitrate) {
            j["bitrate"] = st.bitrate;
            j["bitrate_source"] = "stream_bitrate_properties";
        } else if (has_esp && esp->second.data_bitrate != 0) {
            // A data bitrate of 0 counts as not given, so the stream gets null and not a rate of
            // 0.
            j["bitrate"] = esp->second.data_bitrate;
            j["bitrate_source"] = "extended_stream_properties";
        } else {
            j["bitrate"] = nullptr;
            j["bitrate_source"] = nullptr;
        }
        // The test for 0 protects the division. A video stream without this value still gets the
        // key, as null, while other streams have no "frame_rate" at all.
        if (st.video && has_esp && esp->second.average_time_per_frame != 0) {
            const uint64_t t = esp->second.average_time_per_frame;
            // 10,000,000 units make a second, and the extra factor of 1000 keeps three decimals
            // through the integer division. For t = 333,667 the quotient is 29,970, which gives
            // 29.97 frames per second.
            j["average_time_per_frame_100ns"] = t;
            // Frames per second, to the thousandth.
            j["frame_rate"] = static_cast<double>(10000000000ull / t) / 1000.0;
        } else if (st.video) {
            j["frame_rate"] = nullptr;
        }
        // Null means the packets were not read; an object with zeros means they were read and the
        // stream had none.
        j["measured"] = measured ? measured_json(s, st) : json();
        if (st.extended) {
            j["language_index"] = st.language_index;
            std::string lang = language_of(s, st.language_index);
            j["language"] = lang.empty() ? json() : json(lang);
            json names = json::array();
            for (const Name &n : st.names) {
                std::string nl = language_of(s, n.language_index);
                names.push_back({{"name", n.text},
                                 {"language_index", n.language_index},
                                 {"language", nl.empty() ? json() : json(nl)}});
            }
            j["names"] = names;
            json systems = json::array();
            unsigned known = 0;
            // Each bit stands for one system. With a count of 3 and a mask of 5, bits 0 and 2 give
            // two names, and the loop after this one adds one "unknown" to reach 3.
            for (unsigned b = 0; b < 6; b++)
                if (st.systems_mask & (1u << b)) {
                    systems.push_back(extension_system_name(static_cast<uint16_t>(1u << b)));
                    known++;
                }
            for (unsigned i = known; i < st.system_count; i++)
                systems.push_back("unknown");
            j["extension_systems"] = systems;
            j["extension_systems_mask"] = st.systems_mask;
        }
        // The last aspect ratio reported for the stream.
        for (const auto &a : s.aspect_calls)
            if (a[0] == st.number)
                j["aspect_ratio"] = {{"x", a[1]}, {"y", a[2]}};
        if (j.contains("aspect_ratio")) {
            // The metadata's AspectRatioX:Y is the shape of a pixel; the
            // picture's shape follows from the frame size.
            const uint64_t x = j["aspect_ratio"]["x"], y = j["aspect_ratio"]["y"];
            j["pixel_aspect_ratio"] = ratio_text(x, y);
            // The frame size is multiplied by the pixel's shape. A frame of 720x576 with pixels of
            // 16:15 gives 11520:8640, which reduces to 4:3. The factors are widened to 64 bits
            // first, since a product of two 32-bit numbers may not fit in 32.
            if (st.video && st.width != 0 && st.height != 0)
                j["display_aspect_ratio"] =
                    ratio_text(uint64_t{st.width} * x, uint64_t{st.height} * y);
        }
        streams.push_back(j);
    }
    doc["streams"] = streams;

    json ex = json::array();
    // The map's key is not written out; it only sets the order of the list.
    for (const auto &kv : s.exclusions)
        ex.push_back(
            {{"type", kv.second.first ? "bitrate" : "other"}, {"streams", kv.second.second}});
    doc["mutual_exclusions"] = ex;
    json langs = json::array();
    for (const std::string &l : s.languages)
        langs.push_back(l);
    doc["languages"] = langs;
    // All reports, including repeats and those for streams that are not in the list above.
    // print_text relies on this to show the latter.
    json aspects = json::array();
    for (const auto &a : s.aspect_calls)
        aspects.push_back({{"stream", a[0]}, {"x", a[1]}, {"y", a[2]}});
    doc["aspect_ratios"] = aspects;

    json prot;
    const Protection &p = s.protection;
    if (p.content_encryption) {
        // Lengths are given in any case, and the content keys are added only on request, so their
        // absence tells print_text not to print them.
        json c = {{"secret_data_length", p.lengths[0]},
                  {"key_id_length", p.lengths[1]},
                  {"license_url_length", p.lengths[2]}};
        if (show_protection) {
            c["secret_data"] = p.fields[0];
            c["key_id"] = p.fields[1];
            c["license_url"] = p.fields[2];
        }
        prot["content_encryption"] = c;
    } else {
        prot["content_encryption"] = nullptr;
    }
    if (p.extended) {
        json c = {{"data_size", p.extended_size}};
        if (show_protection)
            c["data"] = p.extended_data;
        prot["extended_content_encryption"] = c;
    } else {
        prot["extended_content_encryption"] = nullptr;
    }
    if (p.signature) {
        json c = {{"signature_data_length", p.signature_length}};
        if (show_protection)
            c["signature_data"] = p.signature_data;
        prot["digital_signature"] = c;
    } else {
        prot["digital_signature"] = nullptr;
    }
    doc["protection"] = prot;

    json unknown = json::array();
    for (const Unknown &u : s.unknown)
        unknown.push_back(
            {{"name", u.name}, {"guid", u.guid}, {"offset", u.offset}, {"size", u.size}});
    // Type data without a stream is put in the same list, and its name says why it is there.
    for (const Unknown &u : s.loose_type_data)
        unknown.push_back({{"name", u.name + " data (stream not reported)"},
                           {"guid", u.guid},
                           {"offset", u.offset},
                           {"size", u.size}});
    doc["objects_not_decoded"] = unknown;
    // Adds its own keys to the document and needs the preroll, which by now is final because the
    // header has been read.
    s.descriptions.to_json(doc, s.preroll);

    json after = json::array();
    bool simple_index = false, index_object = false;
    // Presence is taken from the list of objects after the data, not from the entries reported, so
    // an index without entries counts as present.
    for (const TailObject &t : tail) {
        after.push_back({{"name", t.name.empty() ? json() : json(t.name)},
                         {"guid", guid_text(t.guid)},
                         {"offset", t.offset},
                         {"size", t.size}});
        simple_index = simple_index || t.name == "ASF_Simple_Index_Object";
        index_object = index_object || t.name == "ASF_Index_Object";
    }
    doc["after_data"] = after;
    // A broadcast file whose Data Object states no size: what follows its
    // packets cannot be found.
    doc["after_data_known"] = tail_known;
    json si;
    si["present"] = simple_index;
    // Three cases: null without a Simple Index Object, 0 for one that reported no entries, and
    // otherwise the count that came with its entries. The interval is known in the last case
    // alone.
    si["entries"] = simple_index ? json(s.index_entries) : json();
    si["time_interval"] = simple_index && s.index_seen ? seconds_100ns(s.index_interval) : json();
    si["time_interval_100ns"] = simple_index && s.index_seen ? json(s.index_interval) : json();
    si["time_interval_text"] =
        simple_index && s.index_seen ? json(duration_100ns(s.index_interval)) : json();
    doc["simple_index"] = si;
    doc["index_object_present"] = index_object;
    json faults = json::array();
    for (const Fault &f : s.faults)
        faults.push_back(fault_json(f));
    doc["faults"] = faults;
    return doc;
}

// --- text -------------------------------------------------------------------

std::string str(const json &j)
{
    // Strings are returned without the quotes that dump would put around them, null becomes an
    // empty string, and numbers are printed as JSON writes them.
    if (j.is_string())
        return j.get<std::string>();
    if (j.is_null())
        return "";
    return j.dump();
}

void row(FILE *out, const char *label, const std::string &value)
{
    // The label column is 22 wide and a longer label pushes its value to the right instead of
    // being cut. Labels of nested rows start with two spaces.
    fprintf(out, "  %-22s %s\n", label, value.c_str());
}

// h:mm:ss.mmm from seconds (negative as 0).
std::string seconds_text(const json &seconds)
{
    const double v = seconds.is_number() ? seconds.get<double>() : 0.0;
    // Rounding matters because a decimal fraction is seldom exact in binary: a product just under
    // 4040 would be cut to 4039 ms. A value that is null or negative is shown as zero.
    return duration_ms(v > 0 ? static_cast<uint64_t>(std::llround(v * 1000.0)) : 0);
}

// A number with at most `decimals` decimals, trailing zeros dropped.
std::string number_text(double v, int decimals)
{
    char t[64];
    snprintf(t, sizeof t, "%.*f", decimals, v);
    std::string s = t;
    // Zeros are dropped only after a decimal point, so 25.000 becomes "25" and 29.970 becomes
    // "29.97", while "100" printed with no decimals keeps its zeros. The point also stops the loop
    // before it can empty the string.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// Rows of objects, the names in a column as wide as the longest.
void object_rows(FILE *out, const json &list, const char *unnamed)
{
    // The list is walked twice, first to find the column width and then to print. The width has to
    // count the substitute text as well, since it is printed for objects without a name.
    size_t width = 0;
    for (const json &u : list)
        width = std::max(width, u["name"].is_null() ? strlen(unnamed) : str(u["name"]).size());
    for (const json &u : list)
        fprintf(out, "  %-*s {%s} %s bytes at offset %s\n", static_cast<int>(width),
                u["name"].is_null() ? unnamed : str(u["name"]).c_str(), str(u["guid"]).c_str(),
                str(u["size"]).c_str(), str(u["offset"]).c_str());
}

// Prints the document from build and nothing else, so the text and the JSON cannot disagree. The
// document is const, and operator[] on a const json must not be used with a missing key, which is
// why the optional keys are tested with contains.
void print_text(FILE *out, const json &d)
{
    if (d["size_on_disk"].is_null())
        fprintf(out, "File %s (a stream)\n", str(d["path"]).c_str());
    else
        fprintf(out, "File %s (%s bytes)\n", str(d["path"]).c_str(),
                str(d["size_on_disk"]).c_str());
    const json &f = d["file"];
    // Written by build when the header has no File Properties Object; none of the keys used in the
    // else branch exist then.
    if (f.is_null()) {
        row(out, "file properties", "none (no ASF_File_Properties_Object)");
    } else {
        const std::string unstated = "not stated (a broadcast file)";
        row(out, "file size", f["file_size"].is_null() ? unstated : str(f["file_size"]) + " bytes");
        row(out, "created", f["creation_date"].is_null() ? "not set" : str(f["creation_date"]));
        std::string packets =
            (f["data_packets_count"].is_null() ? "count not stated (a broadcast file)"
                                               : str(f["data_packets_count"])) +
            " of " + str(f["max_packet_size"]) + " bytes";
        // ASF packets normally have one fixed size, so the minimum is shown only when it differs
        // from the maximum.
        if (f["min_packet_size"] != f["max_packet_size"])
            packets += " (minimum size " + str(f["min_packet_size"]) + ")";
        row(out, "data packets", packets);
        row(out, "preroll", str(f["preroll_ms"]) + " ms");
        row(out, "play duration",
            f["play_duration"].is_null()
                ? unstated
                : seconds_text(f["play_duration"]) + " (includes the preroll)");
        // Left out, not shown as unknown, when it could not be worked out; the play duration row
        // above already says so for a broadcast file.
        if (!f["duration"].is_null())
            row(out, "duration", seconds_text(f["duration"]) + " (the content, less the preroll)");
        row(out, "send duration",
            f["send_duration"].is_null() ? unstated : seconds_text(f["send_duration"]));
        row(out, "max bitrate", str(f["max_bitrate"]) + " bit/s");
        std::string flags;
        if (f["broadcast"].get<bool>())
            flags = "broadcast";
        if (f["seekable"].get<bool>())
            flags += std::string(flags.empty() ? "" : ", ") + "seekable";
        row(out, "flags", flags.empty() ? "none" : flags);
    }
    row(out, "header", str(d["header_size"]) + " bytes");
    const json &data = d["data_object"];
    if (!data.is_null())
        row(out, "data object",
            "at offset " + str(data["offset"]) + ", " + str(data["size"]) + " bytes, " +
                str(data["total_data_packets"]) + " packets");

    for (const json &s : d["streams"]) {
        fprintf(out, "Stream %s: %s\n", str(s["number"]).c_str(), str(s["type"]).c_str());
        // The short codec name and the long one are each left out if not known, so at least the
        // format tag is printed in the parentheses.
        if (s["type"] == "audio")
            row(out, "codec",
                (str(s["codec"]).empty() ? "" : str(s["codec"]) + " ") + "(" +
                    str(s["format_tag_hex"]) +
                    (s["codec_long_name"].is_null() ? "" : " " + str(s["codec_long_name"])) + ")");
        if (s["type"] == "video")
            row(out, "codec",
                (str(s["codec"]).empty() ? "" : str(s["codec"]) + " ") + "(" + str(s["fourcc"]) +
                    ")");
        if (s["type"] == "audio") {
            row(out, "channels", str(s["channels"]));
            row(out, "sample rate", str(s["sample_rate"]) + " Hz");
            row(out, "bits per sample", str(s["bits_per_sample"]));
            row(out, "bytes per second", str(s["bytes_per_second"]));
            row(out, "block alignment", str(s["block_alignment"]));
        }
        if (s["type"] == "video")
            row(out, "size", str(s["width"]) + "x" + str(s["height"]));
        // Present for audio and video streams only; a stream of type "other" has no such key.
        if (s.contains("codec_data_size"))
            row(out, "codec data", str(s["codec_data_size"]) + " bytes");
        if (s.contains("stream_type"))
            row(out, "stream type",
                "{" + str(s["stream_type"]) + "}, " + str(s["type_specific_data_size"]) +
                    " bytes of data");
        if (s.contains("format_type"))
            row(out, "format type",
                "{" + str(s["format_type"]) + "}, " + str(s["type_specific_data_size"]) +
                    " bytes of data");
        if (!s["bitrate"].is_null())
            row(out, "bitrate",
                str(s["bitrate"]) + " bit/s" +
                    (s["bitrate_source"] == "extended_stream_properties"
                         ? " (data bitrate of the Extended Stream Properties)"
                         : ""));
        // A frame rate that is not null means average_time_per_frame_100ns was written with it, so
        // that key can be read here without a test.
        if (s.contains("frame_rate") && !s["frame_rate"].is_null())
            row(out, "frame rate",
                number_text(s["frame_rate"].get<double>(), 3) + " frames/s (" +
                    str(s["average_time_per_frame_100ns"]) + " x 100 ns per frame)");
        // Null when the pass over the packets was not made. The key itself is always there.
        if (!s["measured"].is_null()) {
            const json &m = s["measured"];
            std::string v =
                str(m["media_objects"]) + " media objects, " + str(m["bytes"]) + " bytes";
            // A duration exists only if valid times were seen, so the start is known too whenever
            // this row shows it.
            if (!m["duration"].is_null())
                v += ", " + seconds_text(m["duration"]) + " from " + seconds_text(m["start"]);
            row(out, "measured", v);
            if (!m["frame_rate"].is_null())
                row(out, "  frame rate",
                    number_text(m["frame_rate"].get<double>(), 3) + " frames/s");
            if (!m["bitrate"].is_null())
                row(out, "  bitrate", number_text(m["bitrate"].get<double>(), 0) + " bit/s");
        }
        // This key and "names" and "extension_systems" are written together, for streams that have
        // Extended Stream Properties.
        if (s.contains("language_index")) {
            // Falls back to the bare index when the language list has no text for it.
            std::string l = str(s["language_index"]);
            if (!s["language"].is_null())
                l = str(s["language"]) + " (" + l + ")";
            row(out, "language", l);
        }
        if (s.contains("names"))
            for (const json &n : s["names"]) {
                std::string v = "\"" + str(n["name"]) + "\", language " +
                                (n["language"].is_null()
                                     ? str(n["language_index"])
                                     : str(n["language"]) + " (" + str(n["language_index"]) + ")");
                row(out, "name", v);
            }
        // The list is there but empty for a stream without payload extensions, and then no row is
        // printed.
        if (s.contains("extension_systems") && !s["extension_systems"].empty()) {
            std::string v;
            for (const json &x : s["extension_systems"])
                v += (v.empty() ? "" : ", ") + str(x);
            row(out, "payload extensions", v);
        }
        // The row shows x and y as stored, not the reduced "pixel_aspect_ratio", whose presence
        // merely tells that a ratio was reported. The display ratio is missing if the stream is
        // not video or a side of its frame is 0.
        if (s.contains("pixel_aspect_ratio"))
            row(out, "pixel aspect ratio",
                str(s["aspect_ratio"]["x"]) + ":" + str(s["aspect_ratio"]["y"]) +
                    (s.contains("display_aspect_ratio")
                         ? ", display aspect ratio " + str(s["display_aspect_ratio"])
                         : ""));
    }
    // Aspect ratios of streams not described above.
    for (const json &a : d["aspect_ratios"]) {
        // The metadata may name a stream number that no other header object described. Such a
        // ratio would be lost in the text, as the loop above prints ratios per stream.
        bool listed = false;
        for (const json &s : d["streams"])
            listed = listed || s["number"] == a["stream"];
        if (!listed)
            fprintf(out, "Aspect ratio %s:%s (stream %s)\n", str(a["x"]).c_str(),
                    str(a["y"]).c_str(), str(a["stream"]).c_str());
    }
    if (!d["mutual_exclusions"].empty()) {
        fprintf(out, "Mutual exclusions\n");
        for (const json &e : d["mutual_exclusions"]) {
            std::string v;
            for (const json &n : e["streams"])
                v += (v.empty() ? "" : ", ") + str(n);
            row(out, str(e["type"]).c_str(), "streams " + v);
        }
    }
    if (!d["languages"].empty()) {
        fprintf(out, "Languages\n");
        unsigned i = 0;
        for (const json &l : d["languages"]) {
            // The row's label is the index by which streams and names refer to the language, so
            // empty entries are printed too and keep the numbering visible.
            row(out, std::to_string(i).c_str(), str(l).empty() ? "(empty)" : str(l));
            i++;
        }
    }
    const json &p = d["protection"];
    // The heading appears only if at least one of the three kinds is there, so a file without
    // protection has no empty section.
    if (!p["content_encryption"].is_null() || !p["extended_content_encryption"].is_null() ||
        !p["digital_signature"].is_null()) {
        fprintf(out, "Content protection\n");
        if (!p["content_encryption"].is_null()) {
            const json &c = p["content_encryption"];
            row(out, "content encryption",
                "secret data " + str(c["secret_data_length"]) + " bytes, key ID " +
                    str(c["key_id_length"]) + " bytes, license URL " +
                    str(c["license_url_length"]) + " bytes");
            if (c.contains("secret_data")) {
                row(out, "  secret data", str(c["secret_data"]));
                row(out, "  key ID", str(c["key_id"]));
                row(out, "  license URL", str(c["license_url"]));
            }
        }
        if (!p["extended_content_encryption"].is_null()) {
            const json &c = p["extended_content_encryption"];
            row(out, "extended encryption", str(c["data_size"]) + " bytes of data");
            if (c.contains("data"))
                row(out, "  data", str(c["data"]));
        }
        if (!p["digital_signature"].is_null()) {
            const json &c = p["digital_signature"];
            row(out, "digital signature", str(c["signature_data_length"]) + " bytes");
            if (c.contains("signature_data"))
                row(out, "  signature data", str(c["signature_data"]));
        }
    }
    print_descriptions(out, d);
    if (!d["objects_not_decoded"].empty()) {
        fprintf(out, "Objects not decoded\n");
        object_rows(out, d["objects_not_decoded"], "unknown object");
    }
    fprintf(out, "After the data\n");
    // Tested before the list itself, because an empty list means "none" only if the place after
    // the data could be found. The check for an object comes before reading "broadcast", since
    // "file" is null when there are no file properties.
    if (!d["after_data_known"].get<bool>())
        row(out, "objects",
            d["file"].is_object() && d["file"]["broadcast"].get<bool>()
                ? "not known (the Data Object of this broadcast file states "
                  "no size)"
                : "not known");
    else if (d["after_data"].empty())
        row(out, "objects", "none");
    else
        object_rows(out, d["after_data"], "unknown object");
    const json &si = d["simple_index"];
    if (si["present"].get<bool>())
        row(out, "simple index",
            str(si["entries"]) + " entries" +
                (si["time_interval_text"].is_null()
                     ? ""
                     : ", one every " + str(si["time_interval_text"])));
    else
        row(out, "simple index", "none");
}

} // namespace

// Reads the header, usually makes one pass over the packets, and builds the document while the
// demuxer still exists; printing comes after. A failure part of the way does not stop the output:
// what was read is shown, and the outcome is reported at the end.
int cmd_info(Input &in, const Options &o, FILE *out)
{
    // The option is given to the sink as well as to build, so without it protected contents are
    // not even collected.
    InfoSink sink(o.show_protection);
    Outcome r;
    // Stays null if the header could not be read at all, and then nothing is printed but the
    // error.
    json doc;
    {
        Demux demux(in, sink);
        demux.set_strict(o.strict);
        std::vector<TailObject> tail;
        bool tail_known = false, measured = false;
        r = demux.header();
        // A header the demuxer rejected is still shown as far as it was read.
        if (r.ok() || demux.rejected()) {
            add_metadata_objects(sink, demux);
            // The pass over the packets that measures what the header does
            // not state; the demuxer reads the objects after the data too.
            if (r.ok() && !o.header_only && demux.has_file_properties()) {
                measured = true;
                sink.measuring = true;
                // The packets are read from the end of the header on, which is where the Data
                // Object starts.
                r = demux.run(demux.header_size(), o.buffer_size);
                if (r.ok())
                    r = demux.check_complete();
            } else if (r.ok()) {
                r = demux.data_head();
            }
            const uint64_t at = demux.header_size() + demux.data_object_size();
            // Decides whether the end of the packets can be trusted as a place to look for
            // objects. The size must exceed the 50 bytes before the first packet, the end must lie
            // within the input, and the last test catches a sum that wrapped: a size near 2^64
            // gives an end before the header's.
            const bool fits = r.ok() && demux.data_object_size() > 50 && at <= demux.input_size() &&
                              at >= demux.header_size();
            // A broadcast file's Data Object may state no size: nothing after
            // its packets can then be found.
            if (r.ok() && (fits || !demux.broadcast())) {
                // A full run has read the objects after the data already; reading them again would
                // report the index entries twice.
                if (!demux.finished())
                    r = demux.index(o.buffer_size);
                if (fits) {
                    tail = demux.tail_objects(at);
                    tail_known = true;
                }
            }
            // Built before the errors below are added to r, so the document does not depend on
            // them; they go to the error output and the exit status.
            doc = build(sink, demux, in, tail, tail_known, o.show_protection, measured);
            r = with_failures(demux, r);
            // A descriptive object that does not decode is a fault of the
            // file too: told, and the exit status says so.
            for (const std::string &e : sink.descriptions.errors()) {
                report_error(in, e);
                // Only a clean outcome is replaced, so an earlier failure keeps its own status and
                // message. The errors have been reported one by one above.
                if (r.ok())
                    r = Outcome::told_failures();
            }
        }
    }
    if (!doc.is_null()) {
        // The last argument depends on o.jsonl alone, so with both options set the output is the
        // same as for jsonl.
        if (o.json || o.jsonl)
            print_record(out, doc, !o.jsonl);
        else
            print_text(out, doc);
    }
    // The output is finished before the error is reported, so the message comes after the
    // document, and the status returned is the one finish_output gives.
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

} // namespace asfdemux
