/*
 * The data phase: the Data Object's head, the packet loop, and the fast
 * paths that read what a buffer holds whole from a pointer instead of field
 * by field. The rules of a packet's fields are in asf_data_rules.h, the
 * reference parser that reads a packet field by field in
 * asf_data_fields.cpp. Each fast path is an optimisation of that parser:
 * it applies the same rules, stops before the first field it does not take
 * on (parse_state names it), and the reference parser goes on from there.
 * Built with ASF_DEMUX_FAST_PATHS 0, the loop hands every packet to the
 * reference parser; the lockstep test proves both builds equal after every
 * call.
 *
 * Everything here is resumable at every byte: media data is handed to
 * payload_cb by pointer into the caller's buffer, in as many pieces as the
 * buffers cut it into, and never copied.
 */
#include "asf_data_rules.h"

/* The answer of a call whose data phase has just ended: 0, or, for a call
 * of the driver (then_index), the index phase from the rest of the
 * buffer. The driver's calls end here themselves, so that the functions
 * on their way reach the caller by tail calls. */
static int32_t data_object_done(asf_demux_state_t *state, int then_index)
{
    return then_index ? asf_index_phase_from_data(state) : 0;
}

#define ASF_UNIT ASF_DATA_UNIT

#if ASF_DEMUX_FAST_PATHS

/* ---------------------------------------------------------------------------
 * The fast path. What lies whole in the buffer is read from a pointer: a
 * packet head, a payload header, and, from the start of a packet, the
 * payloads' data and the packet's end as well. Each field's value goes
 * through the rules of asf_data_rules.h, as in the reference parser. The
 * positions are advanced in one step before each payload_cb call (so that
 * the callback sees the record as the reference parser shows it) and when
 * the fast path stops. It stops before anything it does not take on: a
 * field or data that the buffer does not hold whole, a check that fails,
 * payload extensions, sub-payloads; parse_state then names that field. The
 * reference parser continues from there, arming the field afresh because
 * the buffer position has moved past 0.
 * ------------------------------------------------------------------------- */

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

/* In a multiple-payload packet every payload header has the same size, so
 * payload_header_fits() comes down to a limit on where in the packet a
 * payload may begin, taken once per packet by the fast path: at.consumed <
 * limit exactly when fits_in_packet(at, payload_header_size()) holds. 0 in
 * a single-payload packet, where nothing reads it. */
