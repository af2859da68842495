/*
 * The header phase's handlers of the content protection descriptors
 * (Content Encryption, Extended Content Encryption, Digital Signature), the
 * Language List Object and the Metadata Object. The walk that dispatches
 * them is in asf_header.cpp; like every check of the header phase, theirs
 * write diagnostic lines of the unit asf_header.
 */
#include "asf_header_fields.h"

#include <string.h>

enum {
    CONTENT_ENCRYPTION_MIN_SIZE = 40,
    PROTECTION_TYPE_DRM_SIZE = 4, /* "DRM" and its terminating zero */
    EXTENDED_CONTENT_ENCRYPTION_MIN_SIZE = 24,
    DIGITAL_SIGNATURE_MIN_SIZE = 32,
    DIGITAL_SIGNATURE_TYPE = 2,
    LANGUAGE_LIST_MIN_SIZE = 26
};

/* Metadata Data Types */
enum {
    METADATA_UNICODE = 0,
    METADATA_BYTE_ARRAY = 1,
    METADATA_BOOL = 2,
    METADATA_DWORD = 3,
    METADATA_QWORD = 4,
    METADATA_WORD = 5
};

/* ---------------------------------------------------------------------------
 * Content protection: Content Encryption, Extended Content Encryption and
 * Digital Signature Objects. Their data fields go to the callbacks only.
 * ------------------------------------------------------------------------- */

static const uint8_t k_protection_type_drm[PROTECTION_TYPE_DRM_SIZE] = {'D', 'R', 'M', '\0'};

/* Whether the Protection Type at the read position begins with "DRM" and its
 * terminating zero. Fewer than four bytes left in the object: it does not.
 * Fewer than four bytes left in the buffer: not decidable here, and the
 * object cannot complete in this call anyway. */
static int protection_type_is_drm(const asf_demux_state_t *state, int *decidable)
{
    *decidable = 1;
    if (state->object_end - state->position_in_object < PROTECTION_TYPE_DRM_SIZE)
        return 0;
    *decidable = state->buffer_size - state->position_in_buffer >= PROTECTION_TYPE_DRM_SIZE;
    if (!*decidable)
        return 0;
    const uint8_t *p = state->buffer + state->position_in_buffer;
    for (int i = 0; i < PROTECTION_TYPE_DRM_SIZE; i++)
        if (p[i] != k_protection_type_drm[i])
            return 0;
    return 1;
}

enum content_encryption_field { SECRET_DATA, KEY_ID, LICENSE_URL };

/* One data field of the Content Encryption Object: its u32 length, then the
 * bytes, reported in the field's own triple of the slot 6 call. */
static int content_encryption_field(asf_demux_state_t *state, enum content_encryption_field which)
{
    asf_content_encryption_cb_t cb = state->callbacks.content_encryption_cb;
    uint32_t length = 0;
    if (!field_u32(state, &length))
        return 0;
    const uint8_t *data;
    uint64_t piece;
    int complete = field_piece(state, length, cb != nullptr, &data, &piece);
    if (data != nullptr) {
        const uint8_t *p[3] = {nullptr, nullptr, nullptr};
        uint32_t n[3] = {0, 0, 0}, total[3] = {0, 0, 0};
        p[which] = data;
        n[which] = (uint32_t)piece;
        total[which] = length;
        cb(state->user_data, p[0], n[0], total[0], p[1], n[1], total[1], p[2], n[2], total[2]);
    }
    return complete;
}

int32_t parse_ASF_Content_Encryption_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                            uint64_t size)
{
    (void)record;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_SIZE,
                   size >= CONTENT_ENCRYPTION_MIN_SIZE, "Size >= 40"))
        return -1;
    state->position_in_object = 0;
    if (!content_encryption_field(state, SECRET_DATA))
        return -1;

    uint32_t protection_type_length = 0;
    if (!field_u32(state, &protection_type_length))
        return -1;
    int decidable;
    int drm = protection_type_is_drm(state, &decidable);
    if (!decidable)
        return -1;
    /* The four bytes compared, or those of them the object holds. */
    const uint64_t in_object = state->object_end - state->position_in_object;
    const uint64_t compared =
        in_object < PROTECTION_TYPE_DRM_SIZE ? in_object : (uint64_t)PROTECTION_TYPE_DRM_SIZE;
    if (!ASF_CHECK_AHEAD(state, ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_PROTECTION_TYPE, drm,
                         "(strcmp(\"DRM\", (char *)asf_demux_state->buffer + "
                         "asf_demux_state->position_in_buffer)) == 0",
                         compared))
        return -1;
    if (!field_skip(state, protection_type_length))
        return -1;

    if (!content_encryption_field(state, KEY_ID))
        return -1;
    if (!content_encryption_field(state, LICENSE_URL))
        return -1;
    return 0;
}

