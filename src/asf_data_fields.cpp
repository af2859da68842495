/*
 * The reference parser of the data phase: one packet field by field, every
 * field through the field step, from whatever state parse_state names, with
 * its payloads, their replicated data and payload extensions, the
 * sub-payloads of compressed payloads, and the resynchronisation after a
 * packet that breaks the format. The rules of the fields live in
 * asf_data_rules.h; the Data Object's head, the packet loop and the fast
 * paths in asf_data.cpp, which hand every field they do not take on to
 * asf_read_packet_fields().
 *
 * A packet that breaks the format is abandoned after its diagnostic line:
 * when the packet size is known the parser skips to the next packet
 * boundary, so that the rest of the file still plays; without a known
 * packet size the data phase stops and consumes nothing more.
 */
#include "asf_data_loop.h"

#define ASF_UNIT ASF_DATA_UNIT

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
    if (asf_consumed_in_call(state)) {
        state->bytes_left = width;
        *dest = 0;
    }
    read_variable(state, dest, width);
    return state->bytes_left == 0;
}

/* Abandons the current packet, of the given length, after a format
 * violation. With a known length the parser skips to the next packet
 * boundary (state ASF_PS_PACKET_RESYNC); otherwise the data phase stops. */
DATA_COLD static asf_step abandon_packet_of(asf_demux_state_t *state, uint64_t length)
{
    if (length == 0 || fixed_packet_size(state) == 0) {
        state->parse_state = ASF_PS_DATA_STOPPED;
        state->bytes_left = 0;
        asf_report_pending_fault(state, ASF_DEMUX_STOPPED);
        return ASF_STEP_ABANDONED;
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
    /* Reported once the record says where the parse goes on. */
    asf_report_pending_fault(state, ASF_DEMUX_PACKET_ABANDONED);
    return ASF_STEP_ABANDONED;
}

/* Abandons a packet whose length fields have been read. A length it states
 * that does not even hold what has been read of it (streaming behaviour)
 * says nothing of where the next packet starts: the file's packet size
 * does. */
DATA_COLD static asf_step abandon_packet(asf_demux_state_t *state)
{
    uint64_t length = packet_end_length(state);
    if (packet_consumed(state) > length)
        length = fixed_packet_size(state);
    return abandon_packet_of(state, length);
}

/* ---------------------------------------------------------------------------
 * Replicated data and payload extensions
 * ------------------------------------------------------------------------- */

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
    switch (state->parse_state) {
    case ASF_PS_EXTENSION_DATA_SIZE:
    case ASF_PS_EXTENSION_DATA:
    case ASF_PS_REPLICATED_DATA_REST:
        break;
    default:
        return 1;
    }

    const asf_stream_extensions_t *r = &state->stream_extensions[state->Stream_Number];
    /* The record describes at most six systems; the data of any further
     * declared system is skipped with the rest of the replicated data. */
    uint16_t systems =
        r->count < ASF_MAX_EXTENSION_SYSTEMS ? r->count : (uint16_t)ASF_MAX_EXTENSION_SYSTEMS;
    if (r->count == 0)
        state->parse_state = ASF_PS_REPLICATED_DATA_REST;

    while (state->extension_index < systems) {
        uint16_t i = state->extension_index;
        if (state->parse_state == ASF_PS_EXTENSION_DATA_SIZE) {
            if (r->data_size[i] == ASF_VARIABLE_EXTENSION_SIZE) {
                if (asf_consumed_in_call(state)) {
                    if (!extension_size_word_fits(state, REPORT))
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
            if (!extension_fits(state, REPORT))
                return abandon_packet(state);
            state->parse_state = ASF_PS_EXTENSION_DATA;
        }
        if (asf_consumed_in_call(state))
            state->bytes_left = state->extension_data_size;
        deliver_extension(state, r->system_bit[i]);
        if (state->bytes_left != 0)
            return -1;
        state->extension_index++;
        state->replicated_data_read += state->extension_data_size;
        state->parse_state = state->extension_index == systems ? ASF_PS_REPLICATED_DATA_REST
                                                               : ASF_PS_EXTENSION_DATA_SIZE;
    }

    if (state->parse_state == ASF_PS_REPLICATED_DATA_REST) {
        if (!asf_field_skip(state, replicated_data_left(state)))
            return -1;
    }
    return 0;
}

/* ---------------------------------------------------------------------------
 * Payloads
 * ------------------------------------------------------------------------- */

/* One piece of the armed payload or sub-payload data, what the buffer holds
 * of it, to payload_cb. 0 when there was none. */
static ASF_ALWAYS_INLINE int deliver_payload_piece(asf_demux_state_t *state, asf_payload_cb_t cb,
                                                   int sub)
{
    const uint8_t *data;
    uint64_t length;
    if (!asf_split_piece(state, &data, &length))
        return 0;
    const payload_view v = view_of_record(state, sub);
    deliver_piece(state, cb, &v, data, length, state->bytes_left);
    return 1;
}

/* Hands the armed payload or sub-payload data to payload_cb piece by piece,
 * or skips what the buffer holds of it. */
static ASF_ALWAYS_INLINE void deliver_payload(asf_demux_state_t *state, int sub)
{
    asf_payload_cb_t cb = state->callbacks.payload_cb;
    if (cb == nullptr) {
        asf_bytes_skip(state);
        return;
    }
    while (deliver_payload_piece(state, cb, sub))
        ;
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
            if (asf_consumed_in_call(state)) {
                state->bytes_left = 1;
                state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
            }
            asf_byte_get(state, &state->Sub_Payload_Data_Length);
            if (state->bytes_left != 0)
                return -1;
            if (!sub_payload_fits(state, multiple, REPORT))
                return abandon_packet(state);
            state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA;
        }
        if (asf_consumed_in_call(state))
            state->bytes_left = state->Sub_Payload_Data_Length;
        deliver_payload(state, 1);
        if (state->bytes_left != 0)
            return -1;
        state->Media_Object_Number++;
        state->Presentation_Time += state->Presentation_Time_Delta;
        state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    }

    if (!sub_payloads_end(state, multiple, REPORT))
        return abandon_packet(state);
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
        if (multiple && asf_consumed_in_call(state) &&
            !payload_header_fits(state, place_in_packet(state), REPORT))
            return abandon_packet(state);
        if (!asf_field_u8(state, &byte))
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
        if (!asf_field_u8(state, &state->Presentation_Time_Delta))
            return -1;
        if (!take_presentation_time_delta(state, place_in_packet(state), multiple, REPORT))
            return abandon_packet(state);
        break;
    default:
        break;
    }

    switch (state->parse_state) {
    case ASF_PS_MEDIA_OBJECT_SIZE:
        if (!asf_field_u32(state, &state->Media_Object_Size))
            return -1;
        state->parse_state = ASF_PS_PRESENTATION_TIME;
        /* fall through */
    case ASF_PS_PRESENTATION_TIME:
        if (!asf_field_u32(state, &state->Presentation_Time))
            return -1;
        take_presentation_time(state);
        /* fall through */
    default:
        break;
    }

    switch (state->parse_state) {
    case ASF_PS_EXTENSION_DATA_SIZE:
    case ASF_PS_EXTENSION_DATA:
    case ASF_PS_REPLICATED_DATA_REST: {
        /* The buffer used up, or the packet abandoned. */
        const int32_t replicated = parse_ASF_Replicated_Data(state);
        if (replicated != ASF_STEP_DONE)
            return replicated;
        state->parse_state = after_replicated_data(multiple);
        break;
    }
    default:
        break;
    }

    if (multiple && state->parse_state == ASF_PS_PAYLOAD_LENGTH) {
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
    if (asf_consumed_in_call(state)) {
        uint64_t length = state->Payload_Length;
        if (!multiple && !take_single_payload_start(state, place_in_packet(state), REPORT, &length))
            return abandon_packet(state);
        state->bytes_left = length;
    }
    deliver_payload(state, 0);
    if (state->bytes_left != 0)
        return -1;
    state->parse_state = ASF_PS_PACKET_END;
    if (!multiple && !single_payload_ends_at_padding(state, REPORT))
        return abandon_packet(state);
    return 0;
}

