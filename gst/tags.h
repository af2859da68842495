// Tags from the descriptive objects of the header (Content Description and
// Extended Content Description), whose raw bodies the demuxer hands out.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace asfgst {

// Adds the tags one object body holds to tags. guid is the object's GUID in
// file byte order; objects that carry no tags are ignored. Returns an error
// sentence when the body is malformed (what came before the fault is kept),
// else an empty string.
std::string add_object_tags(GstTagList *tags, const uint8_t *guid, const uint8_t *body,
                            uint64_t size);

} // namespace asfgst
