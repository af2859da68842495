/*
 * The data phase: the Data Object's head, its packets, their payloads and
 * the payload extensions carried in the payloads' replicated data.
 *
 * Everything here is resumable at every byte: each parser is a state
 * machine on parse_state whose states are consecutive fields, and a buffer
 * that ends inside a field leaves the missing count in bytes_left. Media
 * data is handed to payload_cb by pointer into the caller's buffer, in as
 * many pieces as the buffers cut it into, and never copied.
 *
 * A packet that breaks the format is abandoned after its diagnostic line:
 * when the packet size is known the parser skips to the next packet
 * boundary, so that the rest of the file still plays; without a known
 * packet size the data phase stops and consumes nothing more.
 */
#include "asf_demux_internal.h"

#define ASF_UNIT "asf_data"

/* What only a damaged packet reaches: kept out of the way of the paths
 * that well-formed packets take. */
#if defined(__GNUC__) || defined(__clang__)
#define DATA_COLD __attribute__((cold, noinline))
#else
#define DATA_COLD
#endif

/* Own states of this unit, in the range the data phase owns. */
enum {
    ASF_PS_PACKET_RESYNC = 807, /* skipping to the next packet after a bad one */
    ASF_PS_DATA_STOPPED = 808,  /* bad packet, packet size unknown: nothing more */
    ASF_PS_PACKET_INDEX_GUID = 809 /* a packet start that may be an index object's GUID */
};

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
    PF_MEDIA_OBJECT_NUMBER_SHIFT = 4
};

/* Payload Flags */
enum { PAYLOAD_COUNT_MASK = 0x3F, PAYLOAD_LENGTH_SHIFT = 6 };

enum { STREAM_NUMBER_MASK = 0x7F, KEY_FRAME_SHIFT = 7 };

/* Prefetching: how many packets ahead, and the span of a packet head with
 * its first payload's header (it may cross a cache line). */
enum { PREFETCH_PACKETS_AHEAD = 4, PREFETCH_HEAD_BYTES = 48 };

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

/* Reads the missing bytes of a variable-width little-endian field into a
 * 32-bit destination; the partial value survives a cut. */
static void read_variable(asf_demux_state_t *state, uint32_t *dest, uint32_t width)
{
    switch (width) {
    case 1: {
        uint8_t byte = (uint8_t)*dest;
        asf_byte_get(state, &byte);
        *dest = byte;
        break;
    }
    case 2: {
        uint16_t word = (uint16_t)*dest;
        asf_word_get(state, &word);
        *dest = word;
        break;
    }
    case 4:
        asf_dword_get(state, dest);
        break;
    default:
        break;
    }
}

/* The field step of a variable-width field: armed, it is set to 0; a field
 * of width 0 is absent and reads nothing. */
static int variable_field(asf_demux_state_t *state, uint32_t *dest, uint32_t width)
{
    if (asf_arming(state)) {
        state->bytes_left = width;
        *dest = 0;
    }
    read_variable(state, dest, width);
    return state->bytes_left == 0;
}

static int byte_field(asf_demux_state_t *state, uint8_t *dest)
{
    if (asf_arming(state))
        state->bytes_left = 1;
    asf_byte_get(state, dest);
    return state->bytes_left == 0;
}

static int skip_field(asf_demux_state_t *state, uint64_t length)
{
    if (asf_arming(state))
        state->bytes_left = length;
    asf_bytes_skip(state);
    return state->bytes_left == 0;
}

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
    const uint64_t end = state->Object_Size - ASF_OBJECT_HEADER_SIZE;
    return state->position_in_object < end ? end - state->position_in_object : 0;
}

/* Abandons the current packet, of the given length, after a format
 * violation. With a known length the parser skips to the next packet
 * boundary (state ASF_PS_PACKET_RESYNC); otherwise the data phase stops.
 * Returns 1, the payload parsers' "cannot be continued". */
DATA_COLD static int32_t abandon_packet_of(asf_demux_state_t *state, uint64_t length)
{
    if (length == 0 || fixed_packet_size(state) == 0) {
        state->parse_state = ASF_PS_DATA_STOPPED;
        state->bytes_left = 0;
        return 1;
    }
    uint64_t consumed = packet_consumed(state);
    uint64_t packets = consumed == 0 ? 1 : (consumed + length - 1) / length;
    uint64_t skip = packets * length - consumed;
    /* The skip stops at the Data Object's end: what follows is read by the
     * index phase, also when the last packet is shorter than the packet
     * size. */
    uint64_t left = data_object_bytes_left(state);
    state->resync_length = length;
    state->parse_state = ASF_PS_PACKET_RESYNC;
    state->bytes_left = skip < left ? skip : left;
    return 1;
}

/* Abandons a packet whose length fields have been read. A length it states
 * that does not even hold what has been read of it (streaming behaviour)
 * says nothing of where the next packet starts: the file's packet size
 * does. */
