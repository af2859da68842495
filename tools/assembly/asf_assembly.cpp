/*
 * Joins payload pieces into media objects, with at most one open per stream, and object pieces
 * into whole bodies. payload() first decides whether a piece goes on with the payload in progress,
 * then begins or ends objects as needed, records the byte range through fill() and hands the piece
 * to the receiver. The verdict on an object is settled in end(), from its broken flag and whole().
 * One payload in progress is tracked for all streams together, so a piece that doesn't continue it
 * cuts it. end_all() closes what is still open, while forget() drops it without a word to the
 * receiver.
 */
#include "asf_assembly.h"

#include <algorithm>
#include <cstring>

namespace asf_assembly
{

namespace
{

constexpr uint8_t kStreamMask = 0x7f; // stream numbers are 7 bits
constexpr size_t kGuidSize = 16;

} // namespace

// Merges [from, to) with the ranges it meets or touches, so the list stays sorted with gaps
// between its ranges. With [50, 100) held, adding [0, 50) leaves [0, 100).
bool Assembler::fill(Open &o, uint64_t from, uint64_t to)
{
    auto &filled = o.filled;
    // Pieces mostly come in order, each extending the last range.
    if (!filled.empty() && filled.back().second == from) {
        filled.back().second = to;
        return true;
    }
    auto it = std::upper_bound(filled.begin(), filled.end(), std::make_pair(from, to));
    // The range before may reach into the new one or just touch it; starting there merges it too.
    if (it != filled.begin() && std::prev(it)->second >= from)
        --it;
    bool overlap = false;
    uint64_t lo = from, hi = to;
    auto first = it;
    while (it != filled.end() && it->first <= hi) {
        // Strict comparisons: ranges that only touch are merged but don't count as overlapping.
        if (it->first < to && from < it->second)
            overlap = true;
        lo = std::min(lo, it->first);
        hi = std::max(hi, it->second);
        ++it;
    }
    it = filled.erase(first, it);
    filled.insert(it, {lo, hi});
    return !overlap;
}

bool Assembler::whole(const Open &o)
{
    if (o.filled.size() != 1 || o.filled.front().first != 0)
        return false;
    return o.object.size == 0 || o.filled.front().second == o.object.size;
}

bool Assembler::would_begin(const Piece &piece) const
{
    if (open_payload_ == piece.stream && piece.at_buffer_start &&
        uint64_t{piece.size} + piece.remaining == open_payload_remaining_)
        return false; // the rest of a payload cut by the end of a buffer
    const Open &o = streams_[piece.stream & kStreamMask];
    const bool same = o.open && o.object.media_object == piece.media_object &&
                      (piece.media_object_present || piece.offset != 0);
    return !same;
}

void Assembler::begin(Open &o, const Piece &piece)
{
    o.open = true;
    o.broken = false;
    o.sequence = sequence_++;
    o.filled.clear();
    o.object = Object();
    o.object.stream = piece.stream & kStreamMask;
    o.object.media_object = piece.media_object;
    o.object.pts = piece.pts;
    o.object.pts_valid = piece.pts_valid;
    o.object.key = piece.key;
    o.object.size = piece.media_object_size;
    o.object.file_offset = piece.file_offset;
    receiver_.begins(o.object);
}

void Assembler::end(Open &o)
{
    o.open = false;
    // whole() reads the ranges, so they are cleared only after this.
    o.object.complete = !o.broken && whole(o);
    receiver_.ends(o.object);
    o.filled.clear();
}

void Assembler::payload(const Piece &piece, const uint8_t *data)
{
    const bool continues = open_payload_ == piece.stream && piece.at_buffer_start &&
                           uint64_t{piece.size} + piece.remaining == open_payload_remaining_;
    // Must come before open_payload_ is overwritten, since cut() marks the stream it names.
    if (!continues)
        cut();
    open_payload_ = piece.remaining != 0 ? piece.stream : -1;
    open_payload_remaining_ = piece.remaining;
    Open &o = streams_[piece.stream & kStreamMask];
    if (!continues) {
        if (would_begin(piece)) {
            if (o.open)
                end(o);
            begin(o, piece);
        }
        // A continuing piece keeps payload_at, because its offset is still that of the whole
        // payload.
        o.payload_at = piece.offset;
    }
    if (!o.open)
        return; // its object ended at its size: these bytes make it long
    const uint64_t at = o.payload_at;
    const uint64_t to = at + piece.size;
    o.payload_at = to;
    o.object.length += piece.size;
    // Once broken, ranges are no longer recorded, though length goes on counting.
    if (!o.broken && (!fill(o, at, to) || (o.object.size != 0 && to > o.object.size)))
        o.broken = true;
    if (!o.broken)
        receiver_.piece(piece, data, at);
    // At its last byte it ends; a payload that goes on past it makes it long.
    if (o.object.size != 0 && !o.broken && whole(o)) {
        // The pieces still to come then find the stream closed and are dropped above.
        if (piece.remaining != 0)
            o.broken = true;
        end(o);
    }
}

void Assembler::spoil(uint8_t stream)
{
    streams_[stream & kStreamMask].broken = true;
}

void Assembler::cut()
{
    if (open_payload_ >= 0)
        streams_[open_payload_].broken = true;
    open_payload_ = -1;
}

void Assembler::end_all()
{
    // Goes first, so that an object whose payload is unfinished ends incomplete.
    cut();
    std::vector<Open *> open;
    for (Open &o : streams_)
        if (o.open)
            open.push_back(&o);
    std::sort(open.begin(), open.end(),
              [](const Open *a, const Open *b) { return a->sequence < b->sequence; });
    for (Open *o : open)
        end(*o);
}

void Assembler::forget()
{
    for (Open &o : streams_) {
        o.open = false;
        o.filled.clear();
    }
    open_payload_ = -1;
}

bool Assembler::open_before(uint64_t file_offset) const
{
    for (const Open &o : streams_)
        if (o.open && o.object.file_offset < file_offset)
            return true;
    return false;
}

bool Bodies::piece(const uint8_t *guid, const uint8_t *data, uint64_t length, uint64_t total)
{
    // At first and after clear(), 0 >= 0 holds, so the next piece begins a body.
    if (received_ >= total_ || total != total_ || memcmp(guid, guid_, kGuidSize) != 0) {
        memcpy(guid_, guid, kGuidSize);
        total_ = total;
        received_ = 0;
        body_.clear();
        skipping_ = total > max_body_;
    }
    if (received_ + length > total_)
        length = total_ - received_; // more than declared: not ours to keep
    if (!skipping_)
        body_.insert(body_.end(), data, data + length);
    // Counted even when skipping, so that the end of a large body is still recognised.
    received_ += length;
    return received_ == total_ && !skipping_;
}

void Bodies::clear()
{
    total_ = 0;
    received_ = 0;
    skipping_ = false;
    body_.clear();
}

} // namespace asf_assembly
