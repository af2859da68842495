/*
 * The reference parser of the data phase, its payloads: a payload's header
 * field by field, every field through the field step, from whatever state
 * parse_state names, its replicated data and payload extensions, its data
 * handed to payload_cb, and the sub-payloads of a compressed payload. The
 * rules of the fields live in asf_data_rules.h and asf_data_payload_rules.h;
 * the packet around the payloads in asf_data_fields.cpp.
 */
#include "asf_data_loop.h"

#define ASF_UNIT ASF_DATA_UNIT

/* ---------------------------------------------------------------------------
 * Replicated data and payload extensions
 * ------------------------------------------------------------------------- */

static void deliver_extension(asf_demux_state_t *state, uint16_t system_bit)
{
    asf_payload_extension_cb_t cb = state->callbacks.payload_extension_cb;
    if (cb == nullptr || state->payload_skipped) {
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

static asf_step read_replicated_data(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_EXTENSION_DATA_SIZE:
    case ASF_PS_EXTENSION_DATA:
    case ASF_PS_REPLICATED_DATA_REST:
        break;
    default:
        return ASF_STEP_NONE;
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
                        return asf_abandon_packet(state);
                    state->bytes_left = EXTENSION_SIZE_WORD;
                    state->extension_data_size = 0;
                }
                asf_word_get(state, &state->extension_data_size);
                if (state->bytes_left != 0)
                    return ASF_STEP_WAIT;
                state->replicated_data_read += EXTENSION_SIZE_WORD;
            } else {
                state->extension_data_size = r->data_size[i];
            }
            /* Extension data never reaches past the replicated data. */
            if (!extension_fits(state, REPORT))
                return asf_abandon_packet(state);
            state->parse_state = ASF_PS_EXTENSION_DATA;
        }
        if (asf_consumed_in_call(state))
            state->bytes_left = state->extension_data_size;
        deliver_extension(state, r->system_bit[i]);
        if (state->bytes_left != 0)
            return ASF_STEP_WAIT;
        state->extension_index++;
        state->replicated_data_read += state->extension_data_size;
        state->parse_state = state->extension_index == systems ? ASF_PS_REPLICATED_DATA_REST
                                                               : ASF_PS_EXTENSION_DATA_SIZE;
    }

    if (state->parse_state == ASF_PS_REPLICATED_DATA_REST) {
        if (!asf_field_skip(state, replicated_data_left(state)))
            return ASF_STEP_WAIT;
    }
    return ASF_STEP_DONE;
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
    deliver_piece(state, cb, v, data, length, state->bytes_left);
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
static ASF_NOINLINE asf_step parse_sub_payloads(asf_demux_state_t *state, int multiple)
{
    for (;;) {
        const int in_data = state->sub_parse_state == ASF_PS_SUB_PAYLOAD_DATA ||
                            state->sub_parse_state == ASF_PS_SUB_PAYLOAD_SKIPPED;
        if (!in_data && !sub_payload_bound_holds(state, multiple))
            break;
        if (!in_data) {
            if (asf_consumed_in_call(state)) {
                state->bytes_left = 1;
                state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
            }
            asf_byte_get(state, &state->Sub_Payload_Data_Length);
            if (state->bytes_left != 0)
                return ASF_STEP_WAIT;
            if (!sub_payload_fits(state, multiple, REPORT))
                return asf_abandon_packet(state);
            state->sub_parse_state =
                state->payload_skipped ? ASF_PS_SUB_PAYLOAD_SKIPPED : ASF_PS_SUB_PAYLOAD_DATA;
        }
        if (asf_consumed_in_call(state))
            state->bytes_left = state->Sub_Payload_Data_Length;
        if (state->sub_parse_state == ASF_PS_SUB_PAYLOAD_SKIPPED)
            asf_bytes_skip(state);
        else
            deliver_payload(state, 1);
        if (state->bytes_left != 0)
            return ASF_STEP_WAIT;
        state->Media_Object_Number++;
        state->Presentation_Time += state->Presentation_Time_Delta;
        state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    }

    state->payload_skipped = 0;
    if (!sub_payloads_end(state, multiple, REPORT))
        return asf_abandon_packet(state);
    return ASF_STEP_DONE;
}

/* A payload's header field by field, from the state parse_state names up to
 * its data or its sub-payloads (0 when it got there). */
