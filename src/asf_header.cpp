/*
 * The header phase: the Header Object walker, the Header Extension Object
 * and Padding Object, and the handlers of every header child the library
 * decodes.
 *
 * The Header Object must lie whole in one buffer. Child handlers are entered
 * by the dispatch step right after it read the child's 24-byte header from
 * that buffer, so every field they reach is armed; a field cut by the end of
 * the buffer makes them return -1 and the walk starts over on the next call.
 * The one exception is the body of a Padding Object, which may continue in
 * the next buffer.
 *
 * Every object is bounded by its declared size: a child by its container, a
 * field by its object. What runs past a bound is a format violation with a
 * diagnostic line, whatever the buffer holds; a buffer that merely ends
 * inside the header is not, and says nothing. Bytes of a child after the
 * last field its handler knows are skipped: the walk goes on at the child's
 * declared end. So does it past a child whose fields break the format,
 * with its one fault: a sound container size says where the next child
 * begins. The walk fails where nothing says so (the containers' own fields
 * and walks), and at the File Properties Object, which the packets are
 * read with.
 *
 * The handlers of the content protection descriptors, the Language List
 * and the Metadata Objects are in asf_header_descriptors.cpp; the field
 * steps that hold every field inside its object in asf_header_fields.h.
 */
#include "asf_header_fields.h"

#include <stdio.h>
#include <string.h>

static const char k_child_end_check[] = "asf_demux_state->position_in_object == Size - 24";

enum {
    HEADER_OBJECT_MIN_SIZE = 29,    /* checked bound; the fixed part is 30 bytes */
    HEADER_OBJECT_FIXED_FIELDS = 6, /* Number of Header Objects, Reserved1, Reserved2 */
    HEADER_EXTENSION_MIN_SIZE = 46,
    HEADER_EXTENSION_FIXED_FIELDS = 22, /* Reserved Field 1 and 2, Data Size */
    STREAM_PROPERTIES_MIN_SIZE = 78,
    ERROR_CORRECTION_TYPE_AND_TIME_OFFSET = 24,
    STREAM_PROPERTIES_RESERVED = 4,
    STREAM_PROPERTIES_FLAGS_AND_RESERVED = 2 + STREAM_PROPERTIES_RESERVED,
    STREAM_NUMBER_MASK = 0x7F,
    VIDEO_HEADER_SKIPPED = 11, /* encoded width, height, reserved flags, u16 format size */
    BITMAP_HEADER_SIZE = 40,
    BITMAP_RESERVED_AND_BIT_COUNT = 4,
    BITMAP_IMAGE_SIZE_AND_COLORS = 20,
    BINARY_MEDIA_SKIPPED = 44, /* major type, subtype, fixed-size, temporal, sample size */
    EXTENDED_STREAM_PROPERTIES_MIN_SIZE = 88,
    EXTENDED_STREAM_TIMES_AND_BUFFERS = 48,
    AVERAGE_TIME_PER_FRAME = 8,
    MAX_STREAM_NUMBER = 127
};

/* File Properties Flags */
enum { FILE_FLAG_BROADCAST = 0x1, FILE_FLAG_SEEKABLE = 0x2 };

/* ---------------------------------------------------------------------------
 * Header Object, Header Extension Object, Padding Object
 * ------------------------------------------------------------------------- */

static const char k_header_end_check[] =
    "asf_demux_state->position_in_object == asf_demux_state->Object_Size -24";

/* Dispatches the next child of a container whose body ends at
 * container_end (in position_in_object's frame, which the caller's loop
 * keeps below it). A child is bounded by its container: one whose 24-byte
 * head or declared size runs past the container's end is refused before it
 * is read, with the container's own end check, so that no byte after the
 * container is read as part of it. A child that fits but that the buffer
 * does not hold whole is merely cut: -1 without a line (see GUID_do for a
 * cut body). */
static int32_t dispatch_child(asf_demux_state_t *state, const asf_guid_t *table, int32_t count,
                              uint64_t container_end, const char *end_check)
{
    uint64_t left = container_end - state->position_in_object;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILD_HEAD_IN_CONTAINER, left >= ASF_OBJECT_HEADER_SIZE,
                   end_check))
        return -1;
    if (state->buffer_size - state->position_in_buffer < ASF_OBJECT_HEADER_SIZE)
        return -1;
    /* An Object Size below 24 is GUID_do's own check. */
    uint64_t size = asf_le64(asf_cursor(state) + ASF_GUID_SIZE);
    if (size >= ASF_OBJECT_HEADER_SIZE &&
        !ASF_CHECK_AHEAD(state, ASF_DEMUX_CHECK_CHILD_IN_CONTAINER, size <= left, end_check,
                         ASF_OBJECT_HEADER_SIZE))
        return -1;
    /* An unlisted child whose body the buffer cut leaves its missing count
     * in bytes_left: the walk cannot complete in this call. */
    if (GUID_do(state, table, count) != 0 || state->bytes_left != 0)
        return -1;
    return 0;
}

