/*
 * GUID records, the constant GUID tables and child-object dispatch.
 *
 * GUIDs are written here in their usual text form, as the format documents
 * them, and turned at compile time into the byte order they have in a file:
 * the first group as a little-endian u32, the second and third as
 * little-endian u16, the last eight bytes as written.
 */
#include "asf_demux_internal.h"

#include <stdio.h>

#define ASF_UNIT "GUID"

namespace
{

constexpr uint8_t hex_digit(char c)
{
    return static_cast<uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                       : c - 'A' + 10);
}

constexpr uint8_t hex_byte(const char *text, int at)
{
    return static_cast<uint8_t>(hex_digit(text[at]) << 4 | hex_digit(text[at + 1]));
}

/* Offsets of the 16 bytes of "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in file
 * order: groups one to three reversed, groups four and five as written. */
constexpr int k_file_order_offsets[ASF_GUID_SIZE] = {6,  4,  2,  0,  11, 9,  16, 14,
                                                     19, 21, 24, 26, 28, 30, 32, 34};

template <size_t N>
constexpr asf_guid_t guid_record(const char (&name)[N], const char (&text)[37],
                                 asf_object_handler_t handler)
{
    static_assert(N <= sizeof(asf_guid_t::name), "object name too long");
    asf_guid_t record{};
    for (size_t i = 0; i < N; i++)
        record.name[i] = name[i];
    for (int i = 0; i < ASF_GUID_SIZE; i++)
        record.guid[i] = hex_byte(text, k_file_order_offsets[i]);
    record.handler = handler;
    return record;
}

} // namespace

/* Children of the Header Object, searched in this order. */
extern "C" const asf_guid_t Header_Object_GUID[ASF_HEADER_OBJECT_TABLE_SIZE] = {
    guid_record("ASF_File_Properties_Object", "8CABDCA1-A947-11CF-8EE4-00C00C205365",
                parse_ASF_File_Properties_Object),
    guid_record("ASF_Stream_Properties_Object", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
                parse_ASF_Stream_Properties_Object),
    guid_record("ASF_Stream_Bitrate_Properties_Object", "7BF875CE-468D-11D1-8D82-006097C9A2B2",
                parse_ASF_Stream_Bitrate_Properties_Object),
    guid_record("ASF_Content_Description_Object", "75B22633-668E-11CF-A6D9-00AA0062CE6C",
                GUID_unimplemented),
    guid_record("ASF_Content_Encryption_Object", "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E",
                parse_ASF_Content_Encryption_Object),
    guid_record("ASF_Extended_Content_Encryption_Object", "298AE614-2622-4C17-B935-DAE07EE9289C",
                parse_ASF_Extended_Content_Encryption_Object),
    guid_record("ASF_Digital_Signature_Object", "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E",
                parse_ASF_Digital_Signature_Object),
    guid_record("ASF_Script_Command_Object", "1EFB1A30-0B62-11D0-A39B-00A0C90348F6",
                GUID_unimplemented),
    guid_record("ASF_Marker_Object", "F487CD01-A951-11CF-8EE6-00C00C205365", GUID_unimplemented),
    guid_record("ASF_Header_Extension_Object", "5FBF03B5-A92E-11CF-8EE3-00C00C205365",
                parse_ASF_Header_Extension_Object),
    guid_record("ASF_Bitrate_Mutual_Exclusion_Object", "D6E229DC-35DA-11D1-9034-00A0C90349BE",
                parse_ASF_Bitrate_Mutual_Exclusion_Object),
    guid_record("ASF_Codec_List_Object", "86D15240-311D-11D0-A3A4-00A0C90348F6",
                GUID_unimplemented),
    guid_record("ASF_Extended_Content_Description_Object", "D2D0A440-E307-11D2-97F0-00A0C95EA850",
                GUID_unimplemented),
    guid_record("ASF_Error_Correction_Object", "75B22635-668E-11CF-A6D9-00AA0062CE6C",
                GUID_unimplemented),
    guid_record("ASF_Padding_Object", "1806D474-CADF-4509-A4BA-9AABCB96AAE8",
                parse_ASF_Padding_Object),
};

