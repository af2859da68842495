/*
 * Multiple-payload packets laid out like the last ones: the same three
 * bytes and the same Payload Length type, every payload with the Replicated
 * Data Length of the layout (at least the 8 fixed bytes), a fixed packet
 * size, streaming behaviour off. The number of payloads and their lengths
 * differ from packet to packet, so each payload's header is found from the
 * one before, with the checks of the fast path for it: a packet is first
 * checked to its end, and read only when every check holds, else left
 * untouched to the fast path. The layouts are learnt in asf_data_layouts.cpp.
 */
#ifndef ASF_DATA_MULTIPLE_H
#define ASF_DATA_MULTIPLE_H

#include "asf_data_cursor.h"
#include "asf_data_limits.h"

/* Keeps the layout of the multiple-payload packet just completed, when it
 * is of the common kind (else the layouts kept before stay). */
void asf_keep_payloads_layout(asf_demux_state_t *state);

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

/* Whether the multiple-payload packet the record was left at the end of
 * is laid out as m says. */
static inline int payloads_layout_matches(const payloads_layout *m, const asf_demux_state_t *state)
{
    return m->length_type == state->Length_Type_Flags && m->property == state->Property_Flags &&
           m->error_correction_flags == state->Error_Correction_Flags &&
           m->payload_length_type == (state->Payload_Flags & ~PAYLOAD_COUNT_MASK) &&
           m->replicated_length == state->Replicated_Data_Length;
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
        !stream_plain(state, q[0]))
        return 0;
    const uint32_t length = field_ending_at(q + m->length_end, m->length_shift);
    const packet_place data = {at + m->length_end, m->packet_size};
    if (length == 0 || !fits_in_packet(data, length) ||
        !fragment_in_object(field_ending_at(q + m->offset_end, m->offset_shift), length,
                            asf_le32(q + m->replicated_end)))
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
static ASF_ALWAYS_INLINE void take_layout_payload_header(asf_demux_state_t *state,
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
static ASF_ALWAYS_INLINE void take_layout_packet_head(asf_demux_state_t *state,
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
static inline void take_layout_packet_fields(asf_demux_state_t *state, const payloads_layout *m,
                                             const uint8_t *p)
{
    take_layout_packet_head(state, m, p);
    take_layout_payload_header(state, m, p + last_known_payload(p, m));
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
    take_layout_payload_header(state, m, q);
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
    const asf_payload_cb_t cb = payload_cb_or_ignore(state);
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
        const payload_view v = view_of_fields(stream, m->number_present, number, time, offset);
        deliver_piece(state, cb, v, q + m->length_end, length, 0);
        at = data_end;
    }
    /* What single-payload packets after it in the run leave in the record,
     * as field by field: they have no Payload Flags or Payload Length. */
    state->Payload_Flags = p[m->payload_flags_at];
    state->payload_index = 0;
    state->Payload_Length = length;
    return 1;
}

/* Whether the kept layouts may read the packet at the buffer position.
 * Streaming behaviour needs no test: turning it on forgets them
 * (asf_forget_known_layouts()), and none is learnt while it is on. */
static inline int known_layouts_usable(const asf_demux_state_t *state)
{
    return fixed_packet_size(state) != 0;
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

#endif /* ASF_DATA_MULTIPLE_H */
