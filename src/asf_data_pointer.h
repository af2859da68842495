/*
 * The pointer fast path. What lies whole in the buffer is read from a
 * pointer: a packet head, a payload header, and, from the start of a
 * packet, the payloads' data and the packet's end as well. Each field's
 * value goes through the rules of asf_data_rules.h, as in the reference
 * parser. It stops before anything it does not take on: a field or data
 * that the buffer does not hold whole, a check that fails, payload
 * extensions, sub-payloads; parse_state then names that field. The
 * reference parser continues from there, arming the field afresh because
 * the buffer position has moved past 0.
 */
#ifndef ASF_DATA_POINTER_H
#define ASF_DATA_POINTER_H

#include "asf_data_multiple.h"

/* In a multiple-payload packet the payload headers' limit
 * (payload_start_limit()), taken once per packet; 0 in a single-payload
 * packet, where nothing reads it. */
static ASF_ALWAYS_INLINE uint64_t fast_payload_limit(const asf_demux_state_t *state,
                                                     const fast_cursor *c, int multiple)
{
    return multiple ? payload_start_limit(payload_header_size(state), c->length) : 0;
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
        !property_flags_valid(state, c->p[c->n], QUIET) || !packet_size_fixed(state, QUIET))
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
    if (fast_left(c) < 1 + number + offset + 4 || (multiple && c->base + c->n >= limit) ||
        !stream_declared(state, c->p[c->n]))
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
        if (state->stream_status[state->Stream_Number] & ASF_STREAM_EXTENDED)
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
    if ((!multiple && !take_single_payload_start(state, fast_place(c, 0), QUIET, &length)) ||
        !payload_in_media_object(state, length, multiple, QUIET))
        return FAST_STOPPED;
    return fast_hand_out(state, c, length, whole);
}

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

#endif /* ASF_DATA_POINTER_H */