/* The child loop of a Header Extension Object of the given Object Size, from
 * position_in_object (in its body's frame) to its end, and its final check.
 * header_extension_size marks the loop as running, so that a Padding Object
 * cut inside it records where the cut lies. */
static int32_t walk_header_extension_children(asf_demux_state_t *state, uint64_t size)
{
    const uint64_t end = size - ASF_OBJECT_HEADER_SIZE;
    state->header_extension_size = size;
    while (state->position_in_object < end) {
        if (dispatch_child(state, Header_Extension_Object_GUID, ASF_HEADER_EXTENSION_TABLE_SIZE,
                           end, k_child_end_check) != 0) {
            if (state->padding_bytes_left == 0)
                state->header_extension_size = 0;
            return -1;
        }
    }
    state->header_extension_size = 0;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILDREN_END, state->position_in_object == end,
                   k_child_end_check))
        return -1;
    return 0;
}

int32_t parse_ASF_Header_Extension_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                          uint64_t size)
{
    (void)record;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_HEADER_EXTENSION_SIZE, size >= HEADER_EXTENSION_MIN_SIZE,
                   "Size >= 46"))
        return -1;
    /* Where the body begins in the Header Object's frame: a Padding Object
     * cut inside this object resumes from there. */
    state->header_extension_start = state->position_in_object;
    state->position_in_object = 0;
    state->bytes_left = HEADER_EXTENSION_FIXED_FIELDS;
    asf_bytes_skip(state);
    if (state->bytes_left != 0)
        return -1;
    return walk_header_extension_children(state, size);
}

int32_t parse_ASF_Padding_Object(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    (void)record;
    state->bytes_left = size - ASF_OBJECT_HEADER_SIZE;
    asf_bytes_skip(state);
    state->padding_bytes_left = state->bytes_left;
    /* Distance of the cut from the start of the body of the Header Object's
     * child that holds it: inside a Header Extension Object that is the
     * position reached in its body, else the padding skipped so far. */
    if (state->header_extension_size != 0)
        state->padding_position = state->position_in_object;
    else
        state->padding_position = size - ASF_OBJECT_HEADER_SIZE - state->padding_bytes_left;
    return state->padding_bytes_left == 0 ? 0 : -1;
}

/* ---------------------------------------------------------------------------
 * The end of a child: where the walk goes on after it
 * ------------------------------------------------------------------------- */

int asf_is_header_container_table(const asf_guid_t *table)
{
    return table == Header_Object_GUID || table == Header_Extension_Object_GUID;
}

int asf_header_child_skippable(const asf_guid_t *entry)
{
    /* The File Properties Object is the exception: its packet sizes, flags
     * and counts are what every data packet is read with, so a file whose
     * File Properties break the format is not played with guesses. The
     * Header Extension Object is a container: a fault in its own fields or
     * in its walk leaves nobody knowing where its next child begins (its
     * children are passed over by its own walk). */
    return entry->handler != parse_ASF_File_Properties_Object &&
           entry->handler != parse_ASF_Header_Extension_Object;
}

/* The bytes of a child's body after the last field its handler knows
 * (reserved bytes, fields of a newer version of the object) are skipped,
 * so that the walk goes on at the child's declared end. Returns -1 when the
 * buffer ends before that end. */
static int32_t skip_rest_of_body(asf_demux_state_t *state, uint64_t consumed, uint64_t body)
{
    state->bytes_left = consumed < body ? body - consumed : 0;
    asf_bytes_skip(state);
    return state->bytes_left == 0 ? 0 : -1;
}

/* Whether the bytes after a decoded child's fields hold a whole further
 * object of its container's table: its 24-byte head there, with an Object
 * Size that ends it inside the child. An Object Size that swallows the next
 * object (a Stream Properties Object taken in by the one before it) would
 * otherwise lose it with the skipped bytes. Said once, at the last byte of
 * that object's Object Size; the child is then taken to end at its fields'
 * end, and the object is read as the container's next child. Objects whose
 * bodies the library does not read have no known end of their fields. */
static int covers_further_object(asf_demux_state_t *state, const asf_guid_t *table, int32_t count,
                                 const asf_guid_t *entry, uint64_t consumed, uint64_t body)
{
    if (!asf_is_header_container_table(table) || entry->handler == GUID_unimplemented ||
        entry->handler == parse_ASF_Padding_Object)
        return 0;
    if (consumed >= body || body - consumed < ASF_OBJECT_HEADER_SIZE ||
        state->buffer_size - state->position_in_buffer < ASF_OBJECT_HEADER_SIZE)
        return 0;
    const uint8_t *head = asf_cursor(state);
    int listed = 0;
    for (int32_t i = 0; i < count && !listed; i++)
        listed = memcmp(head, table[i].guid, ASF_GUID_SIZE) == 0;
    const uint64_t size = asf_le64(head + ASF_GUID_SIZE);
    const int covers = listed && size >= ASF_OBJECT_HEADER_SIZE && size <= body - consumed;
    (void)ASF_ADVISE_AHEAD(state, ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT, !covers,
                           "no whole object of the container follows the fields",
                           ASF_OBJECT_HEADER_SIZE);
    return covers;
}

