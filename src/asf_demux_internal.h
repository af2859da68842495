/*
 * Internal layout of the demuxer: the state record, the resumable readers,
 * the GUID records and tables, and the parse-state numbers.
 *
 * Nothing here is installed. The functions declared with ASF_DEMUX_API are
 * exported from the shared library as the low-level entry points; everything
 * else is private to the library.
 */
#ifndef ASF_DEMUX_INTERNAL_H
#define ASF_DEMUX_INTERNAL_H

#include "asf_demux.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "asf_demux_state.h"

/* For the few small functions on the per-packet path that the compiler
 * would otherwise leave as calls. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ASF_ALWAYS_INLINE inline
#endif
/* For the field-by-field parsers that the fast path leaves out of the
 * per-packet path, so that they do not weigh on it. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_NOINLINE __attribute__((noinline))
#else
#define ASF_NOINLINE
#endif

/* ---------------------------------------------------------------------------
 * Faults: one report per failed format check, to the diagnostic callback
 * when one is registered, else as one line on standard error.
 * ------------------------------------------------------------------------- */

/* Reports a fault with the place given. */
void asf_report_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
                      const char *condition, uint64_t offset, uint32_t packet,
                      asf_demux_next_t next);

/* Reports a fault at the given file offset, in the packet the record
 * stands in. A fault that would fail the header walk, made inside a header
 * child that the walk can pass over (fault_skips_child), is kept pending
 * instead (the first one, should the child's code go on): GUID_do reports
 * it with what follows, or forgets it (asf_report_pending_header_fault(),
 * asf_forget_pending_fault()). */
void asf_fault_at(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
                  const char *condition, uint64_t offset, asf_demux_next_t next);

/* The same at the byte the record read last. */
void asf_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
               const char *condition, asf_demux_next_t next);

/* Reports the header fault kept pending, if any, with what follows it, and
 * forgets it. */
void asf_report_pending_header_fault(asf_demux_state_t *state, asf_demux_next_t next);

/* Forgets the fault kept pending, unreported. */
static inline void asf_forget_pending_fault(asf_demux_state_t *state)
{
    memset(&state->pending_fault, 0, sizeof state->pending_fault);
}

/* What follows a fault that only the phase decides: the header walk fails
 * (and starts over on the next call); after the header, parsing stops. */
static inline asf_demux_next_t asf_phase_fault_next(const asf_demux_state_t *state)
{
    return state->parse_state <= ASF_PS_HEADER_LAST ? ASF_DEMUX_PHASE_FAILED : ASF_DEMUX_STOPPED;
}

/* Evaluates to 1 when cond holds; else reports the fault check, with the
 * condition text, the unit of the calling source file and this line, and
 * gives 0. */
#define ASF_CHECK(state, check, cond, text)                                                        \
    ((cond)                                                                                        \
         ? 1                                                                                       \
         : (asf_fault((state), (check), ASF_UNIT, __LINE__, (text), asf_phase_fault_next(state)),  \
            0))

/* The same for a check of a field that the parser reads in the buffer
 * before consuming it, ahead bytes from the record's position: the fault
 * lies at the field's last byte. */
#define ASF_CHECK_AHEAD(state, check, cond, text, ahead)                                           \
    ((cond) ? 1                                                                                    \
            : (asf_fault_at((state), (check), ASF_UNIT, __LINE__, (text),                          \
                            (state)->position_in_file + (ahead)-1, asf_phase_fault_next(state)),   \
               0))

/* The same for an advisory check: parsing goes on whatever it gives. */
#define ASF_ADVISE(state, check, cond, text)                                                       \
    ((cond) ? 1 : (asf_fault((state), (check), ASF_UNIT, __LINE__, (text), ASF_DEMUX_GOES_ON), 0))

/* An advisory check of a field read in the buffer ahead of the record's
 * position, as ASF_CHECK_AHEAD. */
