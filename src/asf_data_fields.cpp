/*
 * The reference parser of the data phase: one packet field by field, every
 * field through the field step, from whatever state parse_state names: the
 * packet's head, its payloads (asf_data_payloads.cpp), its end, and the
 * resynchronisation after a packet that breaks the format. The rules of
 * the fields live in asf_data_rules.h and asf_data_payload_rules.h; the
 * Data Object's head, the packet loop and the fast paths in asf_data.cpp,
 * which hand every field they do not take on to asf_read_packet_fields().
 *
 * A packet that breaks the format is abandoned after its diagnostic line:
 * when the packet size is known the parser skips to the next packet
 * boundary, so that the rest of the file still plays; without a known
 * packet size the data phase stops and consumes nothing more.
 */
#include "asf_data_loop.h"

#define ASF_UNIT ASF_DATA_UNIT

/* Abandons the current packet, of the given length, after a format
 * violation. With a known length the parser skips to the next packet
 * boundary (state ASF_PS_PACKET_RESYNC); otherwise the data phase stops. */
DATA_COLD asf_step asf_abandon_packet_of(asf_demux_state_t *state, uint64_t length)
{
    state->payload_skipped = 0;
#if ASF_DEMUX_FAST_PATHS
    state->packet_abandoned = 1;
#endif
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
DATA_COLD asf_step asf_abandon_packet(asf_demux_state_t *state)
{
    uint64_t length = packet_end_length(state);
    if (packet_consumed(state) > length)
        length = fixed_packet_size(state);
    return asf_abandon_packet_of(state, length);
}

/* ---------------------------------------------------------------------------
 * Packets
 * ------------------------------------------------------------------------- */

/* Reports the first byte of the packet, which failed take_first_byte(),
 * and abandons the packet. */
DATA_COLD static asf_step reject_first_byte(asf_demux_state_t *state)
{
    take_first_byte(state, state->Error_Correction_Flags, REPORT);
    return asf_abandon_packet_of(state, fixed_packet_size(state));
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
static ASF_NOINLINE asf_step read_packet_head(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_PACKET_START: {
        uint8_t first = 0;
        if (!asf_field_u8(state, &first))
            return ASF_STEP_WAIT;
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
                return ASF_STEP_WAIT;
            state->parse_state = ASF_PS_LENGTH_TYPE_FLAGS;
        }
        if (state->parse_state == ASF_PS_LENGTH_TYPE_FLAGS) {
            if (!asf_field_u8(state, &state->Length_Type_Flags))
                return ASF_STEP_WAIT;
            state->parse_state = ASF_PS_PROPERTY_FLAGS;
        }
        /* fall through */
    case ASF_PS_PROPERTY_FLAGS:
        if (!asf_field_u8(state, &state->Property_Flags))
            return ASF_STEP_WAIT;
        /* The packet's lengths are not read yet: its place is the file's
         * packet size. */
        if (!property_flags_valid(state, state->Property_Flags, REPORT))
            return asf_abandon_packet_of(state, fixed_packet_size(state));
        state->parse_state = ASF_PS_PACKET_LENGTH;
        /* fall through */
    case ASF_PS_PACKET_LENGTH: {
        /* The value as read is kept in Packet_Length_InStream, so that a
         * cut field keeps its partial value there. */
        uint32_t width = length_type_width(state->Length_Type_Flags, LT_PACKET_LENGTH_SHIFT);
        if (!variable_field(state, &state->Packet_Length_InStream, width))
            return ASF_STEP_WAIT;
        if (!packet_size_fixed(state, REPORT))
            return asf_abandon_packet(state);
        take_packet_length(state);
        state->parse_state = ASF_PS_SEQUENCE;
    }
        /* fall through */
    case ASF_PS_SEQUENCE:
        if (!asf_field_skip(state, length_type_width(state->Length_Type_Flags, LT_SEQUENCE_SHIFT)))
            return ASF_STEP_WAIT;
        state->parse_state = ASF_PS_PADDING_LENGTH;
        /* fall through */
    case ASF_PS_PADDING_LENGTH:
        if (!variable_field(state, &state->Padding_Length,
                            length_type_width(state->Length_Type_Flags, LT_PADDING_SHIFT)))
            return ASF_STEP_WAIT;
        state->parse_state = ASF_PS_SEND_TIME;
        /* fall through */
    case ASF_PS_SEND_TIME:
        if (!asf_field_skip(state, SEND_TIME_AND_DURATION))
            return ASF_STEP_WAIT;
        if (!take_packet_head_end(state, place_in_packet(state), REPORT))
            return asf_abandon_packet(state);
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
        return asf_abandon_packet(state);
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
            return asf_abandon_packet(state);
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
        asf_step step;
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
            step = asf_read_payload(state, multiple);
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