/* One payload, from the state parse_state names: its header, then its data
 * or its sub-payloads. multiple: a payload of a multiple-payload packet,
 * whose length it states; else the single payload, which runs up to the
 * packet's padding. ASF_STEP_DONE when the payload is complete;
 * ASF_STEP_NONE when parse_state is none of a payload's states (nothing
 * done). */
static ASF_ALWAYS_INLINE int32_t read_payload(asf_demux_state_t *state, int multiple)
{
    switch (state->parse_state) {
    case ASF_PS_STREAM_NUMBER:
    case ASF_PS_MEDIA_OBJECT_NUMBER:
    case ASF_PS_OFFSET_INTO_MEDIA_OBJECT:
    case ASF_PS_REPLICATED_DATA_LENGTH:
    case ASF_PS_PRESENTATION_TIME_DELTA:
    case ASF_PS_MEDIA_OBJECT_SIZE:
    case ASF_PS_PRESENTATION_TIME:
    case ASF_PS_EXTENSION_DATA_SIZE:
    case ASF_PS_EXTENSION_DATA:
    case ASF_PS_REPLICATED_DATA_REST:
    case ASF_PS_PAYLOAD_LENGTH: {
        const int32_t header = parse_payload_header(state, multiple);
        if (header != ASF_STEP_DONE)
            return header;
        break;
    }
    default:
        break;
    }
    switch (state->parse_state) {
    case ASF_PS_SUB_PAYLOADS:
        return parse_sub_payloads(state, multiple);
    case ASF_PS_PAYLOAD_DATA:
        return parse_payload_data(state, multiple);
    default:
        return ASF_STEP_NONE;
    }
}