#define ASF_ADVISE_AHEAD(state, check, cond, text, ahead)                                          \
    ((cond) ? 1                                                                                    \
            : (asf_fault_at((state), (check), ASF_UNIT, __LINE__, (text),                          \
                            (state)->position_in_file + (ahead)-1, ASF_DEMUX_GOES_ON),             \
               0))

/* ---------------------------------------------------------------------------
 * Resumable readers. Each consumes at most bytes_left bytes and never reads
 * at or beyond buffer_size; a field interrupted by the end of the buffer
 * keeps its partial value and leaves the missing count in bytes_left.
 * ------------------------------------------------------------------------- */

#define ASF_SPLIT_ERROR UINT64_MAX /* BYTES_skip / BYTES_split after a diagnostic */

ASF_DEMUX_API int32_t BYTE_get(asf_demux_state_t *state, uint8_t *dest);
ASF_DEMUX_API int32_t WORD_get(asf_demux_state_t *state, uint16_t *dest);
ASF_DEMUX_API int32_t DWORD_get(asf_demux_state_t *state, uint32_t *dest);
ASF_DEMUX_API int32_t QWORD_get(asf_demux_state_t *state, uint64_t *dest);
ASF_DEMUX_API int32_t File_ID_get(asf_demux_state_t *state, uint8_t dest[16]);
ASF_DEMUX_API uint64_t BYTES_skip(asf_demux_state_t *state);
ASF_DEMUX_API uint64_t BYTES_split(asf_demux_state_t *state, const uint8_t **data,
                                   uint64_t *length);
ASF_DEMUX_API int32_t WCHARcomp(const uint8_t *wide, const char *narrow, uint32_t byte_length);

/* ---------------------------------------------------------------------------
 * Inline forms of the readers, for the parsers. Each handles the common case
 * itself (the record is consistent and the field's missing bytes lie whole
 * in the buffer, or the piece is simply what the buffer holds) and hands
 * every other case, diagnostics included, to the exported reader, so that
 * both forms always give the same result.
 * ------------------------------------------------------------------------- */

/* data_body_end from the Data Object's Object Size (Object_Size), which
 * the end test between packets compares position_in_object with. */
static inline void asf_take_data_body_end(asf_demux_state_t *state)
{
    state->data_body_end = state->Object_Size - ASF_OBJECT_HEADER_SIZE;
}

/* Counts n more bytes as consumed in the buffer, the object and the
 * file. */
static inline void asf_advance_positions(asf_demux_state_t *state, uint64_t n)
{
    state->position_in_buffer += n;
    state->position_in_object += n;
    state->position_in_file += n;
}

/* Counts n bytes of the current field as consumed. */
static inline void asf_advance(asf_demux_state_t *state, uint64_t n)
{
    asf_advance_positions(state, n);
    state->bytes_left -= n;
}

/* Little-endian values from bytes that are known to be there. On a
 * compiler that tells the byte order, one load (byte-swapped on a
 * big-endian host): assembled from single bytes instead, a load that
 * follows a store to the record may be left as byte loads, the bytes
 * being allowed to alias the record. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && defined(__ORDER_BIG_ENDIAN__)
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define ASF_FROM_LE(bits, v) __builtin_bswap##bits(v)
#else
#define ASF_FROM_LE(bits, v) (v)
#endif

static inline uint16_t asf_le16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(16, v);
}

static inline uint32_t asf_le32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(32, v);
}

static inline uint64_t asf_le64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(64, v);
}
#else
static inline uint16_t asf_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (uint16_t)p[1] << 8);
}

static inline uint32_t asf_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t asf_le64(const uint8_t *p)
{
    return (uint64_t)asf_le32(p) | (uint64_t)asf_le32(p + 4) << 32;
}
#endif

/* Whether the width bytes of a fresh field (bytes_left == width) all lie in
 * the buffer. */
static inline int asf_whole_field(const asf_demux_state_t *state, uint64_t width)
{
    return state->bytes_left == width && state->position_in_buffer <= state->buffer_size &&
           state->buffer_size - state->position_in_buffer >= width;
}

