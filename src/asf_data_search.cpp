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
#include "asf_data_loop.h"

#include <string.h>

#define ASF_UNIT ASF_DATA_UNIT

/* What the tests of one place found. */
typedef enum search_verdict {
    SEARCH_MORE, /* more bytes are needed to decide */
    SEARCH_NONE, /* no packet starts here */
    SEARCH_HEAD, /* a packet head that passes every test */
    /* the same, but for its first payload's stream, which the header did
     * not declare: where a packet is due, the packet's other payloads play */
    SEARCH_HEAD_UNDECLARED,
    SEARCH_INDEX /* an index object's GUID (a broadcast file) */
} search_verdict;

/* The bytes of one place: n of them at p, the last ones before the Data
 * Object's end when at_end. */
typedef struct search_view {
    const uint8_t *p;
    uint64_t n;
    int at_end;
} search_view;

/* The little-endian value of a field of width 0, 1, 2 or 4 bytes. */
static uint32_t value_of_width(const uint8_t *p, uint32_t width)
{
    switch (width) {
    case 1:
        return p[0];
    case 2:
        return asf_le16(p);
    case 4:
        return asf_le32(p);
    default:
        return 0;
    }
}

/* Whether the view holds the first n bytes of the place; else *looked is
 * set to the bytes it holds, and *verdict to what that means. */
static int view_holds(const search_view *v, uint64_t n, uint64_t *looked, search_verdict *verdict)
{
    if (v->n >= n)
        return 1;
    *looked = v->n;
    *verdict = v->at_end ? SEARCH_NONE : SEARCH_MORE;
    return 0;
}

/* An index object's GUID at the place, tested a byte at a time as the
 * packet start does (begins_index_object_guid()). */
static search_verdict index_guid_verdict(const search_view *v, uint64_t *looked)
{
    for (uint64_t k = 0; k < ASF_GUID_SIZE; k++) {
        search_verdict verdict;
        if (!view_holds(v, k + 1, looked, &verdict))
            return verdict;
        int begins = 0;
        for (size_t i = 0; i < ASF_INDEX_OBJECT_TABLE_SIZE && !begins; i++)
            begins = memcmp(v->p, Index_Object_GUID[i].guid, (size_t)k + 1) == 0;
        if (!begins) {
            *looked = k + 1;
            return SEARCH_NONE;
        }
    }
    *looked = ASF_GUID_SIZE;
    return SEARCH_INDEX;
}

/* Where the Length Type Flags lie after a first byte that passed its
 * check: it is them, or the error correction data comes first. */
static constexpr uint64_t length_type_flags_at(uint8_t first)
{
    return (first & EC_PRESENT) ? 1 + (uint64_t)(first & EC_DATA_LENGTH_MASK) : 0;
}

/* Whether a first byte that passed its check says what the file's first
 * packet said of error correction data (before any packet's first byte
 * passed, what the first byte of the abandoned packet, or of the last one
 * due, says). Away from where a packet is due, the first bytes of packets
 * whose first byte alone is damaged would else make heads of their Length
 * Type Flags, one packet size apart. */
static inline uint8_t expected_kind(const asf_demux_state_t *state)
{
    return state->first_packet_byte_known ? state->first_packet_byte & EC_PRESENT
                                          : state->search_kind;
}

static inline int of_the_files_kind(const asf_demux_state_t *state, uint8_t first)
{
    return (first & EC_PRESENT) == expected_kind(state);
}

/* What the tests of a place found, and how far they read: *looked, the
 * bytes up to the one that failed, or up to the Replicated Data Length; for
 * a head, *kept, the bytes of the packet that the field parser reads as
 * fields before the first one it hands out (the replicated data's fixed
 * part, the rest of a stream without payload extensions, a compressed
 * payload's delta, a Payload Length). */
typedef struct search_result {
    search_verdict verdict;
    uint64_t looked;
    uint64_t kept;
} search_result;

/* The tests of a place: the checks that the field parser makes on a packet
 * head and its first payload's header up to the Replicated Data Length,
 * the same rules on the same bytes, in the order it reads them, and the
 * payload's stream, which the parser only passes over when the header did
 * not declare it: where a packet is due (on the old grid) such a head is
 * SEARCH_HEAD_UNDECLARED, elsewhere none. For a single payload, the checks
 * of where its data begins and ends are made here already: they need only
 * the lengths read. A place that passes reads, in the field parser, without
 * a fault up to there. */