static ASF_ALWAYS_INLINE uint64_t fast_payload_limit(const asf_demux_state_t *state,
                                                     const fast_cursor *c, int multiple)
{
    if (!multiple)
        return 0;
    const uint64_t size = payload_header_size(state);
    return size <= c->length ? c->length - size + 1 : 0;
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

/* The packet head from ASF_PS_PACKET_START, and a multiple-payload packet's
 * Payload Flags. 1 when the first payload's header comes next. */
static ASF_ALWAYS_INLINE int fast_packet_head(asf_demux_state_t *state, fast_cursor *c)
{
    if (!take_first_byte(state, c->p[0], QUIET))
        return 0;
    c->n = 1;
    if (state->parse_state == ASF_PS_ERROR_CORRECTION_DATA) {
        uint64_t data_length = state->Error_Correction_Flags & EC_DATA_LENGTH_MASK;
        if (fast_left(c) <= data_length)
            return 0;
        c->n += data_length;
        state->Length_Type_Flags = c->p[c->n++];
        state->parse_state = ASF_PS_PROPERTY_FLAGS;
    }

    const uint8_t lt = state->Length_Type_Flags;
    const uint32_t packet_length = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    const uint32_t sequence = length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding = length_type_width(lt, LT_PADDING_SHIFT);
    /* At least the six bytes of Send Time and Duration follow each
     * variable field, so the four-byte loads stay in the head. */
    if (fast_left(c) < 1 + packet_length + sequence + padding + SEND_TIME_AND_DURATION ||
        !packet_size_fixed(state, QUIET))
        return 0;
    state->Property_Flags = c->p[c->n++];
    state->Packet_Length_InStream = fast_field(c, lt, LT_PACKET_LENGTH_SHIFT);
    take_packet_length(state);
    c->n += packet_length + sequence;
    state->Padding_Length = fast_field(c, lt, LT_PADDING_SHIFT);
    c->n += padding;
    const packet_place end_of_head = {c->base + c->n + SEND_TIME_AND_DURATION,
                                      packet_end_length(state)};
    if (!take_packet_head_end(state, end_of_head, QUIET)) {
        state->parse_state = ASF_PS_SEND_TIME;
        return 0;
    }
    c->n += SEND_TIME_AND_DURATION;

    if (state->parse_state == ASF_PS_PAYLOAD_FLAGS) {
        if (fast_left(c) == 0 || !take_payload_flags(state, c->p[c->n], QUIET)) {
            state->parse_state = ASF_PS_PAYLOAD_FLAGS;
            return 0;
        }
        c->n++;
    }
    return 1;
}

/* A payload's header from ASF_PS_STREAM_NUMBER up to its data (or its
 * sub-payloads); extensions are left to the reference parser. whole: the
 * buffer holds the packet up to its end (see fast_packet()); limit:
 * fast_payload_limit(). */
static ASF_ALWAYS_INLINE void fast_payload_header(asf_demux_state_t *state, fast_cursor *c,
                                                  int multiple, int whole, uint64_t limit)
{
    const uint8_t pf = state->Property_Flags;
    const uint32_t number = length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    const uint32_t offset = length_type_width(pf, PF_OFFSET_SHIFT);
    const uint32_t replicated = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    /* Room for a four-byte load at each of the three variable fields. */
    if (fast_left(c) < 1 + number + offset + 4 || (multiple && c->base + c->n >= limit))
        return;
    take_stream_number(state, c->p[c->n++]);
    state->Media_Object_Number = fast_field(c, pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    c->n += number;
    state->Offset_Into_Media_Object = fast_field(c, pf, PF_OFFSET_SHIFT);
    c->n += offset;
    state->Replicated_Data_Length = fast_field(c, pf, PF_REPLICATED_DATA_SHIFT);
    if (!take_replicated_data_length(state, replicated, fast_place(c, replicated), multiple,
                                     QUIET)) {
        state->parse_state = ASF_PS_REPLICATED_DATA_LENGTH;
        return;
    }
    c->n += replicated;

    if (state->parse_state == ASF_PS_PRESENTATION_TIME_DELTA) {
        if (fast_left(c) == 0)
            return;
        state->Presentation_Time_Delta = c->p[c->n];
        if (!take_presentation_time_delta(state, fast_place(c, 1), multiple, QUIET)) {
            state->parse_state = ASF_PS_PRESENTATION_TIME_DELTA;
            return;
        }
        c->n++;
    } else if (state->parse_state == ASF_PS_MEDIA_OBJECT_SIZE) {
        /* The whole replicated data, or none of it. */
        if (!whole && fast_left(c) < state->Replicated_Data_Length)
            return;
        asf_take_replicated_fixed(state, c->p + c->n);
        take_presentation_time(state);
        c->n += REPLICATED_DATA_FIXED;
        if (state->stream_extensions[state->Stream_Number].count != 0)
            return;
        c->n += replicated_data_left(state);
        state->parse_state = after_replicated_data(multiple);
    }

    if (state->parse_state == ASF_PS_PAYLOAD_LENGTH) {
        if (fast_left(c) < 4)
            return;
        state->Payload_Length = fast_field(c, state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
        const uint32_t length = length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
        if (!take_payload_length(state, fast_place(c, length), QUIET)) {
            state->parse_state = ASF_PS_PAYLOAD_LENGTH;
            return;
        }
        c->n += length;
    }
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
        deliver_piece(state, cb, &v, data, piece, state->bytes_left);
    }
    return piece == length ? FAST_DONE : FAST_BUFFER_ENDED;
}

/* A payload's data from ASF_PS_PAYLOAD_DATA: FAST_DONE when it was handed
 * out whole, FAST_BUFFER_ENDED when the buffer ended inside it (the piece
 * it holds was handed out), FAST_STOPPED when it is left to the reference
 * parser, nothing of it read. The single payload ends where its padding
 * begins: the check after the reference parser's hand-out holds by
 * construction. */
static ASF_ALWAYS_INLINE fast_result fast_payload_data(asf_demux_state_t *state, fast_cursor *c,
                                                       int multiple, int whole)
{
    uint64_t length = state->Payload_Length;
    if (!multiple && !take_single_payload_start(state, fast_place(c, 0), QUIET, &length))
        return FAST_STOPPED;
    return fast_hand_out(state, c, length, whole);
}

static ASF_ALWAYS_INLINE int known_payload_header(asf_demux_state_t *state, fast_cursor *c,
                                                  const payloads_layout *m, int head_here);

/* The payloads of the packet from the current one's header: FAST_DONE when
 * all of them were read to their data's end (the packet end comes next).
 * m: a kept multiple-payload layout of the packet's kind, whose places
 * give the payloads' headers for as long as they pass its checks, or
 * null; head_here: as for known_payload_header(). */
static ASF_ALWAYS_INLINE fast_result fast_payloads(asf_demux_state_t *state, fast_cursor *c,
                                                   int multiple, int whole,
                                                   const payloads_layout *m, int head_here)
{
    uint64_t limit = m != nullptr ? 0 : fast_payload_limit(state, c, multiple);
    do {
        if (m != nullptr && !known_payload_header(state, c, m, head_here)) {
            /* This payload and the ones after it field by field. */
            m = nullptr;
            limit = fast_payload_limit(state, c, multiple);
        }
        if (m == nullptr)
            fast_payload_header(state, c, multiple, whole, limit);
        if (state->parse_state != ASF_PS_PAYLOAD_DATA)
            return FAST_STOPPED;
        const fast_result result = fast_payload_data(state, c, multiple, whole);
        if (result != FAST_DONE)
            return result;
    } while (multiple && next_payload(state));
    state->parse_state = ASF_PS_PACKET_END;
    return FAST_DONE;
}

/* The packet end from ASF_PS_PACKET_END, when the buffer holds it:
 * FAST_DONE when the next packet starts. */
static ASF_ALWAYS_INLINE fast_result fast_packet_end(asf_demux_state_t *state, fast_cursor *c,
                                                     int whole)
{
    uint64_t rest;
    if (!take_packet_end(state, fast_place(c, 0), QUIET, &rest) || (!whole && fast_left(c) < rest))
        return FAST_STOPPED;
    c->n += rest;
    /* Counted first: the next packet starts at the positions. */
    fast_count(state, c, 0);
    next_packet(state);
    return FAST_DONE;
}

/* The payloads from the current one's header, then the packet end; the
 * results of fast_packet(). */
static ASF_ALWAYS_INLINE fast_result fast_packet_body(asf_demux_state_t *state, fast_cursor *c,
                                                      int multiple, int whole)
{
    fast_result result = fast_payloads(state, c, multiple, whole, nullptr, 1);
    if (result == FAST_DONE)
        result = fast_packet_end(state, c, whole);
    return result;
}

/* ---------------------------------------------------------------------------
 * Packets laid out like the last one. The packets of a file mostly share
 * their first byte, their Length Type Flags and their Property Flags, and
 * with them where every field of the head and of the payload header lies.
 * When a packet of the common kind (a single payload with replicated data
 * of at least its 8 fixed bytes, in a file whose packet size is fixed,
 * streaming behaviour off) is complete, the packet loop keeps its layout in
 * the record, learnt again only when a later packet of that kind differs
 * from it. At each packet start, a packet whose three bytes are the same is
 * read from the known places: whole packets in runs for as long as the
 * buffer holds them, and the packet that the buffer's end cuts inside its
 * data. The fast path's checks that see only these bytes, the file's
 * packet size and the Replicated Data Length are made once, on the layout;
 * the ones that see the other values (Packet Length, Padding Length, the
 * Replicated Data Length's value, the stream's extensions) are made for
 * each packet, all of them before anything is stored, so that a packet
 * that fails one is left, untouched, to the fast path, which reads it again
 * and finds the failing field. The end tests of the packet loop are made
 * once per run, as a limit on where its packets may start. Within a run,
 * payload_cb sees the positions as the fast path leaves them; the packet
 * count and the packet's fields are stored once when the run ends, the
 * fields read again from its last packet (nothing reads them in between:
 * neither this loop nor the query functions a callback may call).
 * ------------------------------------------------------------------------- */

/* The mask of a field of width bytes in a four-byte load. */
static inline uint32_t width_mask(uint32_t width)
{
    return width >= 4 ? 0xFFFFFFFFu : (uint32_t)((1u << (8 * width)) - 1);
}

/* Where the Length Type Flags of a packet with the first byte first lie:
 * after the error correction data when there is some. */
static inline uint32_t length_type_place(uint8_t first)
{
    return (first & EC_PRESENT) ? 1 + (first & EC_DATA_LENGTH_MASK) : 0;
}

/* A packet's first byte, Length Type Flags and Property Flags, compared in
 * one eight-byte load from the packet's start: the mask of their bytes and
 * their values. With a first byte that passes first_byte_valid(), the
 * Length Type Flags lie at most 1 + 2 bytes in, so the three fit. */
static inline uint64_t signature_mask_of(uint32_t length_type_at)
{
    return (uint64_t)0xFFFF << (8 * length_type_at) | 0xFF;
}

static inline uint64_t signature_of(uint8_t first, uint8_t lt, uint8_t pf, uint32_t length_type_at)
{
    const uint64_t flags = (uint64_t)lt | (uint64_t)pf << 8;
    return (flags << (8 * length_type_at) | first) & signature_mask_of(length_type_at);
}

/* What both kinds of layout ask of the packet the record was left at the
 * end of: replicated data of at least its 8 fixed bytes, a valid first
 * byte, a fixed packet size, streaming behaviour off. 1 then, with the
 * packet's first byte in *first. */
static int of_a_common_kind(const asf_demux_state_t *state, uint8_t *first)
{
    /* A first byte without error correction is the Length Type Flags. */
    *first =
        state->Error_Correction_Flags ? state->Error_Correction_Flags : state->Length_Type_Flags;
    return state->streaming_behavior <= 0 &&
           state->Replicated_Data_Length >= REPLICATED_DATA_FIXED && first_byte_ok(*first) &&
           packet_sizes_equal(state);
}

/* The single-payload layout of the packet the record was left at the end
 * of, when it is of the common kind; 0 when not. Whatever packet that was,
 * and however it was read, the checks that the layout is to settle are
 * made here on the values it gives. */
static int learn_layout(packet_layout *l, const asf_demux_state_t *state)
{
    const uint8_t lt = state->Length_Type_Flags;
    const uint8_t pf = state->Property_Flags;
    uint8_t first;
    if (multiple_payloads(state) || !of_a_common_kind(state, &first))
        return 0;
    l->length_type = lt;
    l->property = pf;
    l->error_correction_flags = state->Error_Correction_Flags; /* as take_first_byte() left it */
    l->number_present = (uint8_t)length_type_present(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    const uint32_t length_type_at = length_type_place(first);
    l->packet_length_at = length_type_at + 2;
    const uint32_t packet_length = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    l->padding_at = l->packet_length_at + packet_length + length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding = length_type_width(lt, LT_PADDING_SHIFT);
    l->payload_at = l->padding_at + padding + SEND_TIME_AND_DURATION;
    l->number_at = l->payload_at + 1;
    const uint32_t number = length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    l->offset_at = l->number_at + number;
    const uint32_t offset = length_type_width(pf, PF_OFFSET_SHIFT);
    l->replicated_at = l->offset_at + offset;
    const uint32_t replicated = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    l->time_at = l->replicated_at + replicated + MEDIA_OBJECT_SIZE_FIELD;
    l->replicated_length = state->Replicated_Data_Length;
    l->data_at = (uint64_t)l->replicated_at + replicated + l->replicated_length;
    l->packet_length_mask = width_mask(packet_length);
    l->padding_mask = width_mask(padding);
    l->number_mask = width_mask(number);
    l->offset_mask = width_mask(offset);
    l->replicated_mask = width_mask(replicated);
    l->packet_size = state->Maximum_Data_Packet_Size;
    l->signature_mask = signature_mask_of(length_type_at);
    l->signature = signature_of(first, lt, pf, length_type_at);
    l->lengths_stated = l->packet_length_mask != 0 || l->padding_mask != 0;
    /* Data that would start past the packet's end puts every packet of the
     * layout past single_payload_begins_at(): no packet is read from it.
     * Refused here, a packet of the layout lies whole in the packet size,
     * up to the last four-byte load, at the Replicated Data Length, which
     * at least the 8 fixed bytes follow. */
    return l->data_at <= l->packet_size;
}

/* The length a packet of the layout at p states. stated: the layout's
 * lengths_stated, which a caller may pass as a constant 0 when it knows
 * the layout has neither a Packet Length nor a Padding Length field (both
 * masks are 0 then): the loads fold away. */
static ASF_ALWAYS_INLINE uint32_t known_packet_length(const uint8_t *p, const packet_layout *l,
                                                      int stated)
{
    const uint32_t mask = stated ? l->packet_length_mask : 0;
    return stated_packet_length(asf_le32(p + l->packet_length_at) & mask, (uint32_t)l->packet_size);
}

/* The Padding Length of a packet of the layout at p; stated as above. */
static ASF_ALWAYS_INLINE uint32_t known_padding_length(const uint8_t *p, const packet_layout *l,
                                                       int stated)
{
    const uint32_t mask = stated ? l->padding_mask : 0;
    return asf_le32(p + l->padding_at) & mask;
}

/* What the checks of a packet of the layout read. */
typedef struct known_fields {
    uint32_t in_stream; /* the length the packet states */
    uint32_t padding;   /* its Padding Length */
    uint8_t stream;     /* the payload's Stream Number byte */
    uint64_t data_end;  /* where its data ends, the padding's start */
} known_fields;

/* The checks of a packet of the layout at p that its data's start needs,
 * those of take_single_payload_start(): the replicated data is as long as
 * the layout's, the data runs from its place up to the padding, inside the
 * packet, and the stream has no payload extensions. 1 when they hold, with
 * the fields they read in *k. stated: as for known_packet_length(). */
static ASF_ALWAYS_INLINE int known_packet_begins(const asf_demux_state_t *state, const uint8_t *p,
                                                 const packet_layout *l, int stated,
                                                 known_fields *k)
{
    k->in_stream = known_packet_length(p, l, stated);
    k->padding = known_padding_length(p, l, stated);
    k->stream = p[l->payload_at];
    const uint32_t replicated_length = asf_le32(p + l->replicated_at) & l->replicated_mask;
    if (replicated_length != l->replicated_length)
        return 0;
    /* Without those fields the packet is as long as the packet size and
     * has no padding: its data runs from data_at, which learn_layout()
     * keeps within the packet size, to the packet's end, and both checks
     * hold for every packet of the layout. */
    if (!stated) {
        k->data_end = l->packet_size;
    } else {
        if (!single_payload_begins_at(k->in_stream, k->padding, l->data_at) ||
            !single_payload_ends_by(k->in_stream, k->padding, l->packet_size))
            return 0;
        k->data_end = (uint64_t)k->in_stream - k->padding;
    }
    return state->stream_extensions[k->stream & STREAM_NUMBER_MASK].count == 0;
}

/* Whether the packet at p begins with the layout's three bytes (the
 * Property Flags follow the Length Type Flags). */
static ASF_ALWAYS_INLINE int known_packet_matches(const uint8_t *p, const packet_layout *l)
{
    return (asf_le64(p) & l->signature_mask) == l->signature;
}

/* The record's fields for the packet of the layout at p that every packet
 * of a layout without Packet Length and Padding Length fields gives the
 * same values: its flags, its lengths, the Replicated Data Length, and
 * what reading the Presentation Time sets (parse_state, which the callers
 * of take_known_fields() set after, aside). stated: as for
 * known_packet_length(). */
static ASF_ALWAYS_INLINE void take_known_layout_fields(asf_demux_state_t *state,
                                                       const packet_layout *l, const uint8_t *p,
                                                       int stated)
{
    const uint64_t size = l->packet_size;
    /* Read before the stores (see take_known_payload_fields()). */
    const uint32_t in_stream = known_packet_length(p, l, stated);
    const uint32_t padding = known_padding_length(p, l, stated);
    state->Error_Correction_Flags = l->error_correction_flags;
    state->Length_Type_Flags = l->length_type;
    state->Property_Flags = l->property;
    state->Packet_Length = (uint32_t)size;
    state->Packet_Length_InStream = in_stream;
    state->Padding_Length = padding;
    state->Replicated_Data_Length = l->replicated_length;
    take_presentation_time(state);
    state->known_layout_fields_held = !l->lengths_stated;
}

/* The record's fields for the packet of the layout at p, up to its
 * Presentation Time, as the fast path leaves them; the caller sets
 * parse_state. Those of take_known_layout_fields() are stored unless the
 * record holds them already (known_layout_fields_held), as it does when the
 * last packet read was one of the same layout: with small buffers nearly
 * every call ends in such a packet. stated: as for known_packet_length(). */
static ASF_ALWAYS_INLINE void take_known_fields(asf_demux_state_t *state, const packet_layout *l,
                                                const uint8_t *p, int stated)
{
    if (stated || !state->known_layout_fields_held)
        take_known_layout_fields(state, l, p, stated);
    take_stream_number(state, p[l->payload_at]);
    state->Media_Object_Number = asf_le32(p + l->number_at) & l->number_mask;
    state->Offset_Into_Media_Object = asf_le32(p + l->offset_at) & l->offset_mask;
    asf_take_replicated_fixed(state, p + l->time_at - MEDIA_OBJECT_SIZE_FIELD);
}

/* From the start of a packet, as far as the fast path goes: FAST_DONE when
 * the whole packet was read (parse_state is at the next packet's start),
 * FAST_BUFFER_ENDED when the buffer ended inside payload data, else
 * FAST_STOPPED with parse_state at the field where it stopped. At the packet's start nothing of it
 * has been consumed, whether start_of_packet is set here or was by the call that armed the first
 * byte.
 *
 * When the buffer holds the packet up to the end its head gives it, so
 * does it hold everything that the checks keep inside the packet: the
 * replicated data, the payload data and the padding then need no test of
 * their own against the buffer's end. The payload headers still do: a
 * malformed packet may declare one that runs past its end. */
static ASF_ALWAYS_INLINE fast_result fast_packet(asf_demux_state_t *state)
{
    if (!one_byte_field_fresh(state))
        return FAST_STOPPED;
    fast_cursor c = fast_cursor_at(state, 0, 0);
    fast_result result = FAST_STOPPED;
    if (fast_packet_head(state, &c)) {
        const int multiple = multiple_payloads(state);
        c.length = packet_end_length(state);
        const int whole = c.length <= c.in_buffer;
        /* Each kind of packet body in a copy of its own, its tests on the
         * kind folded away. */
        if (whole)
            result =
                multiple ? fast_packet_body(state, &c, 1, 1) : fast_packet_body(state, &c, 0, 1);
        else
            result =
                multiple ? fast_packet_body(state, &c, 1, 0) : fast_packet_body(state, &c, 0, 0);
    }
    fast_commit(state, &c);
    return result;
}

/* A packet of the layout from its start when the buffer ends inside its
 * data: its head read from the known places, with the checks of a whole
 * packet of the layout that the data's start needs, and the piece of data
 * the buffer holds handed out. 1 then, with the record as the fast path
 * leaves it there; else 0 and nothing touched. The checks of the packet's
 * end are made when the later call that reaches it gets there. */
static ASF_ALWAYS_INLINE int known_cut_packet(asf_demux_state_t *state, const packet_layout *l,
                                              int stated)
{
    const uint64_t in_buffer = state->buffer_size - state->position_in_buffer;
    const uint8_t *p = asf_cursor(state);
    /* The buffer holds more than the head (in_buffer > data_at), so the
     * packet's first byte too. */
    if (in_buffer <= l->data_at || in_buffer >= l->packet_size ||
        !one_byte_field_unstarted(state) || !known_packet_matches(p, l))
        return 0;
    known_fields k;
    if (!known_packet_begins(state, p, l, stated, &k) || k.data_end <= in_buffer)
        return 0;
    const uint64_t size = l->packet_size;
    hint_packet_ahead(p, size);

    /* A run may have read the packets before this one in the same call,
     * leaving start_of_packet at its first. */
    state->start_of_packet = state->position_in_object;
    take_known_fields(state, l, p, stated);
    state->parse_state = ASF_PS_PAYLOAD_DATA;
    /* The checks of take_packet_end(), made now on the values it will
     * see: whether stated or not, the padding runs from the data's end to
     * the packet's. */
    state->known_cut_pending = packet_end_fits(l->length_type, k.padding, k.data_end, size);
    state->known_cut_tail = (uint32_t)(size - k.data_end);
    fast_cursor c = fast_cursor_at(state, 0, size);
    c.n = l->data_at;
    fast_hand_out(state, &c, k.data_end - l->data_at, 0);
    return 1;
}

/* The same, packets without a Packet Length or Padding Length field in a
 * copy of their own (see known_packet_length()). */
static ASF_ALWAYS_INLINE int fast_known_cut_packet(asf_demux_state_t *state, const packet_layout *l)
{
    return l->lengths_stated ? known_cut_packet(state, l, 1) : known_cut_packet(state, l, 0);
}

/* Keeps the layout of the packet just completed for the packets after it,
 * when the packet is of the common kind (else the layout kept before
 * stays). A layout depends only on the values
 * compared here and on the file's packet size, so one kept with the same
 * values need not be learnt again. */
static void keep_payloads_layout(asf_demux_state_t *state);

static ASF_ALWAYS_INLINE void keep_layout(asf_demux_state_t *state)
{
    if (multiple_payloads(state)) {
        keep_payloads_layout(state);
        return;
    }
    const packet_layout *l = &state->known_layout;
    if (state->known_layout_set && l->length_type == state->Length_Type_Flags &&
        l->property == state->Property_Flags &&
        l->error_correction_flags == state->Error_Correction_Flags &&
        l->replicated_length == state->Replicated_Data_Length)
        return;
    /* Learnt aside, as the multiple-payload layouts are: a refused one leaves
     * the kept one as it was. */
    packet_layout learnt;
    if (!learn_layout(&learnt, state))
        return;
    state->known_layout = learnt;
    state->known_layout_set = 1;
}

/* ---------------------------------------------------------------------------
 * Multiple-payload packets laid out like the last one: the same three bytes
 * and the same Payload Length type, every payload with the Replicated Data
 * Length of the layout (at least the 8 fixed bytes), a fixed packet size,
 * streaming behaviour off. The number of payloads and their lengths differ
 * from packet to packet, so each payload's header is found from the one
 * before, with the checks of the fast path for it: a packet is first checked
 * to its end, and read only when every check holds, else left untouched to
 * the fast path.
 * ------------------------------------------------------------------------- */

/* The shift that takes a field of width bytes out of the four-byte load
 * that ends with it. */
static inline uint32_t field_shift(uint32_t width)
{
    return 32 - 8 * width;
}

/* How far before a payload's start the loads of its fields may reach (see
 * field_ending_at()): the Media Object Number ends one byte in, at the
 * earliest. */
enum { KNOWN_PAYLOAD_LOADS_BEFORE = 3 };

/* The value of a field that ends at end, with field_shift() of its width.
 * The load reads only the field and the bytes before it, which every
 * payload field of a packet has in the packet (its head comes first). */
static ASF_ALWAYS_INLINE uint32_t field_ending_at(const uint8_t *end, uint32_t shift)
{
    return (uint32_t)((uint64_t)asf_le32(end - 4) >> shift);
}

/* The layout of the multiple-payload packet the record was left at the end
 * of, when it is of the common kind; 0 when not. */
static int learn_payloads_layout(payloads_layout *m, const asf_demux_state_t *state)
{
    const uint8_t lt = state->Length_Type_Flags;
    const uint8_t pf = state->Property_Flags;
    uint8_t first;
    if (!multiple_payloads(state) || !of_a_common_kind(state, &first))
        return 0;
    const uint32_t length_type_at = length_type_place(first);
    m->signature_mask = signature_mask_of(length_type_at);
    m->signature = signature_of(first, lt, pf, length_type_at);
    m->packet_size = state->Maximum_Data_Packet_Size;
    m->length_type = lt;
    m->property = pf;
    m->error_correction_flags = state->Error_Correction_Flags;
    m->payload_length_type = state->Payload_Flags & ~PAYLOAD_COUNT_MASK;
    m->number_present = (uint8_t)length_type_present(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    m->packet_length_at = length_type_at + 2;
    const uint32_t packet_length = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    m->padding_at = m->packet_length_at + packet_length + length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding = length_type_width(lt, LT_PADDING_SHIFT);
    m->payload_flags_at = m->padding_at + padding + SEND_TIME_AND_DURATION;
    m->packet_length_mask = width_mask(packet_length);
    m->padding_mask = width_mask(padding);
    const uint32_t number = length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    const uint32_t offset = length_type_width(pf, PF_OFFSET_SHIFT);
    const uint32_t replicated = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    const uint32_t length_width = length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
    m->replicated_length = state->Replicated_Data_Length;
    m->number_end = 1 + number;
    m->offset_end = m->number_end + offset;
    m->replicated_end = m->offset_end + replicated;
    m->time_end = m->replicated_end + REPLICATED_DATA_FIXED;
    /* A Replicated Data Length of up to 2^32 - 1 bytes: in 64 bits, and
     * kept only once it is known to lie inside the packet (below). */
    const uint64_t length_end = (uint64_t)m->replicated_end + m->replicated_length + length_width;
    m->number_shift = field_shift(number);
    m->offset_shift = field_shift(offset);
    m->replicated_shift = field_shift(replicated);
    m->length_shift = field_shift(length_width);
    /* known_payloads_fit(): from the layout's places, where a payload's
     * Payload Length field ends; its header (payload_header_size()) and
     * replicated data end before. A layout of which no payload fits in the
     * packet reads no packet. */
    const packet_place first_payload = {(uint64_t)m->payload_flags_at + 1, m->packet_size};
    if (!fits_in_packet(first_payload, length_end))
        return 0;
    m->length_end = (uint32_t)length_end;
    m->payload_limit = m->packet_size - length_end;
    return 1;
}

/* Whether the multiple-payload packet the record was left at the end of
 * is laid out as m says. */
static inline int payloads_layout_matches(const payloads_layout *m, const asf_demux_state_t *state)
{
    return m->length_type == state->Length_Type_Flags && m->property == state->Property_Flags &&
           m->error_correction_flags == state->Error_Correction_Flags &&
           m->payload_length_type == (state->Payload_Flags & ~PAYLOAD_COUNT_MASK) &&
           m->replicated_length == state->Replicated_Data_Length;
}

/* Keeps the layout of the multiple-payload packet just completed, when it
 * is of the common kind and not kept already, in the slot whose layout was
 * learnt first (else the layouts kept before stay). */
static void keep_payloads_layout(asf_demux_state_t *state)
{
    if (state->streaming_behavior > 0)
        return;
    for (unsigned i = 0; i < state->known_payloads_layouts_set; i++)
        if (payloads_layout_matches(&state->known_payloads_layouts[i], state))
            return;
    /* Learnt aside: a layout refused half way must not leave its fields in
     * a slot that the fast paths read. */
    payloads_layout learnt;
    if (!learn_payloads_layout(&learnt, state))
        return;
    const unsigned slot = state->known_payloads_layout_next;
    state->known_payloads_layouts[slot] = learnt;
    if (state->known_payloads_layouts_set <= slot)
        state->known_payloads_layouts_set = (uint8_t)(slot + 1);
    state->known_payloads_layout_next = (uint8_t)((slot + 1) % ASF_KNOWN_PAYLOADS_LAYOUTS);
}

/* The checks that the fast path makes on a payload of a multiple-payload
 * packet of the layout, whose header, at q, begins at bytes into the
 * packet: its header inside the packet (payload_header_fits()), the
 * layout's Replicated Data Length, that data and the Payload Length field
 * after it inside the packet (take_replicated_data_length()), no payload
 * extensions for its stream, its data not empty and inside the packet
 * (take_payload_length()). Where its data ends in the packet when they
 * hold, else 0 (a payload's data ends after its header). The header's
 * fields and the replicated data end where the Payload Length field
 * begins, whose end is the same place for every payload of the layout: the
 * first three checks hold exactly when that end lies inside the packet,
 * when the payload begins at most payload_limit bytes in. The loads read
 * the header and the three bytes before it. */
static ASF_ALWAYS_INLINE uint64_t known_payload_end(const asf_demux_state_t *state,
                                                    const uint8_t *q, uint64_t at,
                                                    const payloads_layout *m)
{
    if (at > m->payload_limit ||
        field_ending_at(q + m->replicated_end, m->replicated_shift) != m->replicated_length ||
        state->stream_extensions[q[0] & STREAM_NUMBER_MASK].count != 0)
        return 0;
    const uint32_t length = field_ending_at(q + m->length_end, m->length_shift);
    const packet_place data = {at + m->length_end, m->packet_size};
    if (length == 0 || !fits_in_packet(data, length))
        return 0;
    return data.consumed + length;
}

/* Whether the packet at p, whose first eight bytes may be read, begins
 * with the three bytes of the multiple-payload layout m. */
static ASF_ALWAYS_INLINE int known_payloads_signature_matches(const uint8_t *p,
                                                              const payloads_layout *m)
{
    return (asf_le64(p) & m->signature_mask) == m->signature;
}

/* The checks that the fast path makes on a multiple-payload packet of the
 * layout at p, which the buffer holds whole, from its Payload Flags to its
 * end: a payload count, each payload's (known_payload_end()), then the
 * packet's end (take_packet_end()). 1 when they all hold. */
static ASF_ALWAYS_INLINE int known_payloads_fit(const asf_demux_state_t *state, const uint8_t *p,
                                                const payloads_layout *m)
{
    const uint64_t size = m->packet_size;
    const uint8_t flags = p[m->payload_flags_at];
    const uint32_t count = flags & PAYLOAD_COUNT_MASK;
    if ((flags & ~PAYLOAD_COUNT_MASK) != m->payload_length_type || count == 0)
        return 0;
    uint64_t at = (uint64_t)m->payload_flags_at + 1;
    /* Counted down, so that the count is not kept beside an index. */
    for (uint32_t left = count; left != 0; left--) {
        at = known_payload_end(state, p + at, at, m);
        if (at == 0)
            return 0;
    }
    const uint32_t padding = asf_le32(p + m->padding_at) & m->padding_mask;
    return packet_end_fits(m->length_type, padding, at, size);
}

/* Where the last payload of a multiple-payload packet of the layout at p,
 * which known_payloads_fit() has passed, begins. */
static inline uint64_t last_known_payload(const uint8_t *p, const payloads_layout *m)
{
    const uint32_t count = p[m->payload_flags_at] & PAYLOAD_COUNT_MASK;
    uint64_t at = (uint64_t)m->payload_flags_at + 1;
    for (uint32_t i = 1; i < count; i++)
        at += m->length_end + field_ending_at(p + at + m->length_end, m->length_shift);
    return at;
}

/* The record's fields for the payload of a multiple-payload packet of the
 * layout at q, up to its Payload Length, as the fast path leaves them. */
static ASF_ALWAYS_INLINE void take_known_payload_fields(asf_demux_state_t *state,
                                                        const payloads_layout *m, const uint8_t *q)
{
    /* Every load before the first store: as far as the compiler knows, a
     * byte of the buffer may be a byte of the record, so a store followed
     * by a load from the buffer must stay even where a later store
     * overwrites it (the parse_state of take_presentation_time(), which
     * the caller sets again). */
    const uint8_t stream = q[0];
    const uint32_t number = field_ending_at(q + m->number_end, m->number_shift);
    const uint32_t offset = field_ending_at(q + m->offset_end, m->offset_shift);
    const uint64_t fixed = asf_replicated_fixed_at(q + m->time_end - REPLICATED_DATA_FIXED);
    const uint32_t length = field_ending_at(q + m->length_end, m->length_shift);
    take_stream_number(state, stream);
    state->Media_Object_Number = number;
    state->Offset_Into_Media_Object = offset;
    state->Replicated_Data_Length = m->replicated_length;
    asf_store_replicated_fixed(state, fixed);
    take_presentation_time(state);
    state->Payload_Length = length;
}

/* The record's fields for the head of the multiple-payload packet of the
 * layout at p, up to its Payload Flags, as the fast path leaves them. */
static ASF_ALWAYS_INLINE void take_known_payloads_head(asf_demux_state_t *state,
                                                       const payloads_layout *m, const uint8_t *p)
{
    state->Error_Correction_Flags = m->error_correction_flags;
    state->Length_Type_Flags = m->length_type;
    state->Property_Flags = m->property;
    state->Packet_Length = (uint32_t)m->packet_size;
    state->Packet_Length_InStream = stated_packet_length(
        asf_le32(p + m->packet_length_at) & m->packet_length_mask, (uint32_t)m->packet_size);
    state->Padding_Length = asf_le32(p + m->padding_at) & m->padding_mask;
    state->Payload_Flags = p[m->payload_flags_at];
    state->payload_index = 0;
}

/* The record's fields for the multiple-payload packet of the layout at p,
 * as the fast path leaves them at its end. */
static void take_known_payloads_fields(asf_demux_state_t *state, const payloads_layout *m,
                                       const uint8_t *p)
{
    take_known_payloads_head(state, m, p);
    take_known_payload_fields(state, m, p + last_known_payload(p, m));
}

/* The header of the payload at the cursor, of a multiple-payload packet of
 * the layout m, when the buffer holds it and its checks hold
 * (known_payload_end()): its fields stored as fast_payload_header() stores
 * them, the cursor at its data, and 1; else 0 and nothing touched. Every
 * load of a field ends by the Payload Length's end, which the buffer then
 * holds: a kept layout's replicated data has at least its 8 fixed bytes,
 * so the Presentation Time ends before. head_here: the buffer holds the
 * packet's head, whose bytes (more than KNOWN_PAYLOAD_LOADS_BEFORE of them)
 * come before every payload, so that the loads' reach before the payload
 * needs no test. */
static ASF_ALWAYS_INLINE int known_payload_header(asf_demux_state_t *state, fast_cursor *c,
                                                  const payloads_layout *m, int head_here)
{
    const uint8_t *q = c->p + c->n;
    if (fast_left(c) < m->length_end ||
        (!head_here && (uint64_t)(q - state->buffer) < KNOWN_PAYLOAD_LOADS_BEFORE) ||
        known_payload_end(state, q, c->base + c->n, m) == 0)
        return 0;
    take_known_payload_fields(state, m, q);
    /* The next payload's header (or the padding) starts where this
     * payload's data ends, a place known only from this header: hinted
     * before this payload's callback, so that the wait for its line, when
     * memory is slow, overlaps the callback. */
    hint_byte(q, m->length_end + (uint64_t)state->Payload_Length);
    state->parse_state = ASF_PS_PAYLOAD_DATA;
    c->n += m->length_end;
    return 1;
}

/* A multiple-payload packet of the layout at p, ahead bytes past the
 * positions, which the buffer holds whole: when known_payloads_fit()
 * holds, its payloads handed out, each payload_cb call seeing the
 * positions counted up to its piece's end as after fast_hand_out(), and
 * 1; else 0 and nothing touched. The caller counts the packet and, at the
 * end of a run, stores its fields. */
static ASF_ALWAYS_INLINE int known_payloads_packet(asf_demux_state_t *state,
                                                   const payloads_layout *m, const uint8_t *p,
                                                   uint64_t ahead)
{
    if (!known_payloads_signature_matches(p, m) || !known_payloads_fit(state, p, m))
        return 0;
    const asf_payload_cb_t cb = state->callbacks.payload_cb;
    const uint32_t count = p[m->payload_flags_at] & PAYLOAD_COUNT_MASK;
    uint64_t at = (uint64_t)m->payload_flags_at + 1;
    /* The positions are moved on by differences, as in the runs: nothing
     * but offsets into the packet kept across the callbacks. */
    uint64_t counted = 0; /* of the packet, once ahead is */
    uint32_t length = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *q = p + at;
        length = field_ending_at(q + m->length_end, m->length_shift);
        const uint8_t stream = q[0];
        const uint32_t number = field_ending_at(q + m->number_end, m->number_shift);
        const uint32_t time = asf_le32(q + m->time_end - 4);
        const uint32_t offset = field_ending_at(q + m->offset_end, m->offset_shift);
        const uint64_t data_end = at + m->length_end + length;
        asf_advance_positions(state, ahead + (data_end - counted));
        ahead = 0;
        counted = data_end;
        if (cb != nullptr) {
            const payload_view v = view_of_fields(stream, m->number_present, number, time, offset);
            deliver_piece(state, cb, &v, q + m->length_end, length, 0);
        }
        at = data_end;
    }
    /* What single-payload packets after it in the run leave in the record,
     * as field by field: they have no Payload Flags or Payload Length. */
    state->Payload_Flags = p[m->payload_flags_at];
    state->payload_index = 0;
    state->Payload_Length = length;
    return 1;
}

/* A multiple-payload packet of one of the n kept layouts at p, read as
 * known_payloads_packet() reads it: the layout it was read with, else
 * null and nothing touched. */
static ASF_NOINLINE const payloads_layout *
known_payloads_packet_of_any(asf_demux_state_t *state, unsigned n, const uint8_t *p, uint64_t ahead)
{
    const uint64_t size = fixed_packet_size(state);
    for (unsigned i = 0; i < n; i++) {
        const payloads_layout *m = &state->known_payloads_layouts[i];
        if (m->packet_size == size && known_payloads_packet(state, m, p, ahead))
            return m;
    }
    return nullptr;
}

/* Whether the kept layouts may read the packet at the buffer position.
 * Streaming behaviour needs no test: turning it on forgets them
 * (asf_forget_known_layouts()), and none is learnt while it is on. */
static inline int known_layouts_usable(const asf_demux_state_t *state)
{
    return fixed_packet_size(state) != 0;
}

/* Whether the kept single-payload layout may read the packet at the
 * buffer position (a whole one or one the buffer's end cuts). */
static inline int known_single_layout_usable(const asf_demux_state_t *state)
{
    return state->known_layout_set && known_layouts_usable(state) &&
           state->known_layout.packet_size == fixed_packet_size(state);
}

/* The kept multiple-payload layout of the kind of the packet the record
 * stands in (its flags and the file's packet size), or null. */
static inline const payloads_layout *kept_payloads_layout_of(const asf_demux_state_t *state)
{
    if (!known_layouts_usable(state))
        return nullptr;
    const uint64_t size = fixed_packet_size(state);
    const uint8_t length_type = state->Payload_Flags & ~PAYLOAD_COUNT_MASK;
    for (unsigned i = 0; i < state->known_payloads_layouts_set; i++) {
        const payloads_layout *m = &state->known_payloads_layouts[i];
        if (m->packet_size == size && m->length_type == state->Length_Type_Flags &&
            m->property == state->Property_Flags && m->payload_length_type == length_type)
            return m;
    }
    return nullptr;
}

static inline uint64_t min_u64(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

/* How far from the buffer position a run of packets of size bytes may
 * start packets with the end test of the packet loop
 * (data_object_complete()) false before each: a packet starting below the
 * limit lies whole in the buffer, before the Data Object's end, and within
 * the packet count. 0 when the buffer holds no whole packet. The caller
 * has found that test false at the buffer position. data_object_complete()
 * reads item_index as a signed count: from INT32_MAX on, packets are taken
 * one run at a time. */
static inline uint64_t known_run_limit(const asf_demux_state_t *state, uint64_t size)
{
    const uint64_t room = state->buffer_size - state->position_in_buffer;
    if (room < size)
        return 0;
    const uint64_t held = room - size + 1;
    if (state->Broadcast_Flag)
        return held;
    const int32_t index = (int32_t)state->item_index;
    const uint64_t packets = index < 0 ? 1
                                       : min_u64(state->Data_Packets_Count - (uint64_t)index,
                                                 (uint64_t)INT32_MAX + 1 - (uint64_t)index);
    /* Below 2^31 packets of less than 2^32 bytes: no wrap. */
    const uint64_t by_count = packets > (uint64_t)INT32_MAX + 1 ? UINT64_MAX : packets * size;
    const uint64_t by_end = state->data_body_end - state->position_in_object;
    return min_u64(held, min_u64(by_count, by_end));
}

/* The record for the packet of size bytes that a run has just read, which
 * ends at the buffer position: its fields as the fast path leaves them, by
 * the layout it was read with (last, null for l). */
static ASF_NOINLINE void take_known_run_end(asf_demux_state_t *state, const packet_layout *l,
                                            const payloads_layout *last, uint64_t size)
{
    const uint8_t *p = asf_cursor(state) - size;
    if (last != nullptr) {
        state->known_layout_fields_held = 0;
        take_known_payloads_fields(state, last, p);
    } else
        take_known_fields(state, l, p, 1);
    packet_starts_here(state);
}

/* Packets of the kept layouts from the buffer position (a packet start),
 * each starting below limit (known_run_limit()) and read whole when every
 * check that its layout does not settle holds; the bytes read. single:
 * whether the single-payload layout l may be used; multiple: how many of
 * the multiple-payload layouts. A single-payload packet's payload_cb call is the
 * fast path's for it, its arguments taken from the packet's bytes. When a
 * packet fails a check, it and the ones after it are left untouched. The
 * positions and item_index are left at the next packet's start, and the
 * layout of the last packet read in *last (null for l); its fields are the
 * caller's to store (take_known_run_end()). stated: as for
 * known_packet_length(). */
static ASF_ALWAYS_INLINE uint64_t known_packet_run(asf_demux_state_t *state, const packet_layout *l,
                                                   uint64_t limit, int single, unsigned multiple,
                                                   int stated, const payloads_layout **last)
{
    const uint64_t size = fixed_packet_size(state);
    const uint8_t *const first = asf_cursor(state);
    const asf_payload_cb_t cb = state->callbacks.payload_cb;
    uint64_t read = 0;
    uint64_t at = 0; /* the packet's offset from the first */
    /* How far from the first packet the positions are counted: the loop
     * moves them on by the difference rather than keeping the three
     * positions at the run's start in registers across each callback. */
    uint64_t counted = 0;
    const payloads_layout *multiple_last = nullptr;
    /* The first packet's only: the heads of the run after it are read by
     * one load at the packet size's stride, which the hardware's stride
     * prefetcher follows. */
    hint_packet_ahead(first, size);
    for (; at < limit; read++, at += size) {
        const uint8_t *p = first + at;
        if (!single || !known_packet_matches(p, l)) {
            /* Out of line: such packets are few, and this loop keeps its
             * registers for the others. */
            const uint64_t in_buffer = state->position_in_buffer + (at - counted);
            const payloads_layout *m =
                multiple ? known_payloads_packet_of_any(state, multiple, p, at - counted) : nullptr;
            if (m == nullptr)
                break;
            counted = at + (state->position_in_buffer - in_buffer);
            multiple_last = m;
            continue;
        }
        known_fields k;
        /* And the check of take_packet_end(): stated padding ends with the
         * packet. */
        if (!known_packet_begins(state, p, l, stated, &k) ||
            !packet_end_fits(l->length_type, k.padding, k.data_end, size))
            break;
        multiple_last = nullptr;
        /* payload_cb sees the positions counted up to the data's end, as
         * fast_hand_out() leaves them (bytes_left, 0 after the data, is
         * stored when the run ends: no query function reads it). */
        const uint64_t data_end = at + k.data_end;
        asf_advance_positions(state, data_end - counted);
        counted = data_end;
        const uint64_t length = k.data_end - l->data_at;
        if (cb != nullptr && length != 0) {
            const payload_view v = view_of_fields(
                k.stream, l->number_present, asf_le32(p + l->number_at) & l->number_mask,
                asf_le32(p + l->time_at), asf_le32(p + l->offset_at) & l->offset_mask);
            deliver_piece(state, cb, &v, p + l->data_at, length, 0);
        }
    }
    if (read != 0) {
        asf_advance_positions(state, at - counted);
        state->bytes_left = 0;
        state->item_index += (uint32_t)read;
    }
    *last = multiple_last;
    return at;
}

/* What fast_known_packets() tells the packet loop. */
typedef enum known_result {
    KNOWN_BUFFER_ENDED = -1,        /* inside payload data, whose piece was handed out */
    KNOWN_DATA_OBJECT_COMPLETE = 0, /* the end test of the packet loop holds */
    KNOWN_GO_ON = 1                 /* the packet loop goes on from the packet start */
} known_result;

static known_result known_payloads_cut_packet(asf_demux_state_t *state);

/* Packets of the kept layouts from a packet start: runs of whole packets
 * of the single-payload layout, whole multiple-payload packets of theirs,
 * for as long as the buffer holds them, then the packet that the buffer's
 * end cuts inside its data when it is of a kept layout.
 * KNOWN_GO_ON at a packet of neither layout or that fails a check, or at
 * the buffer's end (the packet loop goes on from the packet start). A
 * function of its own, so that its loops keep what they need in
 * registers. */
static ASF_NOINLINE known_result fast_known_packets(asf_demux_state_t *state)
{
    const packet_layout *l = &state->known_layout;
    if (!known_layouts_usable(state))
        return KNOWN_GO_ON;
    const uint64_t size = fixed_packet_size(state);
    const int single = state->known_layout_set && l->packet_size == size;
    const unsigned multiple = state->known_payloads_layouts_set;
    for (;;) {
        if (data_object_complete(state))
            return KNOWN_DATA_OBJECT_COMPLETE;
        if (!one_byte_field_fresh(state))
            return KNOWN_GO_ON;
        const uint64_t limit = known_run_limit(state, size);
        if (limit == 0)
            return single && fast_known_cut_packet(state, l) ? KNOWN_BUFFER_ENDED
                                                             : known_payloads_cut_packet(state);
        /* Single-payload packets without a Packet Length or Padding Length
         * field, the common kind, in a copy of the loop of their own: their
         * length is the packet size and their padding 0, so those checks
         * fold away. */
        const payloads_layout *last;
        const uint64_t read = single && !l->lengths_stated
                                  ? known_packet_run(state, l, limit, 1, multiple, 0, &last)
                                  : known_packet_run(state, l, limit, single, multiple, 1, &last);
        if (read == 0)
            return KNOWN_GO_ON;
        /* A packet that the buffer's end cuts, read next, stores every field
         * that the last single-payload packet of the run would. (Short of
         * the Data Object's end, the buffer then holds no whole packet,
         * which fast_known_cut_packet() requires.) */
        if (read >= limit && last == nullptr && !data_object_complete(state) &&
            fast_known_cut_packet(state, l))
            return KNOWN_BUFFER_ENDED;
        take_known_run_end(state, l, last, size);
        if (read < limit)
            return KNOWN_GO_ON;
    }
}

/* A call that starts inside a payload's data whose rest the buffer holds:
 * the rest as one piece, then the packet as far as the fast path goes. The
 * same results as fast_packet(). */
static ASF_ALWAYS_INLINE fast_result fast_resumed_payload(asf_demux_state_t *state)
{
    const int multiple = multiple_payloads(state);
    fast_cursor c = fast_cursor_at(state, packet_consumed(state), packet_end_length(state));
    fast_hand_out(state, &c, state->bytes_left, 1);
    fast_result result = FAST_DONE;
    if (multiple && next_payload(state))
        result = fast_payloads(state, &c, multiple, 0, kept_payloads_layout_of(state), 0);
    else
        state->parse_state = ASF_PS_PACKET_END;
    if (result == FAST_DONE)
        result = fast_packet_end(state, &c, 0);
    fast_commit(state, &c);
    return result;
}

/* A later payload's header. */
static ASF_ALWAYS_INLINE void fast_next_payload(asf_demux_state_t *state, int multiple)
{
    if (!one_byte_field_fresh(state))
        return;
    fast_cursor c = fast_cursor_at(state, packet_consumed(state), packet_end_length(state));
    fast_payload_header(state, &c, multiple, 0, fast_payload_limit(state, &c, multiple));
    fast_commit(state, &c);
}

/* A call that starts inside the data of a payload (or of a sub-payload) and
 * ends before that data does: the whole buffer is one piece of it, and the
 * packet loop, walking down to the payload's state, would do no more than
 * hand it out. */
static inline int resumes_inside_payload_data(const asf_demux_state_t *state)
{
    return state->position_in_buffer == 0 && state->bytes_left > state->buffer_size &&
           (state->parse_state == ASF_PS_PAYLOAD_DATA ||
            (state->parse_state == ASF_PS_SUB_PAYLOADS &&
             state->sub_parse_state == ASF_PS_SUB_PAYLOAD_DATA));
}

/* A call that starts inside the data of a payload (not of a sub-payload)
 * whose rest the buffer holds, with more after it. A rest that ends with
 * the buffer is left to the packet loop, as is everything in a run of
 * one-byte buffers, so that such a run reads field by field. */
static inline int resumes_with_payload_rest(const asf_demux_state_t *state)
{
    return state->position_in_buffer == 0 && state->parse_state == ASF_PS_PAYLOAD_DATA &&
           state->bytes_left != 0 && state->bytes_left < state->buffer_size;
}

/* Hands out such a call's buffer; -1, as the packet loop returns for it.
 * deliver_payload() would find the buffer used up after this one piece, so
 * one piece is all: the whole buffer, from its first byte, with bytes_left
 * at what still follows it. Kept out of the packet loop's function, so that
 * these calls, the most frequent ones with small buffers, skip its
 * set-up. */
static ASF_NOINLINE int32_t hand_out_resumed_piece(asf_demux_state_t *state)
{
    const uint64_t piece = state->buffer_size;
    asf_advance(state, piece);
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb == nullptr || piece == 0)
        return -1;
    const payload_view v = view_of_record(state, state->parse_state != ASF_PS_PAYLOAD_DATA);
    deliver_piece(state, cb, &v, state->buffer, piece, state->bytes_left);
    return -1;
}

/* What fast_known_packets() does when the buffer holds one whole packet
 * and the start of the next, for a packet of the single-payload layout of
 * the common kind without Packet Length and Padding Length fields, without
 * the set-up of the runs: that packet as a run of one (the loop's end
 * tests, made before, leave it to be read), then the one that the buffer's
 * end cuts. Any other packet goes to fast_known_packets(). The caller has
 * made sure that the layout may be used. */
static ASF_ALWAYS_INLINE known_result known_one_packet(asf_demux_state_t *state)
{
    const packet_layout *l = &state->known_layout;
    const payloads_layout *last;
    /* A limit of one byte: only the packet at the buffer position; the
     * single-payload layout alone, its lengths not stated. */
    if (!one_byte_field_fresh(state) || known_packet_run(state, l, 1, 1, 0, 0, &last) == 0)
        return fast_known_packets(state);
    if (!data_object_complete(state) && fast_known_cut_packet(state, l))
        return KNOWN_BUFFER_ENDED;
    take_known_run_end(state, l, nullptr, l->packet_size);
    return data_object_complete(state) ? KNOWN_DATA_OBJECT_COMPLETE
                                       : known_payloads_cut_packet(state);
}

/* Whether the packet at p, of which the buffer holds in_buffer bytes (at
 * least its head), begins as a multiple-payload packet of the layout m,
 * with a payload count and the layout's Payload Length type: the checks
 * of its head that the fast path makes and the layout does not settle. */
static ASF_ALWAYS_INLINE int known_payloads_head_matches(const uint8_t *p, uint64_t in_buffer,
                                                         const payloads_layout *m)
{
    if (in_buffer <= m->payload_flags_at || in_buffer < sizeof(uint64_t) ||
        !known_payloads_signature_matches(p, m))
        return 0;
    const uint8_t flags = p[m->payload_flags_at];
    return (flags & ~PAYLOAD_COUNT_MASK) == m->payload_length_type &&
           (flags & PAYLOAD_COUNT_MASK) != 0;
}

/* A multiple-payload packet of a kept layout at a packet start, when the
 * buffer ends inside it: its head read from the layout's places, its
 * payloads as the fast path reads them with that layout, as far as the
 * buffer goes. KNOWN_BUFFER_ENDED when the buffer ended inside payload
 * data; KNOWN_GO_ON when the packet is of no kept layout (nothing
 * touched but known_layout_missed) or the fast path stopped before a field
 * (parse_state names it). */
static ASF_NOINLINE known_result known_payloads_cut_packet(asf_demux_state_t *state)
{
    const uint64_t size = fixed_packet_size(state);
    const uint8_t *p = asf_cursor(state);
    fast_cursor c = fast_cursor_at(state, 0, size);
    /* A layout matches only at the file's fixed packet size, and only a
     * buffer that holds the packet's head, its first byte with it. */
    const unsigned layouts =
        one_byte_field_unstarted(state) ? state->known_payloads_layouts_set : 0;
    for (unsigned i = 0; i < layouts; i++) {
        const payloads_layout *m = &state->known_payloads_layouts[i];
        if (m->packet_size != size || !known_payloads_head_matches(p, c.in_buffer, m))
            continue;
        hint_packet_ahead(p, size);
        state->known_layout_fields_held = 0;
        take_known_payloads_head(state, m, p);
        state->parse_state = ASF_PS_STREAM_NUMBER;
        c.n = m->payload_flags_at + 1;
        fast_result result = fast_payloads(state, &c, 1, 0, m, 1);
        if (result == FAST_DONE)
            result = fast_packet_end(state, &c, 0);
        fast_commit(state, &c);
        return result == FAST_BUFFER_ENDED ? KNOWN_BUFFER_ENDED : KNOWN_GO_ON;
    }
    state->known_layout_missed = 1;
    return KNOWN_GO_ON;
}

/* The kept layouts at a packet start, before the Data Object's end: whole
 * packets of the kept layouts, then the one the buffer's end cuts; when
 * the buffer holds no whole packet, only that one, without the set-up of
 * the runs. KNOWN_GO_ON when the packet loop is to read on from where the
 * record stands without them. */
static ASF_ALWAYS_INLINE known_result known_packet_start(asf_demux_state_t *state)
{
    const uint64_t room = state->buffer_size - state->position_in_buffer;
    const uint64_t size = state->Maximum_Data_Packet_Size;
    if (room >= size) {
        if (room < 2 * size && known_single_layout_usable(state) &&
            !state->known_layout.lengths_stated)
            return known_one_packet(state);
        return state->known_layout_set || state->known_payloads_layouts_set
                   ? fast_known_packets(state)
                   : KNOWN_GO_ON;
    }
    if (known_single_layout_usable(state) && fast_known_cut_packet(state, &state->known_layout))
        return KNOWN_BUFFER_ENDED;
    return known_payloads_cut_packet(state);
}

static int32_t parse_data_object(asf_demux_state_t *state, int start_tried, int then_index);

/* A call that starts inside the data of a packet that the kept layout
 * began (known_cut_pending), when the buffer holds the rest of the packet
 * and more: the rest of the data as one piece, the packet's end, whose
 * checks were made when its start was read, then the next packet start as
 * the packet loop takes it (whole packets of the kept layouts, or the one
 * that the buffer's end cuts); the rest of the call is the packet loop's,
 * the whole call when the buffer does not hold that much. A function of
 * its own: with small buffers nearly every call is one of these, and the
 * packet loop's set-up is most of what such a call would cost. */
static ASF_NOINLINE int32_t known_cut_resumed(asf_demux_state_t *state, int then_index)
{
    const uint64_t rest = state->bytes_left;
    /* The record stands in the packet's data, of which bytes were still to
     * come (the data ended past the buffer), and nothing but the data phase
     * has run since (the functions that move the record forget the packet,
     * asf_forget_cut_packet()). */
    state->known_cut_pending = 0;
    /* resumes_with_payload_rest() but for what the pending packet settles
     * and the caller tested (rest < buffer_size). */
    if (state->position_in_buffer != 0 || rest == 0 ||
        state->known_cut_tail > state->buffer_size - rest)
        return parse_data_object(state, 0, then_index);
    fast_cursor c = fast_cursor_at(state, 0, 0);
    fast_hand_out(state, &c, rest, 1);
    c.n += state->known_cut_tail;
    fast_commit(state, &c);
    next_packet(state);
    /* The packet was the kept layout's: known_layout_missed is clear (the
     * packet loop clears it for the packet it was set for). */

    if (data_object_complete(state))
        return data_object_done(state, then_index);
    const known_result known = known_packet_start(state);
    if (known == KNOWN_GO_ON)
        return parse_data_object(state, 1, then_index);
    return known == KNOWN_DATA_OBJECT_COMPLETE ? data_object_done(state, then_index) : -1;
}

#endif /* ASF_DEMUX_FAST_PATHS */

void asf_forget_cut_packet(asf_demux_state_t *state)
{
    state->known_cut_pending = 0;
}

void asf_forget_known_layouts(asf_demux_state_t *state)
{
    state->known_layout_set = 0;
    state->known_payloads_layouts_set = 0;
    state->known_payloads_layout_next = 0;
    state->known_layout_missed = 0;
    state->known_cut_pending = 0;
    state->known_layout_fields_held = 0;
}

/* ---------------------------------------------------------------------------
 * The Data Object
 * ------------------------------------------------------------------------- */

/* The 50 bytes before the first packet. 0 when complete. */
static int32_t parse_data_object_head(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_DATA_OBJECT_GUID:
        if (asf_consumed_in_call(state))
            state->position_in_object = 0;
        if (!asf_field_guid(state, &state->current_guid, "Unknown"))
            return -1;
        state->parse_state = ASF_PS_DATA_OBJECT_SIZE;
        state->guid_match = asf_guid_equal(&state->current_guid, &ASF_Data_Object_GUID[0]);
        if (!ASF_CHECK(state, ASF_DEMUX_CHECK_DATA_OBJECT_GUID, state->guid_match,
                       "asf_demux_state->guid_match"))
            return -1;
        /* fall through */
    case ASF_PS_DATA_OBJECT_SIZE:
        if (!asf_field_u64(state, &state->Object_Size))
            return -1;
        state->data_objects_size = state->Object_Size;
        asf_take_data_body_end(state);
        state->parse_state = ASF_PS_DATA_FILE_ID;
        /* fall through */
    case ASF_PS_DATA_FILE_ID:
        if (asf_consumed_in_call(state)) {
            state->position_in_object = 0;
            state->item_index = 0;
            state->payload_index = 0;
        }
        if (!asf_field_skip(state, DATA_FILE_ID_SIZE))
            return -1;
        state->parse_state = ASF_PS_DATA_TOTAL_PACKETS;
        /* fall through */
    case ASF_PS_DATA_TOTAL_PACKETS:
        if (!asf_field_u64(state, &state->Data_Packets_Count))
            return -1;
        if (state->Broadcast_Flag)
            state->Data_Packets_Count = 0;
        state->parse_state = ASF_PS_DATA_RESERVED;
        /* fall through */
    case ASF_PS_DATA_RESERVED:
        if (!asf_field_skip(state, DATA_RESERVED_SIZE))
            return -1;
        packet_starts_here(state);
        state->item_index = 0;
        /* fall through */
    default:
        return 0;
    }
}

/* Whether the Data Object's head, whose states come before the first
 * packet's, is still to be read. */
static inline int data_object_head_pending(const asf_demux_state_t *state)
{
    return state->parse_state < ASF_PS_PACKET_START;
}

/* Whether the object at the Data Object's place had another GUID: nothing
 * of it is read, in this call or later (parse_state stays at the Object
 * Size with guid_match 0). */
static int data_object_rejected(const asf_demux_state_t *state)
{
    return state->parse_state == ASF_PS_DATA_OBJECT_SIZE && !state->guid_match;
}

/* One packet, from wherever parse_state stands in it: what the fast paths
 * take on, the rest field by field. ASF_STEP_DONE when the packet is
 * complete, or abandoned and skipped (parse_state is then at the next
 * packet's start); ASF_STEP_DATA_END when an index object's GUID stood in
 * its place; ASF_STEP_WAIT when the buffer ran out, a check failed, or the
 * data phase stopped. */
static ASF_ALWAYS_INLINE asf_step read_packet(asf_demux_state_t *state)
{
#if ASF_DEMUX_FAST_PATHS
    /* Whatever reads the packet from here may store any of its fields. */
    state->known_layout_fields_held = 0;
    if (state->parse_state == ASF_PS_PACKET_START) {
        const fast_result fast = fast_packet(state);
        if (fast != FAST_STOPPED)
            return fast == FAST_DONE ? ASF_STEP_DONE : ASF_STEP_WAIT;
    }
#endif
    for (;;) {
#if ASF_DEMUX_FAST_PATHS
        if (state->parse_state == ASF_PS_STREAM_NUMBER)
            fast_next_payload(state, multiple_payloads(state));
#endif
        const asf_step step = asf_read_packet_fields(state);
        if (step != ASF_STEP_PAYLOAD)
            return step;
    }
}

/* The Data Object's head and its packets, from wherever parse_state
 * stands. start_tried: the record stands at a packet start at which the
 * kept layouts were tried (known_packet_start()); then_index: as for
 * data_object_done(). */
static ASF_NOINLINE int32_t parse_data_object(asf_demux_state_t *state, int start_tried,
                                              int then_index)
{
    if (data_object_rejected(state))
        return -1;
    if (data_object_head_pending(state) && parse_data_object_head(state) != 0)
        return -1;
#if ASF_DEMUX_FAST_PATHS
    if (resumes_with_payload_rest(state)) {
        const fast_result resumed = fast_resumed_payload(state);
        if (resumed == FAST_BUFFER_ENDED)
            return -1;
        /* With small buffers most packets end here, after a call that
         * began inside them: one that the kept layout did not read, or
         * the first one, gives its layout. */
        if (resumed == FAST_DONE && state->known_layout_missed) {
            state->known_layout_missed = 0;
            keep_layout(state);
        }
    }
#endif
    for (int tried = start_tried;; tried = 0) {
        if (state->parse_state == ASF_PS_DATA_STOPPED)
            return -1;
        /* The end tests run between packets only: a packet that a buffer
         * cut is finished whatever the Data Object's size says, so that the
         * cut changes nothing. */
        if (state->parse_state == ASF_PS_PACKET_START && !tried) {
            if (data_object_complete(state))
                return data_object_done(state, then_index);
#if ASF_DEMUX_FAST_PATHS
            const known_result known = known_packet_start(state);
            if (known != KNOWN_GO_ON)
                return known == KNOWN_DATA_OBJECT_COMPLETE ? data_object_done(state, then_index)
                                                           : -1;
#endif
        }
        const asf_step packet = read_packet(state);
        if (packet != ASF_STEP_DONE)
            return packet == ASF_STEP_DATA_END ? data_object_done(state, then_index) : -1;
#if ASF_DEMUX_FAST_PATHS
        keep_layout(state);
        state->known_layout_missed = 0;
#endif
    }
}

/* The data phase from wherever the record stands; then_index: as for
 * data_object_done(). */
static ASF_ALWAYS_INLINE int32_t data_phase(asf_demux_state_t *state, int then_index)
{
#if ASF_DEMUX_FAST_PATHS
    /* A pending packet first: with buffers smaller than a packet but not
     * much smaller, nearly every call resumes one. A call inside the rest
     * of its data hands that out and leaves the packet pending for the call
     * that ends it (the record stands in payload data, see
     * known_cut_resumed()); one whose buffer ends with the rest is the
     * packet loop's. */
    if (state->known_cut_pending) {
        if (state->bytes_left < state->buffer_size)
            return known_cut_resumed(state, then_index);
        if (state->position_in_buffer == 0 && state->bytes_left > state->buffer_size)
            return hand_out_resumed_piece(state);
        state->known_cut_pending = 0;
    } else if (resumes_inside_payload_data(state)) {
        return hand_out_resumed_piece(state);
    }
#endif
    return parse_data_object(state, 0, then_index);
}

int32_t parse_ASF_Data_Object(asf_demux_state_t *state)
{
    return data_phase(state, 0);
}

int32_t asf_data_phase_then_index(asf_demux_state_t *state)
{
    return data_phase(state, 1);
}

/* ---------------------------------------------------------------------------
 * Where the data phase stands, for asf_demux_get_position(): from the record
 * alone, which the parsers keep as they go, except inside a run of the fast
 * paths, whose payload_cb calls see only the positions moved on.
 * ------------------------------------------------------------------------- */

/* The bytes of a packet head before its Payload Flags or its single
 * payload, by the flags the record holds: the first byte (the Error
 * Correction Flags, with their data, when bit 7 is set), the Length Type
 * and Property Flags, the three lengths they state, Send Time and
 * Duration. */
static uint64_t packet_head_length(const asf_demux_state_t *state)
{
    const uint8_t ec = state->Error_Correction_Flags;
    const uint8_t lt = state->Length_Type_Flags;
    const uint64_t error_correction =
        (ec & EC_PRESENT) ? 1 + (uint64_t)(ec & EC_DATA_LENGTH_MASK) : 0;
    return error_correction + 2 + length_type_width(lt, LT_PACKET_LENGTH_SHIFT) +
           length_type_width(lt, LT_SEQUENCE_SHIFT) + length_type_width(lt, LT_PADDING_SHIFT) +
           SEND_TIME_AND_DURATION;
}

/* Where the current payload begins in position_in_object's frame, from the
 * state it is read in: UINT64_MAX outside a payload. A single payload
 * follows the packet head; one of several is found from where its data
 * ends (its Payload Length and the header before it), or, while its
 * extensions are read, from what of its header has been read. */
static uint64_t payload_start(const asf_demux_state_t *state)
{
    const int32_t ps = state->parse_state;
    const int in_payload = ps >= ASF_PS_STREAM_NUMBER && ps <= ASF_PS_PAYLOAD_DATA;
    if (!in_payload)
        return UINT64_MAX;
    if (!multiple_payloads(state))
        return state->start_of_packet + packet_head_length(state);
    /* A payload of several: its header, Replicated Data included. */
    const uint64_t header = payload_header_size(state) + state->Replicated_Data_Length;
    const uint8_t pf = state->Property_Flags;
    switch (ps) {
    case ASF_PS_PAYLOAD_DATA:
        return state->position_in_object + state->bytes_left - state->Payload_Length - header;
    case ASF_PS_SUB_PAYLOADS:
        return state->start_of_sub_payload_data - header;
    case ASF_PS_EXTENSION_DATA: {
        const uint64_t before_replicated =
            1 + (uint64_t)length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT) +
            length_type_width(pf, PF_OFFSET_SHIFT) +
            length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
        const uint64_t read = before_replicated + REPLICATED_DATA_FIXED +
                              state->replicated_data_read + state->extension_data_size -
                              state->bytes_left;
        return state->position_in_object - read;
    }
    default:
        return UINT64_MAX;
    }
}

/* The Media Object Size of the current payload: its replicated data's, a
 * sub-payload's length, or 0 where the payload states none. */
static uint32_t payload_media_object_size(const asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_SUB_PAYLOADS)
        return state->sub_parse_state == ASF_PS_SUB_PAYLOAD_DATA ? state->Sub_Payload_Data_Length
                                                                 : 0;
    return state->Replicated_Data_Length >= REPLICATED_DATA_FIXED ? state->Media_Object_Size : 0;
}

