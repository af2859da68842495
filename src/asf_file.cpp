/*
 * The public interface: the record's lifecycle, the driver that runs the
 * three phases, the queries, and the entry points that reposition the
 * demuxer at a packet or at the objects after the Data Object.
 */
#include "asf_demux_internal.h"

#include <stdio.h>
#include <string.h>

#define ASF_UNIT "asf_file"

uint32_t asf_demux_state_t_getsize(void)
{
    return (uint32_t)sizeof(asf_demux_state_t);
}

int32_t asf_demux_init(asf_demux_state_t *state, void *user_data)
{
    if (state == nullptr)
        return -1;
    memset(state, 0, sizeof(*state));
    state->user_data = user_data;
    state->buffer = nullptr;
    state->parse_state = ASF_PS_HEADER_OBJECT;
    /* The first field of a file is the Header Object's GUID. */
    state->bytes_left = ASF_GUID_SIZE;
    state->streaming_behavior = 0;
    return 0;
}

void asf_demux_set_streaming_behavior(asf_demux_state_t *state)
{
    state->streaming_behavior = 1;
    asf_forget_known_layouts(state);
}

int32_t asf_demux_set_diagnostic_callback(asf_demux_state_t *state,
                                          asf_diagnostic_cb_t diagnostic_cb)
{
    if (state == nullptr)
        return -1;
    state->diagnostic_cb = diagnostic_cb;
    return 0;
}

int32_t asf_demux_register_callbacks(
    asf_demux_state_t *state, asf_unknown_object_cb_t unknown_object_cb,
    asf_file_properties_cb_t file_properties_cb,
    asf_stream_bitrate_properties_cb_t stream_bitrate_properties_cb,
    asf_video_media_cb_t video_media_cb, asf_audio_media_cb_t audio_media_cb,
    asf_bitrate_mutual_exclusion_cb_t bitrate_mutual_exclusion_cb,
    asf_content_encryption_cb_t content_encryption_cb,
    asf_extended_content_encryption_cb_t extended_content_encryption_cb,
    asf_payload_extension_cb_t payload_extension_cb,
    asf_digital_signature_cb_t digital_signature_cb, asf_language_list_cb_t language_list_cb,
    asf_extended_stream_properties_cb_t extended_stream_properties_cb, asf_payload_cb_t payload_cb,
    asf_simple_index_cb_t simple_index_cb, asf_reserved_cb_t reserved_cb,
    asf_metadata_cb_t metadata_cb)
{
    if (state == nullptr)
        return -1;
    asf_callbacks_t *cb = &state->callbacks;
    cb->unknown_object_cb = unknown_object_cb;
    cb->file_properties_cb = file_properties_cb;
    cb->stream_bitrate_properties_cb = stream_bitrate_properties_cb;
    cb->video_media_cb = video_media_cb;
    cb->audio_media_cb = audio_media_cb;
    cb->bitrate_mutual_exclusion_cb = bitrate_mutual_exclusion_cb;
    cb->content_encryption_cb = content_encryption_cb;
    cb->extended_content_encryption_cb = extended_content_encryption_cb;
    cb->payload_extension_cb = payload_extension_cb;
    cb->digital_signature_cb = digital_signature_cb;
    cb->language_list_cb = language_list_cb;
    cb->extended_stream_properties_cb = extended_stream_properties_cb;
    cb->payload_cb = payload_cb;
    cb->simple_index_cb = simple_index_cb;
    cb->reserved_cb = reserved_cb;
    cb->metadata_cb = metadata_cb;
    return 0;
}

/* Takes the caller's next buffer; a field in progress continues in it. */
static void take_buffer(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size)
{
    state->buffer = buffer;
    state->buffer_size = size;
    state->position_in_buffer = 0;
}

int32_t asf_demux(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size)
{
    if (state == nullptr || buffer == nullptr || size == 0)
        return -1;
    take_buffer(state, buffer, size);

    /* Nearly every call of a file falls in its data phase: tested first,
     * and left to the data unit by a tail call, which goes on to the index
     * phase itself when the Data Object ends in the call. */
    if (state->parse_state > ASF_PS_HEADER_LAST && state->parse_state <= ASF_PS_DATA_LAST)
        return asf_data_phase_then_index(state);
    if (state->parse_state <= ASF_PS_HEADER_LAST) {
        if (parse_ASF_Header_Object(state) != 0)
            return -2;
        state->parse_state = ASF_PS_DATA_OBJECT_GUID;
        return asf_data_phase_then_index(state);
    }
    return parse_ASF_Index(state);
}

uint64_t asf_demux_get_header_objects_size(asf_demux_state_t *state)
{
    return state->header_objects_size;
}

int32_t asf_demux_finished_parsing_header(asf_demux_state_t *state)
{
    return state->parse_state > ASF_PS_HEADER_LAST ? 1 : 0;
}

uint64_t asf_demux_get_data_objects_size(asf_demux_state_t *state)
{
    return state->data_objects_size;
}

uint32_t asf_demux_get_min_packet_size_info(asf_demux_state_t *state)
{
    return state->Minimum_Data_Packet_Size;
}

uint32_t asf_demux_get_max_packet_size_info(asf_demux_state_t *state)
{
    return state->Maximum_Data_Packet_Size;
}

