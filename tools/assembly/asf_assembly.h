// What the asfdemux tool and the GStreamer element both gather from the
// demuxer's callbacks, kept apart from where the bytes go (the tool copies
// them, the element keeps shares of its input): media objects from the
// payload pieces of payload_cb, and whole bodies from the pieces of
// unknown_object_cb.
//
// Media objects. A payload belongs to the open object of its stream when it
// has that object's Media Object Number and its packet gives numbers or
// places it after the object's start (offset not 0); else it begins a new
// object, ending the open one. An object that states its Media Object Size
// (asf_demux_get_position() inside payload_cb) is complete when its pieces
// cover that size exactly once, and ends then, at its last byte; short, long
// or overlapping, it is incomplete. One that states none (no replicated
// data) ends when the next one of its stream begins, or at the end of the
// data, complete when its pieces join up from its first byte. A payload cut
// by a fault (a packet abandoned) or by the end of the input loses its last
// pieces: its object is incomplete.
#pragma once

#include <cstdint>
#include <vector>

namespace asf_assembly
{

// One call of payload_cb, with where it lies.
struct Piece {
    uint8_t stream = 0;
    uint32_t size = 0;      // bytes of this piece
    uint32_t remaining = 0; // bytes of its payload still to come
    bool key = false;
    uint32_t media_object = 0;
    bool media_object_present = false;
    uint32_t pts = 0; // milliseconds, as stored
    bool pts_valid = false;
    uint32_t offset = 0;            // the payload's Offset Into Media Object
    uint32_t media_object_size = 0; // asf_demux_get_position(); 0: the payload states none
    uint64_t file_offset = 0;       // of the piece's first byte
    // Whether the piece begins the buffer being parsed: the later pieces of
    // a payload that the end of a buffer cut do, and nothing else.
    bool at_buffer_start = false;
};

struct Object {
    uint8_t stream = 0;
    uint32_t media_object = 0;
    uint32_t pts = 0;
    bool pts_valid = false;
    bool key = false;
    uint32_t size = 0;        // its Media Object Size; 0 when its payloads state none
    uint64_t length = 0;      // bytes received
    uint64_t file_offset = 0; // of its first piece
    bool complete = false;    // when it ends: every byte, once
};

// Receives the objects as they are put together.
class Receiver
{
  public:
    virtual ~Receiver() = default;
    // An object begins (with the piece given next).
    virtual void begins(const Object &object) = 0;
    // A piece of the open object of its stream, at offset `at` of the
    // object; data points at its bytes (the caller's buffer). Pieces of an
    // object found incomplete are not given.
    virtual void piece(const Piece &piece, const uint8_t *data, uint64_t at) = 0;
    // The object ends, complete or not.
    virtual void ends(const Object &object) = 0;
};

class Assembler
{
  public:
    explicit Assembler(Receiver &receiver) : receiver_(receiver) {}

    void payload(const Piece &piece, const uint8_t *data);
    // Whether payload(piece) would begin a new object: a caller that reads
    // the Media Object Size only then (asf_demux_get_position()) asks first.
    bool would_begin(const Piece &piece) const;
    // The open object of a stream is incomplete: its receiver could not
    // keep a piece.
    void spoil(uint8_t stream);
    // The payload in progress lost its last pieces (a fault abandoned its
    // packet, or the input ended in it).
    void cut();
    // The end of the data: every open object ends, in the order they began.
    void end_all();
    // Repositioned: the open objects are forgotten, not ended.
    void forget();
    // Whether an object that began before this file offset is open.
    bool open_before(uint64_t file_offset) const;

  private:
    static constexpr int kStreams = 128;

    struct Open {
        bool open = false;
        bool broken = false; // incomplete whatever comes
        Object object;
        uint64_t sequence = 0; // order of beginning
        // The byte ranges received, [first, second), in order, apart.
        std::vector<std::pair<uint64_t, uint64_t>> filled;
        uint64_t payload_at = 0; // where the next piece of the open payload goes
    };

    void begin(Open &o, const Piece &piece);
    void end(Open &o);
    // Adds [from, to) to the ranges; false when it overlaps what came.
    static bool fill(Open &o, uint64_t from, uint64_t to);
    static bool whole(const Open &o);

    Receiver &receiver_;
    Open streams_[kStreams];
    uint64_t sequence_ = 0;
    int open_payload_ = -1; // stream whose payload awaits more pieces
    uint32_t open_payload_remaining_ = 0;
};

// Whole bodies from the pieces of unknown_object_cb (a body arrives in one
// piece when its buffer holds it, else in one per buffer, in order).
class Bodies
{
  public:
    // Bodies larger than max_body are not kept.
    explicit Bodies(uint64_t max_body) : max_body_(max_body) {}

    // A piece; true when it completes a body (then guid() and body()).
    bool piece(const uint8_t *guid, const uint8_t *data, uint64_t length, uint64_t total);
    const uint8_t *guid() const
    {
        return guid_;
    }
    const std::vector<uint8_t> &body() const
    {
        return body_;
    }
    void clear();

  private:
    uint64_t max_body_;
    uint8_t guid_[16] = {};
    uint64_t total_ = 0;
    uint64_t received_ = 0;
    bool skipping_ = false; // the body in progress is too large
    std::vector<uint8_t> body_;
};

} // namespace asf_assembly
