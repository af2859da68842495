// What the element takes from the header objects the demuxer does not
// decode for it, through the decoders shared with the tool (tools/describe):
// tags from the Content Description and Extended Content Description, whose
// raw bodies the demuxer hands out, and each stream's frame duration and
// bitrate from the Extended Stream Properties.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <string>

namespace asfgst
{

// Adds the tags one object body holds to tags. guid is the object's GUID in
// file byte order; objects that carry no tags are ignored. Returns an error
// sentence when the body is malformed (what came before the fault is kept),
// else an empty string.
std::string add_object_tags(GstTagList *tags, const uint8_t *guid, const uint8_t *body,
                            uint64_t size);

struct StreamTiming {
    uint64_t frame_duration = 0; // average time per frame, 100 ns units; 0 unknown
    uint32_t bitrate = 0;        // data bitrate, bits per second; 0 unknown
};

// The Extended Stream Properties of a whole Header Object (size bytes from
// its first byte), by stream number. A malformed header gives what could be
// read before the fault.
std::map<unsigned, StreamTiming> stream_timing(const uint8_t *header, uint64_t size);

} // namespace asfgst