/* A child whose handler failed a check, its fault pending: passed over at
 * its declared end, with the one report, and the walk goes on. When the
 * buffer ends before that end the walk cannot complete in this call: the
 * fault is dropped unreported, and the next walk, which reads the child
 * again, finds it again. */
static int32_t pass_over_failed_child(asf_demux_state_t *state, uint64_t consumed, uint64_t body)
{
    const uint64_t rest = consumed < body ? body - consumed : 0;
    if (state->buffer_size - state->position_in_buffer < rest) {
        asf_forget_pending_fault(state);
        return -1;
    }
    asf_report_pending_header_fault(state, ASF_DEMUX_OBJECT_SKIPPED);
    return skip_rest_of_body(state, consumed, body);
}

int32_t asf_end_header_child(asf_demux_state_t *state, const asf_guid_t *table, int32_t count,
                             const asf_guid_t *entry, int32_t result, uint64_t consumed,
                             uint64_t *length)
{
    const uint64_t body = *length;
    /* A fault in an object nested in the child (the Stream Properties
     * Object of an Extended Stream Properties Object) is the child's: kept
     * pending for the child's own end. */
    const int container = asf_is_header_container_table(table);
    if (state->pending_fault.check != 0 && container)
        return pass_over_failed_child(state, consumed, body);
    /* With no fault pending the buffer ended inside the child. */
    if (result != 0)
        return -1;
    if (covers_further_object(state, table, count, entry, consumed, body)) {
        *length = consumed;
        return 0;
    }
    return skip_rest_of_body(state, consumed, body);
}

/* A header that declares no stream at all tells nothing of which streams
 * its packets may carry: all of them count as declared. */
static void declare_every_stream_if_none(asf_demux_state_t *state)
{
    for (unsigned n = 0; n < ASF_MAX_STREAMS; n++)
        if (state->stream_status[n] & ASF_STREAM_DECLARED)
            return;
    for (unsigned n = 0; n < ASF_MAX_STREAMS; n++)
        state->stream_status[n] |= ASF_STREAM_DECLARED;
}

/* The Header Object's child loop and its final check. */
static int32_t walk_header_children(asf_demux_state_t *state)
{
    const uint64_t end = state->Object_Size - ASF_OBJECT_HEADER_SIZE;
    while (state->position_in_object < end)
        if (dispatch_child(state, Header_Object_GUID, ASF_HEADER_OBJECT_TABLE_SIZE, end,
                           k_header_end_check) != 0)
            return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILDREN_END, state->position_in_object == end,
                   k_header_end_check))
        return -1;
    declare_every_stream_if_none(state);
    return 0;
}

/* Continues a walk whose previous buffer ended inside a Padding Object: skips
 * the rest of the padding, finishes the Header Extension Object that holds it
 * (its own table and final check), then the Header Object's children. */
static int32_t resume_after_padding(asf_demux_state_t *state)
{
    if (state->padding_position != 0) {
        state->position_in_object += state->padding_position;
        state->padding_position = 0;
    }
    asf_bytes_skip(state);
    state->padding_bytes_left = state->bytes_left;
    if (state->padding_bytes_left != 0)
        return -1;

    uint64_t extension_size = state->header_extension_size;
    if (extension_size != 0) {
        uint64_t start = state->header_extension_start;
        state->position_in_object -= start;
        int32_t result = walk_header_extension_children(state, extension_size);
        /* Back in the Header Object's frame: at the Header Extension
         * Object's body while a new cut is pending, past it when done. */
        if (result != 0) {
            state->position_in_object = start;
            return -1;
        }
        state->position_in_object = start + extension_size - ASF_OBJECT_HEADER_SIZE;
        fflush(stdout);
    }
    return walk_header_children(state);
}

/* A fresh walk reports the header as if it were the first: what the
 * handlers count or pair across objects starts again, so that the result
 * does not depend on whether an earlier attempt was cut. */
static void start_fresh_walk(asf_demux_state_t *state)
{
    memset(state->stream_status, 0, sizeof state->stream_status);
    memset(state->stream_extensions, 0, sizeof state->stream_extensions);
    /* Nothing of an earlier walk is pending: its faults are found again. */
    asf_forget_pending_fault(state);
    state->fault_skips_child = 0;
    state->header_extension_size = 0;
    state->bitrate_mutual_exclusion_count = 0;
    state->AspectRatioX = 0;
    state->AspectRatioY = 0;
    state->aspect_ratio_stream = 0;
}

