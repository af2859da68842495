/*
 * Where the data phase stands, for asf_demux_get_position(): from the record
 * alone, which the parsers keep as they go, except inside a run of the fast
 * paths, whose payload_cb calls see only the positions moved on.
 */
#include "asf_data_loop.h"
#if ASF_DEMUX_FAST_PATHS
#include "asf_data_single.h"
#endif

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
    const int in_payload =
        (ps >= ASF_PS_STREAM_NUMBER && ps <= ASF_PS_PAYLOAD_DATA) || ps == ASF_PS_PAYLOAD_SKIPPED;
    if (!in_payload)
        return UINT64_MAX;
    if (!multiple_payloads(state))
        return state->start_of_packet + packet_head_length(state);
    /* A payload of several: its header, Replicated Data included. */
    const uint64_t header = payload_header_size(state) + state->Replicated_Data_Length;
    const uint8_t pf = state->Property_Flags;
    switch (ps) {
    case ASF_PS_PAYLOAD_DATA:
    case ASF_PS_PAYLOAD_SKIPPED:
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
