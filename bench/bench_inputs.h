// Inputs of the benchmarks: an ASF file held in memory and located (header,
// Data Object, packets, objects after it), and hand-built objects for the
// header walk and the index phase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asf_bench
{

using Bytes = std::vector<uint8_t>;

// An ASF file in memory, with the offsets the benchmarks need. All sizes are
// read from the file's own fields.
struct AsfFile {
    std::string path;
    Bytes bytes;
    uint64_t header_size = 0;       // Object Size of the Header Object
    uint64_t data_offset = 0;       // file offset of the Data Object (= header_size)
    uint64_t data_size = 0;         // Object Size of the Data Object
    uint32_t packet_size = 0;       // Maximum Data Packet Size (= minimum for these files)
    uint64_t packet_count = 0;      // Total Data Packets of the Data Object
    uint64_t after_data_offset = 0; // first byte after the Data Object
    bool has_simple_index = false;  // a Simple Index Object follows the Data Object
    uint32_t simple_index_entries = 0;

    const uint8_t *data() const
    {
        return bytes.data() + data_offset;
    }
    const uint8_t *after_data() const
    {
        return bytes.data() + after_data_offset;
    }
    uint64_t after_data_size() const
    {
        return bytes.size() - after_data_offset;
    }
};

// Reads and locates the file; on failure returns false with a message.
bool load_asf_file(const std::string &path, AsfFile *file, std::string *error);

// What the many-stream header holds, to check the callbacks it produces.
struct ManyStreamHeader {
    Bytes bytes;
    unsigned streams = 0; // Stream Properties Objects (half video, half audio)
    unsigned video_streams = 0;
    unsigned audio_streams = 0;
    unsigned names_per_stream = 0;
    unsigned systems_per_stream = 0;
    unsigned languages = 0;
    unsigned exclusion_entries = 0;
    unsigned unknown_objects = 0; // objects whose bodies go to the unknown-object slot
    // Aspect ratio calls: one per stream that states both terms, each
    // stream's pair being its own.
    unsigned metadata_calls = 0;
};

// A Header Object with the given number of streams: File Properties, one
// Stream Properties Object per stream (video and audio alternately, with
// codec data and error correction data), Stream Bitrate Properties, Bitrate
// Mutual Exclusion, Codec List and Content Description (handed out raw),
// and a Header Extension Object with one Extended Stream Properties Object
// per stream (two names, three extension systems), a Language List, a
// Metadata Object with an aspect ratio pair per video stream and a title per
// stream, and a Padding Object.
ManyStreamHeader build_many_stream_header(unsigned streams);

// A Simple Index Object with the given number of entries.
Bytes build_simple_index(uint32_t entries);

} // namespace asf_bench