/* A u32 length and the data it announces, handed to a callback of the form
 * (user_data, piece, piece length, declared length). */
typedef void (*asf_data_field_cb_t)(void *user_data, const uint8_t *data, uint32_t piece_length,
                                    uint32_t data_length);

static int32_t length_and_data(asf_demux_state_t *state, asf_data_field_cb_t cb)
{
    uint32_t length = 0;
    if (!field_u32(state, &length))
        return -1;
    const uint8_t *data;
    uint64_t piece;
    int complete = field_piece(state, length, cb != nullptr, &data, &piece);
    if (data != nullptr)
        cb(state->user_data, data, (uint32_t)piece, length);
    return complete ? 0 : -1;
}

int32_t parse_ASF_Extended_Content_Encryption_Object(asf_demux_state_t *state,
                                                     const asf_guid_t *record, uint64_t size)
{
    (void)record;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_EXTENDED_CONTENT_ENCRYPTION_SIZE,
                   size >= EXTENDED_CONTENT_ENCRYPTION_MIN_SIZE, "Size >= 24"))
        return -1;
    state->position_in_object = 0;
    return length_and_data(state, state->callbacks.extended_content_encryption_cb);
}

int32_t parse_ASF_Digital_Signature_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size)
{
    (void)record;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_SIZE,
                   size >= DIGITAL_SIGNATURE_MIN_SIZE, "Size >= 32"))
        return -1;
    state->position_in_object = 0;
    uint32_t signature_type = 0;
    if (!field_u32(state, &signature_type))
        return -1;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_TYPE,
                   signature_type == DIGITAL_SIGNATURE_TYPE, "Signature_Type == 2"))
        return -1;
    return length_and_data(state, state->callbacks.digital_signature_cb);
}

/* ---------------------------------------------------------------------------
 * Language List and Metadata Objects
 * ------------------------------------------------------------------------- */

int32_t parse_ASF_Language_List_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                       uint64_t size)
{
    (void)record;
    asf_language_list_cb_t cb = state->callbacks.language_list_cb;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_LANGUAGE_LIST_SIZE, size >= LANGUAGE_LIST_MIN_SIZE,
                   "Size >= 26"))
        return -1;
    state->position_in_object = 0;
    uint16_t count = 0;
    if (!field_u16(state, &count))
        return -1;
    for (uint16_t i = 0; i < count; i++) {
        uint8_t length = 0;
        if (!field_u8(state, &length))
            return -1;
        const uint8_t *data;
        uint64_t piece;
        int complete = field_piece(state, length, cb != nullptr, &data, &piece);
        if (data != nullptr)
            cb(state->user_data, count, i, data, (uint8_t)piece, length);
        if (!complete)
            return -1;
    }
    return 0;
}

/* Width of the number a description record's Data Type holds (a QWORD
 * gives its low 32 bits), 0 for the types that hold none. */
static uint32_t metadata_number_width(uint16_t data_type)
{
    switch (data_type) {
    case METADATA_BOOL:
    case METADATA_WORD:
        return 2;
    case METADATA_DWORD:
        return 4;
    case METADATA_QWORD:
        return 8;
    default:
        return 0;
    }
}

/* The value of a description record's data: its number when the Data Type
 * holds one and the Data Length has room for it, else 0. The data ends
 * where its Data Length says, whatever the width of its type: a record of
 * another length is read within its length, and the records after it are
 * read where it ends. */
