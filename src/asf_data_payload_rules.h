/*
 * The rules of a packet's payloads, beside those of its head and end
 * (asf_data_rules.h): what each field of a payload header means and which
 * checks it must pass, where a payload ends, its replicated data, payload
 * extensions and sub-payloads, and the arguments of payload_cb. Every way
 * of reading a payload uses these functions; like those of
 * asf_data_rules.h, their reports name the unit asf_data.
 */
#ifndef ASF_DATA_PAYLOAD_RULES_H
#define ASF_DATA_PAYLOAD_RULES_H

#include "asf_data_rules.h"

/* Whether the header declared the stream of a payload's Stream Number byte
 * (a header that declares none counts as declaring every stream). */
static inline int stream_declared(const asf_demux_state_t *state, uint8_t byte)
{
    return (state->stream_status[byte & STREAM_NUMBER_MASK] & ASF_STREAM_DECLARED) != 0;
}

/* Whether the stream is declared and has no payload extensions: the
 * payloads the kept layouts read. */
static inline int stream_plain(const asf_demux_state_t *state, uint8_t byte)
{
    return state->stream_status[byte & STREAM_NUMBER_MASK] == ASF_STREAM_DECLARED;
}

/* The payload's stream, just read, is one the header declared; else the
 * payload is passed over. 0 when the check fails. */
static inline int payload_stream_declared(asf_demux_state_t *state, int report)
{
    return PAYLOAD_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED,
                         stream_declared(state, state->Stream_Number),
                         "asf_demux_state->stream_status[asf_demux_state->Stream_Number] & "
                         "ASF_STREAM_DECLARED");
}

/* Whether a fragment of length bytes at offset lies inside its media
 * object of size bytes. */
static inline int fragment_in_object(uint32_t offset, uint64_t length, uint32_t size)
{
    return (uint64_t)offset + length <= size;
}

/* A payload whose replicated data states its Media Object Size lies inside
 * that object, its data of length bytes from its Offset Into Media Object.
 * Else one of several payloads is passed over, the packet's others being
 * read; a single payload, which fills its packet, says that the packet is
 * misread (its head damaged, or the packets shifted), and the caller
 * abandons the packet. 0 when the check fails. */
static inline int payload_in_media_object(asf_demux_state_t *state, uint64_t length, int multiple,
                                          int report)
{
    if (state->Replicated_Data_Length < REPLICATED_DATA_FIXED)
        return 1;
    const int inside =
        fragment_in_object(state->Offset_Into_Media_Object, length, state->Media_Object_Size);
    static const char condition[] = "asf_demux_state->Offset_Into_Media_Object + payload length <= "
                                    "asf_demux_state->Media_Object_Size";
    if (multiple)
        return PAYLOAD_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT, inside,
                             condition);
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT, inside, condition);
}

static inline void take_stream_number(asf_demux_state_t *state, uint8_t byte)
{
    state->Stream_Number = byte & STREAM_NUMBER_MASK;
    state->Key_Frame = byte >> KEY_FRAME_SHIFT;
}

/* The state after a payload's replicated data: its Payload Length in a
 * multiple-payload packet, else its data. */
static inline int32_t after_replicated_data(int multiple)
{
    return multiple ? ASF_PS_PAYLOAD_LENGTH : ASF_PS_PAYLOAD_DATA;
}

/* In a multiple-payload packet the Payload Length field follows the
 * replicated data (a compressed payload's one byte of delta): the packet must
 * hold both, or the field would be read from the next packet, which would
 * then be lost with this one. 0 when the check fails. */
static ASF_ALWAYS_INLINE int payload_length_fits(asf_demux_state_t *state, packet_place at,
                                                 int multiple, int report)
{
    if (!multiple)
        return 1;
    const uint64_t field = length_type_width(state->Payload_Flags, PAYLOAD_LENGTH_SHIFT);
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_LENGTH_FIELD_IN_PACKET,
                      fits_in_packet(at, state->Replicated_Data_Length + field),
                      "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                      "asf_demux_state->Replicated_Data_Length + payload length field <= packet "
                      "length");
}

/* The Replicated Data Length as read, from a field of width bytes that ends
 * at the place at. Either no replicated data, a compressed payload (then the
 * Presentation Time Delta follows), or replicated data of at least its 8
 * fixed bytes, ending inside the packet. 0 when a check fails. */
