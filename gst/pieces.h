// Memories that are pieces of other memories, each element instance with an
// allocator of its own. A piece of an input memory would otherwise be a
// gst_memory_share() of it, which takes a reference on the input memory's
// allocator: for system memory, the one allocator of the whole process, so
// that every pipeline in a process counts its payloads on one shared
// reference count. A piece here references the memory it lies in (kept
// mapped for reading while the piece lives) and its own instance's
// allocator: pipelines share nothing.
#pragma once

#include <gst/gst.h>

namespace asfgst
{

// A new allocator of pieces (a reference: gst_object_unref() it).
GstAllocator *piece_allocator_new();

// A read-only memory of `size` bytes at `offset` of `block`, which it keeps
// (a reference and a read mapping) until it is freed; null when block
// cannot be mapped.
GstMemory *piece_new(GstAllocator *allocator, GstMemory *block, gsize offset, gsize size);

} // namespace asfgst
