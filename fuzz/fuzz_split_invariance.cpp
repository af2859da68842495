// Where the caller cuts the file after the Header Object changes nothing
// but the number of pieces a body arrives in.
//
// Reference: the first buffer (the Header Object, with some further bytes
// when the plan says so), then the rest of the file in one buffer. Test run:
// the same first buffer, then buffers cut where the plan says. The event
// logs (every callback, the pieces of each payload, extension and body
// merged) must agree up to the first fault, that fault must be the same (its
// check, line, offset, packet and what follows), and without faults the
// logs, the last results, the parse states and the file positions agree.
// (After a failed check the rest of the failing buffer is lost, so what
// follows a fault depends on the cuts.
// Nothing is compared when the Header Object was not walked in the first
// buffer: the header phase is not resumable.)
//
// When the first buffer carries bytes after the Header Object, a record fed
// the Header Object alone and then the rest must agree with the reference
// too (the data phase then starts in the next call instead of the same
// one). The header walk reads nothing past the Header Object's declared end,
// so it finishes alone whenever it finished with bytes after it.
#include "fuzz_support.h"

#include <cstdio>

using namespace asf_fuzz;

namespace
{

std::string text(int64_t v)
{
    return std::to_string(v);
}

int32_t run(Demuxer &d, const Plan &plan, const std::vector<Span> &spans)
{
    int32_t r = -1;
    int after_done = 0;
    for (const Span &s : spans) {
        r = d.demux(plan.file + s.offset, s.size);
        if (d.done() && ++after_done > 2)
            break;
    }
    return r;
}

void compare(Demuxer &a, int32_t ra, Demuxer &b, int32_t rb, const char *what)
{
    const std::vector<std::string> &ea = a.events();
    const std::vector<std::string> &eb = b.events();
    size_t na = a.events_before_diagnostic(), nb = b.events_before_diagnostic();
    for (size_t i = 0; i < na && i < nb; i++)
        if (ea[i] != eb[i])
            fail(what, "event #" + text(int64_t(i)) + " differs\n  " + ea[i] + "\n  " + eb[i]);
    if (na != nb)
        fail(what, "a different number of events before the first fault: " + text(int64_t(na)) +
                       " / " + text(int64_t(nb)) + "\n  " + (na > nb ? ea[nb] : std::string("-")) +
                       "\n  " + (nb > na ? eb[na] : std::string("-")));
    if (a.diagnostics().first != b.diagnostics().first)
        fail(what, "a different first fault\n  " + a.diagnostics().first + "\n  " +
                       b.diagnostics().first);
    if (a.diagnostics().faults != 0)
        return;
    if (ea.size() != eb.size())
        fail(what, "a different number of events");
    const asf_demux_state_t *sa = a.state(), *sb = b.state();
    if (ra != rb || sa->parse_state != sb->parse_state ||
        sa->position_in_file != sb->position_in_file)
        fail(what, "a different end state: result " + text(ra) + "/" + text(rb) + ", parse_state " +
                       text(sa->parse_state) + "/" + text(sb->parse_state) + ", position_in_file " +
                       text(int64_t(sa->position_in_file)) + "/" +
                       text(int64_t(sb->position_in_file)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Plan plan;
    if (!decode_plan(data, size, &plan) || plan.size == 0)
        return 0;
    const bool streaming = plan.flags & PLAN_STREAMING;
    const size_t header = header_size_of(plan.file, plan.size);
    size_t next = 0;
    size_t first = header;
    if (plan.flags & PLAN_HEADER_PLUS) {
        size_t extra = chunk_size(plan, next++);
        first = extra > plan.size - header ? plan.size : header + extra;
    }
    // A finished header phase after the first call means the walk succeeded
    // (perhaps after an advisory fault that cost only its object's codec
    // data).
    Demuxer whole(true, true, streaming);
    int32_t rw = whole.demux(plan.file, first);
    const bool whole_walked = asf_demux_finished_parsing_header(whole.state());
    // A header walk that did not finish in the first buffer depends on the
    // cuts: after a failure it starts over at the first byte of the next
    // buffer, and after a Padding Object cut by the end of the buffer the
    // rest of the Header Object must lie whole in the next one.
    if (!whole_walked)
        return 0;
    if (first < plan.size)
        rw = whole.demux(plan.file + first, plan.size - first);
    Demuxer split(true, true, streaming);
    int32_t rs = run(split, plan, cut(plan, 0, first, &next));
    if (verbose())
        for (const std::string &e : whole.events())
            std::fprintf(stderr, "event: %s\n", e.c_str());
    compare(whole, rw, split, rs, "cut after the first buffer:");

    if (first != header) {
        Demuxer alone(true, true, streaming);
        int32_t ra = alone.demux(plan.file, header);
        if (!asf_demux_finished_parsing_header(alone.state()))
            fail("Header Object alone in the first buffer:",
                 "the header walk did not finish, though it did with bytes after it");
        ra = alone.demux(plan.file + header, plan.size - header);
        compare(whole, rw, alone, ra, "Header Object alone in the first buffer:");
    }
    return 0;
}