static ASF_ALWAYS_INLINE int take_replicated_data_length(asf_demux_state_t *state, uint32_t width,
                                                         packet_place at, int multiple, int report)
{
    uint32_t rdl = state->Replicated_Data_Length;
    state->parse_state = ASF_PS_PRESENTATION_TIME_DELTA;
    state->presentation_time_valid = 1;
    if (width == 0 || rdl == 0) {
        state->Replicated_Data_Length = 0;
        state->Presentation_Time = 0;
        state->presentation_time_valid = 0;
        state->parse_state = after_replicated_data(multiple);
    } else if (rdl == COMPRESSED_PAYLOAD) {
        /* The offset field carries the first sub-payload's time. */
        state->Presentation_Time = state->Offset_Into_Media_Object;
        state->Offset_Into_Media_Object = 0;
        if (!payload_length_fits(state, at, multiple, report))
            return 0;
    } else {
        /* 2 to 7 bytes can hold neither a compressed payload's delta nor
         * the 8 fixed bytes. */
        if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_REPLICATED_DATA_LENGTH,
                        rdl >= REPLICATED_DATA_FIXED,
                        "asf_demux_state->Replicated_Data_Length == 1 || "
                        "asf_demux_state->Replicated_Data_Length >= 8"))
            return 0;
        if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_REPLICATED_DATA_IN_PACKET,
                        fits_in_packet(at, rdl),
                        "asf_demux_state->position_in_object - "
                        "asf_demux_state->start_of_packet + "
                        "asf_demux_state->Replicated_Data_Length <= packet length"))
            return 0;
        if (!payload_length_fits(state, at, multiple, report))
            return 0;
        state->parse_state = ASF_PS_MEDIA_OBJECT_SIZE;
    }
    return 1;
}

/* The Presentation Time Delta of a compressed payload as read, the field
 * ending at the place at. The sub-payloads of a single payload run up to the
 * padding, which must lie inside the packet. 0 when a check fails. */
static inline int take_presentation_time_delta(asf_demux_state_t *state, packet_place at,
                                               int multiple, int report)
{
    if (multiple) {
        state->parse_state = ASF_PS_PAYLOAD_LENGTH;
        return 1;
    }
    if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_PADDING_LENGTH,
                    state->Padding_Length <= state->Packet_Length_InStream,
                    "asf_demux_state->Padding_Length <= "
                    "asf_demux_state->Packet_Length_InStream"))
        return 0;
    /* A header that already runs past where the sub-payloads end is as
     * wrong as for a plain payload, Padding Length field or not. */
    if (!single_payload_begins(state, at.consumed, report) ||
        !single_payload_fits(state, at.length, report))
        return 0;
    state->parse_state = ASF_PS_SUB_PAYLOADS;
    state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    return 1;
}

/* The replicated data's two fixed fields, Media Object Size and
 * Presentation Time, as one value (the size in the low half) from the
 * eight bytes at p, and stored: on a little-endian host one load and one
 * store, the record holding them side by side. */
static ASF_ALWAYS_INLINE uint64_t asf_replicated_fixed_at(const uint8_t *p)
{
    return asf_le64(p);
}

static ASF_ALWAYS_INLINE void asf_store_replicated_fixed(asf_demux_state_t *state, uint64_t fixed)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static_assert(offsetof(asf_demux_state_t, Presentation_Time) ==
                      offsetof(asf_demux_state_t, Media_Object_Size) + MEDIA_OBJECT_SIZE_FIELD,
                  "the fixed fields side by side");
    memcpy(&state->Media_Object_Size, &fixed, sizeof fixed);
#else
    state->Media_Object_Size = (uint32_t)fixed;
    state->Presentation_Time = (uint32_t)(fixed >> 32);
#endif
}

static ASF_ALWAYS_INLINE void asf_take_replicated_fixed(asf_demux_state_t *state, const uint8_t *p)
{
    asf_store_replicated_fixed(state, asf_replicated_fixed_at(p));
}

/* The Presentation Time, the last of the replicated data's fixed fields, as
 * read: the payload extensions come next. */
static inline void take_presentation_time(asf_demux_state_t *state)
{
    state->presentation_time_valid = 1;
    state->parse_state = ASF_PS_EXTENSION_DATA_SIZE;
    state->extension_index = 0;
    state->replicated_data_read = 0;
}

/* The Payload Length of a payload in a multiple-payload packet, as read, the
 * field ending at the place at. The payload is not empty and ends inside
 * the packet; its data or its sub-payloads come next. 0 when a check
 * fails. */
