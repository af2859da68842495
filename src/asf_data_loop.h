/*
 * What the units of the data phase share: the reference parser
 * (asf_data_fields.cpp), which the packet loop (asf_data.cpp) hands every
 * field the fast paths do not take on, and the answer of a call whose data
 * phase has ended.
 */
#ifndef ASF_DATA_LOOP_H
#define ASF_DATA_LOOP_H

#include "asf_data_payload_rules.h"

/* The reference parser, field by field (asf_data_fields.cpp): the current
 * packet from wherever parse_state stands in it. ASF_STEP_DONE when the
 * packet is complete, or abandoned and skipped (parse_state is then at the
 * next packet's start); ASF_STEP_PAYLOAD when it reached the header of a
 * payload, not begun, which the caller may read faster before it calls
 * again; ASF_STEP_DATA_END when an index object's GUID stood in the
 * packet's place (the Data Object ends there); ASF_STEP_WAIT when the
 * buffer ran out, a check failed, or the data phase stopped. */
asf_step asf_read_packet_fields(asf_demux_state_t *state);

/* Reads the missing bytes of a variable-width little-endian field into a
 * 32-bit destination; the partial value survives a cut. */
static inline void read_variable(asf_demux_state_t *state, uint32_t *dest, uint32_t width)
{
    switch (width) {
    case 1: {
        uint8_t byte = (uint8_t)*dest;
        asf_byte_get(state, &byte);
        *dest = byte;
        break;
    }
    case 2: {
        uint16_t word = (uint16_t)*dest;
        asf_word_get(state, &word);
        *dest = word;
        break;
    }
    case 4:
        asf_dword_get(state, dest);
        break;
    default:
        break;
    }
}

/* The field step of a variable-width field: armed, it is set to 0; a field
 * of width 0 is absent and reads nothing. */
static inline int variable_field(asf_demux_state_t *state, uint32_t *dest, uint32_t width)
{
    if (asf_consumed_in_call(state)) {
        state->bytes_left = width;
        *dest = 0;
    }
    read_variable(state, dest, width);
    return state->bytes_left == 0;
}

/* Abandons the current packet after a format violation, reporting the
 * fault its check kept: with a known length the parser skips to the next
 * packet boundary (ASF_PS_PACKET_RESYNC); otherwise the data phase stops.
 * asf_abandon_packet_of() takes the length, asf_abandon_packet() the one
 * the packet's lengths give. ASF_STEP_ABANDONED. */
asf_step asf_abandon_packet_of(asf_demux_state_t *state, uint64_t length);
asf_step asf_abandon_packet(asf_demux_state_t *state);

/* One payload, from the state parse_state names (asf_data_payloads.cpp):
 * its header, then its data or its sub-payloads. multiple: a payload of a
 * multiple-payload packet, whose length it states; else the single
 * payload, which runs up to the packet's padding. ASF_STEP_DONE when the
 * payload is complete; ASF_STEP_NONE when parse_state is none of a
 * payload's states (nothing done); ASF_STEP_WAIT or ASF_STEP_ABANDONED. */
asf_step asf_read_payload(asf_demux_state_t *state, int multiple);

/* The answer of a call whose data phase has just ended: 0, or, for a call
 * of the driver (then_index), the index phase from the rest of the
 * buffer. The driver's calls end here themselves, so that the functions
 * on their way reach the caller by tail calls. */
static inline int32_t asf_data_object_done(asf_demux_state_t *state, int then_index)
{
    return then_index ? asf_index_phase_from_data(state) : 0;
}

#endif /* ASF_DATA_LOOP_H */
