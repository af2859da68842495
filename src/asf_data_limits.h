/*
 * Bounds that the fast paths compute once from the rules of a packet, in
 * place of testing the rules field by field.
 */
#ifndef ASF_DATA_LIMITS_H
#define ASF_DATA_LIMITS_H

#include "asf_data_rules.h"

/* The limits that the fast paths derive from the rules of asf_data_rules.h
 * so as to test one bound where the rules test a field: each is a function
 * of plain values, held equal to its rule over small domains by the unit
 * tests (tests/data_limits_test.cpp). */

static inline uint64_t min_u64(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

/* In a multiple-payload packet every payload header of a packet has the
 * same size (header bytes up to and with the Payload Length field): where
 * a payload may begin comes down to a limit, consumed < limit exactly when
 * fits_in_packet({consumed, length}, header) holds. */
static inline uint64_t payload_start_limit(uint64_t header, uint64_t length)
{
    return header <= length ? length - header + 1 : 0;
}

/* The same for a kept multiple-payload layout, whose payload header and
 * replicated data end length_end bytes after the payload's start: a payload
 * may begin at most this far into a packet of size bytes (length_end <=
 * size, which the layout's learning requires). */
static inline uint64_t layout_payload_limit(uint64_t size, uint64_t length_end)
{
    return size - length_end;
}

/* How far from the buffer position a run of packets of size bytes may start
 * packets with the end test of the packet loop (data_object_complete())
 * false before each: a packet starting below the limit lies whole in the
 * room bytes the buffer holds, before the Data Object's end (object_left
 * bytes on; broadcast: none), and within the packet count (index from
 * packets). 0 when the buffer holds no whole packet. The caller has found
 * that test false at the buffer position. data_object_complete() reads the
 * packet index as a signed count: from INT32_MAX on, packets are taken one
 * run at a time. */
static inline uint64_t run_limit(uint64_t room, uint64_t size, int broadcast, uint32_t index,
                                 uint64_t packets, uint64_t object_left)
{
    if (room < size)
        return 0;
    const uint64_t held = room - size + 1;
    if (broadcast)
        return held;
    const int32_t signed_index = (int32_t)index;
    const uint64_t left = signed_index < 0
                              ? 1
                              : min_u64(packets - (uint64_t)signed_index,
                                        (uint64_t)INT32_MAX + 1 - (uint64_t)signed_index);
    /* Below 2^31 packets of less than 2^32 bytes: no wrap. */
    const uint64_t by_count = left > (uint64_t)INT32_MAX + 1 ? UINT64_MAX : left * size;
    return min_u64(held, min_u64(by_count, object_left));
}

/* The bytes of a kept layout's packet of size bytes after its data, which
 * ends data_end bytes in: its padding, or the rest that a packet end
 * without padding skips (take_packet_end()). */
static inline uint64_t packet_tail(uint64_t size, uint64_t data_end)
{
    return size - data_end;
}

/* Where the packet after one that starts at a kept layout's place begins:
 * one packet size on, since the packets a kept layout reads end where the
 * file's fixed packet size says (streaming behaviour off). */
static inline uint64_t next_packet_start(uint64_t at, uint64_t size)
{
    return at + size;
}

#endif /* ASF_DATA_LIMITS_H */