/* The file offset of the byte at position_in_object's value at, before the
 * record's position. */
static uint64_t file_offset_of(const asf_demux_state_t *state, uint64_t at)
{
    return state->position_in_file - (state->position_in_object - at);
}

#if ASF_DEMUX_FAST_PATHS
/* Whether the record stands inside a run of whole packets: a payload_cb
 * call of known_packet_run(), which leaves parse_state at the packet start
 * and start_of_packet at the run's first packet while it moves the
 * positions on past each payload's data. Everywhere else a packet start has
 * the positions where it begins. */
static int inside_run(const asf_demux_state_t *state)
{
    return state->parse_state == ASF_PS_PACKET_START &&
           state->position_in_object > state->start_of_packet;
}

/* Inside a run: the packet whose payload's data ends at the positions (its
 * packets lie whole in the buffer, one packet size apart from the run's
 * first), and that payload, found in the packet's bytes by the kept layout
 * that the run read it with. */
static void run_position(const asf_demux_state_t *state, asf_demux_position_t *position)
{
    const uint64_t size = fixed_packet_size(state);
    const uint64_t into_run = state->position_in_object - 1 - state->start_of_packet;
    const uint64_t packets = into_run / size;
    const uint64_t data_end = into_run - packets * size + 1; /* in the packet */
    const uint8_t *p = asf_cursor(state) - data_end;
    position->packet_number = state->item_index + (uint32_t)packets;
    position->packet_offset = state->position_in_file - data_end;

    const packet_layout *l = &state->known_layout;
    if (state->known_layout_set && l->packet_size == size && known_packet_matches(p, l)) {
        position->payload_offset = position->packet_offset + l->payload_at;
        position->media_object_size = asf_le32(p + l->time_at - MEDIA_OBJECT_SIZE_FIELD);
        return;
    }
    for (unsigned i = 0; i < state->known_payloads_layouts_set; i++) {
        const payloads_layout *m = &state->known_payloads_layouts[i];
        if (m->packet_size != size || !known_payloads_signature_matches(p, m) ||
            !known_payloads_fit(state, p, m))
            continue;
        uint64_t at = (uint64_t)m->payload_flags_at + 1;
        const uint32_t count = p[m->payload_flags_at] & PAYLOAD_COUNT_MASK;
        for (uint32_t k = 0; k < count; k++) {
            const uint8_t *q = p + at;
            const uint64_t end =
                at + m->length_end + field_ending_at(q + m->length_end, m->length_shift);
            if (end == data_end) {
                position->payload_offset = position->packet_offset + at;
                position->media_object_size = asf_le32(q + m->time_end - REPLICATED_DATA_FIXED);
                return;
            }
            at = end;
        }
        return;
    }
}
#endif

void asf_data_position(const asf_demux_state_t *state, asf_demux_position_t *position)
{
#if ASF_DEMUX_FAST_PATHS
    if (inside_run(state)) {
        run_position(state, position);
        return;
    }
#endif
    position->packet_number = state->item_index;
    position->packet_offset = file_offset_of(state, state->start_of_packet);
    const uint64_t start = payload_start(state);
    if (start == UINT64_MAX)
        return;
    position->payload_offset = file_offset_of(state, start);
    position->media_object_size = payload_media_object_size(state);
}