int32_t parse_ASF_Header_Object(asf_demux_state_t *state)
{
    if (state->padding_bytes_left != 0)
        return resume_after_padding(state);

    start_fresh_walk(state);
    /* A fresh walk reads the Header Object from its first byte, the file's
     * first: the offsets of what it reports count from there, however many
     * walks came before. */
    state->position_in_file = 0;
    state->position_in_object = 0;
    state->bytes_left = ASF_GUID_SIZE;
    /* A buffer shorter than the GUID must not match on bytes left from an
     * earlier attempt. */
    memset(state->current_guid.guid, 0, sizeof(state->current_guid.guid));
    uint64_t held = (uint64_t)GUID_get(state, &state->current_guid, "Unknown", nullptr);
    state->guid_match = asf_guid_equal(&state->current_guid, &ASF_Header_Object_GUID[0]);
    /* A buffer that ends inside a Header Object's GUID is merely short. */
    if (held < ASF_GUID_SIZE &&
        memcmp(state->current_guid.guid, ASF_Header_Object_GUID[0].guid, held) == 0)
        return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_HEADER_GUID, state->guid_match,
                   "asf_demux_state->guid_match"))
        return -1;

    state->bytes_left = 8;
    asf_qword_get(state, &state->Object_Size);
    /* Only a complete field is the Header Object's size; callers size their
     * next buffer from it. */
    if (state->bytes_left != 0)
        return -1;
    state->header_objects_size = state->Object_Size;

    /* From here positions count from offset 24 of the Header Object. */
    state->position_in_object = 0;
    state->bytes_left = HEADER_OBJECT_FIXED_FIELDS;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_HEADER_SIZE, state->Object_Size >= HEADER_OBJECT_MIN_SIZE,
                   "(asf_demux_state->Object_Size >= 29)"))
        return -1;
    asf_bytes_skip(state);
    if (state->bytes_left != 0)
        return -1;
    return walk_header_children(state);
}

/* ---------------------------------------------------------------------------
 * File Properties, Stream Bitrate Properties, Bitrate Mutual Exclusion
 * ------------------------------------------------------------------------- */

int32_t parse_ASF_File_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                         uint64_t size)
{
    (void)record;
    (void)size; /* the walk bounds the object and skips its rest */
    state->parse_state = ASF_PS_FILE_PROPERTIES_FILE_ID;
    if (asf_consumed_in_call(state))
        state->position_in_object = 0;
    if (!field_inside(state, ASF_GUID_SIZE))
        return -1;
    if (asf_consumed_in_call(state))
        state->bytes_left = ASF_GUID_SIZE;
    File_ID_get(state, state->File_ID);
    if (state->bytes_left != 0)
        return -1;

    uint64_t *const quads[] = {&state->File_Size,          &state->Creation_Date,
                               &state->Data_Packets_Count, &state->Play_Duration,
                               &state->Send_Duration,      &state->Preroll};
    for (uint64_t *field : quads) {
        state->parse_state++;
        if (!field_u64(state, field))
            return -1;
    }
    state->parse_state = ASF_PS_FILE_PROPERTIES_FLAGS;
    if (!field_u32(state, &state->File_Properties_Flags))
        return -1;

    state->Broadcast_Flag = (state->File_Properties_Flags & FILE_FLAG_BROADCAST) ? 1 : 0;
    state->Seekable_Flag = (state->File_Properties_Flags & FILE_FLAG_SEEKABLE) ? 1 : 0;
    if (state->Broadcast_Flag) {
        /* A live stream's size, date and durations are not meaningful. */
        state->File_Size = 0;
        state->Creation_Date = 0;
        state->Data_Packets_Count = 0;
        state->Play_Duration = 0;
        state->Send_Duration = 0;
    }

    uint32_t *const words[] = {&state->Minimum_Data_Packet_Size, &state->Maximum_Data_Packet_Size,
                               &state->Maximum_Bitrate};
    for (uint32_t *field : words) {
        state->parse_state++;
        if (!field_u32(state, field))
            return -1;
    }
    state->parse_state = ASF_PS_FILE_PROPERTIES_DONE;

    if (state->callbacks.file_properties_cb != nullptr)
        state->callbacks.file_properties_cb(
            state->user_data, state->File_Size, state->Creation_Date, state->Data_Packets_Count,
            state->Play_Duration, state->Send_Duration, state->Preroll,
            state->Minimum_Data_Packet_Size, state->Maximum_Data_Packet_Size,
            state->Maximum_Bitrate, state->Broadcast_Flag, state->Seekable_Flag);

    /* Bytes after the last field (a newer version of the object, reserved
     * bytes) are skipped by the walk, which goes on at the declared end. */
    return 0;
}

