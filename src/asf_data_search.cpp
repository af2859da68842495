/*
 * The search for the next packet after an abandoned one, in a file whose
 * packets have one fixed size.
 *
 * Skipping to the next boundary of the old packet grid is right when the
 * damage lies inside a packet, and wrong after bytes were lost or inserted:
 * every packet after the shift would then be misread. So the parser tries
 * every place from where the abandoned packet failed, one byte after the
 * other, and takes the first that
 *   - passes every check a packet head and its first payload's header make
 *     up to the Replicated Data Length (the tests of head_verdict()), and
 *   - lies on the old grid (a packet damaged in place costs only itself,
 *     as the skip did), or one packet size after an earlier place whose
 *     head held, its first payload of a stream the header declared: two
 *     heads one packet apart, which a shifted file has and damaged bytes
 *     hardly ever give.
 * Each place passed over where a packet was due gets a report, as the
 * packet there would have had.
 * The packet at the first place of such a pair is lost with the damage: its
 * bytes are gone by the time the second confirms it, and the library keeps
 * no packet's bytes. In a broadcast file, whose Data Object states no end,
 * an index object's GUID ends the search and the Data Object, as at a
 * packet start. Elsewhere the search never looks past the Data Object's
 * end, where it ends.
 *
 * Every byte is read once: the places of a head cut by the end of a buffer
 * are tried on the bytes consumed so far, kept in the record's window, and
 * the next buffer's. A place taken whose first bytes lie in the window is
 * read from there by the field parser, as a buffer of its own, before the
 * parse goes on in the caller's buffer. Those bytes are never handed out:
 * a place is taken only when no place given up before it looked further
 * than its own tests did, so the window holds at most the header bytes the
 * tests read. What is taken thus depends on the file's bytes alone, not on
 * where the caller cut them.
 */
#include "asf_data_search_verdict.h"

#include <string.h>

#define ASF_UNIT ASF_DATA_UNIT

/* Whether a head held at the place, one of those the search remembers. */
static int head_seen_at(const asf_demux_state_t *state, uint64_t place)
{
    for (unsigned i = 0; i < state->search_heads_count; i++)
        if (state->search_heads[i] == place)
            return 1;
    return 0;
}

static void remember_head(asf_demux_state_t *state, uint64_t place)
{
    state->search_heads[state->search_heads_next] = place;
    state->search_heads_next = (uint8_t)((state->search_heads_next + 1) % ASF_SEARCH_HEADS);
    if (state->search_heads_count < ASF_SEARCH_HEADS)
        state->search_heads_count++;
}

/* Whether a packet is due at the place: on the old grid, a whole number
 * of packet sizes after the abandoned packet. */
static int packet_due(const asf_demux_state_t *state, uint64_t place)
{
    const uint64_t from_abandoned = place - state->start_of_packet;
    return from_abandoned != 0 && from_abandoned % fixed_packet_size(state) == 0;
}

/* Whether the place, whose tests found r, is where parsing goes on. Only a
 * place whose bytes read as fields reach as far as every place given up
 * looked: the window then holds none that is handed out. */
static int place_taken(const asf_demux_state_t *state, uint64_t place, int due, search_result r)
{
    if (state->search_reach > place + r.kept)
        return 0;
    switch (r.verdict) {
    case SEARCH_INDEX:
    case SEARCH_HEAD_UNDECLARED:
        return r.verdict == SEARCH_INDEX || due;
    case SEARCH_HEAD: {
        const uint64_t size = fixed_packet_size(state);
        return due || (place >= size && head_seen_at(state, place - size));
    }
    default:
        return 0;
    }
}

/* Places more than this before where the next packet is due are passed
 * over untried: a packet after the abandoned one that lost fewer bytes (the
 * cut, deleted or misread ones) is still found as soon as trying every
 * place finds it, and damage inside a packet costs a few hundred places
 * instead of a whole packet's. */
enum { SEARCH_BEFORE_DUE = 256 };

void asf_begin_packet_search(asf_demux_state_t *state)
{
    state->parse_state = ASF_PS_PACKET_SEARCH;
    state->bytes_left = 0;
    memset(state->search_window, 0, sizeof state->search_window);
    state->search_window_length = 0;
    state->search_heads_count = 0;
    state->search_heads_next = 0;
    state->search_reach = state->position_in_object;
    state->search_kind = state->Error_Correction_Flags & EC_PRESENT;
    const uint64_t due = state->start_of_packet + fixed_packet_size(state);
    const uint64_t first = due > SEARCH_BEFORE_DUE ? due - SEARCH_BEFORE_DUE : 0;
    state->search_from = first > state->position_in_object ? first : state->position_in_object;
}

