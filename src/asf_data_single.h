/*
 * Single-payload packets laid out like the last one. The packets of a file
 * mostly share their first byte, their Length Type Flags and their Property
 * Flags, and with them where every field of the head and of the payload
 * header lies. When a packet of the common kind (a single payload with
 * replicated data of at least its 8 fixed bytes, in a file whose packet
 * size is fixed, streaming behaviour off) is complete, the packet loop
 * keeps its layout in the record (asf_data_layouts.cpp), learnt again only
 * when a later packet of that kind differs from it. At each packet start, a
 * packet whose three bytes are the same is read from the known places:
 * whole packets in runs (asf_data_runs.h) for as long as the buffer holds
 * them, and the packet that the buffer's end cuts inside its data. The
 * checks that see only these bytes, the file's packet size and the
 * Replicated Data Length are made once, on the layout; the ones that see
 * the other values (Packet Length, Padding Length, the Replicated Data
 * Length's value, the stream's extensions) are made for each packet, all
 * of them before anything is stored, so that a packet that fails one is
 * left, untouched, to the fast path, which reads it again and finds the
 * failing field.
 */
#ifndef ASF_DATA_SINGLE_H
#define ASF_DATA_SINGLE_H

#include "asf_data_multiple.h"

/* The single-payload layout of the packet the record was left at the end
 * of, when it is of the common kind; 0 when not. */
int asf_learn_layout(packet_layout *l, const asf_demux_state_t *state);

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
     * has no padding: its data runs from data_at, which asf_learn_layout()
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
    return stream_plain(state, k->stream) &&
           fragment_in_object(asf_le32(p + l->offset_at) & l->offset_mask, k->data_end - l->data_at,
                              asf_le32(p + l->time_at - MEDIA_OBJECT_SIZE_FIELD));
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
    /* Read before the stores (see take_layout_payload_header()). */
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
    state->known_cut_tail = (uint32_t)packet_tail(size, k.data_end);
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

/* Whether the kept single-payload layout may read the packet at the
 * buffer position (a whole one or one the buffer's end cuts). */
static inline int known_single_layout_usable(const asf_demux_state_t *state)
{
    return state->known_layout_set && known_layouts_usable(state) &&
           state->known_layout.packet_size == fixed_packet_size(state);
}

static ASF_ALWAYS_INLINE void keep_layout(asf_demux_state_t *state)
{
    if (state->packet_abandoned) {
        state->packet_abandoned = 0;
        return;
    }
    if (multiple_payloads(state)) {
        asf_keep_payloads_layout(state);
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
    if (!asf_learn_layout(&learnt, state))
        return;
    state->known_layout = learnt;
    state->known_layout_set = 1;
}

#endif /* ASF_DATA_SINGLE_H */
