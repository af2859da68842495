/*
 * The layouts that the fast paths keep: learnt from a packet just completed
 * when it is of a common kind, and kept in the record for the packets
 * after it (asf_data_single.h, asf_data_multiple.h).
 */
#include "asf_data_loop.h"

#if ASF_DEMUX_FAST_PATHS
#include "asf_data_single.h"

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
           stream_number_length_type_ok(state->Property_Flags) && packet_sizes_equal(state);
}

/* The single-payload layout of the packet the record was left at the end
 * of, when it is of the common kind; 0 when not. Whatever packet that was,
 * and however it was read, the checks that the layout is to settle are
 * made here on the values it gives. */
int asf_learn_layout(packet_layout *l, const asf_demux_state_t *state)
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
    m->payload_limit = layout_payload_limit(m->packet_size, length_end);
    return 1;
}

/* Keeps the layout of the multiple-payload packet just completed, when it
 * is of the common kind and not kept already, in the slot whose layout was
 * learnt first (else the layouts kept before stay). */
void asf_keep_payloads_layout(asf_demux_state_t *state)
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

#endif /* ASF_DEMUX_FAST_PATHS */