int32_t asf_demux_get_position(const asf_demux_state_t *state, asf_demux_position_t *position)
{
    if (state == nullptr || position == nullptr)
        return -1;
    position->file_offset = state->position_in_file;
    position->packet_number = ASF_DEMUX_NO_PACKET;
    position->media_object_size = 0;
    position->packet_offset = ASF_DEMUX_NO_OFFSET;
    position->payload_offset = ASF_DEMUX_NO_OFFSET;
    if (state->parse_state >= ASF_PS_PACKET_START && state->parse_state <= ASF_PS_DATA_LAST)
        asf_data_position(state, position);
    return 0;
}

/* ---------------------------------------------------------------------------
 * Repositioning. All packets have the size Maximum_Data_Packet_Size and the
 * Data Object follows the Header Object, so packet n starts at
 *   header_objects_size + 50 + n * Maximum_Data_Packet_Size.
 * ------------------------------------------------------------------------- */

/* In the data phase position_in_object counts from the end of the Data
 * Object's Object Size field: packet 0 starts after the File ID, Total Data
 * Packets and Reserved fields. */
enum { DATA_FIELDS_AFTER_OBJECT_SIZE = ASF_DATA_OBJECT_HEAD_SIZE - ASF_OBJECT_HEADER_SIZE };

/* Bytes of the packets before packet n. */
static uint64_t packets_before(const asf_demux_state_t *state, uint32_t packet_number)
{
    return (uint64_t)packet_number * state->Maximum_Data_Packet_Size;
}

static uint64_t packet_offset(const asf_demux_state_t *state, uint32_t packet_number)
{
    return state->header_objects_size + ASF_DATA_OBJECT_HEAD_SIZE +
           packets_before(state, packet_number);
}

/* The data phase at the first byte of a packet, in the state that reading
 * through the Data Object up to that packet leaves. position_in_object must
 * be the packet's own position in the Data Object's body: the end-of-object
 * test compares it with the body's end (data_body_end) whenever a call
 * resumes inside a packet, and any larger value would end the data phase
 * inside the last packet. */
static void position_at_packet(asf_demux_state_t *state, uint32_t packet_number)
{
    const uint64_t position = DATA_FIELDS_AFTER_OBJECT_SIZE + packets_before(state, packet_number);
    state->parse_state = ASF_PS_PACKET_START;
    state->position_in_object = position;
    state->start_of_packet = position;
    state->item_index = packet_number;
    /* The index phase overwrites Object_Size; the packet loop's end tests
     * need the Data Object's body end, taken from its Object Size. */
    state->Object_Size = state->data_objects_size;
    asf_take_data_body_end(state);
    /* The next call starts at position 0 and so arms nothing itself. */
    state->bytes_left = 1;
    state->position_in_file = packet_offset(state, packet_number);
    asf_forget_cut_packet(state);
}

int32_t asf_demux_reset_packet(asf_demux_state_t *state, uint32_t packet_number)
{
    if (state == nullptr)
        return -1;
    position_at_packet(state, packet_number);
    state->simple_index_count = 0;
    return 0;
}

int32_t asf_demux_reset(asf_demux_state_t *state)
{
    return asf_demux_reset_packet(state, 0);
}

void asf_demux_set_position_in_file(asf_demux_state_t *state, uint64_t position_in_file)
{
    if (position_in_file > state->File_Size) {
        asf_report_fault(state, ASF_DEMUX_CHECK_POSITION_IN_FILE, ASF_UNIT, __LINE__,
                         "position_in_file<=asf_demux_state->File_Size", position_in_file,
                         ASF_DEMUX_NO_PACKET, ASF_DEMUX_CALL_REFUSED);
        return;
    }
    state->position_in_file = position_in_file;
}

int32_t asf_demux_init_index_construction(asf_demux_state_t *state)
{
    if (state == nullptr)
        return -1;
    state->parse_state = ASF_PS_INDEX_OBJECT_GUID;
    state->position_in_object = 0;
    state->position_in_file = state->header_objects_size + state->data_objects_size;
    state->Object_Size = 0;
    state->bytes_left = ASF_GUID_SIZE;
    state->item_index = 0;
    state->guid_match = 0;
    asf_forget_cut_packet(state);
    return 0;
}

int32_t asf_demux_construct_index(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size)
{
    if (state == nullptr || buffer == nullptr || size == 0)
        return -1;
    /* A record in the header or data phase has no index to read yet: it
     * would read the objects' fields over the packets' and leave the data
     * phase for good. The call is refused and the record left as it is. */
    if (state->parse_state <= ASF_PS_DATA_LAST) {
        asf_report_fault(state, ASF_DEMUX_CHECK_INDEX_CONSTRUCTION_STARTED, ASF_UNIT, __LINE__,
                         "asf_demux_state->parse_state > ASF_PS_DATA_LAST", state->position_in_file,
                         ASF_DEMUX_NO_PACKET, ASF_DEMUX_CALL_REFUSED);
        return -1;
    }
    take_buffer(state, buffer, size);
    asf_forget_cut_packet(state);
    return parse_ASF_Index(state);
}

int32_t asf_demux_seek(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size,
                       uint32_t packet_number)
{
    if (state == nullptr || buffer == nullptr || size == 0)
        return -1;
    take_buffer(state, buffer, size);

    if (state->parse_state <= ASF_PS_HEADER_LAST) {
        if (parse_ASF_Header_Object(state) != 0)
            return -1;
        state->parse_state = ASF_PS_DATA_OBJECT_GUID;
    }
    int32_t result = 0;
    if (state->parse_state <= ASF_PS_DATA_RESERVED)
        result = parse_ASF_Data_Object(state);
    if (state->parse_state <= ASF_PS_DATA_RESERVED)
        return result;
    position_at_packet(state, packet_number);
    return 1;
}