DATA_COLD static int32_t abandon_packet(asf_demux_state_t *state)
{
    uint64_t length = packet_end_length(state);
    if (packet_consumed(state) > length)
        length = fixed_packet_size(state);
    return abandon_packet_of(state, length);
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

static void deliver_extension(asf_demux_state_t *state, uint16_t system_bit)
{
    asf_payload_extension_cb_t cb = state->callbacks.payload_extension_cb;
    if (cb == nullptr) {
        asf_bytes_skip(state);
        return;
    }
    const uint8_t *data;
    uint64_t length;
    uint8_t number_present =
        length_type_present(state->Property_Flags, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    while (asf_split_piece(state, &data, &length))
        cb(state->user_data, state->Stream_Number, state->Media_Object_Number, number_present,
           system_bit, data, (uint16_t)length, state->extension_data_size,
           (uint16_t)state->bytes_left);
}

int32_t parse_ASF_Replicated_Data(asf_demux_state_t *state)
{
    if (state->parse_state < ASF_PS_EXTENSION_DATA_SIZE ||
        state->parse_state > ASF_PS_REPLICATED_DATA_REST)
        return 1;

    const asf_stream_extensions_t *r = &state->stream_extensions[state->Stream_Number];
    /* The record describes at most six systems; the data of any further
     * declared system is skipped with the rest of the replicated data. */
    uint16_t systems = r->count < ASF_MAX_EXTENSION_SYSTEMS ? r->count : (uint16_t)ASF_MAX_EXTENSION_SYSTEMS;
    if (r->count == 0)
        state->parse_state = ASF_PS_REPLICATED_DATA_REST;

    while (state->extension_index < systems) {
        uint16_t i = state->extension_index;
        if (state->parse_state == ASF_PS_EXTENSION_DATA_SIZE) {
            if (r->data_size[i] == ASF_VARIABLE_EXTENSION_SIZE) {
                if (asf_arming(state)) {
                    if (!ASF_CHECK(replicated_data_left(state) >= EXTENSION_SIZE_WORD,
                                   "asf_demux_state->replicated_data_read + 8 + 2 <= "
                                   "asf_demux_state->Replicated_Data_Length"))
                        return abandon_packet(state);
                    state->bytes_left = EXTENSION_SIZE_WORD;
                    state->extension_data_size = 0;
                }
                asf_word_get(state, &state->extension_data_size);
                if (state->bytes_left != 0)
                    return -1;
                state->replicated_data_read += EXTENSION_SIZE_WORD;
            } else {
                state->extension_data_size = r->data_size[i];
            }
            /* Extension data never reaches past the replicated data. */
            if (!ASF_CHECK(state->extension_data_size <= replicated_data_left(state),
                           "asf_demux_state->replicated_data_read + 8 + "
                           "asf_demux_state->extension_data_size <= "
                           "asf_demux_state->Replicated_Data_Length"))
                return abandon_packet(state);
            state->parse_state = ASF_PS_EXTENSION_DATA;
        }
        if (asf_arming(state)) {
            state->parse_state = ASF_PS_EXTENSION_DATA;
            state->bytes_left = state->extension_data_size;
        }
        deliver_extension(state, r->system_bit[i]);
        if (state->bytes_left != 0)
            return -1;
        state->extension_index++;
        state->replicated_data_read += state->extension_data_size;
        state->parse_state =
            state->extension_index == systems ? ASF_PS_REPLICATED_DATA_REST : ASF_PS_EXTENSION_DATA_SIZE;
    }

    if (state->parse_state == ASF_PS_REPLICATED_DATA_REST) {
        if (!skip_field(state, replicated_data_left(state)))
            return -1;
    }
    return 0;
}

/* ---------------------------------------------------------------------------
 * What the fields of packet heads and payload headers mean: their format
 * checks, and what a value sets once it has passed them. Both ways of
 * reading the fields use these functions. The field-by-field parsers pass
 * report = 1: a failed check writes its diagnostic line and the caller
 * abandons the packet. The fast path passes report = 0 and, when a check
 * fails, leaves that field to the field-by-field parser, which reads it
 * again and reports it. What a function may have set before its check
 * failed, it sets again from the same bytes on that second run; it never
 * changes what the check itself reads.
 * ------------------------------------------------------------------------- */

enum { QUIET = 0, REPORT = 1 };

/* ASF_CHECK when report is set; otherwise only the test. */
#define DATA_CHECK(report, cond, text)                                                             \
    ((cond) ? 1 : ((report) ? (asf_diagnostic(ASF_UNIT, __LINE__, (text)), 0) : 0))

/* Where the data of a single payload ends, counted from the packet start. */
static inline uint32_t single_payload_end(const asf_demux_state_t *state)
{
    return state->Packet_Length_InStream - state->Padding_Length;
}

/* Whether the single payload, which runs up to the padding, ends inside the
 * packet, which ends at length: a Packet Length above the fixed packet size
 * (streaming behaviour off) would make it swallow the packets that follow.
 * Precondition: Padding_Length <= Packet_Length_InStream. */
static int single_payload_fits(const asf_demux_state_t *state, uint64_t length, int report)
{
    return DATA_CHECK(report, single_payload_end(state) <= length,
                      "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length "
                      "<= packet length");
}

/* Whether the data of the single payload, which runs up to the padding,
 * begins consumed bytes into the packet: not past where the padding
 * begins. */
static ASF_ALWAYS_INLINE int single_payload_begins(const asf_demux_state_t *state,
                                                   uint64_t consumed, int report)
{
    return DATA_CHECK(report,
                      state->Padding_Length <= state->Packet_Length_InStream &&
                          consumed <= single_payload_end(state),
                      "asf_demux_state->position_in_object - "
                      "asf_demux_state->start_of_packet <= "
                      "asf_demux_state->Packet_Length_InStream - "
                      "asf_demux_state->Padding_Length");
}

/* The first byte of a packet. With bit 7 set it is the Error Correction
 * Flags, whose data length must be the one their length type allows; with
 * bit 7 clear there is no error correction data and this byte already is
 * the Length Type Flags. 0 when the check fails. */
static int take_first_byte(asf_demux_state_t *state, uint8_t first, int report)
{
    if ((first & EC_PRESENT) == 0) {
        state->Error_Correction_Flags = 0;
        state->Length_Type_Flags = first;
        state->parse_state = ASF_PS_PROPERTY_FLAGS;
        return 1;
    }
    state->Error_Correction_Flags = first;
    uint8_t data_length = first & EC_DATA_LENGTH_MASK;
    if ((first >> EC_LENGTH_TYPE_SHIFT) & 3) {
        if (!DATA_CHECK(report, data_length == 0,
                        "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 0"))
            return 0;
    } else if (!DATA_CHECK(report, data_length == EC_DEFAULT_DATA_LENGTH,
                           "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 2")) {
        return 0;
    }
    state->parse_state = ASF_PS_ERROR_CORRECTION_DATA;
    return 1;
}

/* Packets are only parsed in a file with a fixed packet size. */
static int packet_size_fixed(const asf_demux_state_t *state, int report)
{
    return DATA_CHECK(report, state->Minimum_Data_Packet_Size == state->Maximum_Data_Packet_Size,
                      "asf_demux_state->Minimum_Data_Packet_Size == "
                      "asf_demux_state->Maximum_Data_Packet_Size");
}

/* The Packet Length as read, in Packet_Length_InStream (so that a cut field
 * keeps its partial value there), in a file whose packet size is fixed
 * (packet_size_fixed() has passed): the length used is kept within the
 * packet size, which leaves that size itself, and 0 stands for it. */
static void take_packet_length(asf_demux_state_t *state)
{
    const uint32_t size = state->Maximum_Data_Packet_Size;
    state->Packet_Length = size;
    if (state->Packet_Length_InStream == 0)
        state->Packet_Length_InStream = size;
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
    return DATA_CHECK(report,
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
           length_type_width(pf, PF_OFFSET_SHIFT) + length_type_width(pf, PF_REPLICATED_DATA_SHIFT) +
           length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
}

/* Whether a payload of a multiple-payload packet may begin at the place at:
 * a Payload Flags count above the payloads the packet holds would else
 * read the next packet's bytes as one more payload. 0 when the check
 * fails. */
static ASF_ALWAYS_INLINE int payload_header_fits(const asf_demux_state_t *state, packet_place at,
                                                 int report)
{
    return DATA_CHECK(report, fits_in_packet(at, payload_header_size(state)),
                      "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                      "+ payload header <= packet length");
}

/* The Payload Flags of a multiple-payload packet: the first payload comes
 * next, and there must be one. 0 when the check fails. */
static int take_payload_flags(asf_demux_state_t *state, uint8_t flags, int report)
{
    state->Payload_Flags = flags;
    state->payload_index = 0;
    state->parse_state = ASF_PS_STREAM_NUMBER;
    return DATA_CHECK(report, (state->Payload_Flags & PAYLOAD_COUNT_MASK) != 0,
                      "(asf_demux_state->Payload_Flags & 0x3F) != 0");
}

static inline void take_stream_number(asf_demux_state_t *state, uint8_t byte)
{
    state->Stream_Number = byte & STREAM_NUMBER_MASK;
    state->Key_Frame = byte >> KEY_FRAME_SHIFT;
}

/* The state after a payload's replicated data: its Payload Length in a
 * multiple-payload packet, else its data. */
static inline int32_t after_replicated_data(int multiple)
{
    return multiple ? ASF_PS_PAYLOAD_LENGTH : ASF_PS_PAYLOAD_DATA;
}

/* The Replicated Data Length as read, from a field of width bytes that ends
 * at the place at. Either no replicated data, a compressed payload (then the
 * Presentation Time Delta follows), or replicated data of at least its 8
 * fixed bytes, ending inside the packet. 0 when a check fails. */
static ASF_ALWAYS_INLINE int take_replicated_data_length(asf_demux_state_t *state, uint32_t width,
                                                         packet_place at, int multiple,
                                                         int report)
{
    uint32_t rdl = state->Replicated_Data_Length;
    state->parse_state = ASF_PS_PRESENTATION_TIME_DELTA;
    state->presentation_time_valid = 1;
    if (width == 0 || rdl == 0) {
        state->Replicated_Data_Length = 0;
        state->Presentation_Time = 0;
        state->presentation_time_valid = 0;
        state->parse_state = after_replicated_data(multiple);
    } else if (rdl == COMPRESSED_PAYLOAD) {
        /* The offset field carries the first sub-payload's time. */
        state->Presentation_Time = state->Offset_Into_Media_Object;
        state->Offset_Into_Media_Object = 0;
    } else {
        /* 2 to 7 bytes can hold neither a compressed payload's delta nor
         * the 8 fixed bytes. */
        if (!DATA_CHECK(report, rdl >= REPLICATED_DATA_FIXED,
                        "asf_demux_state->Replicated_Data_Length == 1 || "
                        "asf_demux_state->Replicated_Data_Length >= 8"))
            return 0;
        if (!DATA_CHECK(report, fits_in_packet(at, rdl),
                        "asf_demux_state->position_in_object - "
                        "asf_demux_state->start_of_packet + "
                        "asf_demux_state->Replicated_Data_Length <= packet length"))
            return 0;
        state->parse_state = ASF_PS_MEDIA_OBJECT_SIZE;
    }
    return 1;
}

/* The Presentation Time Delta of a compressed payload as read, the field
 * ending at the place at. The sub-payloads of a single payload run up to the
 * padding, which must lie inside the packet. 0 when a check fails. */
static int take_presentation_time_delta(asf_demux_state_t *state, packet_place at, int multiple,
                                        int report)
{
    if (multiple) {
        state->parse_state = ASF_PS_PAYLOAD_LENGTH;
        return 1;
    }
    if (!DATA_CHECK(report, state->Padding_Length <= state->Packet_Length_InStream,
                    "asf_demux_state->Padding_Length <= "
                    "asf_demux_state->Packet_Length_InStream"))
        return 0;
    /* A header that already runs past where the sub-payloads end is as
     * wrong as for a plain payload, Padding Length field or not. */
    if (!single_payload_begins(state, at.consumed, report) ||
        !single_payload_fits(state, at.length, report))
        return 0;
    state->parse_state = ASF_PS_SUB_PAYLOADS;
    state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    return 1;
}

/* The Presentation Time, the last of the replicated data's fixed fields, as
 * read: the payload extensions come next. */
static inline void take_presentation_time(asf_demux_state_t *state)
{
    state->presentation_time_valid = 1;
    state->parse_state = ASF_PS_EXTENSION_DATA_SIZE;
    state->extension_index = 0;
    state->replicated_data_read = 0;
}

/* The Payload Length of a payload in a multiple-payload packet, as read, the
 * field ending at the place at. The payload is not empty and ends inside
 * the packet; its data or its sub-payloads come next. 0 when a check
 * fails. */
static int take_payload_length(asf_demux_state_t *state, packet_place at, int report)
{
    if (!DATA_CHECK(report, state->Payload_Length != 0, "asf_demux_state->Payload_Length != 0"))
        return 0;
    if (!DATA_CHECK(report, fits_in_packet(at, state->Payload_Length),
                    "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                    "+ asf_demux_state->Payload_Length <= packet length"))
        return 0;
    if (state->Replicated_Data_Length == COMPRESSED_PAYLOAD) {
        state->start_of_sub_payload_data = state->start_of_packet + at.consumed;
        state->parse_state = ASF_PS_SUB_PAYLOADS;
        state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    } else {
        state->parse_state = ASF_PS_PAYLOAD_DATA;
    }
    return 1;
}

/* The data of the single payload, which begins at the place at and runs up
 * to the padding: it must not begin past where the padding begins, and it
 * must end inside the packet. Its length in *length; 0 when a check
 * fails. */
static ASF_ALWAYS_INLINE int take_single_payload_start(const asf_demux_state_t *state,
                                                       packet_place at, int report,
                                                       uint64_t *length)
{
    if (!single_payload_begins(state, at.consumed, report) ||
        !single_payload_fits(state, at.length, report))
        return 0;
    *length = single_payload_end(state) - at.consumed;
    return 1;
}

/* Past a payload of a multiple-payload packet: 1 when another one follows
 * (its header comes next), 0 after the last (the packet end comes next). */
static inline int next_payload(asf_demux_state_t *state)
{
    state->payload_index++;
    if (state->payload_index < (uint64_t)(state->Payload_Flags & PAYLOAD_COUNT_MASK)) {
        state->parse_state = ASF_PS_STREAM_NUMBER;
        return 1;
    }
    state->payload_index = 0;
    state->parse_state = ASF_PS_PACKET_END;
    return 0;
}

/* The end of a packet whose payloads end at the place at: the padding,
 * which must end exactly at the packet's end, or, without padding,
 * whatever is left up to that end; its length in *rest. Where the padding
 * would end is known before it is skipped: checking it first keeps a
 * Padding Length that runs past the packet from swallowing the packets
 * that follow. 0 when a check fails. */
static ASF_ALWAYS_INLINE int take_packet_end(const asf_demux_state_t *state, packet_place at,
                                             int report, uint64_t *rest)
{
    const uint64_t consumed = at.consumed;
    const uint64_t length = at.length;
    if (length_type_present(state->Length_Type_Flags, LT_PADDING_SHIFT) &&
        state->Padding_Length != 0) {
        if (!DATA_CHECK(report, consumed + state->Padding_Length == length,
                        "(asf_demux_state->position_in_object - "
                        "asf_demux_state->start_of_packet) == length"))
            return 0;
        *rest = state->Padding_Length;
        return 1;
    }
    /* Payloads that ran past the packet's end. */
    if (!DATA_CHECK(report, consumed <= length,
                    "(asf_demux_state->position_in_object - "
                    "asf_demux_state->start_of_packet) <= length"))
        return 0;
    *rest = length - consumed;
    return 1;
}

/* A packet read to its end: the next one starts. */
static inline void next_packet(asf_demux_state_t *state)
{
    state->parse_state = ASF_PS_PACKET_START;
    state->item_index++;
}

/* payload_cb for a piece of the current payload or sub-payload that has
 * just been counted as consumed: bytes_left is what is still to come of
 * it. */
static ASF_ALWAYS_INLINE void call_payload_cb(const asf_demux_state_t *state, asf_payload_cb_t cb,
                                              const uint8_t *data, uint64_t length,
                                              uint8_t presentation_time_valid, uint32_t offset)
{
    uint8_t number_present =
        length_type_present(state->Property_Flags, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    cb(state->user_data, state->Stream_Number, data, (uint32_t)length, (uint32_t)state->bytes_left,
       state->Key_Frame, state->Media_Object_Number, number_present, state->Presentation_Time,
       presentation_time_valid, offset);
}

/* ---------------------------------------------------------------------------
 * The fast path. What lies whole in the buffer is read from a pointer: a
 * packet head, a payload header, and, from the start of a packet, the
 * payloads' data and the packet's end as well. Each field's value goes
 * through the functions above, as in the field-by-field parsers. The
 * positions are advanced in one step before each payload_cb call (so that
 * the callback sees the record as the field-by-field parsers show it) and
 * when the fast path stops. It stops before anything it does not take on:
 * a field or data that the buffer does not hold whole, a check that fails,
 * payload extensions, sub-payloads; parse_state then names that field. The
 * field-by-field parser continues from there, arming the field afresh
 * because the buffer position has moved past 0.
 * ------------------------------------------------------------------------- */

/* What the fast path has read of the buffer. */
typedef struct fast_cursor {
    const uint8_t *p;   /* the buffer at position_in_buffer when the cursor was made */
    uint64_t in_buffer; /* bytes from p to the buffer's end */
    uint64_t n;         /* bytes read from p */
    uint64_t counted;   /* of those, the bytes already counted in the record */
    uint64_t base;      /* bytes of the packet before p */
    uint64_t length;    /* the length at which the packet ends, once its head is read */
} fast_cursor;

/* Whether the one-byte field of the current state has not been started (a
 * field reached after bytes of this call, or at the start of a call one
 * armed by the previous call with nothing read) and the buffer holds its
 * byte. */
static inline int one_byte_field_fresh(const asf_demux_state_t *state)
{
    return (asf_arming(state) || state->bytes_left == 1) &&
           state->position_in_buffer < state->buffer_size;
}

/* A cursor at the buffer position, base bytes into the current packet,
 * which ends at length. */
static inline fast_cursor fast_cursor_at(const asf_demux_state_t *state, uint64_t base,
                                         uint64_t length)
{
    fast_cursor c = {asf_cursor(state), state->buffer_size - state->position_in_buffer, 0, 0,
                     base, length};
    return c;
}

/* In a multiple-payload packet every payload header has the same size, so
 * payload_header_fits() comes down to a limit on where in the packet a
 * payload may begin, taken once per packet by the fast path: at.consumed <
 * limit exactly when fits_in_packet(at, payload_header_size()) holds. 0 in
 * a single-payload packet, where nothing reads it. */
static ASF_ALWAYS_INLINE uint64_t fast_payload_limit(const asf_demux_state_t *state,
                                                     const fast_cursor *c, int multiple)
{
    if (!multiple)
        return 0;
    const uint64_t size = payload_header_size(state);
    return size <= c->length ? c->length - size + 1 : 0;
}

/* Bytes the buffer holds after the ones read. */
static inline uint64_t fast_left(const fast_cursor *c)
{
    return c->in_buffer - c->n;
}

/* The place in the packet ahead bytes after the cursor. */
static inline packet_place fast_place(const fast_cursor *c, uint64_t ahead)
{
    packet_place at = {c->base + c->n + ahead, c->length};
    return at;
}

/* A field whose 2-bit length type sits at shift in flags (absent, 1, 2 or 4
 * bytes) at the cursor, from a four-byte load; the caller has made sure four
 * bytes may be read there. */
static inline uint32_t fast_field(const fast_cursor *c, uint8_t flags, unsigned shift)
{
    static const uint32_t k_mask[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF}; /* by width */
    return asf_le32(c->p + c->n) & k_mask[length_type_width(flags, shift)];
}

/* Counts what the fast path read since the last count as consumed, with
 * bytes_left at left, what is still to come of the field it stopped in. */
static ASF_ALWAYS_INLINE void fast_count(asf_demux_state_t *state, fast_cursor *c, uint64_t left)
{
    const uint64_t n = c->n - c->counted;
    state->position_in_buffer += n;
    state->position_in_object += n;
    state->position_in_file += n;
    state->bytes_left = left;
    c->counted = c->n;
}

/* Counts what the fast path read since the last count as consumed, the
 * field it stopped before not begun (nothing new: the record is left as it
 * was). parse_state already names that field. */
static ASF_ALWAYS_INLINE void fast_commit(asf_demux_state_t *state, fast_cursor *c)
{
    if (c->n != c->counted)
        fast_count(state, c, 0);
}

/* The packet head from ASF_PS_PACKET_START, and a multiple-payload packet's
 * Payload Flags. 1 when the first payload's header comes next. */
static ASF_ALWAYS_INLINE int fast_packet_head(asf_demux_state_t *state, fast_cursor *c)
{
    if (asf_arming(state))
        state->start_of_packet = state->position_in_object;
    if (!take_first_byte(state, c->p[0], QUIET))
        return 0;
    c->n = 1;
    if (state->parse_state == ASF_PS_ERROR_CORRECTION_DATA) {
        uint64_t data_length = state->Error_Correction_Flags & EC_DATA_LENGTH_MASK;
        if (fast_left(c) <= data_length)
            return 0;
        c->n += data_length;
        state->Length_Type_Flags = c->p[c->n++];
        state->parse_state = ASF_PS_PROPERTY_FLAGS;
    }

    const uint8_t lt = state->Length_Type_Flags;
    const uint32_t packet_length = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    const uint32_t sequence = length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding = length_type_width(lt, LT_PADDING_SHIFT);
    /* At least the six bytes of Send Time and Duration follow each
     * variable field, so the four-byte loads stay in the head. */
    if (fast_left(c) < 1 + packet_length + sequence + padding + SEND_TIME_AND_DURATION ||
        !packet_size_fixed(state, QUIET))
        return 0;
    state->Property_Flags = c->p[c->n++];
    state->Packet_Length_InStream = fast_field(c, lt, LT_PACKET_LENGTH_SHIFT);
    take_packet_length(state);
    c->n += packet_length + sequence;
    state->Padding_Length = fast_field(c, lt, LT_PADDING_SHIFT);
    c->n += padding;
    const packet_place end_of_head = {c->base + c->n + SEND_TIME_AND_DURATION,
                                      packet_end_length(state)};
    if (!take_packet_head_end(state, end_of_head, QUIET)) {
        state->parse_state = ASF_PS_SEND_TIME;
        return 0;
    }
    c->n += SEND_TIME_AND_DURATION;

    if (state->parse_state == ASF_PS_PAYLOAD_FLAGS) {
        if (fast_left(c) == 0 || !take_payload_flags(state, c->p[c->n], QUIET)) {
            state->parse_state = ASF_PS_PAYLOAD_FLAGS;
            return 0;
        }
        c->n++;
    }
    return 1;
}

/* A payload's header from ASF_PS_STREAM_NUMBER up to its data (or its
 * sub-payloads); extensions are left to the field-by-field parser. whole:
 * the buffer holds the packet up to its end (see fast_packet()); limit:
 * fast_payload_limit(). */
static ASF_ALWAYS_INLINE void fast_payload_header(asf_demux_state_t *state, fast_cursor *c,
                                                  int multiple, int whole, uint64_t limit)
{
    const uint8_t pf = state->Property_Flags;
    const uint32_t number = length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    const uint32_t offset = length_type_width(pf, PF_OFFSET_SHIFT);
    const uint32_t replicated = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    /* Room for a four-byte load at each of the three variable fields. */
    if (fast_left(c) < 1 + number + offset + 4 ||
        (multiple && c->base + c->n >= limit))
        return;
    take_stream_number(state, c->p[c->n++]);
    state->Media_Object_Number = fast_field(c, pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    c->n += number;
    state->Offset_Into_Media_Object = fast_field(c, pf, PF_OFFSET_SHIFT);
    c->n += offset;
    state->Replicated_Data_Length = fast_field(c, pf, PF_REPLICATED_DATA_SHIFT);
    if (!take_replicated_data_length(state, replicated, fast_place(c, replicated), multiple,
                                     QUIET)) {
        state->parse_state = ASF_PS_REPLICATED_DATA_LENGTH;
        return;
    }
    c->n += replicated;

    if (state->parse_state == ASF_PS_PRESENTATION_TIME_DELTA) {
        if (fast_left(c) == 0)
            return;
        state->Presentation_Time_Delta = c->p[c->n];
        if (!take_presentation_time_delta(state, fast_place(c, 1), multiple, QUIET)) {
            state->parse_state = ASF_PS_PRESENTATION_TIME_DELTA;
            return;
        }
        c->n++;
    } else if (state->parse_state == ASF_PS_MEDIA_OBJECT_SIZE) {
        /* The whole replicated data, or none of it. */
        if (!whole && fast_left(c) < state->Replicated_Data_Length)
            return;
        state->Presentation_Time = asf_le32(c->p + c->n + MEDIA_OBJECT_SIZE_FIELD);
        take_presentation_time(state);
        c->n += REPLICATED_DATA_FIXED;
        if (state->stream_extensions[state->Stream_Number].count != 0)
            return;
        c->n += replicated_data_left(state);
        state->parse_state = after_replicated_data(multiple);
    }

    if (state->parse_state == ASF_PS_PAYLOAD_LENGTH) {
        if (fast_left(c) < 4)
            return;
        state->Payload_Length = fast_field(c, state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
        const uint32_t length = length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
        if (!take_payload_length(state, fast_place(c, length), QUIET)) {
            state->parse_state = ASF_PS_PAYLOAD_LENGTH;
            return;
        }
        c->n += length;
    }
}

/* Hands out the length bytes of payload data at the cursor, or what the
 * buffer holds of them, as one piece, with the record counted up to the
 * piece's end and bytes_left at what is still to come, as the
 * field-by-field parsers have them at that call. 1 when the data is
 * complete, -1 when the buffer ran out first. */
static ASF_ALWAYS_INLINE int fast_hand_out(asf_demux_state_t *state, fast_cursor *c,
                                           uint64_t length, int whole)
{
    const uint64_t held = fast_left(c);
    const uint64_t piece = whole || length <= held ? length : held;
    const uint8_t *data = c->p + c->n;
    c->n += piece;
    fast_count(state, c, length - piece);
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb != nullptr && piece != 0)
        call_payload_cb(state, cb, data, piece, state->presentation_time_valid,
                        state->Offset_Into_Media_Object);
    return piece == length ? 1 : -1;
}

/* A payload's data from ASF_PS_PAYLOAD_DATA: 1 when it was handed out
 * whole, -1 when the buffer ended inside it (the piece it holds was handed
 * out), 0 when it is left to the field-by-field parser, nothing of it
 * read. The single payload ends where its padding begins: the check after
 * the field-by-field hand-out holds by construction. */
static ASF_ALWAYS_INLINE int fast_payload_data(asf_demux_state_t *state, fast_cursor *c,
                                               int multiple, int whole)
{
    uint64_t length = state->Payload_Length;
    if (!multiple && !take_single_payload_start(state, fast_place(c, 0), QUIET, &length))
        return 0;
    return fast_hand_out(state, c, length, whole);
}

/* The payloads of the packet from the current one's header: 1 when all of
 * them were read to their data's end (the packet end comes next), -1 when
 * the buffer ended inside payload data, else 0. */
static ASF_ALWAYS_INLINE int fast_payloads(asf_demux_state_t *state, fast_cursor *c, int multiple,
                                           int whole)
{
    const uint64_t limit = fast_payload_limit(state, c, multiple);
    do {
        fast_payload_header(state, c, multiple, whole, limit);
        if (state->parse_state != ASF_PS_PAYLOAD_DATA)
            return 0;
        const int result = fast_payload_data(state, c, multiple, whole);
        if (result <= 0)
            return result;
    } while (multiple && next_payload(state));
    state->parse_state = ASF_PS_PACKET_END;
    return 1;
}

/* The packet end from ASF_PS_PACKET_END, when the buffer holds it: 1 when
 * the next packet starts. */
static ASF_ALWAYS_INLINE int fast_packet_end(asf_demux_state_t *state, fast_cursor *c, int whole)
{
    uint64_t rest;
    if (!take_packet_end(state, fast_place(c, 0), QUIET, &rest) || (!whole && fast_left(c) < rest))
        return 0;
    c->n += rest;
    next_packet(state);
    return 1;
}

/* The payloads from the current one's header, then the packet end; the
 * results of fast_packet(). */
static ASF_ALWAYS_INLINE int fast_packet_body(asf_demux_state_t *state, fast_cursor *c,
                                              int multiple, int whole)
{
    int result = fast_payloads(state, c, multiple, whole);
    if (result > 0)
        result = fast_packet_end(state, c, whole);
    return result;
}

/* Packet heads are read one after the other, each at an address that comes
 * out of parsing the packet before it, so a head that is not in the cache
 * stalls everything. Asking for the head a few packets ahead at each packet
 * start lets those misses overlap. Nothing is asked for outside the buffer.
 * Always inlined: as a function of its own g++ takes it for one without
 * effects and drops its calls. */
static ASF_ALWAYS_INLINE void prefetch_packet_heads(const asf_demux_state_t *state)
{
#if defined(__GNUC__) || defined(__clang__)
    uint64_t ahead = (uint64_t)PREFETCH_PACKETS_AHEAD * state->Maximum_Data_Packet_Size;
    if (state->position_in_buffer + ahead + PREFETCH_HEAD_BYTES < state->buffer_size) {
        const uint8_t *head = asf_cursor(state) + ahead;
        __builtin_prefetch(head);
        __builtin_prefetch(head + PREFETCH_HEAD_BYTES);
    }
#else
    (void)state;
#endif
}

/* Whether the packet loop has reached its end: the packet count or the end
 * of the Data Object. A broadcast file has neither. */
static int data_object_complete(const asf_demux_state_t *state)
{
    if (state->Broadcast_Flag)
        return 0;
    uint64_t packets = (uint64_t)(int64_t)(int32_t)state->item_index;
    return packets >= state->Data_Packets_Count ||
           state->position_in_object >= state->Object_Size - ASF_OBJECT_HEADER_SIZE;
}

/* ---------------------------------------------------------------------------
 * Packets laid out like the last one. The packets of a file mostly share
 * their first byte, their Length Type Flags and their Property Flags, and
 * with them where every field of the head and of the payload header lies.
 * Once a packet is complete and the buffer holds another one, the packet
 * loop takes the layout of the packet the record describes when it is of
 * the common kind (a single payload with replicated data of at least its 8
 * fixed bytes, in a file whose packet size is fixed, streaming behaviour
 * off), and keeps it while the buffer lasts. A packet whose three bytes are
 * the same is then read from the known places. The fast path's checks that
 * see only these bytes, the file's packet size and the Replicated Data
 * Length are made once, on the layout; the ones that see the other values
 * (Packet Length, Padding Length, the Replicated Data Length's value, the
 * stream's extensions) are made for each packet, all of them before
 * anything is stored, so that a packet that fails one is left, untouched,
 * to the fast path, which reads it again and finds the failing field.
 * Within a run of such packets only the positions and the packet count are
 * kept up to date (payload_cb sees the positions as the fast path leaves
 * them); the packet's fields are read again from the last packet of the
 * run when it ends, and stored once.
 * ------------------------------------------------------------------------- */

/* Offsets are from the packet start; masks keep a field's bytes of a
 * four-byte load. */
typedef struct packet_layout {
    uint8_t first;       /* the packet's first byte */
    uint8_t length_type; /* Length Type Flags */
    uint8_t property;    /* Property Flags */
    uint16_t flags;      /* the two, as the little-endian load of both gives them */
    uint8_t error_correction_flags; /* what take_first_byte() leaves for the first byte */
    uint8_t padding_field;          /* whether there is a Padding Length field */
    uint8_t number_present;         /* whether there is a Media Object Number field */
    uint32_t length_type_at;
    uint32_t packet_length_at;
    uint32_t padding_at;
    uint32_t payload_at; /* the Stream Number */
    uint32_t number_at;
    uint32_t offset_at;
    uint32_t replicated_at; /* the Replicated Data Length */
    uint32_t time_at;       /* the Presentation Time */
    uint64_t data_at;       /* the payload data */
    uint32_t packet_length_mask;
    uint32_t padding_mask;
    uint32_t number_mask;
    uint32_t offset_mask;
    uint32_t replicated_mask;
    uint32_t replicated_length;
    uint64_t packet_size; /* the file's fixed packet size */
    uint64_t reach;       /* bytes from the packet start that must be in the buffer */
} packet_layout;

/* The mask of a field of width bytes in a four-byte load. */
static inline uint32_t width_mask(uint32_t width)
{
    return width >= 4 ? 0xFFFFFFFFu : (uint32_t)((1u << (8 * width)) - 1);
}

/* Whether the first byte of a packet passes take_first_byte(). */
static inline int first_byte_valid(uint8_t first)
{
    if ((first & EC_PRESENT) == 0)
        return 1;
    const uint8_t data_length = first & EC_DATA_LENGTH_MASK;
    return ((first >> EC_LENGTH_TYPE_SHIFT) & 3) ? data_length == 0
                                                 : data_length == EC_DEFAULT_DATA_LENGTH;
}

/* The layout of the packet the record was left at the end of, when it is
 * of the common kind; 0 when not. Whatever packet that was, and however it
 * was read, the checks that the layout is to settle are made here on the
 * values it gives. */
static int learn_layout(packet_layout *l, const asf_demux_state_t *state)
{
    const uint8_t lt = state->Length_Type_Flags;
    const uint8_t pf = state->Property_Flags;
    /* A first byte without error correction is the Length Type Flags. */
    const uint8_t first = state->Error_Correction_Flags ? state->Error_Correction_Flags : lt;
    if (multiple_payloads(state) || state->streaming_behavior > 0 ||
        state->Replicated_Data_Length < REPLICATED_DATA_FIXED || !first_byte_valid(first) ||
        !packet_size_fixed(state, QUIET))
        return 0;
    l->first = first;
    l->length_type = lt;
    l->property = pf;
    l->flags = (uint16_t)(lt | (uint16_t)pf << 8);
    l->error_correction_flags = (first & EC_PRESENT) ? first : 0;
    l->padding_field = (uint8_t)length_type_present(lt, LT_PADDING_SHIFT);
    l->number_present = (uint8_t)length_type_present(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    l->length_type_at = (l->first & EC_PRESENT) ? 1 + (l->first & EC_DATA_LENGTH_MASK) : 0;
    l->packet_length_at = l->length_type_at + 2;
    const uint32_t packet_length = length_type_width(lt, LT_PACKET_LENGTH_SHIFT);
    l->padding_at =
        l->packet_length_at + packet_length + length_type_width(lt, LT_SEQUENCE_SHIFT);
    const uint32_t padding = length_type_width(lt, LT_PADDING_SHIFT);
    l->payload_at = l->padding_at + padding + SEND_TIME_AND_DURATION;
    l->number_at = l->payload_at + 1;
    const uint32_t number = length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);
    l->offset_at = l->number_at + number;
    const uint32_t offset = length_type_width(pf, PF_OFFSET_SHIFT);
    l->replicated_at = l->offset_at + offset;
    const uint32_t replicated = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
    l->time_at = l->replicated_at + replicated + MEDIA_OBJECT_SIZE_FIELD;
    l->replicated_length = state->Replicated_Data_Length;
    l->data_at = (uint64_t)l->replicated_at + replicated + l->replicated_length;
    l->packet_length_mask = width_mask(packet_length);
    l->padding_mask = width_mask(padding);
    l->number_mask = width_mask(number);
    l->offset_mask = width_mask(offset);
    l->replicated_mask = width_mask(replicated);
    l->packet_size = state->Maximum_Data_Packet_Size;
    /* The last four-byte load, at the Replicated Data Length, ends before
     * the data, which at least the 8 fixed bytes precede. */
    l->reach = l->packet_size > l->data_at ? l->packet_size : l->data_at;
    /* Replicated data that runs past the packet puts the data past it too:
     * fast_known_packet() finds the data's start past the padding's. */
    return 1;
}

/* The Packet Length of a packet of the layout at p; 0 stands for the
 * packet size. */
static ASF_ALWAYS_INLINE uint32_t known_packet_length(const uint8_t *p, const packet_layout *l)
{
    const uint32_t length = asf_le32(p + l->packet_length_at) & l->packet_length_mask;
    return length != 0 ? length : (uint32_t)l->packet_size;
}

/* A packet of the layout from its start, read whole when every check that
 * the layout does not settle holds: 1 then, with the positions and
 * item_index at the next packet's start; else 0 and nothing touched. The
 * payload_cb call is the fast path's for such a packet, its arguments taken
 * from the packet's bytes. The packet's fields go to the record only when a
 * run of such packets ends (take_known_packet()): until then nothing reads
 * them, neither this loop nor the query functions a callback may call. */
static ASF_ALWAYS_INLINE int fast_known_packet(asf_demux_state_t *state, const packet_layout *l)
{
    const uint8_t *p = asf_cursor(state);
    /* The Property Flags follow the Length Type Flags. */
    if (state->buffer_size - state->position_in_buffer < l->reach || p[0] != l->first ||
        asf_le16(p + l->length_type_at) != l->flags)
        return 0;
    const uint64_t size = l->packet_size;
    const uint32_t in_stream = known_packet_length(p, l);
    const uint32_t padding = asf_le32(p + l->padding_at) & l->padding_mask;
    const uint8_t stream = p[l->payload_at];
    const uint32_t replicated_length = asf_le32(p + l->replicated_at) & l->replicated_mask;
    /* take_single_payload_start() and take_packet_end(): the data runs
     * from its place up to the padding, inside the packet, and padding
     * ends with the packet. */
    if (replicated_length != l->replicated_length || padding > in_stream)
        return 0;
    const uint64_t data_end = (uint64_t)in_stream - padding;
    if (l->data_at > data_end || data_end > size ||
        (l->padding_field && padding != 0 && in_stream != size) ||
        state->stream_extensions[stream & STREAM_NUMBER_MASK].count != 0)
        return 0;

    /* Counted up to the data's end for payload_cb, as fast_hand_out()
     * does, then up to the packet's end. */
    const uint64_t length = data_end - l->data_at;
    fast_cursor c = fast_cursor_at(state, 0, size);
    c.n = data_end;
    fast_count(state, &c, 0);
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb != nullptr && length != 0)
        cb(state->user_data, stream & STREAM_NUMBER_MASK, p + l->data_at, (uint32_t)length, 0,
           stream >> KEY_FRAME_SHIFT, asf_le32(p + l->number_at) & l->number_mask,
           l->number_present, asf_le32(p + l->time_at), 1,
           asf_le32(p + l->offset_at) & l->offset_mask);
    c.n = size;
    state->item_index++;
    fast_commit(state, &c);
    return 1;
}

/* The record's fields for the packet of the layout that fast_known_packet()
 * has just read, which ends at the buffer position: what the fast path
 * leaves for such a packet. Its start is packet_size bytes back, and it set
 * start_of_packet unless it began the buffer (the call that armed its first
 * byte set it then). */
static void take_known_packet(asf_demux_state_t *state, const packet_layout *l)
{
    const uint64_t size = l->packet_size;
    const uint8_t *p = asf_cursor(state) - size;
    if (state->position_in_buffer != size)
        state->start_of_packet = state->position_in_object - size;
    state->Error_Correction_Flags = l->error_correction_flags;
    state->Length_Type_Flags = l->length_type;
    state->Property_Flags = l->property;
    state->Packet_Length = (uint32_t)size;
    state->Packet_Length_InStream = known_packet_length(p, l);
    state->Padding_Length = asf_le32(p + l->padding_at) & l->padding_mask;
    take_stream_number(state, p[l->payload_at]);
    state->Media_Object_Number = asf_le32(p + l->number_at) & l->number_mask;
    state->Offset_Into_Media_Object = asf_le32(p + l->offset_at) & l->offset_mask;
    state->Replicated_Data_Length = l->replicated_length;
    state->Presentation_Time = asf_le32(p + l->time_at);
    take_presentation_time(state);
    state->parse_state = ASF_PS_PACKET_START;
}

/* From the start of a packet, as far as the fast path goes: 1 when the
 * whole packet was read (parse_state is at the next packet's start), -1
 * when the buffer ended inside payload data, else 0 with parse_state at
 * the field where it stopped. At the packet's start nothing of it has been
 * consumed, whether start_of_packet is set here or was by the call that
 * armed the first byte.
 *
 * When the buffer holds the packet up to the end its head gives it, so
 * does it hold everything that the checks keep inside the packet: the
 * replicated data, the payload data and the padding then need no test of
 * their own against the buffer's end. The payload headers still do: a
 * malformed packet may declare one that runs past its end. */
static ASF_ALWAYS_INLINE int fast_packet(asf_demux_state_t *state, int by_kind)
{
    if (!one_byte_field_fresh(state))
        return 0;
    fast_cursor c = fast_cursor_at(state, 0, 0);
    int result = 0;
    if (fast_packet_head(state, &c)) {
        const int multiple = multiple_payloads(state);
        c.length = packet_end_length(state);
        const int whole = c.length <= c.in_buffer;
        if (by_kind) {
            /* Each kind of packet body in a copy of its own, its tests on
             * the kind folded away. */
            if (whole)
                result = multiple ? fast_packet_body(state, &c, 1, 1)
                                  : fast_packet_body(state, &c, 0, 1);
            else
                result = multiple ? fast_packet_body(state, &c, 1, 0)
                                  : fast_packet_body(state, &c, 0, 0);
        } else if (whole) {
            result = fast_packet_body(state, &c, multiple, 1);
        } else {
            result = fast_packet_body(state, &c, multiple, 0);
        }
    }
    fast_commit(state, &c);
    return result;
}

/* How a run of packets of the layout ends. */
enum { KNOWN_RUN_COMPLETE = 0, KNOWN_RUN_STOPPED = 1, KNOWN_RUN_OTHER_PACKET = 2 };

/* Packets of the layout, each after the end test, for as long as the buffer
 * holds them: KNOWN_RUN_COMPLETE when the Data Object is complete,
 * KNOWN_RUN_STOPPED when the buffer ends at a packet start, else
 * KNOWN_RUN_OTHER_PACKET, with a packet that is not read so next. The
 * record then holds the last packet read. */
static ASF_ALWAYS_INLINE int32_t known_packet_run(asf_demux_state_t *state, const packet_layout *l)
{
    int32_t end = KNOWN_RUN_OTHER_PACKET;
    int read = 0;
    for (;;) {
        if (data_object_complete(state)) {
            end = KNOWN_RUN_COMPLETE;
            break;
        }
        if (!one_byte_field_fresh(state)) {
            end = KNOWN_RUN_STOPPED;
            break;
        }
        prefetch_packet_heads(state);
        if (!fast_known_packet(state, l))
            break;
        read = 1;
    }
    if (read)
        take_known_packet(state, l);
    return end;
}

/* Packets from a packet start laid out like the one the record was left at
 * the end of, for as long as the buffer holds them; a packet of another
 * layout goes through the fast path. 0 when the Data Object is complete,
 * -1 when the buffer ended inside payload data, 1 when the packet loop is
 * to go on from where parse_state stands. A function of its own, so that
 * this loop keeps the layout in registers. */
static ASF_NOINLINE int32_t fast_known_packets(asf_demux_state_t *state)
{
    packet_layout layout;
    if (!learn_layout(&layout, state))
        return 1;
    for (;;) {
        const int32_t end = known_packet_run(state, &layout);
        if (end == KNOWN_RUN_COMPLETE)
            return 0;
        if (end == KNOWN_RUN_STOPPED)
            return 1;
        const int fast = fast_packet(state, 0);
        if (fast <= 0)
            return fast < 0 ? -1 : 1;
    }
}

/* A call that starts inside a payload's data whose rest the buffer holds:
 * the rest as one piece, then the packet as far as the fast path goes. The
 * same results as fast_packet(). */
static ASF_ALWAYS_INLINE int fast_resumed_payload(asf_demux_state_t *state)
{
    const int multiple = multiple_payloads(state);
    fast_cursor c = fast_cursor_at(state, packet_consumed(state), packet_end_length(state));
    fast_hand_out(state, &c, state->bytes_left, 1);
    int result = 1;
    if (multiple && next_payload(state))
        result = fast_payloads(state, &c, multiple, 0);
    else
        state->parse_state = ASF_PS_PACKET_END;
    if (result > 0)
        result = fast_packet_end(state, &c, 0);
    fast_commit(state, &c);
    return result;
}

/* A later payload's header. */
static ASF_ALWAYS_INLINE void fast_next_payload(asf_demux_state_t *state, int multiple)
{
    if (!one_byte_field_fresh(state))
        return;
    fast_cursor c = fast_cursor_at(state, packet_consumed(state), packet_end_length(state));
    fast_payload_header(state, &c, multiple, 0, fast_payload_limit(state, &c, multiple));
    fast_commit(state, &c);
}

/* ---------------------------------------------------------------------------
 * Payloads
 * ------------------------------------------------------------------------- */

/* One piece of the armed payload or sub-payload data, what the buffer holds
 * of it, to payload_cb. 0 when there was none. */
static ASF_ALWAYS_INLINE int deliver_payload_piece(asf_demux_state_t *state, asf_payload_cb_t cb,
                                                   uint8_t presentation_time_valid, uint32_t offset)
{
    const uint8_t *data;
    uint64_t length;
    if (!asf_split_piece(state, &data, &length))
        return 0;
    call_payload_cb(state, cb, data, length, presentation_time_valid, offset);
    return 1;
}

/* Hands the armed payload or sub-payload data to payload_cb piece by piece,
 * or skips what the buffer holds of it. */
static ASF_ALWAYS_INLINE void deliver_payload(asf_demux_state_t *state,
                                              uint8_t presentation_time_valid, uint32_t offset)
{
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb == nullptr) {
        asf_bytes_skip(state);
        return;
    }
    while (deliver_payload_piece(state, cb, presentation_time_valid, offset))
        ;
}

/* Whether the sub-payloads of the current compressed payload go on. */
static inline int sub_payload_bound_holds(const asf_demux_state_t *state, int multiple)
{
    if (multiple)
        return state->position_in_object - state->start_of_sub_payload_data <
               state->Payload_Length;
    return packet_consumed(state) < single_payload_end(state);
}

/* Whether the sub-payload whose length byte has just been read ends within
 * the bound of its compressed payload: checked before any of its data is
 * handed out, so that no byte after the payload is. */
static int sub_payload_fits(const asf_demux_state_t *state, int multiple)
{
    const uint64_t length = state->Sub_Payload_Data_Length;
    if (multiple)
        return ASF_CHECK(state->position_in_object - state->start_of_sub_payload_data + length <=
                             state->Payload_Length,
                         "asf_demux_state->position_in_object - "
                         "asf_demux_state->start_of_sub_payload_data + "
                         "asf_demux_state->Sub_Payload_Data_Length <= "
                         "asf_demux_state->Payload_Length");
    return ASF_CHECK(packet_consumed(state) + length <= single_payload_end(state),
                     "(asf_demux_state->position_in_object - "
                     "asf_demux_state->start_of_packet) + "
                     "asf_demux_state->Sub_Payload_Data_Length <= "
                     "asf_demux_state->Packet_Length_InStream - "
                     "asf_demux_state->Padding_Length");
}

/* The sub-payloads of a compressed payload (state ASF_PS_SUB_PAYLOADS):
 * each a length byte and that many bytes of data, one media object each.
 * A sub-payload must end within the payload's bound (sub_payload_fits()),
 * so the loop ends exactly at the bound; the end checks after it hold the
 * sub-payloads to the bound as well. */
static ASF_NOINLINE int32_t parse_sub_payloads(asf_demux_state_t *state, int multiple)
{
    while (state->sub_parse_state == ASF_PS_SUB_PAYLOAD_DATA ||
           sub_payload_bound_holds(state, multiple)) {
        if (state->sub_parse_state != ASF_PS_SUB_PAYLOAD_DATA) {
            if (asf_arming(state)) {
                state->bytes_left = 1;
                state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
            }
            asf_byte_get(state, &state->Sub_Payload_Data_Length);
            if (state->bytes_left != 0)
                return -1;
            if (!sub_payload_fits(state, multiple))
                return abandon_packet(state);
            state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA;
        }
        if (asf_arming(state))
            state->bytes_left = state->Sub_Payload_Data_Length;
        deliver_payload(state, 1, 0);
        if (state->bytes_left != 0)
            return -1;
        state->Media_Object_Number++;
        state->Presentation_Time += state->Presentation_Time_Delta;
        state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    }

    if (multiple) {
        if (!ASF_CHECK(state->position_in_object - state->start_of_sub_payload_data ==
                           state->Payload_Length,
                       "asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_sub_payload_data == "
                       "asf_demux_state->Payload_Length"))
            return abandon_packet(state);
    } else {
        /* Without a Padding Length field the packet end skips what is left. */
        int padding_field = length_type_present(state->Length_Type_Flags, LT_PADDING_SHIFT);
        if (!ASF_CHECK(packet_consumed(state) == single_payload_end(state) || !padding_field,
                       "((asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_packet) == "
                       "asf_demux_state->Packet_Length_InStream - "
                       "asf_demux_state->Padding_Length) || "
                       "(((asf_demux_state->Length_Type_Flags >> 3) & 3) == 0)"))
            return abandon_packet(state);
    }
    return 0;
}

/* A payload's header field by field, from the state parse_state names up to
 * its data or its sub-payloads (0 when it got there). */
static ASF_NOINLINE int32_t parse_payload_header(asf_demux_state_t *state, int multiple)
{
    const uint8_t pf = state->Property_Flags;

    switch (state->parse_state) {
    case ASF_PS_STREAM_NUMBER: {
        uint8_t byte = 0;
        if (multiple && asf_arming(state) &&
            !payload_header_fits(state, place_in_packet(state), REPORT))
            return abandon_packet(state);
        if (!byte_field(state, &byte))
            return -1;
        take_stream_number(state, byte);
        state->parse_state = ASF_PS_MEDIA_OBJECT_NUMBER;
    }
        /* fall through */
    case ASF_PS_MEDIA_OBJECT_NUMBER:
        if (!variable_field(state, &state->Media_Object_Number,
                            length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT)))
            return -1;
        state->parse_state = ASF_PS_OFFSET_INTO_MEDIA_OBJECT;
        /* fall through */
    case ASF_PS_OFFSET_INTO_MEDIA_OBJECT:
        if (!variable_field(state, &state->Offset_Into_Media_Object,
                            length_type_width(pf, PF_OFFSET_SHIFT)))
            return -1;
        state->parse_state = ASF_PS_REPLICATED_DATA_LENGTH;
        /* fall through */
    case ASF_PS_REPLICATED_DATA_LENGTH: {
        uint32_t width = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
        if (!variable_field(state, &state->Replicated_Data_Length, width))
            return -1;
        if (!take_replicated_data_length(state, width, place_in_packet(state), multiple, REPORT))
            return abandon_packet(state);
        if (state->parse_state != ASF_PS_PRESENTATION_TIME_DELTA)
            break;
    }
        /* fall through */
    case ASF_PS_PRESENTATION_TIME_DELTA:
        if (asf_arming(state))
            state->parse_state = ASF_PS_PRESENTATION_TIME_DELTA;
        if (!byte_field(state, &state->Presentation_Time_Delta))
            return -1;
        if (!take_presentation_time_delta(state, place_in_packet(state), multiple, REPORT))
            return abandon_packet(state);
        break;
    default:
        break;
    }

    switch (state->parse_state) {
    case ASF_PS_MEDIA_OBJECT_SIZE:
        if (asf_arming(state))
            state->parse_state = ASF_PS_MEDIA_OBJECT_SIZE;
        if (!skip_field(state, MEDIA_OBJECT_SIZE_FIELD))
            return -1;
        state->parse_state = ASF_PS_PRESENTATION_TIME;
        /* fall through */
    case ASF_PS_PRESENTATION_TIME:
        if (asf_arming(state))
            state->bytes_left = PRESENTATION_TIME_FIELD;
        asf_dword_get(state, &state->Presentation_Time);
        if (state->bytes_left != 0)
            return -1;
        take_presentation_time(state);
        /* fall through */
    default:
        break;
    }

    if (state->parse_state >= ASF_PS_EXTENSION_DATA_SIZE &&
        state->parse_state <= ASF_PS_REPLICATED_DATA_REST) {
        int32_t result = parse_ASF_Replicated_Data(state);
        if (result < 0)
            return -1;
        if (result == 0)
            state->parse_state = after_replicated_data(multiple);
    }

    if (multiple && state->parse_state == ASF_PS_PAYLOAD_LENGTH) {
        if (asf_arming(state))
            state->parse_state = ASF_PS_PAYLOAD_LENGTH;
        if (!variable_field(state, &state->Payload_Length,
                            length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT)))
            return -1;
        if (!take_payload_length(state, place_in_packet(state), REPORT))
            return abandon_packet(state);
    }

    return 0;
}

/* The data of a payload, from ASF_PS_PAYLOAD_DATA. */
static ASF_ALWAYS_INLINE int32_t parse_payload_data(asf_demux_state_t *state, int multiple)
{
    if (asf_arming(state)) {
        uint64_t length = state->Payload_Length;
        if (!multiple &&
            !take_single_payload_start(state, place_in_packet(state), REPORT, &length))
            return abandon_packet(state);
        state->parse_state = ASF_PS_PAYLOAD_DATA;
        state->bytes_left = length;
    }
    deliver_payload(state, state->presentation_time_valid, state->Offset_Into_Media_Object);
    if (state->bytes_left != 0)
        return -1;
    state->parse_state = ASF_PS_PACKET_END;
    if (!multiple &&
        !ASF_CHECK(packet_consumed(state) == single_payload_end(state),
                   "(asf_demux_state->position_in_object - asf_demux_state->start_of_packet) "
                   "== (asf_demux_state->Packet_Length_InStream - "
                   "asf_demux_state->Padding_Length)"))
        return -1;
    return 0;
}

/* One payload, from the state parse_state names. multiple: a payload of a
 * multiple-payload packet, whose length it states; else the single payload,
 * which runs up to the packet's padding. */
static ASF_ALWAYS_INLINE int32_t parse_payload(asf_demux_state_t *state, int multiple)
{
    if (state->parse_state == ASF_PS_STREAM_NUMBER)
        fast_next_payload(state, multiple);
    if (state->parse_state == ASF_PS_PAYLOAD_DATA)
        return parse_payload_data(state, multiple);
    if (state->parse_state >= ASF_PS_STREAM_NUMBER && state->parse_state < ASF_PS_SUB_PAYLOADS) {
        int32_t result = parse_payload_header(state, multiple);
        if (result != 0)
            return result;
    }
    if (state->parse_state == ASF_PS_SUB_PAYLOADS)
        return parse_sub_payloads(state, multiple);
    if (state->parse_state == ASF_PS_PAYLOAD_DATA)
        return parse_payload_data(state, multiple);
    return 1;
}

int32_t parse_ASF_Data_Single_Payload(asf_demux_state_t *state)
{
    return parse_payload(state, 0);
}

int32_t parse_ASF_Data_Multiple_Payload(asf_demux_state_t *state)
{
    return parse_payload(state, 1);
}

/* ---------------------------------------------------------------------------
 * Packets
 * ------------------------------------------------------------------------- */

/* Reports the first byte of the packet, which failed take_first_byte(),
 * and abandons the packet. Returns 1. */
DATA_COLD static int32_t reject_first_byte(asf_demux_state_t *state)
{
    take_first_byte(state, state->Error_Correction_Flags, REPORT);
    return abandon_packet_of(state, fixed_packet_size(state));
}

/* Whether the first n bytes read into current_guid begin the GUID of one
 * of the top-level objects that may follow the Data Object. */
static int index_object_guid_prefix(const asf_demux_state_t *state, size_t n)
{
    for (size_t i = 0; i < ASF_INDEX_OBJECT_TABLE_SIZE; i++)
        if (memcmp(state->current_guid.guid, Index_Object_GUID[i].guid, n) == 0)
            return 1;
    return 0;
}

/* A first byte that fails the error correction check may be the first byte
 * of an index object's GUID: the Data Object of a broadcast file states no
 * end, and its packets are followed directly by the index. The first bytes
 * of those GUIDs have bit 7 set and (but the Timecode Index Object's) fail
 * the check, so no packet that passes it is read differently. 1 when the
 * rest of the GUID is to be read (ASF_PS_PACKET_INDEX_GUID). */
DATA_COLD static int begins_index_object_guid(asf_demux_state_t *state, uint8_t first)
{
    state->current_guid.guid[0] = first;
    if (!index_object_guid_prefix(state, 1))
        return 0;
    state->parse_state = ASF_PS_PACKET_INDEX_GUID;
    state->bytes_left = ASF_GUID_SIZE - 1;
    return 1;
}

/* The rest of a GUID begun at a packet start (begins_index_object_guid()),
 * a byte at a time while the bytes read still begin one: all sixteen, and
 * the Data Object ends there, the index phase going on with the object's
 * size (ASF_PS_DATA_INDEX_OBJECT_FOUND); a byte that begins none makes the
 * packet the damaged one its first byte said, reported and abandoned. 1
 * when the GUID was found, 0 when the packet was abandoned, -1 when the
 * buffer ran out. */
DATA_COLD static int32_t parse_packet_index_guid(asf_demux_state_t *state)
{
    while (state->bytes_left != 0) {
        if (state->position_in_buffer >= state->buffer_size)
            return -1;
        const size_t at = ASF_GUID_SIZE - (size_t)state->bytes_left;
        state->current_guid.guid[at] = *asf_cursor(state);
        asf_advance(state, 1);
        if (!index_object_guid_prefix(state, at + 1)) {
            reject_first_byte(state);
            return 0;
        }
    }
    state->parse_state = ASF_PS_DATA_INDEX_OBJECT_FOUND;
    return 1;
}

/* The payload parsing information, from the state parse_state names up to
 * the first payload. 0 when complete, -1 when the buffer ran out or a check
 * failed, 1 when the packet was abandoned. */
static ASF_NOINLINE int32_t parse_packet_head_fields(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_PACKET_START) {
        uint8_t first = 0;
        if (asf_arming(state))
            state->start_of_packet = state->position_in_object;
        if (!byte_field(state, &first))
            return -1;
        /* Next: the error correction data, or the Property Flags. */
        if (!take_first_byte(state, first, QUIET)) {
            if (begins_index_object_guid(state, first))
                return 1;
            return reject_first_byte(state);
        }
    }
    if (state->parse_state == ASF_PS_ERROR_CORRECTION_DATA) {
        if (!skip_field(state, state->Error_Correction_Flags & EC_DATA_LENGTH_MASK))
            return -1;
        state->parse_state = ASF_PS_LENGTH_TYPE_FLAGS;
    }
    if (state->parse_state == ASF_PS_LENGTH_TYPE_FLAGS) {
        if (!byte_field(state, &state->Length_Type_Flags))
            return -1;
        state->parse_state = ASF_PS_PROPERTY_FLAGS;
    }

    switch (state->parse_state) {
    case ASF_PS_PROPERTY_FLAGS:
        if (!byte_field(state, &state->Property_Flags))
            return -1;
        state->parse_state = ASF_PS_PACKET_LENGTH;
        /* fall through */
    case ASF_PS_PACKET_LENGTH: {
        /* The value as read is kept in Packet_Length_InStream, so that a
         * cut field keeps its partial value there. */
        uint32_t width = length_type_width(state->Length_Type_Flags, LT_PACKET_LENGTH_SHIFT);
        if (!variable_field(state, &state->Packet_Length_InStream, width))
            return -1;
        if (!packet_size_fixed(state, REPORT))
            return abandon_packet(state);
        take_packet_length(state);
        state->parse_state = ASF_PS_SEQUENCE;
    }
        /* fall through */
    case ASF_PS_SEQUENCE:
        if (!skip_field(state, length_type_width(state->Length_Type_Flags, LT_SEQUENCE_SHIFT)))
            return -1;
        state->parse_state = ASF_PS_PADDING_LENGTH;
        /* fall through */
    case ASF_PS_PADDING_LENGTH:
        if (!variable_field(state, &state->Padding_Length,
                            length_type_width(state->Length_Type_Flags, LT_PADDING_SHIFT)))
            return -1;
        state->parse_state = ASF_PS_SEND_TIME;
        /* fall through */
    case ASF_PS_SEND_TIME:
        if (!skip_field(state, SEND_TIME_AND_DURATION))
            return -1;
        if (!take_packet_head_end(state, place_in_packet(state), REPORT))
            return abandon_packet(state);
        /* fall through */
    default:
        return 0;
    }
}

/* The payloads of a multiple-payload packet, from the one payload_index
 * names. 0 when all are complete. */
static ASF_ALWAYS_INLINE int32_t parse_multiple_payloads(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_PAYLOAD_FLAGS) {
        if (!byte_field(state, &state->Payload_Flags))
            return -1;
        if (!take_payload_flags(state, state->Payload_Flags, REPORT))
            return abandon_packet(state);
    }
    while (state->payload_index < (uint64_t)(state->Payload_Flags & PAYLOAD_COUNT_MASK)) {
        int32_t result = parse_payload(state, 1);
        if (result != 0)
            return result;
        if (!next_payload(state))
            return 0;
    }
    state->payload_index = 0;
    state->parse_state = ASF_PS_PACKET_END;
    return 0;
}

/* Skips the padding or the rest of the packet (ASF_PS_PACKET_END), or, after
 * an abandoned packet, the bytes up to the next packet boundary
 * (ASF_PS_PACKET_RESYNC); then the next packet starts. */
static ASF_ALWAYS_INLINE int32_t parse_packet_end(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_PACKET_RESYNC) {
        asf_bytes_skip(state);
        if (state->bytes_left != 0)
            return -1;
        /* Count every packet the abandoned one reached into. */
        state->item_index += (uint32_t)(packet_consumed(state) / state->resync_length);
        state->parse_state = ASF_PS_PACKET_START;
        return 0;
    }

    if (asf_arming(state)) {
        uint64_t rest;
        if (!take_packet_end(state, place_in_packet(state), REPORT, &rest))
            return abandon_packet(state);
        state->bytes_left = rest;
    }
    asf_bytes_skip(state);
    if (state->bytes_left != 0)
        return -1;
    next_packet(state);
    return 0;
}

/* One packet, from wherever parse_state stands in it. 0 when the packet is
 * complete, or abandoned and skipped (parse_state is then at the next
 * packet's start); 1 when an index object's GUID stood in its place; -1
 * when the buffer ran out, a check failed, or the data phase stopped. */
static ASF_ALWAYS_INLINE int32_t parse_packet(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_PACKET_START) {
        prefetch_packet_heads(state);
        const int fast = fast_packet(state, 1);
        if (fast != 0)
            return fast > 0 ? 0 : -1;
    }
    int32_t result = 0;
    if (state->parse_state < ASF_PS_PAYLOAD_FLAGS) {
        result = parse_packet_head_fields(state);
        if (result < 0)
            return -1;
    }
    if (result == 0 && state->parse_state < ASF_PS_PACKET_END) {
        if (multiple_payloads(state)) {
            result = parse_multiple_payloads(state);
        } else {
            result = parse_payload(state, 0);
            if (result == 0)
                state->parse_state = ASF_PS_PACKET_END;
        }
        if (result < 0)
            return -1;
    }
    for (;;) {
        /* A failed padding check turns the packet end into a resync: at
         * most two rounds. */
        while (state->parse_state == ASF_PS_PACKET_END ||
               state->parse_state == ASF_PS_PACKET_RESYNC) {
            result = parse_packet_end(state);
            if (result < 0)
                return -1;
            if (result == 0)
                return 0;
        }
        /* Stopped, or a packet start that may be an index object's GUID;
         * nothing else is left here by the parsers above. */
        if (state->parse_state != ASF_PS_PACKET_INDEX_GUID)
            return -1;
        result = parse_packet_index_guid(state);
        if (result != 0)
            return result;
    }
}