int32_t parse_ASF_Stream_Bitrate_Properties_Object(asf_demux_state_t *state,
                                                   const asf_guid_t *record, uint64_t size)
{
    (void)record;
    (void)size; /* the walk bounds the object and skips its rest */
    state->parse_state = ASF_PS_BITRATE_RECORDS_COUNT;
    if (asf_consumed_in_call(state))
        state->position_in_object = 0;
    if (!field_u16(state, &state->Bitrate_Records_Count))
        return -1;

    state->parse_state = ASF_PS_BITRATE_RECORDS;
    state->item_index = 0;

    uint16_t i = (uint16_t)state->item_index;
    while (i < state->Bitrate_Records_Count) {
        state->sub_parse_state = ASF_PS_BITRATE_RECORD_FLAGS;
        if (!field_u16(state, &state->Record_Stream_Number))
            return -1;
        state->Record_Stream_Number &= STREAM_NUMBER_MASK; /* bits 7-15 are not used */
        state->sub_parse_state = ASF_PS_BITRATE_RECORD_AVERAGE;
        if (!field_u32(state, &state->Average_Bitrate))
            return -1;
        state->sub_parse_state = ASF_PS_BITRATE_RECORD_FLAGS;
        state->item_index++;
        if (state->callbacks.stream_bitrate_properties_cb != nullptr)
            state->callbacks.stream_bitrate_properties_cb(
                state->user_data, (uint8_t)state->Record_Stream_Number, state->Average_Bitrate);
        i++;
    }
    state->parse_state = ASF_PS_BITRATE_DONE;

    /* Bytes after the last field (a newer version of the object, reserved
     * bytes) are skipped by the walk, which goes on at the declared end. */
    return 0;
}

int32_t parse_ASF_Bitrate_Mutual_Exclusion_Object(asf_demux_state_t *state,
                                                  const asf_guid_t *record, uint64_t size)
{
    (void)record;
    (void)size; /* the walk bounds the object and skips its rest */
    state->parse_state = ASF_PS_EXCLUSION_TYPE;
    if (asf_consumed_in_call(state))
        state->position_in_object = 0;
    if (!field_guid(state, &state->current_guid, ""))
        return -1;

    state->parse_state = ASF_PS_STREAM_NUMBERS_COUNT;
    state->Exclusion_Type_Bitrate =
        (uint8_t)asf_guid_equal(&state->current_guid, &ASF_Mutex_Bitrate_GUID[0]);
    if (!field_u16(state, &state->Stream_Numbers_Count))
        return -1;

    state->parse_state = ASF_PS_STREAM_NUMBERS;
    state->item_index = 0;
    uint16_t i = (uint16_t)state->item_index;
    while (i < state->Stream_Numbers_Count) {
        if (!field_u16(state, &state->Record_Stream_Number))
            break;
        state->Record_Stream_Number &= STREAM_NUMBER_MASK;
        state->item_index++;
        if (state->callbacks.bitrate_mutual_exclusion_cb != nullptr)
            state->callbacks.bitrate_mutual_exclusion_cb(
                state->user_data, state->bitrate_mutual_exclusion_count,
                state->Stream_Numbers_Count, state->Exclusion_Type_Bitrate,
                (uint8_t)state->Record_Stream_Number);
        i++;
    }
    if (i != state->Stream_Numbers_Count)
        return -1;

    state->bitrate_mutual_exclusion_count++;
    state->parse_state = ASF_PS_EXCLUSION_DONE;
    /* Bytes after the last field (a newer version of the object, reserved
     * bytes) are skipped by the walk, which goes on at the declared end. */
    return 0;
}

/* ---------------------------------------------------------------------------
 * Stream Properties Object
 * ------------------------------------------------------------------------- */

static uint8_t stream_number_of(const asf_demux_state_t *state)
{
    return (uint8_t)(state->Stream_Properties_Flags & STREAM_NUMBER_MASK);
}

static void report_audio(asf_demux_state_t *state, const uint8_t *data, uint64_t length)
{
    state->callbacks.audio_media_cb(
        state->user_data, stream_number_of(state), state->Codec_ID, state->Number_of_Channels,
        state->Samples_Per_Second, state->Average_Number_of_Bytes_Per_Second,
        state->Block_Alignment, state->Bits_Per_Sample, data, (uint32_t)length,
        data != nullptr ? state->Codec_Specific_Data_Size : 0);
}

int32_t parse_Audio_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    (void)record;
    (void)size;
    switch (state->parse_state) {
    case ASF_PS_AUDIO_MEDIA:
        if (!field_u16(state, &state->Codec_ID))
            return -1;
        state->parse_state = ASF_PS_AUDIO_NUMBER_OF_CHANNELS;
        /* fall through */
    case ASF_PS_AUDIO_NUMBER_OF_CHANNELS:
        if (!field_u16(state, &state->Number_of_Channels))
            return -1;
        state->parse_state = ASF_PS_AUDIO_SAMPLES_PER_SECOND;
        /* fall through */
    case ASF_PS_AUDIO_SAMPLES_PER_SECOND:
        if (!field_u32(state, &state->Samples_Per_Second))
            return -1;
        state->parse_state = ASF_PS_AUDIO_AVERAGE_BYTES_PER_SECOND;
        /* fall through */
    case ASF_PS_AUDIO_AVERAGE_BYTES_PER_SECOND:
        if (!field_u32(state, &state->Average_Number_of_Bytes_Per_Second))
            return -1;
        state->parse_state = ASF_PS_AUDIO_BLOCK_ALIGNMENT;
        /* fall through */
    case ASF_PS_AUDIO_BLOCK_ALIGNMENT:
        if (!field_u16(state, &state->Block_Alignment))
            return -1;
        state->parse_state = ASF_PS_AUDIO_BITS_PER_SAMPLE;
        /* fall through */
    case ASF_PS_AUDIO_BITS_PER_SAMPLE:
        if (!field_u16(state, &state->Bits_Per_Sample))
            return -1;
        state->parse_state = ASF_PS_AUDIO_CODEC_SPECIFIC_DATA_SIZE;
        /* fall through */
    case ASF_PS_AUDIO_CODEC_SPECIFIC_DATA_SIZE:
        if (!field_u16(state, &state->Codec_Specific_Data_Size))
            return -1;
        if (state->Codec_Specific_Data_Size == 0) {
            if (state->callbacks.audio_media_cb != nullptr)
                report_audio(state, nullptr, 0);
            state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
            return 0;
        }
        state->parse_state = ASF_PS_AUDIO_CODEC_SPECIFIC_DATA;
        /* fall through */
    case ASF_PS_AUDIO_CODEC_SPECIFIC_DATA: {
        const uint8_t *data;
        uint64_t length;
        int wanted = state->callbacks.audio_media_cb != nullptr;
        int complete = field_piece(state, state->Codec_Specific_Data_Size, wanted, &data, &length);
        if (data != nullptr)
            report_audio(state, data, length);
        if (!complete)
            return -1;
        state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
        return 0;
    }
    default:
        return 1;
    }
}

