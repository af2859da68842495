// Builds ASF objects byte by byte for tests: GUIDs from their text form,
// little-endian integers, nested objects whose sizes are computed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace asf_test
{

using Bytes = std::vector<uint8_t>;

// The GUIDs the tests use, in text form.
namespace guids
{
extern const char *const header_object;
extern const char *const data_object;
extern const char *const file_properties;
extern const char *const stream_properties;
extern const char *const stream_bitrate_properties;
extern const char *const content_description;
extern const char *const content_encryption;
extern const char *const extended_content_encryption;
extern const char *const digital_signature;
extern const char *const script_command;
extern const char *const marker;
extern const char *const header_extension;
extern const char *const bitrate_mutual_exclusion;
extern const char *const codec_list;
extern const char *const extended_content_description;
extern const char *const error_correction;
extern const char *const padding;
extern const char *const extended_stream_properties;
extern const char *const advanced_mutual_exclusion;
extern const char *const language_list;
extern const char *const metadata;
extern const char *const metadata_library;
extern const char *const simple_index;
extern const char *const index_object;
extern const char *const mutex_bitrate;
extern const char *const audio_media;
extern const char *const video_media;
extern const char *const binary_media;
extern const char *const command_media;
extern const char *const format_waveformatex;
extern const char *const no_error_correction;
extern const char *const ext_pixel_aspect_ratio;
extern const char *const ext_encryption_sample_id;
extern const char *const ext_timecode;
extern const char *const ext_file_name;
extern const char *const ext_content_type;
extern const char *const ext_sample_duration;
extern const char *const unknown; // in no table
} // namespace guids

// The 16 bytes of a GUID in file order, from "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
Bytes guid_bytes(const std::string &text);

// A byte sequence assembled field by field.
class Builder
{
  public:
    Builder() = default;
    Builder &u8(uint64_t v);
    Builder &u16(uint64_t v);
    Builder &u32(uint64_t v);
    Builder &u64(uint64_t v);
    Builder &guid(const std::string &text);
    Builder &bytes(const Bytes &b);
    Builder &bytes(std::initializer_list<uint8_t> b);
    Builder &fill(size_t n, uint8_t value = 0);
    // UTF-16LE code units of an ASCII text, with a terminating zero when asked.
    Builder &utf16(const std::string &ascii, bool terminator = true);
    // A variable-width field: width 0 writes nothing, else 1, 2 or 4 bytes.
    Builder &var(unsigned width, uint64_t v);
    const Bytes &data() const
    {
        return b_;
    }
    operator Bytes() const
    {
        return b_;
    }
    size_t size() const
    {
        return b_.size();
    }

  private:
    Bytes b_;
};

Bytes utf16(const std::string &ascii, bool terminator = true);

// An object: GUID, Object Size = 24 + body (or the given size), body.
Bytes object(const std::string &guid_text, const Bytes &body);
Bytes object_with_size(const std::string &guid_text, uint64_t object_size, const Bytes &body);
Bytes concat(std::initializer_list<Bytes> parts);

// A Header Object holding the given children (Number of Header Objects =
// their count unless given).
Bytes header_object(const std::vector<Bytes> &children, int64_t number_of_objects = -1);
// A Header Extension Object holding the given children.
Bytes header_extension(const std::vector<Bytes> &children);

struct FileProperties {
    uint64_t file_size = 0;
    uint64_t creation_date = 0;
    uint64_t data_packets_count = 0;
    uint64_t play_duration = 0;
    uint64_t send_duration = 0;
    uint64_t preroll = 0;
    uint32_t flags = 0x2;
    uint32_t min_packet_size = 0;
    uint32_t max_packet_size = 0;
    uint32_t max_bitrate = 0;
};
Bytes file_properties(const FileProperties &p);

// Stream Properties Object with the given type GUID and type-specific data.
Bytes stream_properties(const std::string &stream_type, uint16_t flags, const Bytes &type_specific,
                        const Bytes &error_correction = {});
// WAVEFORMATEX with codec data.
Bytes waveformatex(uint16_t codec_id, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                   uint16_t block_align, uint16_t bits, const Bytes &codec_data = {});
// Video type-specific data: the video header and a bitmap header of the given
// size field (40 + codec data normally).
Bytes video_media(uint32_t width, uint32_t height, const std::string &fourcc,
                  const Bytes &codec_data = {}, int64_t bitmap_size = -1);

// Data Object head (50 bytes) for the given packet count and object size.
Bytes data_object_head(uint64_t object_size, uint64_t total_packets);

// One payload-extension system entry of an Extended Stream Properties Object.
struct ExtensionSystem {
    std::string guid;
    uint16_t data_size;
    Bytes info;
};
struct StreamName {
    uint16_t language_index;
    Bytes name;
};
Bytes extended_stream_properties(uint16_t stream_number, uint16_t language_index,
                                 const std::vector<StreamName> &names,
                                 const std::vector<ExtensionSystem> &systems,
                                 const std::vector<Bytes> &embedded = {});

} // namespace asf_test