/* The next byte of the buffer; the caller has checked that there is one. */
static inline const uint8_t *asf_cursor(const asf_demux_state_t *state)
{
    return state->buffer + state->position_in_buffer;
}

static inline int32_t asf_byte_get(asf_demux_state_t *state, uint8_t *dest)
{
    if (state->position_in_buffer < state->buffer_size && state->bytes_left != 0) {
        *dest = *asf_cursor(state);
        asf_advance(state, 1);
        return 1;
    }
    return BYTE_get(state, dest);
}

static inline int32_t asf_word_get(asf_demux_state_t *state, uint16_t *dest)
{
    if (asf_whole_field(state, 2)) {
        *dest = asf_le16(asf_cursor(state));
        asf_advance(state, 2);
        return 2;
    }
    return WORD_get(state, dest);
}

static inline int32_t asf_dword_get(asf_demux_state_t *state, uint32_t *dest)
{
    if (asf_whole_field(state, 4)) {
        *dest = asf_le32(asf_cursor(state));
        asf_advance(state, 4);
        return 4;
    }
    return DWORD_get(state, dest);
}

static inline int32_t asf_qword_get(asf_demux_state_t *state, uint64_t *dest)
{
    if (asf_whole_field(state, 8)) {
        *dest = asf_le64(asf_cursor(state));
        asf_advance(state, 8);
        return 8;
    }
    return QWORD_get(state, dest);
}

/* Bytes of the current field that the buffer holds (position checked). */
static inline uint64_t asf_available(const asf_demux_state_t *state)
{
    uint64_t in_buffer = state->buffer_size - state->position_in_buffer;
    return state->bytes_left <= in_buffer ? state->bytes_left : in_buffer;
}

static inline uint64_t asf_bytes_skip(asf_demux_state_t *state)
{
    if (state->position_in_buffer <= state->buffer_size) {
        uint64_t n = asf_available(state);
        asf_advance(state, n);
        return n;
    }
    return BYTES_skip(state);
}

static inline uint64_t asf_bytes_split(asf_demux_state_t *state, const uint8_t **data,
                                       uint64_t *length)
{
    if (state->position_in_buffer <= state->buffer_size) {
        if (state->bytes_left == 0 || state->position_in_buffer == state->buffer_size)
            return 0;
        uint64_t n = asf_available(state);
        *data = asf_cursor(state);
        *length = n;
        asf_advance(state, n);
        return n;
    }
    return BYTES_split(state, data, length);
}

/* Whether this call has consumed input: the field step's test for arming. A
 * field reached after bytes of this call were consumed starts fresh and is
 * armed; at position 0 it is the field the previous call stopped in,
 * already armed. */
static inline int asf_consumed_in_call(const asf_demux_state_t *state)
{
    return state->position_in_buffer != 0;
}

/* Hands out the body armed in bytes_left piece by piece (one piece: the rest
 * of the body or of the buffer) and reports whether a piece was handed out. */
static inline int asf_split_piece(asf_demux_state_t *state, const uint8_t **data, uint64_t *length)
{
    uint64_t n = asf_bytes_split(state, data, length);
    return n != 0 && n != ASF_SPLIT_ERROR;
}

/* ---------------------------------------------------------------------------
 * Field steps, for every phase: arm the field when this call has consumed
 * input (a field reached at the start of a call is the one the previous
 * call stopped in, already armed), read what the buffer holds of it, and
 * tell whether it is complete (1) or the buffer ran out first (0).
 * ------------------------------------------------------------------------- */