static void report_video(asf_demux_state_t *state, const uint8_t *data, uint64_t length)
{
    state->callbacks.video_media_cb(
        state->user_data, stream_number_of(state), state->Compression_ID, state->Image_Width,
        state->Image_Height, data, (uint32_t)length,
        data != nullptr ? state->Format_Data_Size - BITMAP_HEADER_SIZE : 0);
}

int32_t parse_Video_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    (void)record;
    (void)size;
    switch (state->parse_state) {
    case ASF_PS_VIDEO_MEDIA:
        /* The 16-bit Format Data Size is not used: the bitmap header carries
         * its own size. */
        if (!field_skip(state, VIDEO_HEADER_SKIPPED))
            return -1;
        state->parse_state = ASF_PS_VIDEO_FORMAT_DATA_SIZE;
        /* fall through */
    case ASF_PS_VIDEO_FORMAT_DATA_SIZE:
        if (!field_u32(state, &state->Format_Data_Size))
            return -1;
        /* The codec data is what follows the 40-byte bitmap header. A header
         * that declares itself smaller is reported, but the stream is still
         * described, without codec data: a smaller size must not make the
         * codec data length wrap, nor cost the rest of the header. */
        (void)ASF_ADVISE(state, ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE,
                         state->Format_Data_Size >= BITMAP_HEADER_SIZE,
                         "asf_demux_state->Format_Data_Size >= 40");
        state->parse_state = ASF_PS_VIDEO_IMAGE_WIDTH;
        /* fall through */
    case ASF_PS_VIDEO_IMAGE_WIDTH:
        if (!field_u32(state, &state->Image_Width))
            return -1;
        state->parse_state = ASF_PS_VIDEO_IMAGE_HEIGHT;
        /* fall through */
    case ASF_PS_VIDEO_IMAGE_HEIGHT:
        if (!field_u32(state, &state->Image_Height))
            return -1;
        state->parse_state = ASF_PS_VIDEO_RESERVED_BITS_PER_PIXEL;
        /* fall through */
    case ASF_PS_VIDEO_RESERVED_BITS_PER_PIXEL:
        if (!field_skip(state, BITMAP_RESERVED_AND_BIT_COUNT))
            return -1;
        state->parse_state = ASF_PS_VIDEO_COMPRESSION_ID;
        /* fall through */
    case ASF_PS_VIDEO_COMPRESSION_ID:
        if (!field_u32(state, &state->Compression_ID))
            return -1;
        state->parse_state = ASF_PS_VIDEO_IMAGE_SIZE_AND_COLORS;
        /* fall through */
    case ASF_PS_VIDEO_IMAGE_SIZE_AND_COLORS:
        if (!field_skip(state, BITMAP_IMAGE_SIZE_AND_COLORS))
            return -1;
        if (state->Format_Data_Size <= BITMAP_HEADER_SIZE) {
            if (state->callbacks.video_media_cb != nullptr)
                report_video(state, nullptr, 0);
            state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
            return 0;
        }
        state->parse_state = ASF_PS_VIDEO_CODEC_SPECIFIC_DATA;
        /* fall through */
    case ASF_PS_VIDEO_CODEC_SPECIFIC_DATA: {
        const uint8_t *data;
        uint64_t length;
        int wanted = state->callbacks.video_media_cb != nullptr;
        int complete = field_piece(state, state->Format_Data_Size - BITMAP_HEADER_SIZE, wanted,
                                   &data, &length);
        if (data != nullptr)
            report_video(state, data, length);
        if (!complete)
            return -1;
        state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
        return 0;
    }
    default:
        return 1;
    }
}

/* The Format Data of binary media: an audio format structure, or raw bytes
 * for slot 0. It ends where its Format Data Size says. */
