/*
 * The rules of the data phase's packets, stated once for every way of
 * reading them: the widths that the length types give, the place in a
 * packet, what each field of a packet head and of a payload header means
 * and which checks it must pass, where a payload and a packet end, and the
 * arguments of payload_cb. The reference parser (asf_data_fields.cpp) and
 * the packet loop with its fast paths (asf_data.cpp) include this header;
 * everything here is static inline, so that each unit keeps its own copy
 * inlined where it is used.
 *
 * The diagnostic lines of these checks name the unit asf_data, as every
 * check of the data phase does.
 */
#ifndef ASF_DATA_RULES_H
#define ASF_DATA_RULES_H

#include "asf_demux_internal.h"

#define ASF_DATA_UNIT "asf_data"

/* What only a damaged packet reaches: kept out of the way of the paths
 * that well-formed packets take. */
#if defined(__GNUC__) || defined(__clang__)
#define DATA_COLD __attribute__((cold, noinline))
#else
#define DATA_COLD
#endif

/* Whether the fast paths of asf_data.cpp are built (the CMake option of the
 * same name); without them the reference parser reads every packet. */
#ifndef ASF_DEMUX_FAST_PATHS
#define ASF_DEMUX_FAST_PATHS 1
#endif

/* What a step of the data phase's parsers tells its caller. */
typedef enum asf_step {
    ASF_STEP_WAIT = -1,     /* the buffer is used up, a check failed or the phase stopped */
    ASF_STEP_DONE = 0,      /* what the step reads is complete */
    ASF_STEP_ABANDONED = 1, /* the packet was abandoned: parse_state names where to go on */
    ASF_STEP_PAYLOAD = 2,   /* a payload's header comes next, not begun (fresh) */
    ASF_STEP_NONE = 3,      /* parse_state is none of the step's states: nothing done */
    ASF_STEP_DATA_END = 4   /* an index object's GUID stood where a packet was to start */
} asf_step;

enum {
    DATA_FILE_ID_SIZE = 16,
    DATA_TOTAL_PACKETS_SIZE = 8,
    DATA_RESERVED_SIZE = 2,
    SEND_TIME_AND_DURATION = 6,
    MEDIA_OBJECT_SIZE_FIELD = 4,
    PRESENTATION_TIME_FIELD = 4,
    REPLICATED_DATA_FIXED = 8, /* Media Object Size + Presentation Time */
    COMPRESSED_PAYLOAD = 1,    /* Replicated Data Length of a compressed payload */
    EXTENSION_SIZE_WORD = 2
};

/* Error Correction Flags */
enum {
    EC_PRESENT = 0x80,
    EC_LENGTH_TYPE_SHIFT = 5,
    EC_DATA_LENGTH_MASK = 0x0F,
    EC_DEFAULT_DATA_LENGTH = 2 /* with length type 0 the data is 2 bytes */
};

/* Length Type Flags */
enum {
    LT_MULTIPLE_PAYLOADS = 0x01,
    LT_SEQUENCE_SHIFT = 1,
    LT_PADDING_SHIFT = 3,
    LT_PACKET_LENGTH_SHIFT = 5
};

/* Property Flags */
enum {
    PF_REPLICATED_DATA_SHIFT = 0,
    PF_OFFSET_SHIFT = 2,
    PF_MEDIA_OBJECT_NUMBER_SHIFT = 4,
    PF_STREAM_NUMBER_SHIFT = 6,
    PF_STREAM_NUMBER_ONE_BYTE = 1 /* the only Stream Number Length Type there is */
};

/* Payload Flags */
enum { PAYLOAD_COUNT_MASK = 0x3F, PAYLOAD_LENGTH_SHIFT = 6 };

enum { STREAM_NUMBER_MASK = 0x7F, KEY_FRAME_SHIFT = 7 };

/* The widths in bytes (absent, one, two or four bytes) of the four 2-bit
 * length types of a flags byte, at shifts 0, 2, 4 and 6, for every value of
 * the byte: a width is then one load. */
struct length_type_widths {
    uint8_t of[256][4];
};

static constexpr length_type_widths make_length_type_widths()
{
    length_type_widths t = {};
    for (unsigned flags = 0; flags < 256; flags++)
        for (unsigned k = 0; k < 4; k++) {
            const unsigned type = (flags >> (2 * k)) & 3;
            t.of[flags][k] = (uint8_t)(type == 3 ? 4 : type);
        }
    return t;
}

static constexpr length_type_widths k_length_type_widths = make_length_type_widths();

/* Width in bytes of a field whose 2-bit length type sits at shift in flags:
 * absent, one, two or four bytes. Fields at an odd shift are found in the
 * byte shifted by one. */