static search_result head_verdict(const asf_demux_state_t *state, const search_view *v, int due)
{
    const uint64_t size = fixed_packet_size(state);
    search_result r = {SEARCH_NONE, 0, 0};
    if (!view_holds(v, 1, &r.looked, &r.verdict))
        return r;
    const uint8_t first = v->p[0];
    if (first_byte_ok(first) && !due && !of_the_files_kind(state, first)) {
        r.looked = 1;
        return r;
    }
    if (!first_byte_ok(first)) {
        if (state->Broadcast_Flag)
            r.verdict = index_guid_verdict(v, &r.looked);
        else
            r.looked = 1;
        r.kept = r.looked;
        return r;
    }
    uint64_t at = length_type_flags_at(first);
    if (!view_holds(v, at + 2, &r.looked, &r.verdict))
        return r;
    const uint8_t lt = v->p[at];
    const uint8_t pf = v->p[at + 1];
    at += 2;
    r.looked = at;
    if (!stream_number_length_type_ok(pf))
        return r;
    const uint32_t packet_length_width = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    const uint32_t sequence_width = length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding_width = length_type_width(lt, LT_PADDING_SHIFT);
    if (!view_holds(
            v, at + packet_length_width + sequence_width + padding_width + SEND_TIME_AND_DURATION,
            &r.looked, &r.verdict))
        return r;
    const uint32_t in_stream =
        stated_packet_length(value_of_width(v->p + at, packet_length_width), (uint32_t)size);
    at += packet_length_width + sequence_width;
    const uint32_t padding = value_of_width(v->p + at, padding_width);
    at += padding_width + SEND_TIME_AND_DURATION;
    r.looked = at;

    const int multiple = (lt & LT_MULTIPLE_PAYLOADS) != 0;
    uint32_t length_width = 0;
    if (multiple) {
        if (!view_holds(v, at + 1, &r.looked, &r.verdict))
            return r;
        const uint8_t payload_flags = v->p[at++];
        r.looked = at;
        length_width = length_type_width(payload_flags, PAYLOAD_LENGTH_SHIFT);
        /* The payload count; the first payload's header fits; stated
         * padding must end the packet after it. */
        const uint64_t header = 1 + (uint64_t)length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT) +
                                length_type_width(pf, PF_OFFSET_SHIFT) +
                                length_type_width(pf, PF_REPLICATED_DATA_SHIFT) + length_width;
        const packet_place place = {at, size};
        if ((payload_flags & PAYLOAD_COUNT_MASK) == 0 || !fits_in_packet(place, header) ||
            (padding_stated(lt, padding) && !fits_in_packet(place, header + padding)))
            return r;
    }
    if (!view_holds(v, at + 1, &r.looked, &r.verdict))
        return r;
    const uint8_t stream = v->p[at++];
    r.looked = at;
    const int declared = stream_declared(state, stream);
    if (!declared && !due)
        return r;
    const uint32_t replicated_width = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    const uint32_t offset_width = length_type_width(pf, PF_OFFSET_SHIFT);
    at += length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    if (!view_holds(v, at + offset_width + replicated_width, &r.looked, &r.verdict))
        return r;
    const uint32_t offset = value_of_width(v->p + at, offset_width);
    at += offset_width;
    const uint32_t stated = replicated_width == 0 ? 0 : value_of_width(v->p + at, replicated_width);
    at += replicated_width;
    r.looked = at;

    /* take_replicated_data_length()'s checks: none without replicated data,
     * else a compressed payload or at least the 8 fixed bytes, inside the
     * packet with the Payload Length field after them. */
    const packet_place place = {at, size};
    if (stated > COMPRESSED_PAYLOAD &&
        (stated < REPLICATED_DATA_FIXED || !fits_in_packet(place, stated)))
        return r;
    if (multiple && stated != 0 && !fits_in_packet(place, stated + length_width))
        return r;
    /* A single payload's data runs from after its replicated data (a
     * compressed one's delta) up to the padding, inside the packet. */
    if (!multiple &&
        (padding > in_stream || (stated != COMPRESSED_PAYLOAD &&
                                 (!single_payload_begins_at(in_stream, padding, at + stated) ||
                                  !single_payload_ends_by(in_stream, padding, size)))))
        return r;
    /* ... and inside its media object, whose size its replicated data
     * begins with (payload_in_media_object()). */
    if (!multiple && stated >= REPLICATED_DATA_FIXED) {
        if (!view_holds(v, at + MEDIA_OBJECT_SIZE_FIELD, &r.looked, &r.verdict))
            return r;
        r.looked = at + MEDIA_OBJECT_SIZE_FIELD;
        const uint64_t length = (uint64_t)in_stream - padding - (at + stated);
        if (!fragment_in_object(offset, length, asf_le32(v->p + at)))
            return r;
    }

    r.verdict = declared ? SEARCH_HEAD : SEARCH_HEAD_UNDECLARED;
    /* Extension data is handed out: what follows it is not counted. */
    const int extensions = stated >= REPLICATED_DATA_FIXED &&
                           state->stream_extensions[stream & STREAM_NUMBER_MASK].count != 0;
    r.kept = extensions ? at + REPLICATED_DATA_FIXED : at + stated + length_width;
    return r;
}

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

/* The bytes a place's first tests can read: the first byte, up to 15 bytes
 * of error correction data, the Length Type and Property Flags. */
enum { SEARCH_FIRST_TESTS = 18 };

/* For each first byte, the bytes up to the Property Flags that it makes a
 * place read, or 0 when it cannot begin a packet. */
struct first_tests_table {
    uint8_t through_flags[256];
};

static constexpr first_tests_table make_first_tests()
{
    first_tests_table t = {};
    for (unsigned b = 0; b < 256; b++)
        t.through_flags[b] =
            first_byte_ok((uint8_t)b) ? (uint8_t)(length_type_flags_at((uint8_t)b) + 2) : 0;
    return t;
}

static constexpr first_tests_table k_first_tests = make_first_tests();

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