static int32_t binary_format_data(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size,
                                  asf_guid_t *format_type, uint32_t format_data_size)
{
    if (asf_guid_equal(format_type, &ASF_Format_WaveFormatEx_GUID[0])) {
        state->parse_state = ASF_PS_AUDIO_MEDIA;
        return parse_Audio_Media(state, record, size);
    }
    return field_inside(state, format_data_size) &&
                   asf_field_object_body(state, format_type, format_data_size)
               ? 0
               : -1;
}

int32_t parse_Binary_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    asf_guid_t format_type;
    uint32_t format_data_size = 0;

    if (!field_skip(state, BINARY_MEDIA_SKIPPED))
        return -1;
    if (!field_guid(state, &format_type, "Format Type"))
        return -1;
    if (!field_u32(state, &format_data_size))
        return -1;

    if (format_data_size == 0) {
        state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
        return 0;
    }
    uint64_t outer_end;
    if (!region_enter(state, format_data_size, &outer_end))
        return -1;
    int32_t result = binary_format_data(state, record, size, &format_type, format_data_size);
    if (result != 0)
        return result;
    if (!region_leave(state, outer_end))
        return -1;
    state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
    return 0;
}

int32_t parse_Unimplemented_Media(asf_demux_state_t *state, const asf_guid_t *record,
                                  uint64_t length)
{
    /* The type-specific data is handed out as the body of an object of that
     * length, which restarts position_in_object; keep the stream's frame. */
    uint64_t saved = state->position_in_object;
    int32_t result = GUID_unimplemented(state, record, length + ASF_OBJECT_HEADER_SIZE);
    state->position_in_object = saved;
    if (result == 0) {
        state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;
        state->position_in_object += length;
    }
    return result;
}

/* The type-specific data, decoded by Stream Type. */
static int32_t type_specific_data(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    if (asf_guid_equal(&state->Stream_Type, &ASF_Audio_Media_GUID[0])) {
        state->parse_state = ASF_PS_AUDIO_MEDIA;
        return parse_Audio_Media(state, record, size);
    }
    if (asf_guid_equal(&state->Stream_Type, &ASF_Video_Media_GUID[0])) {
        state->parse_state = ASF_PS_VIDEO_MEDIA;
        return parse_Video_Media(state, record, size);
    }
    if (asf_guid_equal(&state->Stream_Type, &ASF_Binary_Media_GUID[0]))
        return parse_Binary_Media(state, record, size);
    return parse_Unimplemented_Media(state, &state->Stream_Type, state->Type_Specific_Data_Length);
}

int32_t parse_ASF_Stream_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size)
{
    (void)record;
    state->parse_state = ASF_PS_STREAM_TYPE;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_STREAM_PROPERTIES_SIZE,
                   size >= STREAM_PROPERTIES_MIN_SIZE, "Size >= 78"))
        return -1;
    state->position_in_object = 0;
    if (!field_guid(state, &state->Stream_Type, "Stream Type"))
        return -1;
    state->parse_state = ASF_PS_ERROR_CORRECTION_TYPE;
    if (!field_skip(state, ERROR_CORRECTION_TYPE_AND_TIME_OFFSET))
        return -1;
    state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA_LENGTH;
    if (!field_u32(state, &state->Type_Specific_Data_Length))
        return -1;
    state->parse_state = ASF_PS_ERROR_CORRECTION_DATA_LENGTH;
    if (!field_u32(state, &state->Error_Correction_Data_Length))
        return -1;
    /* Both lengths, with the Flags and Reserved fields between, must fit
     * the object before anything of the stream is told: a stream whose
     * object breaks the format is not described at all, nor declared. */
    if (!field_fits(state, uint64_t{state->Type_Specific_Data_Length} +
                               state->Error_Correction_Data_Length +
                               STREAM_PROPERTIES_FLAGS_AND_RESERVED))
        return -1;
    state->parse_state = ASF_PS_STREAM_PROPERTIES_FLAGS;
    if (!field_u16(state, &state->Stream_Properties_Flags))
        return -1;
    /* Bits 0-6 are the stream number, bit 15 marks encrypted content. */
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS,
                   ((state->Stream_Properties_Flags >> 7) & 0xFF) == 0,
                   "((asf_demux_state->Stream_Properties_Flags >> 7) & 255) == 0"))
        return -1;
    state->parse_state = ASF_PS_STREAM_PROPERTIES_RESERVED;
    if (!field_skip(state, STREAM_PROPERTIES_RESERVED))
        return -1;
    state->parse_state = ASF_PS_TYPE_SPECIFIC_DATA;

    /* The type-specific data ends where its length says, whatever the size
     * fields of the structure inside it: ffmpeg pads an odd-sized audio
     * format structure (AAC's 18 + 5 bytes) to an even length. */
    uint64_t outer_end;
    if (!region_enter(state, state->Type_Specific_Data_Length, &outer_end))
        return -1;
    int32_t result = type_specific_data(state, record, size);
    if (result < 0)
        return -1;
    /* A media function that did not finish its structure. */
    if (state->parse_state != ASF_PS_TYPE_SPECIFIC_DATA)
        return 1;
    if (!region_leave(state, outer_end))
        return -1;

    if (!field_skip(state, state->Error_Correction_Data_Length))
        return -1;
    /* Its payloads are the stream's: a packet's payload of a stream that no
     * object declared is passed over. */
    state->stream_status[state->Stream_Properties_Flags & STREAM_NUMBER_MASK] |=
        ASF_STREAM_DECLARED;
    /* Bytes after the last field (a newer version of the object, reserved
     * bytes) are skipped by the walk, which goes on at the declared end. */
    return 0;
}