static int metadata_value(asf_demux_state_t *state, uint32_t *value)
{
    *value = 0;
    uint64_t outer_end;
    if (!region_enter(state, state->Data_Length, &outer_end))
        return 0;
    uint32_t width = metadata_number_width(state->Data_Type);
    if (width != 0 && state->Data_Length >= width) {
        uint16_t word = 0;
        uint64_t quad = 0;
        int complete = width == 2   ? field_u16(state, &word)
                       : width == 4 ? field_u32(state, value)
                                    : field_u64(state, &quad);
        if (!complete)
            return 0;
        if (width == 2)
            *value = word;
        else if (width == 8)
            *value = (uint32_t)quad;
    }
    return region_leave(state, outer_end);
}

/* Whether a metadata name is the given ASCII name: the low bytes of its
 * code units, zero code units at its end (the terminator, and padding that
 * some muxers add after it) not counted. */
static int metadata_name_is(const uint8_t *name, uint32_t length, const char *ascii)
{
    while (length >= 2 && name[length - 2] == 0 && name[length - 1] == 0)
        length -= 2;
    if (length != 2 * strlen(ascii))
        return 0;
    return WCHARcomp(name, ascii, length);
}

/* Keeps the aspect-ratio terms of one stream and reports them once both are
 * set. The two terms pair per stream: a record of another stream starts a
 * new pair, so that no ratio is reported that mixes two streams' terms. */
static void metadata_aspect_ratio(asf_demux_state_t *state, const uint8_t *name, uint32_t value)
{
    int is_x = metadata_name_is(name, state->Name_Length, "AspectRatioX");
    if (!is_x && !metadata_name_is(name, state->Name_Length, "AspectRatioY"))
        return;
    if (state->Metadata_Stream_Number != state->aspect_ratio_stream) {
        state->aspect_ratio_stream = state->Metadata_Stream_Number;
        state->AspectRatioX = 0;
        state->AspectRatioY = 0;
    }
    if (is_x)
        state->AspectRatioX = value;
    else
        state->AspectRatioY = value;
    asf_metadata_cb_t cb = state->callbacks.metadata_cb;
    if (cb != nullptr && state->AspectRatioX != 0 && state->AspectRatioY != 0)
        cb(state->user_data, state->Metadata_Stream_Number, state->AspectRatioX,
           state->AspectRatioY);
}

int32_t parse_ASF_Header_Extension_Meta_Data_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size)
{
    (void)record;
    (void)size;
    state->parse_state = ASF_PS_METADATA_RECORDS_COUNT;
    if (asf_consumed_in_call(state))
        state->position_in_object = 0;
    if (!field_u16(state, &state->Description_Records_Count))
        return -1;
    state->parse_state = ASF_PS_METADATA_RESERVED;
    state->description_record_index = 0;

    while (state->description_record_index < state->Description_Records_Count) {
        uint16_t reserved = 0;
        if (!field_u16(state, &reserved))
            return -1;
        if (!ASF_CHECK(state, ASF_DEMUX_CHECK_METADATA_RESERVED, reserved == 0, "reserved==0"))
            return -1;
        state->parse_state = ASF_PS_METADATA_STREAM_NUMBER;
        if (!field_u16(state, &state->Metadata_Stream_Number))
            return -1;
        state->parse_state = ASF_PS_METADATA_NAME_LENGTH;
        if (!field_u16(state, &state->Name_Length))
            return -1;
        state->parse_state = ASF_PS_METADATA_DATA_TYPE;
        if (!field_u16(state, &state->Data_Type))
            return -1;
        state->parse_state = ASF_PS_METADATA_DATA_LENGTH;
        if (!field_u32(state, &state->Data_Length))
            return -1;

        /* The name is looked at in place, so it must lie whole in the
         * buffer. An empty name is no name: it matches none. */
        state->parse_state = ASF_PS_METADATA_NAME_DATA;
        const uint8_t *name;
        uint64_t piece;
        if (!field_piece(state, state->Name_Length, 1, &name, &piece))
            return -1;

        uint32_t value;
        if (!metadata_value(state, &value))
            return -1;
        metadata_aspect_ratio(state, name, value);

        state->parse_state = ASF_PS_METADATA_RESERVED;
        state->description_record_index++;
    }
    return 0;
}