static inline uint32_t length_type_width(uint8_t flags, unsigned shift)
{
    return k_length_type_widths.of[(uint8_t)(flags >> (shift & 1))][shift >> 1];
}

/* Whether the field whose length type sits at shift in flags is present. */
static inline int length_type_present(uint8_t flags, unsigned shift)
{
    return ((flags >> shift) & 3) != 0;
}

/* Whether the current packet holds several payloads. */
static inline int multiple_payloads(const asf_demux_state_t *state)
{
    return (state->Length_Type_Flags & LT_MULTIPLE_PAYLOADS) != 0;
}

/* Bytes of the current packet consumed so far. */
static inline uint64_t packet_consumed(const asf_demux_state_t *state)
{
    return state->position_in_object - state->start_of_packet;
}

/* The length at which the current packet ends: the length it states when
 * streaming, else the file's fixed packet size. */
static inline uint64_t packet_end_length(const asf_demux_state_t *state)
{
    return state->streaming_behavior > 0 ? state->Packet_Length_InStream : state->Packet_Length;
}

/* The file's fixed packet size, 0 when the file does not fix one. */
static inline uint64_t fixed_packet_size(const asf_demux_state_t *state)
{
    return state->Minimum_Data_Packet_Size == state->Maximum_Data_Packet_Size
               ? state->Maximum_Data_Packet_Size
               : 0;
}

/* Bytes of the Data Object's body after the current position; without
 * limit in a broadcast file, whose Data Object states no size. */
static inline uint64_t data_object_bytes_left(const asf_demux_state_t *state)
{
    if (state->Broadcast_Flag)
        return UINT64_MAX;
    const uint64_t end = state->data_body_end;
    return state->position_in_object < end ? end - state->position_in_object : 0;
}

/* A place in the current packet: the packet's bytes read up to there, and
 * the length at which the packet ends (packet_end_length()). The checks
 * that keep a field inside its packet take both. */
typedef struct packet_place {
    uint64_t consumed;
    uint64_t length;
} packet_place;

/* The place the record stands at. */
static inline packet_place place_in_packet(const asf_demux_state_t *state)
{
    packet_place at = {packet_consumed(state), packet_end_length(state)};
    return at;
}

/* Whether n more bytes from the place stay inside the packet. */
static inline int fits_in_packet(packet_place at, uint64_t n)
{
    return at.consumed <= at.length && n <= at.length - at.consumed;
}

/* ---------------------------------------------------------------------------
 * Replicated data and payload extensions
 * ------------------------------------------------------------------------- */

/* Bytes of the replicated data not yet read; the checks below keep
 * replicated_data_read + 8 within Replicated_Data_Length. */
static inline uint32_t replicated_data_left(const asf_demux_state_t *state)
{
    return state->Replicated_Data_Length - REPLICATED_DATA_FIXED - state->replicated_data_read;
}

/* ---------------------------------------------------------------------------
 * What the fields of packet heads and payload headers mean: their format
 * checks, and what a value sets once it has passed them. Every way of
 * reading the fields uses these functions. The reference parser passes
 * report = 1: a failed check writes its diagnostic line and the caller
 * abandons the packet. The fast paths pass report = 0 and, when a check
 * fails, leave that field to the reference parser, which reads it again and
 * reports it. What a function may have set before its check failed, it sets
 * again from the same bytes on that second run; it never changes what the
 * check itself reads.
 * ------------------------------------------------------------------------- */

enum { QUIET = 0, REPORT = 1 };

/* The test alone when report is QUIET. With REPORT, a failed check is kept
 * as the record's pending fault, which the code that abandons the packet
 * reports (asf_report_pending_fault()): only it knows what follows. The
 * report names the data phase's unit, wherever the check is made. */
#define DATA_CHECK(state, report, check, cond, text)                                               \
    ((cond) ? 1 : ((report) ? (asf_keep_pending_fault((state), (check), __LINE__, (text)), 0) : 0))

/* A check that costs the payload only, not the packet: with REPORT, the
 * fault is reported at once, the payload being passed over. */
#define PAYLOAD_CHECK(state, report, check, cond, text)                                            \
    ((cond) ? 1                                                                                    \
            : ((report) ? (asf_fault((state), (check), ASF_DATA_UNIT, __LINE__, (text),            \
                                     ASF_DEMUX_PAYLOAD_SKIPPED),                                   \
                           0)                                                                      \
                        : 0))