/* ---------------------------------------------------------------------------
 * Extended Stream Properties Object and the payload-extension registry
 * ------------------------------------------------------------------------- */

/* Position of an Extension System ID in ASF_Extension_System_ID, or -1. */
static int extension_system_index(const asf_guid_t *id)
{
    for (int j = 0; j < ASF_EXTENSION_SYSTEM_TABLE_SIZE; j++)
        if (asf_guid_equal(id, &ASF_Extension_System_ID[j]))
            return j;
    return -1;
}

int32_t parse_ASF_Extended_Stream_Properties_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size)
{
    (void)record;
    asf_extended_stream_properties_cb_t cb = state->callbacks.extended_stream_properties_cb;
    uint16_t stream_number = 0, language_index = 0, name_count = 0, system_count = 0;
    uint16_t systems_mask = 0;

    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_SIZE,
                   size >= EXTENDED_STREAM_PROPERTIES_MIN_SIZE, "Size >= 88"))
        return -1;
    state->position_in_object = 0;
    if (!field_skip(state, EXTENDED_STREAM_TIMES_AND_BUFFERS))
        return -1;
    /* The whole word selects the registry record, not only its low 7 bits. */
    if (!field_u16(state, &stream_number))
        return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_ZERO, stream_number > 0,
                   "Stream_Number>0"))
        return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_MAX,
                   stream_number <= MAX_STREAM_NUMBER, "Stream_Number<=127"))
        return -1;
    if (!field_u16(state, &language_index))
        return -1;
    if (!field_skip(state, AVERAGE_TIME_PER_FRAME))
        return -1;
    if (!field_u16(state, &name_count))
        return -1;
    if (name_count == 0 && cb != nullptr)
        cb(state->user_data, stream_number, language_index, 0, 0, 0, nullptr, 0, 0, 0, 0);
    if (!field_u16(state, &system_count))
        return -1;

    /* Filled aside and kept when the object is whole: a registry record
     * left half written would have the stream's payloads read with wrong
     * extension sizes. */
    asf_stream_extensions_t kept = {};
    asf_stream_extensions_t *registry = &kept;
    registry->count = system_count;

    for (uint16_t i = 0; i < name_count; i++) {
        uint16_t name_language = 0, name_length = 0;
        if (!field_u16(state, &name_language) || !field_u16(state, &name_length))
            return -1;
        const uint8_t *name;
        uint64_t piece;
        int complete = field_piece(state, name_length, cb != nullptr, &name, &piece);
        if (name != nullptr)
            cb(state->user_data, stream_number, language_index, name_count, i, name_language, name,
               (uint16_t)piece, name_length, system_count, 0);
        if (!complete)
            return -1;
    }

    for (uint16_t i = 0; i < system_count; i++) {
        asf_guid_t id;
        uint16_t data_size = 0;
        uint32_t info_length = 0;
        if (!field_guid(state, &id, "Unknown") || !field_u16(state, &data_size))
            return -1;
        int j = extension_system_index(&id);
        uint16_t bit = j >= 0 ? (uint16_t)(1u << j) : 0;
        /* The record describes the first six systems; the data of any
         * further system is passed over with the rest of the replicated
         * data. */
        if (i < ASF_MAX_EXTENSION_SYSTEMS) {
            registry->data_size[i] = data_size;
            registry->system_bit[i] = bit;
        }
        systems_mask = (uint16_t)(systems_mask + bit);
        if (!field_u32(state, &info_length) || !field_skip(state, info_length))
            return -1;
    }
    if (system_count != 0 && cb != nullptr)
        cb(state->user_data, stream_number, language_index, name_count, 0, 0, nullptr, 0, 0,
           system_count, systems_mask);

    const uint64_t end = size - ASF_OBJECT_HEADER_SIZE;
    while (state->position_in_object < end)
        if (dispatch_child(state, ASF_Stream_Properties_Object_GUID, 1, end, k_child_end_check) !=
            0)
            return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_END,
                   state->position_in_object == size - ASF_OBJECT_HEADER_SIZE, k_child_end_check))
        return -1;
    state->stream_extensions[stream_number] = kept;
    if (kept.count != 0)
        state->stream_status[stream_number] |= ASF_STREAM_EXTENDED;
    else
        state->stream_status[stream_number] &= (uint8_t)~ASF_STREAM_EXTENDED;
    return 0;
}