/* 1, "nothing to do", also when parse_state is none of a payload's. */
int32_t parse_ASF_Data_Single_Payload(asf_demux_state_t *state)
{
    const int32_t step = read_payload(state, 0);
    return step == ASF_STEP_NONE ? 1 : step;
}

int32_t parse_ASF_Data_Multiple_Payload(asf_demux_state_t *state)
{
    const int32_t step = read_payload(state, 1);
    return step == ASF_STEP_NONE ? 1 : step;
}

/* ---------------------------------------------------------------------------
 * Packets
 * ------------------------------------------------------------------------- */

/* Reports the first byte of the packet, which failed take_first_byte(),
 * and abandons the packet. */
DATA_COLD static asf_step reject_first_byte(asf_demux_state_t *state)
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
 * size (ASF_PS_DATA_INDEX_OBJECT_FOUND, ASF_STEP_DATA_END); a byte that
 * begins none makes the packet the damaged one its first byte said,
 * reported and abandoned. */
DATA_COLD static asf_step read_packet_index_guid(asf_demux_state_t *state)
{
    while (state->bytes_left != 0) {
        if (state->position_in_buffer >= state->buffer_size)
            return ASF_STEP_WAIT;
        const size_t at = ASF_GUID_SIZE - (size_t)state->bytes_left;
        state->current_guid.guid[at] = *asf_cursor(state);
        asf_advance(state, 1);
        if (!index_object_guid_prefix(state, at + 1))
            return reject_first_byte(state);
    }
    state->parse_state = ASF_PS_DATA_INDEX_OBJECT_FOUND;
    return ASF_STEP_DATA_END;
}

/* The payload parsing information, from the state parse_state names up to
 * the Payload Flags or the single payload. */
static ASF_NOINLINE int32_t read_packet_head(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_PACKET_START: {
        uint8_t first = 0;
        if (!asf_field_u8(state, &first))
            return -1;
        /* Next: the error correction data, or the Property Flags. */
        if (!take_first_byte(state, first, QUIET)) {
            if (begins_index_object_guid(state, first))
                return ASF_STEP_ABANDONED;
            return reject_first_byte(state);
        }
    }
        /* fall through */
    case ASF_PS_ERROR_CORRECTION_DATA:
    case ASF_PS_LENGTH_TYPE_FLAGS:
        /* Without error correction data the first byte was the Length Type
         * Flags: the Property Flags come next. */
        if (state->parse_state == ASF_PS_ERROR_CORRECTION_DATA) {
            if (!asf_field_skip(state, state->Error_Correction_Flags & EC_DATA_LENGTH_MASK))
                return -1;
            state->parse_state = ASF_PS_LENGTH_TYPE_FLAGS;
        }
        if (state->parse_state == ASF_PS_LENGTH_TYPE_FLAGS) {
            if (!asf_field_u8(state, &state->Length_Type_Flags))
                return -1;
            state->parse_state = ASF_PS_PROPERTY_FLAGS;
        }
        /* fall through */
    case ASF_PS_PROPERTY_FLAGS:
        if (!asf_field_u8(state, &state->Property_Flags))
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
        if (!asf_field_skip(state, length_type_width(state->Length_Type_Flags, LT_SEQUENCE_SHIFT)))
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
        if (!asf_field_skip(state, SEND_TIME_AND_DURATION))
            return -1;
        if (!take_packet_head_end(state, place_in_packet(state), REPORT))
            return abandon_packet(state);
        /* fall through */
    default:
        return ASF_STEP_DONE;
    }
}

