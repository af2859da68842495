// The fast paths against the reference build: the library and its copy
// with the fast paths compiled out (every symbol renamed asf_reference_...)
// are fed the same buffers, cut where the input's plan says, and after every
// call must agree on the result, on every byte of the record (but for
// user_data and the layouts only the fast paths keep), on every callback
// piece (with where its data lies in the buffer and what
// asf_demux_get_position() gave during the call) and on every fault
// reported to the diagnostic callback. A fast path that reads one byte past
// a bound, takes a packet the reference parser refuses or reports a fault
// elsewhere shows as the first call after which the two differ.
//
// The buffers are cut as the plan says, with codes of its own for cuts at
// packet boundaries and a few bytes around them. The calls are those of
// fuzz_demux: the whole file in file order, then
// playback from a packet (asf_demux_reset_packet), the index read on its
// own, and a fresh pair of records positioned by asf_demux_seek.
#include "fuzz_support.h"
#include "harness.h"
#include "record_compare.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace asf_fuzz;
using asf_test::Harness;

extern "C" {
decltype(asf_demux_reset_packet) asf_reference_asf_demux_reset_packet;
decltype(asf_demux_init_index_construction) asf_reference_asf_demux_init_index_construction;
}

namespace
{

// The entry points that only move a record, of each build.
struct Moves {
    decltype(&asf_demux_reset_packet) reset_packet;
    decltype(&asf_demux_init_index_construction) init_index_construction;
};
const Moves k_fast_moves = {asf_demux_reset_packet, asf_demux_init_index_construction};
const Moves k_reference_moves = {asf_reference_asf_demux_reset_packet,
                                 asf_reference_asf_demux_init_index_construction};

// Each fault as an event of the record's Harness, between the callbacks
// around it.
void on_fault(void *user, asf_demux_check_t check, const char *unit, int32_t line,
              const char *condition, uint64_t offset, uint32_t packet, asf_demux_next_t next)
{
    static_cast<Harness *>(user)->add(
        "fault check=" + std::to_string(check) + " unit=" + unit + " line=" + std::to_string(line) +
        " condition=" + condition + " offset=" + std::to_string(offset) +
        " packet=" + std::to_string(packet) + " next=" + std::to_string(next));
}

// One build's record with every callback recorded.
struct Side {
    Side(const asf_test::DemuxApi &api, const Moves &moves, bool streaming)
        : h(new Harness(asf_test::ALL_SLOTS, api)), api(api), moves(moves)
    {
        api.set_diagnostic_callback(h->state(), on_fault);
        h->set_piece_where(true);
        if (streaming)
            h->set_streaming_behavior();
    }
    std::unique_ptr<Harness> h;
    const asf_test::DemuxApi &api;
    const Moves &moves;
    size_t events_seen = 0;
    size_t pieces_seen = 0;
};

enum Entry { FEED, INDEX, SEEK };

// The library and the reference build side by side.
struct Pair {
    explicit Pair(bool streaming)
        : fast(asf_test::k_library, k_fast_moves, streaming),
          ref(asf_test::k_reference, k_reference_moves, streaming)
    {
    }
    Side fast;
    Side ref;
    size_t calls = 0;
};

std::string first_difference(const std::vector<std::string> &a, size_t from_a,
                             const std::vector<std::string> &b, size_t from_b)
{
    for (size_t i = 0;; i++) {
        const bool in_a = from_a + i < a.size(), in_b = from_b + i < b.size();
        if (!in_a && !in_b)
            return "";
        const std::string x = in_a ? a[from_a + i] : "(none)";
        const std::string y = in_b ? b[from_b + i] : "(none)";
        if (!in_a || !in_b || x != y)
            return "\n  fast:      " + x + "\n  reference: " + y;
    }
}

// Everything the two records did in the call just made must agree.
void compare(Pair &p, int32_t fast_result, int32_t ref_result, const char *what)
{
    const std::string call = std::string(what) + " call " + std::to_string(p.calls) + ": ";
    if (fast_result != ref_result)
        fail("differential", call + "result " + std::to_string(fast_result) +
                                 ", the reference build's " + std::to_string(ref_result));
    const std::string record =
        asf_test::record_difference(p.fast.h->state(), p.ref.h->state(), asf_test::SAME_BUFFERS);
    if (!record.empty())
        fail("differential", call + "the records differ in " + record);
    const std::string pieces = first_difference(p.fast.h->pieces(), p.fast.pieces_seen,
                                                p.ref.h->pieces(), p.ref.pieces_seen);
    if (!pieces.empty())
        fail("differential", call + "the callback pieces differ" + pieces);
    const std::string events = first_difference(p.fast.h->events(), p.fast.events_seen,
                                                p.ref.h->events(), p.ref.events_seen);
    if (!events.empty())
        fail("differential", call + "the callbacks or faults differ" + events);
    // A piece sequence may be broken off by damage, the same in both; a
    // pointer outside the buffer or a position that does not stand right
    // after its piece never is.
    if (p.fast.h->sequence_errors() != p.ref.h->sequence_errors())
        fail("differential", call + "broken piece sequences " +
                                 std::to_string(p.fast.h->sequence_errors()) +
                                 ", the reference's " + std::to_string(p.ref.h->sequence_errors()));
    for (Side *s : {&p.fast, &p.ref}) {
        if (s->h->pointer_errors() != 0 || s->h->position_errors() != 0)
            fail("differential", call + (s == &p.fast ? "fast" : "reference") +
                                     ": callback pointers outside the buffer " +
                                     std::to_string(s->h->pointer_errors()) +
                                     ", positions not after their piece " +
                                     std::to_string(s->h->position_errors()));
        s->pieces_seen = s->h->pieces().size();
        s->events_seen = s->h->events().size();
    }
}

int32_t call(Side &s, Entry entry, const uint8_t *data, size_t size, uint32_t packet)
{
    switch (entry) {
    case INDEX:
        return s.h->construct_index(data, size);
    case SEEK:
        return s.h->seek(data, size, packet);
    case FEED:
    default:
        return s.h->feed(data, size);
    }
}

// Codes from 0xF0 to 0xFE cut at the first, second or third packet boundary
// ahead, up to 2 bytes before or after it, where the fast paths change
// hands: a buffer that holds one or two whole packets and all but a byte of
// the next; 0xFF takes the rest of the file; the others are the plan's chunk
// sizes.
enum : uint8_t { CODE_NEAR_BOUNDARY = 0xF0, CODE_REST = 0xFF };
enum { BOUNDARY_DELTAS = 5, BOUNDARY_DELTA_MIN = -2 };

// The size of the buffer at file offset at with the plan's next code,
// packet boundaries as the fast side's record knows them.
size_t next_size(const Pair &p, const Plan &plan, size_t at, size_t *next)
{
    const uint8_t c = plan.codes[(*next)++ % PLAN_CODES];
    const size_t rest = plan.size - at;
    if (c < CODE_NEAR_BOUNDARY)
        return std::min(chunk_size(plan, *next - 1), rest);
    const asf_demux_state_t *st = p.fast.h->state();
    const uint64_t packet = st->Maximum_Data_Packet_Size;
    const uint64_t packets_at = st->header_objects_size + ASF_DATA_OBJECT_HEAD_SIZE;
    if (c == CODE_REST || packet == 0 || at < packets_at)
        return rest;
    const unsigned ahead = 1 + (c - CODE_NEAR_BOUNDARY) / BOUNDARY_DELTAS;
    const int delta = BOUNDARY_DELTA_MIN + (c - CODE_NEAR_BOUNDARY) % BOUNDARY_DELTAS;
    const uint64_t boundary = packets_at + ((at - packets_at) / packet + ahead) * packet;
    uint64_t end = boundary + delta;
    if (end <= at)
        end += packet;
    return size_t(std::min<uint64_t>(end - at, rest));
}

// The file from offset on, the first buffer first bytes long (when not 0),
// each buffer on a private heap copy given to both records; stops two calls
// after both returned 0, or after a seek that positioned them.
int32_t feed(Pair &p, const Plan &plan, size_t offset, size_t first, size_t *next, Entry entry)
{
    int32_t r = -1;
    int after_done = 0;
    for (size_t at = offset; at < plan.size;) {
        const size_t size =
            first != 0 ? std::min(first, plan.size - at) : next_size(p, plan, at, next);
        first = 0;
        std::vector<uint8_t> copy(plan.file + at, plan.file + at + size);
        at += size;
        const int32_t rf = call(p.fast, entry, copy.data(), copy.size(), plan.packet);
        const int32_t rr = call(p.ref, entry, copy.data(), copy.size(), plan.packet);
        p.calls++;
        compare(p, rf, rr, entry == SEEK ? "seek" : entry == INDEX ? "index" : "feed");
        r = rf;
        if (entry == SEEK && r == 1)
            break;
        if (r == 0 && ++after_done > 2)
            break;
    }
    return r;
}

// The first buffer of a run over the whole file, as the plan's flags ask:
// the Header Object (and more), or 0 to cut from the first byte.
size_t first_buffer(const Plan &plan, size_t *next)
{
    if (!(plan.flags & PLAN_HEADER_FIRST))
        return 0;
    const size_t header = header_size_of(plan.file, plan.size);
    if (!(plan.flags & PLAN_HEADER_PLUS))
        return header;
    const size_t extra = chunk_size(plan, (*next)++);
    return extra > plan.size - header ? plan.size : header + extra;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Plan plan;
    if (!decode_plan(data, size, &plan))
        return 0;
    const bool streaming = plan.flags & PLAN_STREAMING;
    size_t next = 0;

    Pair p(streaming);
    feed(p, plan, 0, first_buffer(plan, &next), &next, FEED);

    // Playback from a packet, whatever the header phase learned.
    for (Side *s : {&p.fast, &p.ref})
        s->moves.reset_packet(s->h->state(), plan.packet);
    compare(p, 0, 0, "reset");
    const uint64_t at = p.fast.h->state()->position_in_file;
    if (at < plan.size)
        feed(p, plan, size_t(at), 0, &next, FEED);

    // The objects after the Data Object, read on their own.
    const asf_demux_state_t *st = p.fast.h->state();
    const uint64_t index_at = st->header_objects_size + st->data_objects_size;
    if (index_at >= st->header_objects_size && index_at < plan.size) {
        for (Side *s : {&p.fast, &p.ref})
            s->moves.init_index_construction(s->h->state());
        compare(p, 0, 0, "index construction");
        feed(p, plan, size_t(index_at), 0, &next, INDEX);
    }

    // A fresh pair positioned by a seek before anything was parsed.
    Pair q(streaming);
    size_t next_seek = 0;
    if (feed(q, plan, 0, first_buffer(plan, &next_seek), &next_seek, SEEK) == 1) {
        const uint64_t from = q.fast.h->state()->position_in_file;
        if (from < plan.size)
            feed(q, plan, size_t(from), 0, &next_seek, FEED);
    }
    return 0;
}