/* Keeps a failed check of the packet being read as its pending fault. */
static inline void asf_keep_pending_fault(asf_demux_state_t *state, asf_demux_check_t check,
                                          int line, const char *condition)
{
    state->pending_fault.check = check;
    state->pending_fault.line = line;
    state->pending_fault.condition = condition;
}

/* Reports the pending fault, if any, with what follows it, and forgets
 * it. */
static inline void asf_report_pending_fault(asf_demux_state_t *state, asf_demux_next_t next)
{
    const asf_pending_fault f = state->pending_fault;
    if (f.check == 0)
        return;
    state->pending_fault.check = 0;
    state->pending_fault.line = 0;
    state->pending_fault.condition = NULL;
    asf_fault(state, (asf_demux_check_t)f.check, ASF_DATA_UNIT, f.line, f.condition, next);
}

/* Where the data of a single payload ends, counted from the packet start. */
static inline uint32_t single_payload_end(const asf_demux_state_t *state)
{
    return state->Packet_Length_InStream - state->Padding_Length;
}

/* The rules of a single payload's place, on the values of a packet (the
 * record's, or those the known layout loads from a packet's bytes): its
 * data begins consumed bytes into the packet, not past where the padding
 * begins... */
static inline int single_payload_begins_at(uint32_t in_stream, uint32_t padding, uint64_t consumed)
{
    return padding <= in_stream && consumed <= (uint64_t)in_stream - padding;
}

/* ...and it ends inside the packet, which ends at length: a Packet Length
 * above the fixed packet size (streaming behaviour off) would make it
 * swallow the packets that follow. Precondition: padding <= in_stream. */
static inline int single_payload_ends_by(uint32_t in_stream, uint32_t padding, uint64_t length)
{
    return (uint64_t)in_stream - padding <= length;
}

/* Whether the single payload of the record ends inside the packet, which
 * ends at length. Precondition: Padding_Length <= Packet_Length_InStream. */
static inline int single_payload_fits(asf_demux_state_t *state, uint64_t length, int report)
{
    return DATA_CHECK(
        state, report, ASF_DEMUX_CHECK_SINGLE_PAYLOAD_IN_PACKET,
        single_payload_ends_by(state->Packet_Length_InStream, state->Padding_Length, length),
        "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length "
        "<= packet length");
}

/* Whether the data of the record's single payload, which runs up to the
 * padding, begins consumed bytes into the packet: not past where the
 * padding begins. */
static ASF_ALWAYS_INLINE int single_payload_begins(asf_demux_state_t *state, uint64_t consumed,
                                                   int report)
{
    return DATA_CHECK(
        state, report, ASF_DEMUX_CHECK_SINGLE_PAYLOAD_BEGINS,
        single_payload_begins_at(state->Packet_Length_InStream, state->Padding_Length, consumed),
        "asf_demux_state->position_in_object - "
        "asf_demux_state->start_of_packet <= "
        "asf_demux_state->Packet_Length_InStream - "
        "asf_demux_state->Padding_Length");
}

/* Whether the first byte of a packet may begin one: with bit 7 set (the
 * Error Correction Flags) its data length must be the one its length type
 * allows. */
static constexpr int first_byte_length_type_ok(uint8_t first)
{
    return (first & EC_PRESENT) == 0 || ((first >> EC_LENGTH_TYPE_SHIFT) & 3) == 0 ||
           (first & EC_DATA_LENGTH_MASK) == 0;
}

static constexpr int first_byte_data_length_ok(uint8_t first)
{
    return (first & EC_PRESENT) == 0 || ((first >> EC_LENGTH_TYPE_SHIFT) & 3) != 0 ||
           (first & EC_DATA_LENGTH_MASK) == EC_DEFAULT_DATA_LENGTH;
}

static constexpr int first_byte_ok(uint8_t first)
{
    return first_byte_length_type_ok(first) && first_byte_data_length_ok(first);
}

/* first_byte_ok(), with the check that fails kept for the report. */
static inline int first_byte_valid(asf_demux_state_t *state, uint8_t first, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE,
                      first_byte_length_type_ok(first),
                      "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 0") &&
           DATA_CHECK(state, report, ASF_DEMUX_CHECK_ERROR_CORRECTION_DATA_LENGTH,
                      first_byte_data_length_ok(first),
                      "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 2");
}

/* The first byte of a packet. With bit 7 set it is the Error Correction
 * Flags; with bit 7 clear there is no error correction data and this byte
 * already is the Length Type Flags. 0 when the check fails. */