/* ---------------------------------------------------------------------------
 * The Data Object
 * ------------------------------------------------------------------------- */

/* The 50 bytes before the first packet. 0 when complete. */
static int32_t parse_data_object_head(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_DATA_OBJECT_GUID:
        if (asf_arming(state)) {
            state->bytes_left = ASF_GUID_SIZE;
            state->position_in_object = 0;
        }
        GUID_get(state, &state->current_guid, "Unknown", nullptr);
        if (state->bytes_left != 0)
            return -1;
        state->parse_state = ASF_PS_DATA_OBJECT_SIZE;
        state->guid_match = asf_guid_equal(&state->current_guid, &ASF_Data_Object_GUID[0]);
        if (!ASF_CHECK(state->guid_match, "asf_demux_state->guid_match"))
            return -1;
        /* fall through */
    case ASF_PS_DATA_OBJECT_SIZE:
        if (asf_arming(state))
            state->bytes_left = 8;
        asf_qword_get(state, &state->Object_Size);
        if (state->bytes_left != 0)
            return -1;
        state->data_objects_size = state->Object_Size;
        state->parse_state = ASF_PS_DATA_FILE_ID;
        /* fall through */
    case ASF_PS_DATA_FILE_ID:
        if (asf_arming(state)) {
            state->position_in_object = 0;
            state->item_index = 0;
            state->payload_index = 0;
        }
        if (!skip_field(state, DATA_FILE_ID_SIZE))
            return -1;
        state->parse_state = ASF_PS_DATA_TOTAL_PACKETS;
        /* fall through */
    case ASF_PS_DATA_TOTAL_PACKETS:
        if (asf_arming(state))
            state->bytes_left = DATA_TOTAL_PACKETS_SIZE;
        asf_qword_get(state, &state->Data_Packets_Count);
        if (state->bytes_left != 0)
            return -1;
        if (state->Broadcast_Flag)
            state->Data_Packets_Count = 0;
        state->parse_state = ASF_PS_DATA_RESERVED;
        /* fall through */
    case ASF_PS_DATA_RESERVED:
        if (!skip_field(state, DATA_RESERVED_SIZE))
            return -1;
        state->parse_state = ASF_PS_PACKET_START;
        state->item_index = 0;
        /* fall through */
    default:
        return 0;
    }
}

