// Whole-file target: the input (after its 8-byte plan) is fed in file order
// in buffers cut where the plan says, with every callback registered; every
// call is checked by the driver (position within the buffer, callback
// pointers within the buffer, file position advancing by the bytes consumed,
// callbacks and faults bounded by those bytes, every fault's report checked,
// no silent stall). Then
// the same input is played again from a packet (asf_demux_reset_packet), its
// index read on its own (asf_demux_init_index_construction and
// asf_demux_construct_index), and a fresh record positioned by asf_demux_seek.
#include "fuzz_support.h"

using namespace asf_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Plan plan;
    if (!decode_plan(data, size, &plan))
        return 0;
    const bool streaming = plan.flags & PLAN_STREAMING;
    size_t next = 0;

    Demuxer d(true, false, streaming);
    asf_demux_state_t *st = d.state();
    feed(d, plan, file_order(plan, &next), false);

    // Playback from a packet, whatever the header phase learned.
    asf_demux_reset_packet(st, plan.packet);
    d.new_sequence();
    if (st->position_in_file < plan.size)
        feed(d, plan, cut(plan, size_t(st->position_in_file), 0, &next), false);

    // The objects after the Data Object, read on their own.
    asf_demux_init_index_construction(st);
    d.new_sequence();
    uint64_t index_at = st->header_objects_size + st->data_objects_size;
    if (index_at >= st->header_objects_size && index_at < plan.size)
        feed(d, plan, cut(plan, size_t(index_at), 0, &next), true);
    // and through the driver, which stays in the index phase
    if (index_at >= st->header_objects_size && index_at < plan.size) {
        asf_demux_init_index_construction(st);
        d.new_sequence();
        feed(d, plan, cut(plan, size_t(index_at), 0, &next), false);
    }

    // A fresh record positioned by a seek before anything was parsed.
    Demuxer e(true, false, streaming);
    size_t next_seek = 0;
    int32_t r = -1;
    for (const Span &s : file_order(plan, &next_seek)) {
        r = e.seek(plan.file + s.offset, s.size, plan.packet);
        if (r == 1)
            break;
    }
    if (r == 1) {
        e.new_sequence();
        uint64_t at = e.state()->position_in_file;
        if (at < plan.size)
            feed(e, plan, cut(plan, size_t(at), 0, &next_seek), false);
    }
    return 0;
}