/* Children of the Header Extension Object. */
extern "C" const asf_guid_t Header_Extension_Object_GUID[ASF_HEADER_EXTENSION_TABLE_SIZE] = {
    guid_record("ASF_Extended_Stream_Properties_Object", "14E6A5CB-C672-4332-8399-A96952065B5A",
                parse_ASF_Extended_Stream_Properties_Object),
    guid_record("ASF_Advanced_Mutual_Exclusion_Object", "A08649CF-4775-4670-8A16-6E35357566CD",
                GUID_unimplemented),
    guid_record("ASF_Group_Mutual_Exclusion_Object", "D1465A40-5A79-4338-B71B-E36B8FD6C249",
                GUID_unimplemented),
    guid_record("ASF_Stream_Prioritization_Object", "D4FED15B-88D3-454F-81F0-ED5C45999E24",
                GUID_unimplemented),
    guid_record("ASF_Bandwidth_Sharing_Object", "A69609E6-517B-11D2-B6AF-00C04FD908E9",
                GUID_unimplemented),
    guid_record("ASF_Language_List_Object", "7C4346A9-EFE0-4BFC-B229-393EDE415C85",
                parse_ASF_Language_List_Object),
    guid_record("ASF_Metadata_Object", "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA",
                parse_ASF_Header_Extension_Meta_Data_Object),
    guid_record("ASF_Metadata_Library_Object", "44231C94-9498-49D1-A141-1D134E457054",
                GUID_unimplemented),
    guid_record("ASF_Index_Parameters_Object", "D6E229DF-35DA-11D1-9034-00A0C90349BE",
                GUID_unimplemented),
    /* The name is shorter than the format's object name, as reported. */
    guid_record("ASF_Media_Object_Index_Parameters_Obj", "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7",
                GUID_unimplemented),
    guid_record("ASF_Timecode_Index_Parameters_Object", "F55E496D-9797-4B5D-8C8B-604DFE9BFB24",
                GUID_unimplemented),
    guid_record("ASF_Padding_Object", "1806D474-CADF-4509-A4BA-9AABCB96AAE8",
                parse_ASF_Padding_Object),
};

/* Top-level objects that may follow the Data Object. The index phase only
 * compares with its Simple Index record; the others are listed for callers. */
extern "C" const asf_guid_t Index_Object_GUID[ASF_INDEX_OBJECT_TABLE_SIZE] = {
    guid_record("ASF_Simple_Index_Object", "33000890-E5B1-11CF-89F4-00A0C90349CB",
                parse_ASF_Simple_Index_Object),
    guid_record("ASF_Index_Object", "D6E229D3-35DA-11D1-9034-00A0C90349BE", GUID_unimplemented),
    guid_record("ASF_Media_Object_Index_Object", "FEB103F8-12AD-4C64-840F-2A1D2F7AD48C",
                GUID_unimplemented),
    guid_record("ASF_Timecode_Index_Object", "3CB73FD0-0C4A-4803-953D-EDF7B6228F0C",
                GUID_unimplemented),
};

/* Payload extension systems; entry j is reported as system bit 1 << j. */
extern "C" const asf_guid_t ASF_Extension_System_ID[ASF_EXTENSION_SYSTEM_TABLE_SIZE] = {
    guid_record("ASF_Payload_Extension_System_Pixel_Aspect_Ratio",
                "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8", nullptr),
    guid_record("ASF_Payload_Extension_System_Encryption_Sample_ID",
                "6698B84E-0AFA-4330-AEB2-1C0A98D7A44D", nullptr),
    guid_record("ASF_Payload_Extension_System_Timecode", "399595EC-8667-4E2D-8FDB-98814CE76C1E",
                nullptr),
    guid_record("ASF_Payload_Extension_System_File_Name", "E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B",
                nullptr),
    guid_record("ASF_Payload_Extension_System_Content_Type", "D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC",
                nullptr),
    guid_record("ASF_Payload_Extension_System_Sample_Duration",
                "C6BD9450-867F-4907-83A3-C77921B733AD", nullptr),
};

