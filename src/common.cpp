/*
 * Resumable field readers.
 *
 * Every byte the demuxer consumes passes through these functions. They read
 * from the caller's current buffer only, never at or past its end, and never
 * more than bytes_left bytes. A value cut by the end of a buffer keeps its
 * low bytes in the destination and the number of missing bytes in
 * bytes_left; the next call adds the rest. Integers are little-endian and are
 * assembled byte by byte, independent of the host's byte order.
 */
#include "asf_demux_internal.h"

#include <stdio.h>
#include <string.h>

#define ASF_UNIT "common"

static const char k_position_check[] =
    "asf_demux_state->position_in_buffer <= asf_demux_state->buffer_size";

void asf_report_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
                      const char *condition, uint64_t offset, uint32_t packet,
                      asf_demux_next_t next)
{
    if (state->diagnostic_cb != nullptr)
        state->diagnostic_cb(state->user_data, check, unit, line, condition, offset, packet, next);
    else
        fprintf(stderr, "[%s:%d]ASSERT(%s) fails !\n", unit, line, condition);
}

void asf_fault_at(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
                  const char *condition, uint64_t offset, asf_demux_next_t next)
{
    /* Inside a child that the header walk can pass over, a fault that would
     * fail the walk costs that child only. Whether it is passed over, and so
     * whether the fault is reported by this walk or found again by the next
     * one, is known only once the child's handler has returned. */
    if (next == ASF_DEMUX_PHASE_FAILED && state->fault_skips_child) {
        asf_pending_fault *f = &state->pending_fault;
        if (f->check == 0) {
            f->check = check;
            f->line = line;
            f->condition = condition;
            f->unit = unit;
            f->offset = offset;
        }
        return;
    }
    const uint32_t packet =
        state->parse_state >= ASF_PS_PACKET_START && state->parse_state <= ASF_PS_DATA_LAST
            ? state->item_index
            : ASF_DEMUX_NO_PACKET;
    asf_report_fault(state, check, unit, line, condition, offset, packet, next);
}

void asf_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
               const char *condition, asf_demux_next_t next)
{
    /* The byte read last is the one whose arrival made the check fail: the
     * last of the field whose value broke the rule. */
    const uint64_t offset = state->position_in_file != 0 ? state->position_in_file - 1 : 0;
    asf_fault_at(state, check, unit, line, condition, offset, next);
}

void asf_report_pending_header_fault(asf_demux_state_t *state, asf_demux_next_t next)
{
    const asf_pending_fault f = state->pending_fault;
    if (f.check == 0)
        return;
    asf_forget_pending_fault(state);
    asf_report_fault(state, (asf_demux_check_t)f.check, f.unit, f.line, f.condition, f.offset,
                     ASF_DEMUX_NO_PACKET, next);
}

int32_t BYTE_get(asf_demux_state_t *state, uint8_t *dest)
{
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_READ_POSITION,
                   state->position_in_buffer <= state->buffer_size, k_position_check))
        return -1;
    if (state->position_in_buffer == state->buffer_size)
        return 0;
    *dest = state->buffer[state->position_in_buffer];
    state->position_in_buffer += 1;
    state->position_in_object += 1;
    state->position_in_file += 1;
    /* The byte stays consumed: the caller asked for one byte too many. */
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_READ_PAST_FIELD, state->bytes_left > 0,
                   "asf_demux_state->bytes_left > 0"))
        return -1;
    state->bytes_left -= 1;
    return 1;
}

/* Reads the missing bytes of a little-endian value of width bytes into
 * *dest. When the whole value is present in the buffer it is assembled in
 * one pass; otherwise byte by byte through BYTE_get, which stops at the end
 * of the buffer. A byte that fails its check (a diagnostic was written) ends
 * the value as well: one line, and no further byte is tried. Returns the
 * number of bytes of the value held. */
static inline int32_t read_le(asf_demux_state_t *state, uint64_t *dest, uint32_t width)
{
    if (state->bytes_left == width && state->position_in_buffer <= state->buffer_size &&
        state->buffer_size - state->position_in_buffer >= width) {
        const uint8_t *p = state->buffer + state->position_in_buffer;
        uint64_t value = 0;
        for (uint32_t k = 0; k < width; k++)
            value |= (uint64_t)p[k] << (8 * k);
        *dest = value;
        asf_advance(state, width);
        return (int32_t)width;
    }
    if (state->bytes_left == width)
        *dest = 0;
    uint32_t k = width - (uint32_t)state->bytes_left;
    while (k < width) {
        uint8_t byte = 0;
        if (BYTE_get(state, &byte) <= 0)
            return (int32_t)k;
        *dest += (uint64_t)byte << (8 * k);
        k++;
    }
    return (int32_t)k;
}

int32_t WORD_get(asf_demux_state_t *state, uint16_t *dest)
{
    uint64_t value = *dest;
    int32_t held = read_le(state, &value, 2);
    *dest = (uint16_t)value;
    return held;
}

int32_t DWORD_get(asf_demux_state_t *state, uint32_t *dest)
{
    uint64_t value = *dest;
    int32_t held = read_le(state, &value, 4);
    *dest = (uint32_t)value;
    return held;
}

int32_t QWORD_get(asf_demux_state_t *state, uint64_t *dest)
{
    return read_le(state, dest, 8);
}

int32_t File_ID_get(asf_demux_state_t *state, uint8_t dest[16])
{
    if (asf_whole_field(state, ASF_GUID_SIZE)) {
        memcpy(dest, asf_cursor(state), ASF_GUID_SIZE);
        asf_advance(state, ASF_GUID_SIZE);
        return ASF_GUID_SIZE;
    }
    uint32_t k = ASF_GUID_SIZE - (uint32_t)state->bytes_left;
    while (k < ASF_GUID_SIZE) {
        if (BYTE_get(state, &dest[k]) <= 0)
            return (int32_t)k;
        k++;
    }
    return (int32_t)k;
}

uint64_t BYTES_skip(asf_demux_state_t *state)
{
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_READ_POSITION,
                   state->position_in_buffer <= state->buffer_size, k_position_check))
        return ASF_SPLIT_ERROR;
    uint64_t n = asf_available(state);
    asf_advance(state, n);
    return n;
}

uint64_t BYTES_split(asf_demux_state_t *state, const uint8_t **data, uint64_t *length)
{
    if (!ASF_CHECK(state, ASF_DEMUX_CHECK_READ_POSITION,
                   state->position_in_buffer <= state->buffer_size, k_position_check))
        return ASF_SPLIT_ERROR;
    if (state->bytes_left == 0 || state->position_in_buffer == state->buffer_size)
        return 0;
    uint64_t n = asf_available(state);
    *data = state->buffer + state->position_in_buffer;
    *length = n;
    asf_advance(state, n);
    return n;
}

int32_t WCHARcomp(const uint8_t *wide, const char *narrow, uint32_t byte_length)
{
    /* Low bytes of the UTF-16LE code units against the ASCII name. A wide
     * string that goes on past the narrow name's terminating zero is longer
     * than the name and so differs; the name is never read past its end. */
    uint32_t j = 0;
    for (uint32_t i = 0; i < byte_length; i += 2, j++) {
        if (wide[i] != (uint8_t)narrow[j])
            return 0;
        if (narrow[j] == '\0' && i + 2 < byte_length)
            return 0;
    }
    return 1;
}
