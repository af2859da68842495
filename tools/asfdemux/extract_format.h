// What extract writes around a stream's media objects so that a decoder can
// read the file: a container chosen from what the header says of the stream
// (WAV for audio of any WAVEFORMATEX format tag, ADTS for AAC, Ogg for
// Vorbis, AVI for Video for Windows codecs, IVF for VP8), or the elementary
// stream itself where it is one already (MPEG audio, AC-3, DTS, and MPEG-4
// Part 2, H.264 and HEVC with their setup first). No I/O of its own: the
// bytes go to a ByteOutput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace asfdemux
{

// Where a container's bytes go, in order. rewrite() puts bytes back at an
// offset already written (sizes known only at the end); false when the
// destination cannot be positioned (a pipe), and the bytes are then lost.
class ByteOutput
{
  public:
    virtual ~ByteOutput() = default;
    virtual void write(const uint8_t *data, size_t size) = 0;
    virtual bool rewrite(uint64_t offset, const uint8_t *data, size_t size) = 0;
};

// What the header says of a stream.
struct StreamFormat {
    enum class Type { other, audio, video };
    Type type = Type::other;
    // video
    uint32_t fourcc = 0, width = 0, height = 0;
    uint64_t time_per_frame_100ns = 0; // the Extended Stream Properties' average; 0: not stated
    // audio (WAVEFORMATEX)
    uint16_t format_tag = 0, channels = 0, block_alignment = 0, bits_per_sample = 0;
    uint32_t sample_rate = 0, bytes_per_second = 0;
    // the bytes after the BITMAPINFOHEADER or WAVEFORMATEX
    std::vector<uint8_t> codec_data;
};

// One stream's media objects written in a container.
class Container
{
  public:
    virtual ~Container() = default;
    // Once per media object, in order. time_ms: its presentation time less
    // the preroll.
    virtual void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t time_ms,
                        bool key) = 0;
    // After the last object: sizes and counts put back where the output
    // allows it, trailing index or pages written.
    virtual void finish(ByteOutput &) {}

    // For the summary: "AVI", "WAV", "H.264 in Annex B form, its setup first", ...
    std::string what;
    // The file name extension of the container, without the dot.
    std::string extension;
    // Objects written as they are because they could not be converted
    // (e.g. NAL unit lengths that do not add up), and why.
    uint64_t unconverted = 0;
    std::string unconverted_why;
};

struct ContainerChoice {
    std::unique_ptr<Container> container; // null when no container fits
    std::string no_container;             // then: why, as a sentence part
};

// The container for a stream: the media objects only (extension "raw")
// when raw is set; null with a reason when no container fits.
ContainerChoice choose_container(const StreamFormat &format, bool raw);

// The Ogg Vorbis writer (libogg, libvorbis): null with a reason when the
// codec data does not hold the three Vorbis headers.
ContainerChoice make_ogg_vorbis(const StreamFormat &format, uint32_t serial);

// Appends the Annex B form of an access unit whose NAL units each follow a
// big-endian length of nal_length_size bytes; false (and nothing appended)
// when a length runs past the unit.
bool nal_lengths_to_start_codes(const uint8_t *data, size_t size, unsigned nal_length_size,
                                std::vector<uint8_t> &out);

// The 7-byte ADTS header of an AAC frame of frame_size bytes, from the
// AudioSpecificConfig fields; false when the frame is too large for ADTS.
bool adts_header(unsigned object_type, unsigned frequency_index, unsigned channel_config,
                 size_t frame_size, uint8_t header[7]);

// Splits Xiph-laced codec data (a count less one, the lengths of all but
// the last packet in 255-lacing, the packets) into its packets; false when
// it is not of that form.
bool xiph_unlace(const std::vector<uint8_t> &data, std::vector<std::vector<uint8_t>> &packets);

} // namespace asfdemux
