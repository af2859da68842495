/*
 * The tests of a place where the search for a packet after an abandoned
 * one looks for a packet head (asf_data_search.cpp): the checks that the
 * field parser makes on a packet head and on its first payload's header,
 * made on the bytes of the place without reading them into the record.
 * Included by asf_data_search.cpp alone.
 */
#ifndef ASF_DATA_SEARCH_VERDICT_H
#define ASF_DATA_SEARCH_VERDICT_H

#include "asf_data_loop.h"

#include <string.h>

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

#endif /* ASF_DATA_SEARCH_VERDICT_H */
