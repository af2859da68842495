/*
 * The index phase: up to four top-level objects after the Data Object, the
 * first Simple Index Object among them parsed entry by entry, the bodies of
 * the others handed to unknown_object_cb. Resumable at every byte.
 */
#include "asf_demux_internal.h"

#define ASF_UNIT "asf_index"

enum {
    INDEX_OBJECTS_EXAMINED = 4, /* top-level objects looked at after the Data Object */
    SIMPLE_INDEX_FILE_ID = 16,
    /* File ID, Index Entry Time Interval, Maximum Packet Count and Index
     * Entries Count: where the first entry begins in the object's body. */
    SIMPLE_INDEX_ENTRIES_AT = 32,
    SIMPLE_INDEX_ENTRY_SIZE = 6 /* Packet Number, Packet Count */
};

/* Where entry i begins in the Simple Index Object's body. */
static inline uint64_t index_entry_at(uint32_t i)
{
    return SIMPLE_INDEX_ENTRIES_AT + (uint64_t)i * SIMPLE_INDEX_ENTRY_SIZE;
}

/* A Simple Index Object that broke the format: one diagnostic line, and the
 * index phase reads nothing more (every later call returns -1 at once). */
static int32_t stop_index(asf_demux_state_t *state)
{
    state->parse_state = ASF_PS_INDEX_STOPPED;
    return -1;
}

int32_t parse_ASF_Simple_Index_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                      uint64_t size)
{
    (void)record;
    switch (state->parse_state) {
    case ASF_PS_SIMPLE_INDEX_FILE_ID:
        if (asf_consumed_in_call(state))
            state->position_in_object = 0;
        if (!asf_field_skip(state, SIMPLE_INDEX_FILE_ID))
            return -1;
        state->parse_state = ASF_PS_SIMPLE_INDEX_TIME_INTERVAL;
        /* fall through */
    case ASF_PS_SIMPLE_INDEX_TIME_INTERVAL:
        if (!asf_field_u64(state, &state->Index_Entry_Time_Interval))
            return -1;
        state->parse_state = ASF_PS_SIMPLE_INDEX_MAX_PACKET_COUNT;
        /* fall through */
    case ASF_PS_SIMPLE_INDEX_MAX_PACKET_COUNT:
        if (!asf_field_u32(state, &state->Maximum_Packet_Count))
            return -1;
        state->parse_state = ASF_PS_SIMPLE_INDEX_ENTRIES_COUNT;
        /* fall through */
    case ASF_PS_SIMPLE_INDEX_ENTRIES_COUNT:
        if (!asf_field_u32(state, &state->Index_Entries_Count))
            return -1;
        state->parse_state = ASF_PS_SIMPLE_INDEX_PACKET_NUMBER;
        state->item_index = 0;
        /* fall through */
    default:
        break;
    }

    /* The entry loop also stops at the object's end, whatever the count
     * promises. Where an entry begins is known from its number, so the
     * test does not depend on how much of an entry a cut buffer held; an
     * entry that would run past the object's end is not read. */
    const uint64_t body = size - ASF_OBJECT_HEADER_SIZE;
    uint32_t i = state->item_index;
    while (i < state->Index_Entries_Count && index_entry_at(i) < body) {
        /* The pass counts as one that reached its end, as one whose
         * entries end short of the object's end does. */
        if (index_entry_at(i) + SIMPLE_INDEX_ENTRY_SIZE > body)
            state->simple_index_count++;
        if (!ASF_CHECK(state, ASF_DEMUX_CHECK_INDEX_ENTRY_IN_OBJECT,
                       index_entry_at(i) + SIMPLE_INDEX_ENTRY_SIZE <= body,
                       "asf_demux_state->position_in_object + 6 <= (Size - 24)"))
            return stop_index(state);
        if (state->parse_state == ASF_PS_SIMPLE_INDEX_PACKET_NUMBER) {
            if (!asf_field_u32(state, &state->Packet_Number))
                return -1;
            state->parse_state = ASF_PS_SIMPLE_INDEX_PACKET_COUNT;
        }
        if (state->parse_state == ASF_PS_SIMPLE_INDEX_PACKET_COUNT) {
            if (!asf_field_u16(state, &state->Packet_Count))
                return -1;
            state->item_index++;
            state->parse_state = ASF_PS_SIMPLE_INDEX_PACKET_NUMBER;
            if (state->callbacks.simple_index_cb != nullptr)
                state->callbacks.simple_index_cb(
                    state->user_data, state->simple_index_count, i, state->Index_Entries_Count,
                    state->Index_Entry_Time_Interval, state->Packet_Number, state->Packet_Count);
        }
        i++;
    }

    state->simple_index_count++;
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_INDEX_ENTRIES_END, state->position_in_object == body,
                   "asf_demux_state->position_in_object == (Size - 24)"))
        return stop_index(state);
    return 0;
}