/* The Payload Flags of a multiple-payload packet (ASF_PS_PAYLOAD_FLAGS). */
static inline asf_step read_payload_flags(asf_demux_state_t *state)
{
    if (!asf_field_u8(state, &state->Payload_Flags))
        return ASF_STEP_WAIT;
    if (!take_payload_flags(state, state->Payload_Flags, REPORT))
        return abandon_packet(state);
    return ASF_STEP_DONE;
}

/* Past a payload read to its end: the next payload of a multiple-payload
 * packet (ASF_STEP_PAYLOAD), or the packet end (ASF_STEP_DONE). */
static inline asf_step payload_complete(asf_demux_state_t *state, int multiple)
{
    if (multiple && next_payload(state))
        return ASF_STEP_PAYLOAD;
    state->parse_state = ASF_PS_PACKET_END;
    return ASF_STEP_DONE;
}

/* Skips the padding or the rest of the packet (ASF_PS_PACKET_END), or, after
 * an abandoned packet, the bytes up to the next packet boundary
 * (ASF_PS_PACKET_RESYNC); then the next packet starts. */
static ASF_ALWAYS_INLINE asf_step read_packet_end(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_PACKET_RESYNC) {
        asf_bytes_skip(state);
        if (state->bytes_left != 0)
            return ASF_STEP_WAIT;
        /* Count every packet the abandoned one reached into. */
        state->item_index += (uint32_t)(packet_consumed(state) / state->resync_length);
        packet_starts_here(state);
        return ASF_STEP_DONE;
    }

    if (asf_consumed_in_call(state)) {
        uint64_t rest;
        if (!take_packet_end(state, place_in_packet(state), REPORT, &rest))
            return abandon_packet(state);
        state->bytes_left = rest;
    }
    asf_bytes_skip(state);
    if (state->bytes_left != 0)
        return ASF_STEP_WAIT;
    next_packet(state);
    return ASF_STEP_DONE;
}

asf_step asf_read_packet_fields(asf_demux_state_t *state)
{
    for (;;) {
        const int multiple = multiple_payloads(state);
        int32_t step;
        switch (state->parse_state) {
        case ASF_PS_PACKET_START:
        case ASF_PS_ERROR_CORRECTION_DATA:
        case ASF_PS_LENGTH_TYPE_FLAGS:
        case ASF_PS_PROPERTY_FLAGS:
        case ASF_PS_PACKET_LENGTH:
        case ASF_PS_SEQUENCE:
        case ASF_PS_PADDING_LENGTH:
        case ASF_PS_SEND_TIME:
            step = read_packet_head(state);
            /* Next: the Payload Flags, or the single payload's header. */
            if (step == ASF_STEP_DONE && state->parse_state == ASF_PS_STREAM_NUMBER)
                return ASF_STEP_PAYLOAD;
            break;
        case ASF_PS_PAYLOAD_FLAGS:
            step = read_payload_flags(state);
            if (step == ASF_STEP_DONE)
                return ASF_STEP_PAYLOAD;
            break;
        case ASF_PS_PACKET_END:
        case ASF_PS_PACKET_RESYNC:
            step = read_packet_end(state);
            /* A failed padding check turns the packet end into a resync. */
            if (step == ASF_STEP_DONE)
                return ASF_STEP_DONE;
            break;
        case ASF_PS_PACKET_INDEX_GUID:
            step = read_packet_index_guid(state);
            if (step == ASF_STEP_DATA_END)
                return ASF_STEP_DATA_END;
            break;
        case ASF_PS_DATA_STOPPED:
            return ASF_STEP_WAIT;
        default:
            /* A payload's states. */
            step = read_payload(state, multiple);
            if (step == ASF_STEP_DONE)
                step = payload_complete(state, multiple);
            if (step == ASF_STEP_PAYLOAD)
                return ASF_STEP_PAYLOAD;
            if (step == ASF_STEP_NONE)
                return ASF_STEP_WAIT;
            break;
        }
        if (step == ASF_STEP_WAIT)
            return ASF_STEP_WAIT;
    }
}
