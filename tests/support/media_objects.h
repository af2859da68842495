// Media objects reassembled from the payloads a demux pass delivered, and
// the reference lists shipped beside the corpus files.
#pragma once

#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace asf_test
{

struct MediaObject {
    unsigned stream = 0;
    uint32_t media_object = 0;
    uint32_t pts = 0;
    unsigned key = 0;
    uint64_t size = 0;
    std::string crc32;
    bool complete = true;
    std::vector<std::string> ext; // hex of each extension of its first payload
};

// Payloads of one stream with the same media object number, in a run, form
// one object; their data is placed at its offset.
std::vector<MediaObject> reassemble(const std::vector<Harness::Payload> &payloads);

// NAME.ffprobe.jsonl or NAME.objects.jsonl.
std::vector<MediaObject> reference_objects(const std::string &jsonl_name);

// The objects of one stream, in order.
std::vector<MediaObject> of_stream(const std::vector<MediaObject> &objects, unsigned stream);

std::string describe(const MediaObject &o);

// The media objects reassembled from the payloads are those of the
// reference list, stream by stream and in order, complete, with their
// extensions (how: what the failures name).
void expect_reference_objects(const std::vector<Harness::Payload> &payloads,
                              const std::string &reference, const std::string &how);

} // namespace asf_test