/* Reads the window's bytes, the first of the packet found, with the field
 * parser, as a buffer of their own; the caller's buffer, which the search
 * had not begun to consume (the window is only filled up to a buffer's
 * end), is read from its start after them. The tests having passed on
 * those bytes, the parser takes them as any packet's head; should it
 * abandon the packet all the same, the search starts again on what is left
 * of them, at the window's end. */
static asf_step read_window(asf_demux_state_t *state, uint64_t length)
{
    uint8_t bytes[ASF_SEARCH_WINDOW];
    memcpy(bytes, state->search_window, (size_t)length);
    memset(state->search_window, 0, sizeof state->search_window);
    state->search_window_length = 0;

    const uint8_t *buffer = state->buffer;
    const uint64_t buffer_size = state->buffer_size;
    const uint64_t position_in_buffer = state->position_in_buffer;
    state->buffer = bytes;
    state->buffer_size = length;
    state->position_in_buffer = 0;
    /* On up to the end of these bytes, where the field that the caller's
     * buffer goes on with is armed, as at the end of any buffer. */
    asf_step step;
    do
        step = asf_read_packet_fields(state);
    while (step == ASF_STEP_PAYLOAD ||
           (step == ASF_STEP_DONE && state->position_in_buffer < state->buffer_size));
    state->buffer = buffer;
    state->buffer_size = buffer_size;
    state->position_in_buffer = position_in_buffer;
    return step == ASF_STEP_DATA_END ? ASF_STEP_DATA_END : ASF_STEP_ABANDONED;
}

/* What the search remembered is forgotten when it ends: however it got
 * there (the shortcut, or every place tried), the record is the same. The
 * window's bytes, if any, are read by then. */
static void forget_search(asf_demux_state_t *state)
{
    state->search_heads_count = 0;
    state->search_heads_next = 0;
    memset(state->search_heads, 0, sizeof state->search_heads);
    state->search_reach = 0;
}

/* A place where a packet was due, a whole number of packet sizes after
 * the abandoned one, that is not taken: the packet due there is abandoned
 * in turn, with its report at its first byte, and the grid goes on from
 * it. The record stands at the place while it is reported, the same
 * however the buffers were cut. */
static void abandon_due_packet(asf_demux_state_t *state, uint64_t place, uint8_t first)
{
    state->search_kind = first & EC_PRESENT;
    state->start_of_packet = place;
    state->item_index++;
    const uint64_t past = state->position_in_object - place;
    state->position_in_object -= past;
    state->position_in_file -= past;
    asf_report_fault(state, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED, ASF_UNIT, __LINE__,
                     "a packet head where the packet after an abandoned one is due",
                     state->position_in_file, state->item_index, ASF_DEMUX_PACKET_ABANDONED);
    state->position_in_object += past;
    state->position_in_file += past;
}

/* Parsing goes on at the place. */
static asf_step take_place(asf_demux_state_t *state, uint64_t place)
{
    forget_search(state);
    const uint64_t window = state->search_window_length;
    state->position_in_object -= window;
    state->position_in_file -= window;
    const uint64_t size = fixed_packet_size(state);
    const uint64_t from_anchor = place - state->start_of_packet;
    /* Away from the grid the packets were shifted: their count no longer
     * says where they end, the Data Object's size does. */
    if (from_anchor % size != 0)
        state->Data_Packets_Count = UINT64_MAX;
    /* Numbered by the grid, rounded: a packet found near where one was due
     * is that one. */
    const uint64_t packets = (from_anchor + size / 2) / size;
    uint64_t number = (uint64_t)state->item_index + packets;
    /* The search ends where the packet count does: a place before that
     * end is one of the packets it counts. */
    if (!state->Broadcast_Flag && number >= state->Data_Packets_Count)
        number = state->Data_Packets_Count - 1;
    state->item_index = (uint32_t)number;
    packet_starts_here(state);
    /* Its first byte is the field a call that starts here resumes. */
    state->bytes_left = 1;
    if (window == 0)
        return ASF_STEP_DONE;
    return read_window(state, window);
}

/* The bytes after the record's position that the search may read: up to
 * the Data Object's end, or, when its packet count comes first, to where
 * the packet after the last one it counts would start. What follows is
 * the index phase's. */
static uint64_t search_bytes_left(const asf_demux_state_t *state)
{
    const uint64_t left = data_object_bytes_left(state);
    if (state->Broadcast_Flag)
        return left;
    const uint64_t counted = state->Data_Packets_Count;
    const uint64_t packet = (uint64_t)(int64_t)(int32_t)state->item_index;
    if (packet >= counted)
        return 0;
    const uint64_t size = fixed_packet_size(state);
    /* A count that ends past the Data Object's end (or none) does not end
     * the search. */
    if (counted - packet > left / size + 1)
        return left;
    const uint64_t end = state->start_of_packet + (counted - packet) * size;
    const uint64_t to_end = end > state->position_in_object ? end - state->position_in_object : 0;
    return to_end < left ? to_end : left;
}

