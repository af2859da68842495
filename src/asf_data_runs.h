/*
 * Whole packets of the kept layouts in runs, and where the packet loop
 * hands a packet start to them. The end tests of the packet loop are made
 * once per run, as a limit on where its packets may start
 * (run_limit()). Within a run, payload_cb sees the positions as the fast
 * path leaves them (asf_demux_get_position() finds the rest from them); the
 * packet count and the packet's fields are stored once when the run ends,
 * the fields read again from its last packet (nothing reads them in
 * between: neither this loop nor the query functions a callback may call).
 * The functions that are not inlined are in asf_data.cpp, the one unit
 * that includes this header.
 */
#ifndef ASF_DATA_RUNS_H
#define ASF_DATA_RUNS_H

#include "asf_data_pointer.h"
#include "asf_data_single.h"

/* The run limit (run_limit()) at the buffer position, for packets of size
 * bytes. */
static inline uint64_t known_run_limit(const asf_demux_state_t *state, uint64_t size)
{
    return run_limit(state->buffer_size - state->position_in_buffer, size, state->Broadcast_Flag,
                     state->item_index, state->Data_Packets_Count,
                     state->data_body_end - state->position_in_object);
}

/* What known_packets() tells the packet loop. */
typedef enum known_result {
    KNOWN_BUFFER_ENDED = -1,        /* inside payload data, whose piece was handed out */
    KNOWN_DATA_OBJECT_COMPLETE = 0, /* the end test of the packet loop holds */
    KNOWN_GO_ON = 1                 /* the packet loop goes on from the packet start */
} known_result;

/* Out of line, in asf_data.cpp, the one unit that includes this header. */
static known_result known_packets(asf_demux_state_t *state);
static known_result known_payloads_cut_packet(asf_demux_state_t *state);
static void take_known_run_end(asf_demux_state_t *state, const packet_layout *l,
                               const payloads_layout *last, uint64_t size);
/* A multiple-payload packet of one of the n kept layouts at p, ahead bytes
 * past the positions, which the buffer holds whole, read as
 * known_payloads_packet() reads it: the layout it was read with, else null
 * and nothing touched. */
static const payloads_layout *known_payloads_packet_of_any(asf_demux_state_t *state, unsigned n,
                                                           const uint8_t *p, uint64_t ahead);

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
    const asf_payload_cb_t cb = payload_cb_or_ignore(state);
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
    for (; at < limit; read++, at = next_packet_start(at, size)) {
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
        if (length != 0) {
            const payload_view v = view_of_fields(
                k.stream, l->number_present, asf_le32(p + l->number_at) & l->number_mask,
                asf_le32(p + l->time_at), asf_le32(p + l->offset_at) & l->offset_mask);
            deliver_piece(state, cb, v, p + l->data_at, length, 0);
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

/* What known_packets() does when the buffer holds one whole packet
 * and the start of the next, for a packet of the single-payload layout of
 * the common kind without Packet Length and Padding Length fields, without
 * the set-up of the runs: that packet as a run of one (the loop's end
 * tests, made before, leave it to be read), then the one that the buffer's
 * end cuts. Any other packet goes to known_packets(). The caller has
 * made sure that the layout may be used. */
static ASF_ALWAYS_INLINE known_result known_one_packet(asf_demux_state_t *state)
{
    const packet_layout *l = &state->known_layout;
    const payloads_layout *last;
    /* A limit of one byte: only the packet at the buffer position; the
     * single-payload layout alone, its lengths not stated. */
    if (!one_byte_field_fresh(state) || known_packet_run(state, l, 1, 1, 0, 0, &last) == 0)
        return known_packets(state);
    if (!data_object_complete(state) && fast_known_cut_packet(state, l))
        return KNOWN_BUFFER_ENDED;
    take_known_run_end(state, l, nullptr, l->packet_size);
    return data_object_complete(state) ? KNOWN_DATA_OBJECT_COMPLETE
                                       : known_payloads_cut_packet(state);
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
        return state->known_layout_set || state->known_payloads_layouts_set ? known_packets(state)
                                                                            : KNOWN_GO_ON;
    }
    if (known_single_layout_usable(state) && fast_known_cut_packet(state, &state->known_layout))
        return KNOWN_BUFFER_ENDED;
    return known_payloads_cut_packet(state);
}

#endif /* ASF_DATA_RUNS_H */
