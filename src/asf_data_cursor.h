/*
 * The pointer fast path's cursor: what a buffer holds whole is read from a
 * pointer, the positions counted in one step before each payload_cb call
 * (so that the callback sees the record as the reference parser shows it)
 * and where the fast path stops. Used by every fast path.
 */
#ifndef ASF_DATA_CURSOR_H
#define ASF_DATA_CURSOR_H

#include "asf_data_loop.h"

/* A hint that the bytes at p will be read soon; nothing is read now, and p
 * may lie anywhere. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_PREFETCH(p) __builtin_prefetch(p)
#else
#define ASF_PREFETCH(p) ((void)(p))
#endif

/* Hints the line of the byte at bytes into base; its address is computed
 * as an integer, since it may lie past the buffer's end: a hint reads
 * nothing. Always inlined: a hint has no effect that the compiler sees, so
 * that it drops the call of a function that only hints. */
static ASF_ALWAYS_INLINE void hint_byte(const uint8_t *base, uint64_t at)
{
    ASF_PREFETCH((const uint8_t *)((uintptr_t)base + at));
}

/* How many bytes from a packet's start the fast paths read before a
 * single payload's data, in the common kind of packet: an 11- to 14-byte
 * head, then a 15-byte payload header (a one-byte Stream Number and Media
 * Object Number, a four-byte offset, a one-byte Replicated Data Length and
 * the 8 bytes of replicated data), 26 to 29 bytes in all. */
enum { PACKET_HEAD_HINT_SPAN = 32 };

/* Hints the first PACKET_HEAD_HINT_SPAN bytes of the packet that starts at
 * bytes into base: the cache lines of both ends, which are two lines for a
 * packet that starts in the last 31 bytes of one (every packet of a file
 * whose packet size is a multiple of 64, when the first does). */
static ASF_ALWAYS_INLINE void hint_packet_head(const uint8_t *base, uint64_t at)
{
    hint_byte(base, at);
    hint_byte(base, at + PACKET_HEAD_HINT_SPAN - 1);
}

/* How many packets ahead of the one being read the fast paths hint a
 * packet's head. A hint helps only if it comes long before the read: a
 * line in no cache takes far longer to arrive than a packet takes to read,
 * and the hardware's stride prefetcher does not make up for it, since the
 * heads of a file read in small buffers are read by different code from
 * call to call. Eight packets ahead is early enough, and few enough that
 * the lines stay in the caches until they are read. */
enum { PACKETS_HINTED_AHEAD = 8 };

/* Hints the head of the packet PACKETS_HINTED_AHEAD packets of size bytes
 * after the one at p, where it lies when the caller's buffers follow one
 * another in memory (a mapped file, a file read whole, a ring of buffers
 * filled in order). When they do not, the hint names some other memory
 * and costs only its two lines. */
static ASF_ALWAYS_INLINE void hint_packet_ahead(const uint8_t *p, uint64_t size)
{
    hint_packet_head(p, PACKETS_HINTED_AHEAD * size);
}

/* What a fast path tells its caller. */
typedef enum fast_result {
    FAST_BUFFER_ENDED = -1, /* the buffer ended inside payload data, whose piece was handed out */
    FAST_STOPPED = 0,       /* stopped before a field it does not take on: parse_state names it */
    FAST_DONE = 1           /* read to the end of what it reads */
} fast_result;

/* What the fast path has read of the buffer. */
typedef struct fast_cursor {
    const uint8_t *p;   /* the buffer at position_in_buffer when the cursor was made */
    uint64_t in_buffer; /* bytes from p to the buffer's end */
    uint64_t n;         /* bytes read from p */
    uint64_t counted;   /* of those, the bytes already counted in the record */
    uint64_t base;      /* bytes of the packet before p */
    uint64_t length;    /* the length at which the packet ends, once its head is read */
} fast_cursor;

/* Whether the one-byte field of the current state has not been started: a
 * field reached after bytes of this call, or at the start of a call one
 * armed by the previous call with nothing read. */
static inline int one_byte_field_unstarted(const asf_demux_state_t *state)
{
    return asf_consumed_in_call(state) || state->bytes_left == 1;
}

/* The same, and the buffer holds the field's byte. */
static inline int one_byte_field_fresh(const asf_demux_state_t *state)
{
    return one_byte_field_unstarted(state) && state->position_in_buffer < state->buffer_size;
}

/* A cursor at the buffer position, base bytes into the current packet,
 * which ends at length. */
static inline fast_cursor fast_cursor_at(const asf_demux_state_t *state, uint64_t base,
                                         uint64_t length)
{
    fast_cursor c = {
        asf_cursor(state), state->buffer_size - state->position_in_buffer, 0, 0, base, length};
    return c;
}

/* Bytes the buffer holds after the ones read. */
static inline uint64_t fast_left(const fast_cursor *c)
{
    return c->in_buffer - c->n;
}

/* The place in the packet ahead bytes after the cursor. */
static inline packet_place fast_place(const fast_cursor *c, uint64_t ahead)
{
    packet_place at = {c->base + c->n + ahead, c->length};
    return at;
}

/* A field whose 2-bit length type sits at shift in flags (absent, 1, 2 or 4
 * bytes) at the cursor, from a four-byte load; the caller has made sure four
 * bytes may be read there. */
static inline uint32_t fast_field(const fast_cursor *c, uint8_t flags, unsigned shift)
{
    static const uint32_t k_mask[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF}; /* by width */
    return asf_le32(c->p + c->n) & k_mask[length_type_width(flags, shift)];
}

/* Counts what the fast path read since the last count as consumed, with
 * bytes_left at left, what is still to come of the field it stopped in. */
static ASF_ALWAYS_INLINE void fast_count(asf_demux_state_t *state, fast_cursor *c, uint64_t left)
{
    asf_advance_positions(state, c->n - c->counted);
    state->bytes_left = left;
    c->counted = c->n;
}

/* Counts what the fast path read since the last count as consumed, the
 * field it stopped before not begun (nothing new: the record is left as it
 * was). parse_state already names that field. */
static ASF_ALWAYS_INLINE void fast_commit(asf_demux_state_t *state, fast_cursor *c)
{
    if (c->n != c->counted)
        fast_count(state, c, 0);
}

/* Hands out the length bytes of payload data at the cursor, or what the
 * buffer holds of them, as one piece, with the record counted up to the
 * piece's end and bytes_left at what is still to come, as the reference
 * parser has them at that call. FAST_DONE when the data is complete,
 * FAST_BUFFER_ENDED when the buffer ran out first. */
static ASF_ALWAYS_INLINE fast_result fast_hand_out(asf_demux_state_t *state, fast_cursor *c,
                                                   uint64_t length, int whole)
{
    const uint64_t held = fast_left(c);
    const uint64_t piece = whole || length <= held ? length : held;
    const uint8_t *data = c->p + c->n;
    c->n += piece;
    fast_count(state, c, length - piece);
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb != nullptr && piece != 0) {
        const payload_view v = view_of_record(state, 0);
        deliver_piece(state, cb, v, data, piece, state->bytes_left);
    }
    return piece == length ? FAST_DONE : FAST_BUFFER_ENDED;
}

#endif /* ASF_DATA_CURSOR_H */