/* The search's shortcut for damage inside a packet, where the next packet
 * starts where it is due: when the buffer holds the place one packet size
 * after the abandoned packet, and the bytes its tests may read, that place
 * is decided first. No place before it can be taken (a pair needs two
 * places after the fault, a packet size apart), and only the last places
 * before it can look past it: trying those gives how far the search would
 * have looked by then. The search's own result, without trying every
 * place before; its distance in *ahead when the place is taken. */
static int due_packet_taken(const asf_demux_state_t *state, uint64_t *ahead)
{
    const uint64_t due = state->start_of_packet + fixed_packet_size(state);
    const uint64_t here = state->position_in_object;
    if (state->Broadcast_Flag || state->search_window_length != 0 || due < here ||
        state->search_heads_count != 0)
        return 0;
    const uint64_t in_buffer = state->buffer_size - state->position_in_buffer;
    const uint64_t to_end = search_bytes_left(state);
    const uint64_t fresh = in_buffer < to_end ? in_buffer : to_end;
    const uint64_t distance = due - here;
    if (fresh < distance + ASF_SEARCH_WINDOW)
        return 0;
    const uint8_t *p = asf_cursor(state);
    uint64_t reach = state->search_reach;
    const uint64_t from = distance > ASF_SEARCH_WINDOW ? distance - ASF_SEARCH_WINDOW : 0;
    for (uint64_t k = from; k < distance; k++) {
        const search_view v = {p + k, fresh - k, 0};
        const search_result r = head_verdict(state, &v, 0);
        if (here + k + r.looked > reach)
            reach = here + k + r.looked;
    }
    const search_view v = {p + distance, fresh - distance, 0};
    const search_result r = head_verdict(state, &v, 1);
    if (reach > due + r.kept || (r.verdict != SEARCH_HEAD && r.verdict != SEARCH_HEAD_UNDECLARED))
        return 0;
    *ahead = distance;
    return 1;
}

/* The places from the record's position on that fail the first tests of
 * head_verdict() (a first byte that cannot begin a packet, Property Flags
 * of another Stream Number Length Type), as most bytes of media data do,
 * passed in a loop of their own while the bytes those tests read are
 * there: the same verdicts at a fraction of the cost. A broadcast file's
 * first bytes may begin an index object instead: there every place takes
 * the whole tests. */
static void pass_failing_places(asf_demux_state_t *state, uint64_t fresh)
{
    if (state->Broadcast_Flag || fresh < SEARCH_FIRST_TESTS)
        return;
    const uint8_t *p = asf_cursor(state);
    const uint64_t here = state->position_in_object;
    /* Up to where a packet is due, which takes the whole tests. */
    const uint64_t size = fixed_packet_size(state);
    const uint64_t into = (here - state->start_of_packet) % size;
    const uint64_t to_due = into == 0 ? 0 : size - into;
    const uint64_t tested = fresh - SEARCH_FIRST_TESTS + 1;
    const uint64_t places = tested < to_due ? tested : to_due;
    uint64_t reach = state->search_reach;
    uint64_t k = 0;
    /* Without branches but the loop's own: bytes of media data make the
     * tests' outcomes a coin toss. */
    /* A first byte of the other kind of error correction fails there as
     * one that cannot begin a packet does. */
    const uint8_t other_kind = (uint8_t)(expected_kind(state) ^ EC_PRESENT);
    for (; k < places; k++) {
        const uint8_t through =
            (p[k] & EC_PRESENT) == other_kind ? 0 : k_first_tests.through_flags[p[k]];
        const uint8_t flags = p[k + through - (through != 0)];
        if (through != 0 && stream_number_length_type_ok(flags))
            break;
        const uint64_t end = here + k + (through != 0 ? through : 1);
        reach = end > reach ? end : reach;
    }
    state->search_reach = reach;
    asf_advance_positions(state, k);
}

/* A place given up: what it found is remembered; a packet due there is
 * abandoned. */
static void give_up_place(asf_demux_state_t *state, uint64_t place, int due, search_result r,
                          uint8_t first)
{
    if (r.verdict == SEARCH_HEAD)
        remember_head(state, place);
    if (place + r.looked > state->search_reach)
        state->search_reach = place + r.looked;
    if (due)
        abandon_due_packet(state, place, first);
}

/* The bytes the caller's buffer holds from the record's position, up to
 * where the search ends (search_bytes_left()); *at_end when that end comes
 * first. */
