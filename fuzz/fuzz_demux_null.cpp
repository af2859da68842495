// A null callback means "not wanted": the data is skipped and parsing is
// otherwise identical. Two records, one with every callback registered and
// one with none, are fed the same buffers in lock step; after every call
// their results, file positions, parse states, buffer positions and the
// faults they reported must agree. The same holds after a reset to a packet and
// for the index read on its own.
#include "fuzz_support.h"

#include <cstdio>

using namespace asf_fuzz;

namespace
{

void compare(Demuxer &all, Demuxer &none, int32_t ra, int32_t rn, const char *where)
{
    const asf_demux_state_t *a = all.state(), *n = none.state();
    char detail[512];
    std::snprintf(detail, sizeof detail,
                  "%s: result %d/%d position_in_file %llu/%llu parse_state %d/%d "
                  "position_in_buffer %llu/%llu faults %llu/%llu",
                  where, ra, rn, (unsigned long long)a->position_in_file,
                  (unsigned long long)n->position_in_file, a->parse_state, n->parse_state,
                  (unsigned long long)a->position_in_buffer,
                  (unsigned long long)n->position_in_buffer,
                  (unsigned long long)all.diagnostics().faults,
                  (unsigned long long)none.diagnostics().faults);
    if (ra != rn || a->position_in_file != n->position_in_file ||
        a->parse_state != n->parse_state || a->position_in_buffer != n->position_in_buffer ||
        all.diagnostics().faults != none.diagnostics().faults ||
        all.diagnostics().hash != none.diagnostics().hash)
        fail("null callbacks changed the parse", detail);
}

void lock_step(Demuxer &all, Demuxer &none, const Plan &plan, const std::vector<Span> &spans,
               bool index, const char *where)
{
    int after_done = 0;
    for (const Span &s : spans) {
        int32_t ra, rn;
        if (index) {
            ra = all.construct_index(plan.file + s.offset, s.size);
            rn = none.construct_index(plan.file + s.offset, s.size);
        } else {
            ra = all.demux(plan.file + s.offset, s.size);
            rn = none.demux(plan.file + s.offset, s.size);
        }
        compare(all, none, ra, rn, where);
        if (all.done() && ++after_done > 2)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Plan plan;
    if (!decode_plan(data, size, &plan))
        return 0;
    const bool streaming = plan.flags & PLAN_STREAMING;
    Demuxer all(true, false, streaming), none(false, false, streaming);
    size_t next = 0;
    lock_step(all, none, plan, file_order(plan, &next), false, "file order");

    asf_demux_reset_packet(all.state(), plan.packet);
    asf_demux_reset_packet(none.state(), plan.packet);
    all.new_sequence();
    none.new_sequence();
    uint64_t at = all.state()->position_in_file;
    if (at < plan.size)
        lock_step(all, none, plan, cut(plan, size_t(at), 0, &next), false, "after reset");

    asf_demux_init_index_construction(all.state());
    asf_demux_init_index_construction(none.state());
    all.new_sequence();
    none.new_sequence();
    uint64_t index_at = all.state()->header_objects_size + all.state()->data_objects_size;
    if (index_at >= all.state()->header_objects_size && index_at < plan.size)
        lock_step(all, none, plan, cut(plan, size_t(index_at), 0, &next), true, "index");
    return 0;
}