/* Single records, each compared at one place. */
extern "C" const asf_guid_t ASF_Header_Object_GUID[1] = {
    guid_record("ASF_Header_Object", "75B22630-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented)};
extern "C" const asf_guid_t ASF_Data_Object_GUID[1] = {
    guid_record("ASF_Data_Object", "75B22636-668E-11CF-A6D9-00AA0062CE6C", GUID_unimplemented)};
extern "C" const asf_guid_t ASF_Stream_Properties_Object_GUID[1] = {
    guid_record("ASF_Stream_Properties_Object", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
                parse_ASF_Stream_Properties_Object)};
extern "C" const asf_guid_t ASF_Mutex_Bitrate_GUID[1] = {
    guid_record("ASF_Mutex_Bitrate", "D6E22A01-35DA-11D1-9034-00A0C90349BE", nullptr)};
extern "C" const asf_guid_t ASF_Audio_Media_GUID[1] = {
    guid_record("ASF_Audio_Media", "F8699E40-5B4D-11CF-A8FD-00805F5C442B", nullptr)};
extern "C" const asf_guid_t ASF_Video_Media_GUID[1] = {
    guid_record("ASF_Video_Media", "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", nullptr)};
extern "C" const asf_guid_t ASF_Binary_Media_GUID[1] = {
    guid_record("ASF_Binary_Media", "3AFB65E2-47EF-40F2-AC2C-70A90D71D343", nullptr)};
extern "C" const asf_guid_t ASF_Command_Media_GUID[1] = {
    guid_record("ASF_Command_Media", "59DACFC0-59E6-11D0-A3AC-00A0C90348F6", nullptr)};
extern "C" const asf_guid_t ASF_Format_WaveFormatEx_GUID[1] = {
    guid_record("ASF_Format_WaveFormatEx", "05589F81-C356-11CE-BF01-00AA0055595A", nullptr)};
extern "C" const asf_guid_t ASF_Simple_Index_Object_GUID[1] = {
    guid_record("ASF_Simple_Index_Object", "33000890-E5B1-11CF-89F4-00A0C90349CB",
                parse_ASF_Simple_Index_Object)};

int32_t GUID_get(asf_demux_state_t *state, asf_guid_t *record, const char *name,
                 asf_object_handler_t handler)
{
    size_t i = 0;
    for (; i + 1 < sizeof(record->name) && name[i] != '\0'; i++)
        record->name[i] = name[i];
    record->name[i] = '\0';
    record->handler = handler;
    return File_ID_get(state, record->guid);
}

int32_t GUID_match(asf_guid_t a, asf_guid_t b)
{
    return asf_guid_equal(&a, &b);
}

void asf_pass_object_body(asf_demux_state_t *state, const asf_guid_t *record, uint64_t body_size)
{
    asf_unknown_object_cb_t cb = state->callbacks.unknown_object_cb;
    if (cb == nullptr) {
        asf_bytes_skip(state);
        return;
    }
    const uint8_t *data = nullptr;
    uint64_t length = 0;
    while (asf_split_piece(state, &data, &length))
        cb(state->user_data, record->guid, record, data, length, body_size);
}

int32_t GUID_do(asf_demux_state_t *state, const asf_guid_t *table, int32_t count)
{
    asf_guid_t child;
    uint64_t size = 0;

    /* The child's GUID and Object Size must both be in this buffer: a
     * container walk cannot resume inside them. */
    state->bytes_left = ASF_GUID_SIZE;
    GUID_get(state, &child, "Unknown", nullptr);
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILD_GUID_WHOLE, state->bytes_left == 0,
                   "(asf_demux_state->bytes_left == 0)"))
        return -1;
    state->bytes_left = 8;
    asf_qword_get(state, &size);
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILD_SIZE_WHOLE, state->bytes_left == 0,
                   "(asf_demux_state->bytes_left == 0)"))
        return -1;
    /* An Object Size counts its own 24-byte header; anything smaller would
     * make the body length wrap. */
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE, size >= ASF_OBJECT_HEADER_SIZE,
                   "size >= 24"))
        return -1;

    const asf_guid_t *entry = nullptr;
    for (int32_t i = 0; i < count && entry == nullptr; i++)
        if (asf_guid_equal(&child, &table[i]))
            entry = &table[i];

    const uint64_t body = size - ASF_OBJECT_HEADER_SIZE;
    if (entry != nullptr) {
        uint64_t saved = state->position_in_object;
        uint64_t saved_end = state->object_end;
        uint8_t saved_skips = state->fault_skips_child;
        uint64_t body_start = state->position_in_file;
        /* The handler counts its body from 0 and reads nothing past it. */
        state->object_end = body;
        if (asf_is_header_container_table(table))
            state->fault_skips_child = asf_header_child_skippable(entry);
        int32_t result = entry->handler(state, entry, size);
        state->object_end = saved_end;
        state->fault_skips_child = saved_skips;
        /* How far the container's position moves past the child's head. */
        uint64_t length = body;
        result = asf_end_header_child(state, table, count, entry, result,
                                      state->position_in_file - body_start, &length);
        state->position_in_object = saved;
        if (result != 0)
            return -1;
        state->position_in_object += length;
    } else {
        state->bytes_left = body;
        asf_pass_object_body(state, &child, body);
        /* A body the buffer does not hold whole is cut: 0 all the same, the
         * missing count left in bytes_left, and the container, which sees
         * it there, cannot complete in this call. The containers refuse a
         * child declared past their end before it is dispatched. */
        if (state->bytes_left != 0)
            return 0;
    }
    fflush(stdout);
    return 0;
}

int32_t GUID_unimplemented(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size)
{
    if (asf_consumed_in_call(state))
        state->position_in_object = 0;
    return asf_field_object_body(state, record, size - ASF_OBJECT_HEADER_SIZE) ? 0 : -1;
}