static inline int take_first_byte(asf_demux_state_t *state, uint8_t first, int report)
{
    if ((first & EC_PRESENT) == 0) {
        state->Error_Correction_Flags = 0;
        state->Length_Type_Flags = first;
        state->parse_state = ASF_PS_PROPERTY_FLAGS;
    } else {
        state->Error_Correction_Flags = first;
        if (!first_byte_valid(state, first, report))
            return 0;
        state->parse_state = ASF_PS_ERROR_CORRECTION_DATA;
    }
    /* The first packet the record reads is always read through here: no
     * layout is kept before a packet has been read to its end. */
    if (!state->first_packet_byte_known) {
        state->first_packet_byte = first;
        state->first_packet_byte_known = 1;
    }
    return 1;
}

/* The Property Flags of a packet: its Stream Number Length Type is 01, the
 * one byte that every payload's Stream Number is. */
static inline int stream_number_length_type_ok(uint8_t property)
{
    return ((property >> PF_STREAM_NUMBER_SHIFT) & 3) == PF_STREAM_NUMBER_ONE_BYTE;
}

static inline int property_flags_valid(asf_demux_state_t *state, uint8_t property, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE,
                      stream_number_length_type_ok(property),
                      "((asf_demux_state->Property_Flags >> 6) & 3) == 1");
}

/* Packets are only parsed in a file with a fixed packet size. */
static inline int packet_sizes_equal(const asf_demux_state_t *state)
{
    return state->Minimum_Data_Packet_Size == state->Maximum_Data_Packet_Size;
}

/* The packet size that the Data Object's size and packet count give, when
 * File Properties' minimum and maximum packet sizes differ: the packets
 * fill the body exactly, at one of the two sizes (the other one damaged) or
 * between them. 0 when they give none (no count, as in a broadcast file, a
 * body they do not divide, or a size of neither). */
static inline uint32_t packet_size_of_data_object(const asf_demux_state_t *state)
{
    const uint64_t count = state->Data_Packets_Count;
    if (count == 0 || state->Object_Size < ASF_DATA_OBJECT_HEAD_SIZE)
        return 0;
    const uint64_t body = state->Object_Size - ASF_DATA_OBJECT_HEAD_SIZE;
    const uint64_t size = body / count;
    const uint64_t min = state->Minimum_Data_Packet_Size;
    const uint64_t max = state->Maximum_Data_Packet_Size;
    const int of_one = size == min || size == max || (size > min && size < max);
    if (body % count != 0 || size == 0 || size > UINT32_MAX || !of_one)
        return 0;
    return (uint32_t)size;
}

static inline int packet_size_fixed(asf_demux_state_t *state, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PACKET_SIZE_FIXED, packet_sizes_equal(state),
                      "asf_demux_state->Minimum_Data_Packet_Size == "
                      "asf_demux_state->Maximum_Data_Packet_Size");
}

/* The length a packet states, from the value of its Packet Length field (0
 * when absent), in a file whose packet size is fixed: 0 stands for that
 * size. */
static inline uint32_t stated_packet_length(uint32_t value, uint32_t packet_size)
{
    return value != 0 ? value : packet_size;
}

/* The Packet Length as read, in Packet_Length_InStream (so that a cut field
 * keeps its partial value there), in a file whose packet size is fixed
 * (packet_size_fixed() has passed): the length used is kept within the
 * packet size, which leaves that size itself. */
static inline void take_packet_length(asf_demux_state_t *state)
{
    const uint32_t size = state->Maximum_Data_Packet_Size;
    state->Packet_Length = size;
    state->Packet_Length_InStream = stated_packet_length(state->Packet_Length_InStream, size);
}

/* The state after the packet head: the Payload Flags or the single
 * payload. */
static inline int32_t after_packet_head(const asf_demux_state_t *state)
{
    return multiple_payloads(state) ? ASF_PS_PAYLOAD_FLAGS : ASF_PS_STREAM_NUMBER;
}

/* The end of the packet head, at the place at: the Payload Flags or the
 * single payload come next. With streaming behaviour the packet ends where
 * its own Packet Length says, and the head (with the Payload Flags byte)
 * must lie inside it: a shorter length leaves no packet to read. 0 when
 * the check fails. */
static ASF_ALWAYS_INLINE int take_packet_head_end(asf_demux_state_t *state, packet_place at,
                                                  int report)
{
    state->parse_state = after_packet_head(state);
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PACKET_HEAD_IN_PACKET,
                      state->streaming_behavior <= 0 ||
                          fits_in_packet(at, multiple_payloads(state) ? 1 : 0),
                      "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                      "<= packet length");
}

/* The fields of a payload's header in a multiple-payload packet up to its
 * replicated data, and its Payload Length: what the packet must still hold
 * for the payload to begin. */