static inline int take_payload_length(asf_demux_state_t *state, packet_place at, int report)
{
    if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_LENGTH_ZERO, state->Payload_Length != 0,
                    "asf_demux_state->Payload_Length != 0"))
        return 0;
    if (!DATA_CHECK(state, report, ASF_DEMUX_CHECK_PAYLOAD_IN_PACKET,
                    fits_in_packet(at, state->Payload_Length),
                    "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                    "+ asf_demux_state->Payload_Length <= packet length"))
        return 0;
    if (state->Replicated_Data_Length == COMPRESSED_PAYLOAD) {
        state->start_of_sub_payload_data = state->start_of_packet + at.consumed;
        state->parse_state = ASF_PS_SUB_PAYLOADS;
        state->sub_parse_state = ASF_PS_SUB_PAYLOAD_DATA_LENGTH;
    } else {
        state->parse_state = ASF_PS_PAYLOAD_DATA;
    }
    return 1;
}

/* The data of the single payload, which begins at the place at and runs up
 * to the padding: it must not begin past where the padding begins, and it
 * must end inside the packet. Its length in *length; 0 when a check
 * fails. */
static ASF_ALWAYS_INLINE int take_single_payload_start(asf_demux_state_t *state, packet_place at,
                                                       int report, uint64_t *length)
{
    if (!single_payload_begins(state, at.consumed, report) ||
        !single_payload_fits(state, at.length, report))
        return 0;
    *length = (uint64_t)state->Packet_Length_InStream - state->Padding_Length - at.consumed;
    return 1;
}

/* Past a payload of a multiple-payload packet: 1 when another one follows
 * (its header comes next), 0 after the last (the packet end comes next). */
static inline int next_payload(asf_demux_state_t *state)
{
    state->payload_index++;
    if (state->payload_index < (uint64_t)(state->Payload_Flags & PAYLOAD_COUNT_MASK)) {
        state->parse_state = ASF_PS_STREAM_NUMBER;
        return 1;
    }
    state->payload_index = 0;
    state->parse_state = ASF_PS_PACKET_END;
    return 0;
}

/* What payload_cb is told of a payload besides its piece: the fields its
 * header gave (or, for a sub-payload of a compressed payload, its own
 * number and time). Every way of reading a payload fills one and hands its
 * pieces out through deliver_piece(). */
typedef struct payload_view {
    uint8_t stream;         /* Stream Number, 0..127 */
    uint8_t key_frame;      /* bit 7 of its byte */
    uint8_t number_present; /* the packet gives the Media Object Number a length */
    uint8_t time_valid;
    uint32_t number;
    uint32_t time;
    uint32_t offset; /* Offset Into Media Object */
} payload_view;

/* The view of a payload with replicated data (so a valid time), from its
 * stream number byte and its fields; number_present: whether its packet's
 * Property Flags give the Media Object Number a length. */
static ASF_ALWAYS_INLINE payload_view view_of_fields(uint8_t stream, uint8_t number_present,
                                                     uint32_t number, uint32_t time,
                                                     uint32_t offset)
{
    payload_view v = {(uint8_t)(stream & STREAM_NUMBER_MASK),
                      (uint8_t)(stream >> KEY_FRAME_SHIFT),
                      number_present,
                      1,
                      number,
                      time,
                      offset};
    return v;
}

/* The view of the payload the record stands in; sub: of the sub-payload
 * being read, whose time is always valid and which has no offset. */
static ASF_ALWAYS_INLINE payload_view view_of_record(const asf_demux_state_t *state, int sub)
{
    payload_view v = {
        state->Stream_Number,
        state->Key_Frame,
        (uint8_t)length_type_present(state->Property_Flags, PF_MEDIA_OBJECT_NUMBER_SHIFT),
        sub ? (uint8_t)1 : state->presentation_time_valid,
        state->Media_Object_Number,
        state->Presentation_Time,
        sub ? 0 : state->Offset_Into_Media_Object};
    return v;
}

/* A payload_cb that takes nothing: where the slot is empty, the loops that
 * read whole packets call it instead of testing the slot for every
 * payload. */
static inline void ignore_payload(void *user_data, uint8_t stream_number, const uint8_t *data,
                                  uint32_t size, uint32_t remaining, uint8_t key_frame,
                                  uint32_t media_object_number, uint8_t media_object_number_present,
                                  uint32_t presentation_time, uint8_t presentation_time_valid,
                                  uint32_t offset_into_media_object)
{
    (void)user_data, (void)stream_number, (void)data, (void)size, (void)remaining;
    (void)key_frame, (void)media_object_number, (void)media_object_number_present;
    (void)presentation_time, (void)presentation_time_valid, (void)offset_into_media_object;
}

/* The payload callback, ignore_payload() for an empty slot. */
static inline asf_payload_cb_t payload_cb_or_ignore(const asf_demux_state_t *state)
{
    return state->callbacks.payload_cb != NULL ? state->callbacks.payload_cb : ignore_payload;
}

/* Hands a piece of a payload's data to payload_cb, remaining bytes of it
 * still to come: the one place the callback is called. The positions stand
 * at the piece's end, as the field-by-field reading leaves them. */
static ASF_ALWAYS_INLINE void deliver_piece(const asf_demux_state_t *state, asf_payload_cb_t cb,
                                            payload_view v, const uint8_t *data, uint64_t length,
                                            uint64_t remaining)
{
    cb(state->user_data, v.stream, data, (uint32_t)length, (uint32_t)remaining, v.key_frame,
       v.number, v.number_present, v.time, v.time_valid, v.offset);
}

/* ---------------------------------------------------------------------------
 * Payload extensions and sub-payloads, which only the reference parser reads
 * ------------------------------------------------------------------------- */

/* A payload extension whose system states its size in each payload: the
 * size word lies inside the replicated data. 0 when the check fails. */
static inline int extension_size_word_fits(asf_demux_state_t *state, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_EXTENSION_SIZE_IN_REPLICATED_DATA,
                      replicated_data_left(state) >= EXTENSION_SIZE_WORD,
                      "asf_demux_state->replicated_data_read + 8 + 2 <= "
                      "asf_demux_state->Replicated_Data_Length");
}