static uint64_t bytes_ahead(const asf_demux_state_t *state, int *at_end)
{
    const uint64_t in_buffer = state->buffer_size - state->position_in_buffer;
    const uint64_t to_end = search_bytes_left(state);
    *at_end = in_buffer >= to_end;
    return *at_end ? to_end : in_buffer;
}

/* Keeps the window's bytes from its k-th on, and, when the buffer ends
 * inside a place's tests, the buffer's fresh bytes after them (fewer than
 * the window holds: the tests read fewer). */
static void keep_window_from(asf_demux_state_t *state, uint64_t k, uint64_t fresh)
{
    const uint64_t kept = state->search_window_length - k;
    memmove(state->search_window, state->search_window + k, (size_t)kept);
    memcpy(state->search_window + kept, asf_cursor(state), (size_t)fresh);
    memset(state->search_window + kept + fresh, 0, (size_t)(ASF_SEARCH_WINDOW - kept - fresh));
    state->search_window_length = (uint8_t)(kept + fresh);
    asf_advance_positions(state, fresh);
}

/* The places whose first bytes the window holds, tried on the window's
 * bytes and the buffer's first ones. ASF_STEP_NONE when none is taken
 * (the window is then empty, and the search goes on in the buffer). */
static asf_step try_window_places(asf_demux_state_t *state)
{
    const uint64_t window = state->search_window_length;
    int at_end;
    const uint64_t fresh = bytes_ahead(state, &at_end);
    const uint64_t room = ASF_SEARCH_WINDOW;
    const uint64_t joined_fresh = fresh < room ? fresh : room;
    uint8_t joined[2 * ASF_SEARCH_WINDOW];
    memcpy(joined, state->search_window, (size_t)window);
    memcpy(joined + window, asf_cursor(state), (size_t)joined_fresh);
    const uint64_t n = window + joined_fresh;
    const uint64_t first_place = state->position_in_object - window;
    for (uint64_t k = 0; k < window; k++) {
        const uint64_t place = first_place + k;
        const search_view v = {joined + k, n - k, at_end && joined_fresh == fresh};
        const int due = packet_due(state, place);
        const search_result r = head_verdict(state, &v, due);
        if (r.verdict == SEARCH_MORE) {
            keep_window_from(state, k, fresh);
            return ASF_STEP_WAIT;
        }
        if (place_taken(state, place, due, r)) {
            keep_window_from(state, k, 0);
            return take_place(state, place);
        }
        give_up_place(state, place, due, r, v.p[0]);
    }
    keep_window_from(state, window, 0);
    return ASF_STEP_NONE;
}

/* The Data Object's end reached without a packet, or where its packet
 * count ends: what follows is the index phase's. The packets of the
 * abandoned one's size up to there count. */
static asf_step search_reaches_data_end(asf_demux_state_t *state)
{
    state->item_index +=
        (uint32_t)((state->position_in_object - state->start_of_packet) / fixed_packet_size(state));
    forget_search(state);
    packet_starts_here(state);
    return ASF_STEP_DONE;
}

/* Passes over the bytes before the first place tried (none once places are
 * tried, the window empty). */
static void pass_untried_places(asf_demux_state_t *state)
{
    const uint64_t first = state->search_from;
    const uint64_t here = state->position_in_object;
    if (state->search_window_length != 0 || here >= first)
        return;
    int at_end;
    const uint64_t fresh = bytes_ahead(state, &at_end);
    asf_advance_positions(state, first - here < fresh ? first - here : fresh);
}

asf_step asf_search_packet(asf_demux_state_t *state)
{
    pass_untried_places(state);
    uint64_t ahead = 0;
    if (due_packet_taken(state, &ahead)) {
        asf_advance_positions(state, ahead);
        return take_place(state, state->position_in_object);
    }
    if (state->search_window_length != 0) {
        const asf_step step = try_window_places(state);
        if (step != ASF_STEP_NONE)
            return step;
    }
    for (;;) {
        int at_end;
        uint64_t fresh = bytes_ahead(state, &at_end);
        pass_failing_places(state, fresh);
        fresh = bytes_ahead(state, &at_end);
        if (at_end && fresh == 0)
            return search_reaches_data_end(state);
        const uint64_t place = state->position_in_object;
        const search_view v = {asf_cursor(state), fresh, at_end};
        const int due = packet_due(state, place);
        const search_result r = head_verdict(state, &v, due);
        if (r.verdict == SEARCH_MORE) {
            /* The buffer ends inside the place's tests: its bytes wait in
             * the window for the next call. */
            keep_window_from(state, 0, fresh);
            return ASF_STEP_WAIT;
        }
        if (place_taken(state, place, due, r))
            return take_place(state, place);
        give_up_place(state, place, due, r, v.p[0]);
        asf_advance_positions(state, 1);
    }
}