static inline int asf_field_u8(asf_demux_state_t *state, uint8_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 1;
    asf_byte_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u16(asf_demux_state_t *state, uint16_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 2;
    asf_word_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u32(asf_demux_state_t *state, uint32_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 4;
    asf_dword_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u64(asf_demux_state_t *state, uint64_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 8;
    asf_qword_get(state, dest);
    return state->bytes_left == 0;
}

/* length bytes skipped. */
static inline int asf_field_skip(asf_demux_state_t *state, uint64_t length)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = length;
    asf_bytes_skip(state);
    return state->bytes_left == 0;
}

/* A field of length bytes handed out in one piece when wanted (the piece is
 * the whole field whenever the buffer holds it), skipped otherwise. Sets
 * *data and *piece to the piece, or to null and 0. */
static inline int asf_field_piece(asf_demux_state_t *state, uint64_t length, int wanted,
                                  const uint8_t **data, uint64_t *piece)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = length;
    *data = NULL;
    *piece = 0;
    if (!wanted)
        asf_bytes_skip(state);
    else if (!asf_split_piece(state, data, piece))
        *data = NULL, *piece = 0;
    return state->bytes_left == 0;
}

/* ---------------------------------------------------------------------------
 * GUID records, tables and dispatch
 * ------------------------------------------------------------------------- */

enum {
    ASF_HEADER_OBJECT_TABLE_SIZE = 15,
    ASF_HEADER_EXTENSION_TABLE_SIZE = 12,
    ASF_INDEX_OBJECT_TABLE_SIZE = 4,
    ASF_EXTENSION_SYSTEM_TABLE_SIZE = 6
};

extern const asf_guid_t Header_Object_GUID[ASF_HEADER_OBJECT_TABLE_SIZE];
extern const asf_guid_t Header_Extension_Object_GUID[ASF_HEADER_EXTENSION_TABLE_SIZE];
extern const asf_guid_t Index_Object_GUID[ASF_INDEX_OBJECT_TABLE_SIZE];
extern const asf_guid_t ASF_Extension_System_ID[ASF_EXTENSION_SYSTEM_TABLE_SIZE];

extern const asf_guid_t ASF_Header_Object_GUID[1];
extern const asf_guid_t ASF_Data_Object_GUID[1];
extern const asf_guid_t ASF_Stream_Properties_Object_GUID[1];
extern const asf_guid_t ASF_Mutex_Bitrate_GUID[1];
extern const asf_guid_t ASF_Audio_Media_GUID[1];
extern const asf_guid_t ASF_Video_Media_GUID[1];
extern const asf_guid_t ASF_Binary_Media_GUID[1];
extern const asf_guid_t ASF_Command_Media_GUID[1];
extern const asf_guid_t ASF_Format_WaveFormatEx_GUID[1];
extern const asf_guid_t ASF_Simple_Index_Object_GUID[1];

ASF_DEMUX_API int32_t GUID_get(asf_demux_state_t *state, asf_guid_t *record, const char *name,
                               asf_object_handler_t handler);
ASF_DEMUX_API int32_t GUID_match(asf_guid_t a, asf_guid_t b);
/* The field step of a GUID into record, named name. */
static inline int asf_field_guid(asf_demux_state_t *state, asf_guid_t *record, const char *name)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = ASF_GUID_SIZE;
    GUID_get(state, record, name, NULL);
    return state->bytes_left == 0;
}
/* GUID_match on records in place: whether the two hold the same 16 bytes. */
static inline int32_t asf_guid_equal(const asf_guid_t *a, const asf_guid_t *b)
{
    return memcmp(a->guid, b->guid, ASF_GUID_SIZE) == 0;
}
ASF_DEMUX_API int32_t GUID_do(asf_demux_state_t *state, const asf_guid_t *table, int32_t count);

/* The header walk's side of GUID_do (asf_header.cpp). */
/* Whether table is that of a container whose children the walk passes over
 * when they break the format: the Header Object's or the Header Extension
 * Object's. */
int asf_is_header_container_table(const asf_guid_t *table);
/* Whether a failed check inside the child of that table entry costs only
 * the child. */
int asf_header_child_skippable(const asf_guid_t *entry);
/* Ends a child of table whose handler (entry's) returned result after
 * consuming consumed bytes of its body: the walk goes on at the child's
 * declared end, at the end of its fields when a further object follows
 * them, or past a child that broke the format. Returns 0 with *length set
 * to how far the container moves past the child's 24-byte head (the body's
 * length on entry), or -1 when the walk cannot go on in this call. */