/* Whether the object at the Data Object's place had another GUID: nothing
 * of it is read, in this call or later (parse_state stays at the Object
 * Size with guid_match 0). */
static int data_object_rejected(const asf_demux_state_t *state)
{
    return state->parse_state == ASF_PS_DATA_OBJECT_SIZE && !state->guid_match;
}

/* A call that starts inside the data of a payload (or of a sub-payload) and
 * ends before that data does: the whole buffer is one piece of it, and the
 * packet loop, walking down to the payload's state, would do no more than
 * hand it out. */
static inline int resumes_inside_payload_data(const asf_demux_state_t *state)
{
    return state->position_in_buffer == 0 && state->bytes_left > state->buffer_size &&
           (state->parse_state == ASF_PS_PAYLOAD_DATA ||
            (state->parse_state == ASF_PS_SUB_PAYLOADS &&
             state->sub_parse_state == ASF_PS_SUB_PAYLOAD_DATA));
}

/* A call that starts inside the data of a payload (not of a sub-payload)
 * whose rest the buffer holds, with more after it. A rest that ends with
 * the buffer is left to the packet loop, as is everything in a run of
 * one-byte buffers, so that such a run reads field by field. */
static inline int resumes_with_payload_rest(const asf_demux_state_t *state)
{
    return state->position_in_buffer == 0 && state->parse_state == ASF_PS_PAYLOAD_DATA &&
           state->bytes_left != 0 && state->bytes_left < state->buffer_size;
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
    if (state->parse_state == ASF_PS_PAYLOAD_DATA)
        call_payload_cb(state, cb, state->buffer, piece, state->presentation_time_valid,
                        state->Offset_Into_Media_Object);
    else
        call_payload_cb(state, cb, state->buffer, piece, 1, 0);
    return -1;
}