static inline uint64_t payload_header_size(const asf_demux_state_t *state)
{
    const uint8_t pf = state->Property_Flags;
    return 1 + (uint64_t)length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT) +
           length_type_width(pf, PF_OFFSET_SHIFT) +
           length_type_width(pf, PF_REPLICATED_DATA_SHIFT) +
           length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
}

/* Whether a payload of a multiple-payload packet may begin at the place at:
 * a Payload Flags count above the payloads the packet holds would else
 * read the next packet's bytes as one more payload. 0 when the check
 * fails. */
static ASF_ALWAYS_INLINE int payload_header_fits(asf_demux_state_t *state, packet_place at,
                                                 int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_HEADER_IN_PACKET,
                      fits_in_packet(at, payload_header_size(state)),
                      "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                      "+ payload header <= packet length");
}

/* The Payload Flags of a multiple-payload packet: the first payload comes
 * next, and there must be one. 0 when the check fails. */
static inline int take_payload_flags(asf_demux_state_t *state, uint8_t flags, int report)
{
    state->Payload_Flags = flags;
    state->payload_index = 0;
    state->parse_state = ASF_PS_STREAM_NUMBER;
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_COUNT,
                      (state->Payload_Flags & PAYLOAD_COUNT_MASK) != 0,
                      "(asf_demux_state->Payload_Flags & 0x3F) != 0");
}

/* The rules of a packet's end, on the values of a packet whose payloads end
 * consumed bytes into it and which ends at length. Padding is stated by a
 * Padding Length field that is not 0; stated padding must end exactly at
 * the packet's end. Without, the packet end skips whatever is left of the
 * packet, and the payloads must not have run past its end. */
static inline int padding_stated(uint8_t length_type_flags, uint32_t padding)
{
    return length_type_present(length_type_flags, LT_PADDING_SHIFT) && padding != 0;
}

static inline int padding_ends_packet(uint64_t consumed, uint32_t padding, uint64_t length)
{
    return consumed + padding == length;
}

static inline int payloads_within_packet(uint64_t consumed, uint64_t length)
{
    return consumed <= length;
}

static inline int packet_end_fits(uint8_t length_type_flags, uint32_t padding, uint64_t consumed,
                                  uint64_t length)
{
    return padding_stated(length_type_flags, padding)
               ? padding_ends_packet(consumed, padding, length)
               : payloads_within_packet(consumed, length);
}

/* The end of a packet whose payloads end at the place at: the padding,
 * which must end exactly at the packet's end, or, without padding,
 * whatever is left up to that end; its length in *rest. Where the padding
 * would end is known before it is skipped: checking it first keeps a
 * Padding Length that runs past the packet from swallowing the packets
 * that follow. 0 when a check fails. */
static ASF_ALWAYS_INLINE int take_packet_end(asf_demux_state_t *state, packet_place at, int report,
                                             uint64_t *rest)
{
    const uint64_t consumed = at.consumed;
    const uint64_t length = at.length;
    if (padding_stated(state->Length_Type_Flags, state->Padding_Length)) {
        if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_PADDING_ENDS_PACKET,
                        padding_ends_packet(consumed, state->Padding_Length, length),
                        "(asf_demux_state->position_in_object - "
                        "asf_demux_state->start_of_packet) == length"))
            return 0;
        *rest = state->Padding_Length;
        return 1;
    }
    /* Payloads that ran past the packet's end. */
    if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOADS_IN_PACKET,
                    payloads_within_packet(consumed, length),
                    "(asf_demux_state->position_in_object - "
                    "asf_demux_state->start_of_packet) <= length"))
        return 0;
    *rest = length - consumed;
    return 1;
}

/* The next packet starts where the record stands: at a packet start,
 * start_of_packet always says where that packet begins (and, inside a run
 * of the fast paths, where the run's first packet began). */
static inline void packet_starts_here(asf_demux_state_t *state)
{
    state->parse_state = ASF_PS_PACKET_START;
    state->start_of_packet = state->position_in_object;
}

/* A packet read to its end: the next one starts. */
static inline void next_packet(asf_demux_state_t *state)
{
    packet_starts_here(state);
    state->item_index++;
}

/* Whether the packet loop has reached its end: the packet count or the end
 * of the Data Object. A broadcast file has neither. */
static inline int data_object_complete(const asf_demux_state_t *state)
{
    if (state->Broadcast_Flag)
        return 0;
    uint64_t packets = (uint64_t)(int64_t)(int32_t)state->item_index;
    return packets >= state->Data_Packets_Count ||
           state->position_in_object >= state->data_body_end;
}

#endif /* ASF_DATA_RULES_H */
