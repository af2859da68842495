/*
 * The data phase: the Data Object's head and the packet loop. The rules of
 * a packet's fields are in asf_data_rules.h, the reference parser that
 * reads a packet field by field in asf_data_fields.cpp. The fast paths read
 * what a buffer holds whole from a pointer instead: the pointer fast path
 * (asf_data_pointer.h) and the kept layouts of single-payload and
 * multiple-payload packets (asf_data_single.h, asf_data_multiple.h), read
 * in runs of whole packets (asf_data_runs.h). Each fast path is an
 * optimisation of the reference parser: it applies the same rules, stops
 * before the first field it does not take on (parse_state names it), and
 * the reference parser goes on from there. Built with ASF_DEMUX_FAST_PATHS
 * 0, the loop hands every packet to the reference parser; the lockstep test
 * and the differential fuzzer prove both builds equal after every call.
 *
 * Everything here is resumable at every byte: media data is handed to
 * payload_cb by pointer into the caller's buffer, in as many pieces as the
 * buffers cut it into, and never copied.
 */
#include "asf_data_loop.h"
#if ASF_DEMUX_FAST_PATHS
#include "asf_data_runs.h"
#endif

#define ASF_UNIT ASF_DATA_UNIT

#if ASF_DEMUX_FAST_PATHS

/* ---------------------------------------------------------------------------
 * The fast paths' functions of their own, out of the packet loop: runs of
 * whole packets of the kept layouts, the multiple-payload packet that a
 * buffer's end cuts, and the calls that resume a payload's data.
 * ------------------------------------------------------------------------- */

static int32_t parse_data_object(asf_demux_state_t *state, int start_tried, int then_index);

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

/* The record for the packet of size bytes that a run has just read, which
 * ends at the buffer position: its fields as the fast path leaves them, by
 * the layout it was read with (last, null for l). */
static ASF_NOINLINE void take_known_run_end(asf_demux_state_t *state, const packet_layout *l,
                                            const payloads_layout *last, uint64_t size)
{
    const uint8_t *p = asf_cursor(state) - size;
    if (last != nullptr) {
        state->known_layout_fields_held = 0;
        take_layout_packet_fields(state, last, p);
    } else
        take_known_fields(state, l, p, 1);
    packet_starts_here(state);
}

/* Packets of the kept layouts from a packet start: runs of whole packets
 * of the single-payload layout, whole multiple-payload packets of theirs,
 * for as long as the buffer holds them, then the packet that the buffer's
 * end cuts inside its data when it is of a kept layout.
 * KNOWN_GO_ON at a packet of neither layout or that fails a check, or at
 * the buffer's end (the packet loop goes on from the packet start). A
 * function of its own, so that its loops keep what they need in
 * registers. */
static ASF_NOINLINE known_result known_packets(asf_demux_state_t *state)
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
    deliver_piece(state, cb, v, state->buffer, piece, state->bytes_left);
    return -1;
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
        take_layout_packet_head(state, m, p);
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
        return asf_data_object_done(state, then_index);
    const known_result known = known_packet_start(state);
    if (known == KNOWN_GO_ON)
        return parse_data_object(state, 1, then_index);
    return known == KNOWN_DATA_OBJECT_COMPLETE ? asf_data_object_done(state, then_index) : -1;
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
    state->packet_abandoned = 0;
}

/* The 50 bytes before the first packet. 0 when complete. */
/* Where File Properties' packet sizes differ, one of them is damaged (every
 * packet of a file has the one size): the Data Object, read whole, says
 * which, and the packets are read at that size. Without that, check 304
 * stops the data phase at the first packet. */
static void settle_packet_size(asf_demux_state_t *state)
{
    if (packet_sizes_equal(state))
        return;
    const uint32_t size = packet_size_of_data_object(state);
    if (size == 0)
        return;
    asf_fault(state, ASF_DEMUX_CHECK_PACKET_SIZES_DIFFER, ASF_UNIT, __LINE__,
              "asf_demux_state->Minimum_Data_Packet_Size == "
              "asf_demux_state->Maximum_Data_Packet_Size",
              ASF_DEMUX_GOES_ON);
    state->Minimum_Data_Packet_Size = size;
    state->Maximum_Data_Packet_Size = size;
}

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
        settle_packet_size(state);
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
 * asf_data_object_done(). */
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
                return asf_data_object_done(state, then_index);
#if ASF_DEMUX_FAST_PATHS
            const known_result known = known_packet_start(state);
            if (known != KNOWN_GO_ON)
                return known == KNOWN_DATA_OBJECT_COMPLETE ? asf_data_object_done(state, then_index)
                                                           : -1;
#endif
        }
        const asf_step packet = read_packet(state);
        if (packet != ASF_STEP_DONE)
            return packet == ASF_STEP_DATA_END ? asf_data_object_done(state, then_index) : -1;
#if ASF_DEMUX_FAST_PATHS
        keep_layout(state);
        state->known_layout_missed = 0;
#endif
    }
}

/* The data phase from wherever the record stands; then_index: as for
 * asf_data_object_done(). */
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
