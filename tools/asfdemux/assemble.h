// Payloads and media objects put together from the pieces the demuxer
// delivers, with no output of their own: the payloads, objects and extract
// commands build on them, each writing what it is given.
#pragma once

#include "demux.h"
#include "format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace asfdemux
{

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
    int64_t packet = -1;
    uint32_t object_size = 0; // its Media Object Size; 0 when it states none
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
    explicit PayloadSink(bool keep_data) : keep_data_(keep_data) {}
    void attach(const Demux *d)
    {
        demux_ = d;
    }

    // Streams the header names, and its preroll (ms).
    std::set<unsigned> streams;
    uint64_t preroll_ms = 0;

    void file_properties(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t preroll,
                         uint32_t, uint32_t, uint32_t, bool, bool) override
    {
        preroll_ms = preroll;
    }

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

    void payload_extension(uint8_t stream, uint32_t media_object, uint16_t bit, const uint8_t *data,
                           uint16_t size, uint16_t extension_size, uint16_t remaining) override
    {
        if (!ext_open_) {
            // Extensions left from a payload without data belong to no payload.
            if (!pending_.empty() &&
                (pending_stream_ != stream || pending_media_object_ != media_object))
                pending_.clear();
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

    void payload(uint8_t stream, const uint8_t *data, uint32_t size, uint32_t remaining, bool key,
                 uint32_t media_object, bool present, uint32_t pts, bool pts_valid, uint32_t offset,
                 uint64_t file_offset, uint32_t object_size) override
    {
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
            cur_.object_size = object_size;
            cur_.packet = demux_ ? demux_->packet_of(file_offset) : -1;
            if (!pending_.empty() && pending_stream_ == stream &&
                pending_media_object_ == media_object)
                cur_.extensions = pending_;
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

    // A fault abandons the packet: a payload still waiting for its pieces
    // gets no more.
    void fault(const Fault &) override
    {
        flush_cut();
    }

    // A payload still waiting for pieces when the input stopped.
    void flush_cut()
    {
        if (open_) {
            open_ = false;
            cur_.complete = false;
            emit(cur_, data_);
        }
    }

  protected:
    virtual void emit(const Payload &p, const std::vector<uint8_t> &data) = 0;
    uint64_t failures() const
    {
        return demux_ ? demux_->failures() : 0;
    }

  private:
    bool keep_data_;
    const Demux *demux_ = nullptr;
    bool open_ = false;
    Payload cur_;
    std::vector<uint8_t> data_;
    bool ext_open_ = false;
    Extension ext_;
    std::vector<Extension> pending_;
    uint8_t pending_stream_ = 0;
    uint32_t pending_media_object_ = 0;
};

struct MediaObject {
    unsigned stream = 0;
    uint32_t media_object = 0;
    uint32_t pts = 0;
    bool key = false;
    int64_t packet = -1;
    unsigned payloads = 0;
    uint32_t object_size = 0; // the Media Object Size its payloads state; 0 when none
    uint64_t size = 0;
    uint32_t crc = 0;
    // Every byte of it arrived, once, and they add up to its Media Object
    // Size where its payloads state one.
    bool complete = true;
    // Open where the input was cut or a packet was abandoned, and given no
    // payload after that: bytes after its last payload may be missing.
    bool at_cut = false;
};

// Places payloads at their offsets in their media objects. An object ends
// when its stream moves to another media object number, when its bytes add
// up to its Media Object Size, or at the end.
// Without media object numbers in the packets, a payload at offset 0 starts
// a new object; so does every sub-payload of a compressed payload, which
// carries a media object number of its own.
class ObjectAssembler : public PayloadSink
{
  public:
    ObjectAssembler() : PayloadSink(true) {}

    // Closes every open object, in the order they were opened; cut: the
    // input stopped inside the data, so those not known to be whole (by
    // their Media Object Size) are at a cut.
    void close_all(bool cut)
    {
        while (!open_.empty()) {
            auto first = open_.begin();
            for (auto it = open_.begin(); it != open_.end(); ++it)
                if (it->second.seq < first->second.seq)
                    first = it;
            if (cut && !first->second.whole_by_size())
                first->second.object.at_cut = true;
            close(first);
        }
    }

  protected:
    virtual void object(const MediaObject &o, const std::vector<uint8_t> &data) = 0;

    void emit(const Payload &p, const std::vector<uint8_t> &data) override
    {
        auto it = open_.find(p.stream);
        if (it != open_.end()) {
            const Open &o = it->second;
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
            o.object.object_size = p.object_size;
            it = open_.emplace(p.stream, std::move(o)).first;
        }
        Open &o = it->second;
        o.object.payloads++;
        o.failures_seen = failures();
        if (!p.complete)
            o.object.complete = false;
        const uint64_t end = static_cast<uint64_t>(p.offset) + data.size();
        if (end > k_max_object ||
            (end > o.data.size() && budget_ + (end - o.data.size()) > k_max_open_total)) {
            o.object.complete = false; // not kept: beyond what this tool holds
            return;
        }
        if (end > o.data.size()) {
            budget_ += end - o.data.size();
            o.data.resize(end);
        }
        if (!data.empty()) {
            o.fill(p.offset, end);
            memcpy(o.data.data() + p.offset, data.data(), data.size());
        }
    }

  private:
    static constexpr uint64_t k_max_object = 64ull << 20;
    static constexpr uint64_t k_max_open_total = 256ull << 20;

    struct Open {
        uint64_t seq = 0;
        MediaObject object;
        std::vector<uint8_t> data;
        // The byte ranges filled so far, [first, second), in order, apart.
        // Payloads mostly arrive in order, each extending the last range.
        std::vector<std::pair<uint64_t, uint64_t>> filled;
        bool overlap = false;

        void fill(uint64_t from, uint64_t to)
        {
            auto it = std::upper_bound(filled.begin(), filled.end(), std::make_pair(from, to));
            // The range before may touch or overlap this one; so may those after.
            if (it != filled.begin() && std::prev(it)->second >= from)
                --it;
            uint64_t lo = from, hi = to;
            auto first = it;
            while (it != filled.end() && it->first <= hi) {
                if (it->first < to && from < it->second)
                    overlap = true;
                lo = std::min(lo, it->first);
                hi = std::max(hi, it->second);
                ++it;
            }
            it = filled.erase(first, it);
            filled.insert(it, {lo, hi});
        }
        // Whether every byte of the object is filled.
        bool whole() const
        {
            return data.empty() ||
                   (filled.size() == 1 && filled[0].first == 0 && filled[0].second == data.size());
        }
        // Whether its bytes are all there and add up to the Media Object
        // Size its payloads state.
        bool whole_by_size() const
        {
            return object.object_size != 0 && object.complete && !overlap && whole() &&
                   data.size() == object.object_size;
        }
        uint64_t failures_seen = 0; // the demuxer's failures at its last payload
    };

    void close(std::map<unsigned, Open>::iterator it)
    {
        Open &o = it->second;
        if (o.failures_seen != failures())
            o.object.at_cut = true;
        if (!o.whole() || o.overlap ||
            (o.object.object_size != 0 && o.data.size() != o.object.object_size))
            o.object.complete = false;
        o.object.size = o.data.size();
        o.object.crc = crc32_update(0, o.data.data(), o.data.size());
        budget_ -= o.data.size();
        MediaObject done = o.object;
        std::vector<uint8_t> data = std::move(o.data);
        open_.erase(it);
        object(done, data);
    }

    std::map<unsigned, Open> open_;
    uint64_t next_seq_ = 0;
    uint64_t budget_ = 0;
};

} // namespace asfdemux
