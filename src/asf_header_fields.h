/*
 * The field steps of the header phase: those of asf_demux_internal.h, each
 * held inside its object, and the parts of an object with a length of their
 * own. Shared by the units of the header phase (asf_header.cpp,
 * asf_header_descriptors.cpp), whose diagnostic lines all name the unit
 * asf_header.
 */
#ifndef ASF_HEADER_FIELDS_H
#define ASF_HEADER_FIELDS_H

#include "asf_demux_internal.h"

#define ASF_UNIT "asf_header"

/* ---------------------------------------------------------------------------
 * Field steps: arm the field (when this call has consumed input), read it,
 * and tell whether it is complete.
 *
 * Every field lies inside its object: a field that would run past
 * object_end (the end of the object, or of the part of it being read) is a
 * format violation with a diagnostic line, checked when the field is armed
 * and so whatever the buffer holds. A field cut by the end of the buffer is
 * merely incomplete: no line, and the walk starts over on the next call.
 * ------------------------------------------------------------------------- */

/* Whether length bytes from the read position lie inside the object. */
static inline int field_fits(asf_demux_state_t *state, uint64_t length)
{
    return ASF_CHECK(state, ASF_DEMUX_CHECK_FIELD_IN_OBJECT,
                     state->position_in_object <= state->object_end &&
                         length <= state->object_end - state->position_in_object,
                     "length <= asf_demux_state->object_end - asf_demux_state->position_in_object");
}

/* Whether a field of the given length may be read: it is not armed now (a
 * field the previous call began), or it fits in its object. */
static inline int field_inside(asf_demux_state_t *state, uint64_t length)
{
    return !asf_consumed_in_call(state) || field_fits(state, length);
}

/* The field steps of asf_demux_internal.h, each held inside its object. */
static inline int field_u8(asf_demux_state_t *state, uint8_t *dest)
{
    return field_inside(state, 1) && asf_field_u8(state, dest);
}

static inline int field_u16(asf_demux_state_t *state, uint16_t *dest)
{
    return field_inside(state, 2) && asf_field_u16(state, dest);
}

static inline int field_u32(asf_demux_state_t *state, uint32_t *dest)
{
    return field_inside(state, 4) && asf_field_u32(state, dest);
}

static inline int field_u64(asf_demux_state_t *state, uint64_t *dest)
{
    return field_inside(state, 8) && asf_field_u64(state, dest);
}

static inline int field_guid(asf_demux_state_t *state, asf_guid_t *record, const char *name)
{
    return field_inside(state, ASF_GUID_SIZE) && asf_field_guid(state, record, name);
}

static inline int field_skip(asf_demux_state_t *state, uint64_t length)
{
    return field_inside(state, length) && asf_field_skip(state, length);
}

static inline int field_piece(asf_demux_state_t *state, uint64_t length, int wanted,
                              const uint8_t **data, uint64_t *piece)
{
    *data = nullptr;
    *piece = 0;
    return field_inside(state, length) && asf_field_piece(state, length, wanted, data, piece);
}

/* A part of an object with a length of its own (the type-specific data of a
 * stream, a format structure, a metadata value): the fields inside it are
 * bounded by its end, and whatever its reader leaves of it is skipped when
 * it is left, so that reading goes on at its declared end. */
static inline int region_enter(asf_demux_state_t *state, uint64_t length, uint64_t *outer_end)
{
    if (!field_fits(state, length))
        return 0;
    *outer_end = state->object_end;
    state->object_end = state->position_in_object + length;
    return 1;
}

static inline int region_leave(asf_demux_state_t *state, uint64_t outer_end)
{
    uint64_t end = state->object_end;
    uint64_t rest = state->position_in_object < end ? end - state->position_in_object : 0;
    state->object_end = outer_end;
    return field_skip(state, rest);
}

#endif /* ASF_HEADER_FIELDS_H */