/* The Data Object's head and its packets, from wherever parse_state
 * stands. */
static ASF_NOINLINE int32_t parse_data_object(asf_demux_state_t *state)
{
    if (data_object_rejected(state))
        return -1;
    if (state->parse_state < ASF_PS_PACKET_START && parse_data_object_head(state) != 0)
        return -1;
    if (resumes_with_payload_rest(state) && fast_resumed_payload(state) < 0)
        return -1;
    for (;;) {
        if (state->parse_state == ASF_PS_DATA_STOPPED)
            return -1;
        /* The end tests run between packets only: a packet that a buffer
         * cut is finished whatever the Data Object's size says, so that the
         * cut changes nothing. */
        if (state->parse_state == ASF_PS_PACKET_START && data_object_complete(state))
            return 0;
        const int32_t packet = parse_packet(state);
        if (packet != 0)
            return packet > 0 ? 0 : -1;
        /* Once a packet is complete, the ones after it that the buffer
         * holds are tried against its layout. */
        if (state->buffer_size - state->position_in_buffer >= state->Maximum_Data_Packet_Size) {
            const int32_t known = fast_known_packets(state);
            if (known <= 0)
                return known;
        }
    }
}

int32_t parse_ASF_Data_Object(asf_demux_state_t *state)
{
    if (resumes_inside_payload_data(state))
        return hand_out_resumed_piece(state);
    return parse_data_object(state);
}