int32_t asf_end_header_child(asf_demux_state_t *state, const asf_guid_t *table, int32_t count,
                             const asf_guid_t *entry, int32_t result, uint64_t consumed,
                             uint64_t *length);
ASF_DEMUX_API int32_t GUID_unimplemented(asf_demux_state_t *state, const asf_guid_t *record,
                                         uint64_t size);
/* Hands what the buffer holds of the body armed in bytes_left, of an object
 * with that GUID record whose whole body is body_size bytes, to
 * unknown_object_cb (one piece: the rest of the body or of the buffer), or
 * skips it when the slot is empty. */
void asf_pass_object_body(asf_demux_state_t *state, const asf_guid_t *record, uint64_t body_size);
/* The field step of such a body. */
static inline int asf_field_object_body(asf_demux_state_t *state, const asf_guid_t *record,
                                        uint64_t body_size)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = body_size;
    asf_pass_object_body(state, record, body_size);
    return state->bytes_left == 0;
}

/* ---------------------------------------------------------------------------
 * Phase entry points and object handlers
 * ------------------------------------------------------------------------- */

ASF_DEMUX_API int32_t parse_ASF_Header_Object(asf_demux_state_t *state);
ASF_DEMUX_API int32_t parse_ASF_Data_Object(asf_demux_state_t *state);
ASF_DEMUX_API int32_t parse_ASF_Index(asf_demux_state_t *state);
/* The data phase of an asf_demux call: parse_ASF_Data_Object(), and when
 * the data phase ends in the call, the index phase from the rest of the
 * buffer (asf_index_phase_from_data()), so that the driver ends with a tail
 * call. */
int32_t asf_data_phase_then_index(asf_demux_state_t *state);

/* Header Object children */
int32_t parse_ASF_Header_Extension_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                          uint64_t size);
int32_t parse_ASF_Padding_Object(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_File_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                         uint64_t size);
int32_t parse_ASF_Stream_Bitrate_Properties_Object(asf_demux_state_t *state,
                                                   const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Bitrate_Mutual_Exclusion_Object(asf_demux_state_t *state,
                                                  const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Stream_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size);
int32_t parse_Audio_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Video_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Binary_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Unimplemented_Media(asf_demux_state_t *state, const asf_guid_t *record,
                                  uint64_t length);
int32_t parse_ASF_Extended_Stream_Properties_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Content_Encryption_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                            uint64_t size);
int32_t parse_ASF_Extended_Content_Encryption_Object(asf_demux_state_t *state,
                                                     const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Digital_Signature_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size);
int32_t parse_ASF_Language_List_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                       uint64_t size);
int32_t parse_ASF_Header_Extension_Meta_Data_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size);

/* Data Object */
int32_t parse_ASF_Data_Single_Payload(asf_demux_state_t *state);
int32_t parse_ASF_Data_Multiple_Payload(asf_demux_state_t *state);
int32_t parse_ASF_Replicated_Data(asf_demux_state_t *state);

/* Forgets what the fast paths kept of the packets read so far: the
 * packets after a change of streaming behaviour are laid out otherwise. */
void asf_forget_known_layouts(asf_demux_state_t *state);
/* Forgets the packet a kept layout began at a buffer's end
 * (known_cut_pending): the record is moved elsewhere, so the call that
 * would have resumed it reads from wherever the record stands. */
void asf_forget_cut_packet(asf_demux_state_t *state);

/* Where the data phase stands: the packet and, inside a payload, the
 * payload (asf_demux_get_position()). The record is in the data phase at a
 * packet or inside one. */
void asf_data_position(const asf_demux_state_t *state, asf_demux_position_t *position);

/* Objects after the Data Object */
/* Moves the record from the finished data phase into the index phase. */
void asf_index_phase_begin(asf_demux_state_t *state);
/* The index phase of a call whose data phase has just ended, from the rest
 * of its buffer (asf_index_phase_begin(), then parse_ASF_Index()). */
int32_t asf_index_phase_from_data(asf_demux_state_t *state);
int32_t parse_ASF_Simple_Index_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                      uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_INTERNAL_H */