static ASF_NOINLINE asf_step parse_payload_header(asf_demux_state_t *state, int multiple)
{
    const uint8_t pf = state->Property_Flags;

    switch (state->parse_state) {
    case ASF_PS_STREAM_NUMBER: {
        uint8_t byte = 0;
        if (multiple && asf_consumed_in_call(state) &&
            !payload_header_fits(state, place_in_packet(state), REPORT))
            return asf_abandon_packet(state);
        if (!asf_field_u8(state, &byte))
            return ASF_STEP_WAIT;
        take_stream_number(state, byte);
        state->payload_skipped = !payload_stream_declared(state, REPORT);
        state->parse_state = ASF_PS_MEDIA_OBJECT_NUMBER;
    }
        /* fall through */
    case ASF_PS_MEDIA_OBJECT_NUMBER:
        if (!variable_field(state, &state->Media_Object_Number,
                            length_type_width(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT)))
            return ASF_STEP_WAIT;
        state->parse_state = ASF_PS_OFFSET_INTO_MEDIA_OBJECT;
        /* fall through */
    case ASF_PS_OFFSET_INTO_MEDIA_OBJECT:
        if (!variable_field(state, &state->Offset_Into_Media_Object,
                            length_type_width(pf, PF_OFFSET_SHIFT)))
            return ASF_STEP_WAIT;
        state->parse_state = ASF_PS_REPLICATED_DATA_LENGTH;
        /* fall through */
    case ASF_PS_REPLICATED_DATA_LENGTH: {
        uint32_t width = length_type_width(pf, PF_REPLICATED_DATA_SHIFT);
        if (!variable_field(state, &state->Replicated_Data_Length, width))
            return ASF_STEP_WAIT;
        if (!take_replicated_data_length(state, width, place_in_packet(state), multiple, REPORT))
            return asf_abandon_packet(state);
        if (state->parse_state != ASF_PS_PRESENTATION_TIME_DELTA)
            break;
    }
        /* fall through */
    case ASF_PS_PRESENTATION_TIME_DELTA:
        if (!asf_field_u8(state, &state->Presentation_Time_Delta))
            return ASF_STEP_WAIT;
        if (!take_presentation_time_delta(state, place_in_packet(state), multiple, REPORT))
            return asf_abandon_packet(state);
        break;
    default:
        break;
    }

    switch (state->parse_state) {
    case ASF_PS_MEDIA_OBJECT_SIZE:
        if (!asf_field_u32(state, &state->Media_Object_Size))
            return ASF_STEP_WAIT;
        state->parse_state = ASF_PS_PRESENTATION_TIME;
        /* fall through */
    case ASF_PS_PRESENTATION_TIME:
        if (!asf_field_u32(state, &state->Presentation_Time))
            return ASF_STEP_WAIT;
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
        const asf_step replicated = read_replicated_data(state);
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
            return ASF_STEP_WAIT;
        if (!take_payload_length(state, place_in_packet(state), REPORT))
            return asf_abandon_packet(state);
    }

    return ASF_STEP_DONE;
}

/* The data of a payload, from ASF_PS_PAYLOAD_DATA. */
static ASF_ALWAYS_INLINE asf_step parse_payload_data(asf_demux_state_t *state, int multiple)
{
    if (state->parse_state == ASF_PS_PAYLOAD_DATA && asf_consumed_in_call(state)) {
        uint64_t length = state->Payload_Length;
        if (!multiple && !take_single_payload_start(state, place_in_packet(state), REPORT, &length))
            return asf_abandon_packet(state);
        if (state->payload_skipped)
            state->parse_state = ASF_PS_PAYLOAD_SKIPPED;
        else if (!payload_in_media_object(state, length, multiple, REPORT)) {
            if (!multiple)
                return asf_abandon_packet(state);
            state->parse_state = ASF_PS_PAYLOAD_SKIPPED;
        }
        state->bytes_left = length;
    }
    if (state->parse_state == ASF_PS_PAYLOAD_SKIPPED)
        asf_bytes_skip(state);
    else
        deliver_payload(state, 0);
    if (state->bytes_left != 0)
        return ASF_STEP_WAIT;
    state->payload_skipped = 0;
    state->parse_state = ASF_PS_PACKET_END;
    if (!multiple && !single_payload_ends_at_padding(state, REPORT))
        return asf_abandon_packet(state);
    return ASF_STEP_DONE;
}

/* One payload, from the state parse_state names: its header, then its data
 * or its sub-payloads. multiple: a payload of a multiple-payload packet,
 * whose length it states; else the single payload, which runs up to the
 * packet's padding. ASF_STEP_DONE when the payload is complete;
 * ASF_STEP_NONE when parse_state is none of a payload's states (nothing
 * done). */
asf_step asf_read_payload(asf_demux_state_t *state, int multiple)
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
        const asf_step header = parse_payload_header(state, multiple);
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
    case ASF_PS_PAYLOAD_SKIPPED:
        return parse_payload_data(state, multiple);
    default:
        return ASF_STEP_NONE;
    }
}

/* The payload-level entry points answer 0 (done), -1 (the buffer is used
 * up, or a check failed and the packet was abandoned) or 1 (nothing to do:
 * parse_state is none of their states). */
static int32_t payload_level_answer(asf_step step)
{
    switch (step) {
    case ASF_STEP_DONE:
        return 0;
    case ASF_STEP_NONE:
        return 1;
    default:
        return -1;
    }
}

int32_t parse_ASF_Replicated_Data(asf_demux_state_t *state)
{
    return payload_level_answer(read_replicated_data(state));
}

int32_t parse_ASF_Data_Single_Payload(asf_demux_state_t *state)
{
    return payload_level_answer(asf_read_payload(state, 0));
}

int32_t parse_ASF_Data_Multiple_Payload(asf_demux_state_t *state)
{
    return payload_level_answer(asf_read_payload(state, 1));
}
