// The same-interface floor (see floor_demux.h). Kept apart from the
// benchmark's loop, and never inlined into it, so that each buffer costs a
// real call, as it does with the library.
#include "floor_demux.h"

#include <cstring>

namespace asf_bench
{

namespace
{

const uint64_t k_head_size = 16;
// The Payload Length field that the chained floor reads before a payload's
// data: two bytes, the width that ffmpeg writes.
const uint64_t k_length_bytes = 2;

// The head's bytes that lie in the buffer: 16, or fewer when the buffer
// ends inside it (the rest is not read again in the next buffer).
uint64_t fold_head(const uint8_t *head, uint64_t available)
{
    if (available >= k_head_size) {
        uint64_t a, b;
        std::memcpy(&a, head, 8);
        std::memcpy(&b, head + 8, 8);
        return a ^ b;
    }
    uint64_t folded = 0;
    for (uint64_t i = 0; i < available; i++)
        folded = folded << 8 ^ head[i];
    return folded;
}

} // namespace

namespace
{

// Both floors; chained: each later payload of a packet is found, as a
// demuxer finds it, from the one before (see floor_demux_chained()).
template <bool chained> int32_t floor_pass(FloorState *state, const uint8_t *buffer, uint64_t size)
{
    const uint64_t begin = state->position;
    const uint64_t end = begin + size;

    uint64_t packet = state->next_packet;
    uint64_t heads = state->heads;
    for (; packet < end && packet < state->packets_end; packet += state->packet_size)
        heads ^= fold_head(buffer + (packet - begin), end - packet);
    state->next_packet = packet;
    state->heads = heads;

    const asf_payload_cb_t cb = state->payload_cb;
    uint64_t n = state->payload;
    uint64_t found_end = 0; // where the payload before ends, as its length gave it
    for (; n < state->payload_count; n++) {
        const FloorPayload &p = state->payloads[n];
        if (p.at >= end)
            break;
        if (chained && p.header_gap != 0 && p.at >= begin + k_length_bytes) {
            // Its data's place from the payload before (the table's when
            // that one's length was not read in this buffer), its length
            // from the bytes before it, and whether the buffer ends in it.
            const uint64_t guess = found_end + p.header_gap;
            const uint64_t at =
                found_end != 0 && guess >= begin + k_length_bytes && guess < end ? guess : p.at;
            const uint8_t *q = buffer + (at - begin);
            const uint64_t length = static_cast<uint64_t>(q[-2]) | static_cast<uint64_t>(q[-1])
                                                                       << 8;
            if (at + length > end)
                state->ended_inside++;
            found_end = at + length;
        } else if (chained)
            found_end = 0;
        // A payload not handed out to its end ends after begin, so the
        // piece in this buffer is never empty.
        const uint64_t from = p.at > begin ? p.at : begin;
        const uint64_t stop = p.at + p.size;
        const uint64_t to = stop < end ? stop : end;
        cb(state->user_data, p.stream_number, buffer + (from - begin),
           static_cast<uint32_t>(to - from), static_cast<uint32_t>(stop - to), p.key_frame,
           p.media_object_number, p.media_object_number_present, p.presentation_time,
           p.presentation_time_valid, p.offset_into_media_object);
        if (stop > end)
            break;
    }
    state->payload = n;
    state->position = end;
    return n == state->payload_count ? 0 : -1;
}

} // namespace

__attribute__((noinline)) int32_t floor_demux(FloorState *state, const uint8_t *buffer,
                                              uint64_t size)
{
    return floor_pass<false>(state, buffer, size);
}

__attribute__((noinline)) int32_t floor_demux_chained(FloorState *state, const uint8_t *buffer,
                                                      uint64_t size)
{
    return floor_pass<true>(state, buffer, size);
}

} // namespace asf_bench
