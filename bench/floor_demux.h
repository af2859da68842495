// The same-interface floor: the least work that any push demuxer with this
// library's interface does for a file whose payloads are already known. For
// each buffer it reads the first 16 bytes of every packet that starts in it
// and calls a payload_cb-typed callback, through the pointer held in its
// record, once for every piece of a payload that lies in the buffer. The
// payloads come from a table made beforehand (from a run of the demuxer).
//
// It lives in a unit of its own (floor_demux.cpp), built without LTO, so
// that the caller's loop cannot inline it: like asf_demux(), it costs one
// real call per buffer.
#pragma once

#include "asf_demux.h"

#include <cstdint>

namespace asf_bench
{

// One payload (or sub-payload) of the Data Object, with the arguments that
// payload_cb receives for it. at: offset of its first byte from the start
// of the Data Object.
struct FloorPayload {
    uint64_t at;
    uint32_t size; // never 0
    uint8_t stream_number;
    uint8_t key_frame;
    uint8_t media_object_number_present;
    uint8_t presentation_time_valid;
    uint32_t media_object_number;
    uint32_t presentation_time;
    uint32_t offset_into_media_object;
    // Bytes from the end of the payload before to this one's data when both
    // lie in the same packet (the header between them), else 0; read only
    // by floor_demux_chained().
    uint16_t header_gap;
};

// The floor's record, plain memory like asf_demux_state_t. The caller sets
// the first group, and next_packet to the first packet's offset, before the
// first call; position, payload and heads start at 0.
struct FloorState {
    const FloorPayload *payloads;
    uint64_t payload_count; // in file order
    uint64_t packets_end;   // offset just after the last packet
    uint64_t packet_size;
    asf_payload_cb_t payload_cb; // called for every piece
    void *user_data;

    uint64_t position;     // Data Object bytes passed in before this buffer
    uint64_t next_packet;  // offset of the next packet head to read
    uint64_t payload;      // first payload not yet handed out to its end
    uint64_t heads;        // the packet heads' bytes, folded together
    uint64_t ended_inside; // floor_demux_chained(): later payloads found to go on past a buffer
};

// One buffer: the next size bytes of the Data Object, from its first byte
// on. Returns 0 once the last payload has been handed out, else -1 (more
// input wanted), as asf_demux() does in the data phase.
int32_t floor_demux(FloorState *state, const uint8_t *buffer, uint64_t size);

// The same, and, for every later payload of a packet that starts in the
// buffer, what a demuxer must do to find it: its place from the payload
// before (that one's end and the header between), its Payload Length read
// from the two bytes before its data, and a branch on whether the buffer
// ends inside it. The place and length come from the table where the
// payload before lies outside the buffer, or where the bytes read give a
// place outside it (a length field of another width).
int32_t floor_demux_chained(FloorState *state, const uint8_t *buffer, uint64_t size);

} // namespace asf_bench
