/*
 * What the units of the data phase share: the reference parser
 * (asf_data_fields.cpp), which the packet loop (asf_data.cpp) hands every
 * field the fast paths do not take on, and the answer of a call whose data
 * phase has ended.
 */
#ifndef ASF_DATA_LOOP_H
#define ASF_DATA_LOOP_H

#include "asf_data_rules.h"

/* The reference parser, field by field (asf_data_fields.cpp): the current
 * packet from wherever parse_state stands in it. ASF_STEP_DONE when the
 * packet is complete, or abandoned and skipped (parse_state is then at the
 * next packet's start); ASF_STEP_PAYLOAD when it reached the header of a
 * payload, not begun, which the caller may read faster before it calls
 * again; ASF_STEP_DATA_END when an index object's GUID stood in the
 * packet's place (the Data Object ends there); ASF_STEP_WAIT when the
 * buffer ran out, a check failed, or the data phase stopped. */
asf_step asf_read_packet_fields(asf_demux_state_t *state);

/* The answer of a call whose data phase has just ended: 0, or, for a call
 * of the driver (then_index), the index phase from the rest of the
 * buffer. The driver's calls end here themselves, so that the functions
 * on their way reach the caller by tail calls. */
static inline int32_t asf_data_object_done(asf_demux_state_t *state, int then_index)
{
    return then_index ? asf_index_phase_from_data(state) : 0;
}

#endif /* ASF_DATA_LOOP_H */