/* Whether the object being read has been recognised as a Simple Index
 * Object, its Object Size complete. */
static int simple_index_found(const asf_demux_state_t *state)
{
    return state->guid_match == 1 && state->parse_state != ASF_PS_INDEX_OBJECT_SIZE;
}

/* One pass over a top-level object: its GUID, its size, and its body when
 * it is not a Simple Index Object. 0 when the pass ended, -1 when the buffer
 * ran out or the object broke the format. */
static int32_t index_object_pass(asf_demux_state_t *state)
{
    switch (state->parse_state) {
    case ASF_PS_INDEX_OBJECT_GUID:
        if (asf_consumed_in_call(state))
            state->position_in_object = 0;
        if (!asf_field_guid(state, &state->current_guid, "Unknown"))
            return -1;
        state->guid_match = asf_guid_equal(&state->current_guid, &ASF_Simple_Index_Object_GUID[0]);
        state->parse_state = ASF_PS_INDEX_OBJECT_SIZE;
        /* fall through */
    case ASF_PS_INDEX_OBJECT_SIZE:
        if (!asf_field_u64(state, &state->Object_Size))
            return -1;
        /* An Object Size counts its own 24-byte header; a smaller one would
         * make the body swallow everything that follows. */
        if (!ASF_CHECK(state, ASF_DEMUX_CHECK_INDEX_OBJECT_SIZE,
                       state->Object_Size >= ASF_OBJECT_HEADER_SIZE,
                       "asf_demux_state->Object_Size >= 24")) {
            state->parse_state = ASF_PS_INDEX_STOPPED;
            return -1;
        }
        if (state->guid_match == 1) {
            state->parse_state = ASF_PS_SIMPLE_INDEX_FILE_ID;
            return 0;
        }
        state->parse_state = ASF_PS_INDEX_OBJECT_BODY;
        /* fall through */
    case ASF_PS_INDEX_OBJECT_BODY:
        if (!asf_field_object_body(state, &state->current_guid,
                                   state->Object_Size - ASF_OBJECT_HEADER_SIZE))
            return -1;
        state->item_index++;
        state->parse_state = ASF_PS_INDEX_OBJECT_GUID;
        return 0;
    default:
        return 0;
    }
}

void asf_index_phase_begin(asf_demux_state_t *state)
{
    state->item_index = 0;
    if (state->parse_state == ASF_PS_DATA_INDEX_OBJECT_FOUND) {
        /* The GUID is in current_guid: its Object Size comes next. */
        state->guid_match = asf_guid_equal(&state->current_guid, &ASF_Simple_Index_Object_GUID[0]);
        state->parse_state = ASF_PS_INDEX_OBJECT_SIZE;
        state->bytes_left = 8;
        state->position_in_object = ASF_GUID_SIZE;
        return;
    }
    state->parse_state = ASF_PS_INDEX_OBJECT_GUID;
    state->guid_match = 0;
    /* Armed here for a data phase that ended before this call consumed
     * anything (positioned at packet Data_Packets_Count): the index phase
     * then arms nothing itself. */
    state->bytes_left = ASF_GUID_SIZE;
    state->position_in_object = 0;
}

int32_t asf_index_phase_from_data(asf_demux_state_t *state)
{
    asf_index_phase_begin(state);
    return parse_ASF_Index(state);
}

int32_t parse_ASF_Index(asf_demux_state_t *state)
{
    if (state->parse_state == ASF_PS_INDEX_STOPPED)
        return -1;
    for (uint32_t i = state->item_index; i < INDEX_OBJECTS_EXAMINED && !simple_index_found(state);
         i++)
        if (index_object_pass(state) != 0)
            return -1;
    if (state->guid_match == 1)
        return parse_ASF_Simple_Index_Object(state, &Index_Object_GUID[0], state->Object_Size);
    return 0;
}