/* Extension data never reaches past the replicated data. 0 when the check
 * fails. */
static inline int extension_fits(asf_demux_state_t *state, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_EXTENSION_IN_REPLICATED_DATA,
                      state->extension_data_size <= replicated_data_left(state),
                      "asf_demux_state->replicated_data_read + 8 + "
                      "asf_demux_state->extension_data_size <= "
                      "asf_demux_state->Replicated_Data_Length");
}

/* The bytes of a compressed payload's sub-payloads read so far, and where
 * they must end: its Payload Length in a multiple-payload packet, the
 * padding for the single payload (counted from the packet's start). */
static inline uint64_t sub_payloads_read(const asf_demux_state_t *state, int multiple)
{
    return multiple ? state->position_in_object - state->start_of_sub_payload_data
                    : packet_consumed(state);
}

static inline uint64_t sub_payloads_bound(const asf_demux_state_t *state, int multiple)
{
    return multiple ? state->Payload_Length : single_payload_end(state);
}

/* Whether the sub-payloads of the current compressed payload go on. */
static inline int sub_payload_bound_holds(const asf_demux_state_t *state, int multiple)
{
    return sub_payloads_read(state, multiple) < sub_payloads_bound(state, multiple);
}

/* Whether the sub-payload whose length byte has just been read ends within
 * the bound of its compressed payload: checked before any of its data is
 * handed out, so that no byte after the payload is. */
static inline int sub_payload_fits(asf_demux_state_t *state, int multiple, int report)
{
    const uint64_t end = sub_payloads_read(state, multiple) + state->Sub_Payload_Data_Length;
    if (multiple)
        return DATA_CHECK(state, report, ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PAYLOAD,
                          end <= sub_payloads_bound(state, multiple),
                          "asf_demux_state->position_in_object - "
                          "asf_demux_state->start_of_sub_payload_data + "
                          "asf_demux_state->Sub_Payload_Data_Length <= "
                          "asf_demux_state->Payload_Length");
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PACKET,
                      end <= sub_payloads_bound(state, multiple),
                      "(asf_demux_state->position_in_object - "
                      "asf_demux_state->start_of_packet) + "
                      "asf_demux_state->Sub_Payload_Data_Length <= "
                      "asf_demux_state->Packet_Length_InStream - "
                      "asf_demux_state->Padding_Length");
}

/* The sub-payloads end at their bound (which sub_payload_fits() keeps
 * them within); without a Padding Length field the single payload's packet
 * end skips what is left. 0 when the check fails. */
static inline int sub_payloads_end(asf_demux_state_t *state, int multiple, int report)
{
    const int at_bound = sub_payloads_read(state, multiple) == sub_payloads_bound(state, multiple);
    if (multiple)
        return DATA_CHECK(state, report, ASF_DEMUX_CHECK_SUB_PAYLOADS_END, at_bound,
                          "asf_demux_state->position_in_object - "
                          "asf_demux_state->start_of_sub_payload_data == "
                          "asf_demux_state->Payload_Length");
    const int padding_field = length_type_present(state->Length_Type_Flags, LT_PADDING_SHIFT);
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_SUB_PAYLOADS_END_AT_PADDING,
                      at_bound || !padding_field,
                      "((asf_demux_state->position_in_object - "
                      "asf_demux_state->start_of_packet) == "
                      "asf_demux_state->Packet_Length_InStream - "
                      "asf_demux_state->Padding_Length) || "
                      "(((asf_demux_state->Length_Type_Flags >> 3) & 3) == 0)");
}

/* The single payload's data, handed out, ends where its padding begins. 0
 * when the check fails. */
static inline int single_payload_ends_at_padding(asf_demux_state_t *state, int report)
{
    return DATA_CHECK(state, report, ASF_DEMUX_CHECK_SINGLE_PAYLOAD_END,
                      packet_consumed(state) == single_payload_end(state),
                      "(asf_demux_state->position_in_object - asf_demux_state->start_of_packet) "
                      "== (asf_demux_state->Packet_Length_InStream - "
                      "asf_demux_state->Padding_Length)");
}

#endif /* ASF_DATA_PAYLOAD_RULES_H */
