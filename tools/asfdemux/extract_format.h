// What extract writes around a stream's media objects so that a decoder can
// read the file: the codec's setup first for codecs whose raw stream carries
// it in band (MPEG-4 Part 2, H.264 and HEVC in Annex B form), a WAV header
// for PCM and ADPCM audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux
{

struct ExtractPlan {
    enum class Form {
        raw,        // the media objects as they are
        setup,      // the codec data first, then the objects as they are
        length_nal, // Annex B setup first, then objects with NAL length
                    // prefixes turned into start codes
        wav,        // a WAV header first (its sizes set at the end)
    };
    Form form = Form::raw;
    std::vector<uint8_t> prefix;  // written before the first object
    unsigned nal_length_size = 0; // length_nal: bytes of each NAL length
    std::string what;             // for the summary, e.g. "H.264 Annex B"
};

// For a video stream: its four-character code and codec data.
ExtractPlan plan_video(uint32_t fourcc, const std::vector<uint8_t> &codec_data);
// For an audio stream: its WAVEFORMATEX fields and codec data.
ExtractPlan plan_audio(uint16_t format_tag, uint16_t channels, uint32_t sample_rate,
                       uint32_t bytes_per_second, uint16_t block_alignment,
                       uint16_t bits_per_sample, const std::vector<uint8_t> &codec_data);

// Appends the Annex B form of an access unit whose NAL units each follow a
// big-endian length of nal_length_size bytes; false (and nothing appended)
// when a length runs past the unit.
bool nal_lengths_to_start_codes(const uint8_t *data, size_t size, unsigned nal_length_size,
                                std::vector<uint8_t> &out);

// The two sizes of a WAV header for data_size bytes of samples, at their
// places in the prefix (RIFF size at 4, data size at the end - 4).
void set_wav_sizes(std::vector<uint8_t> &header, uint64_t data_size);

} // namespace asfdemux
