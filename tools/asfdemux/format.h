// Text helpers of the asfdemux tool: GUIDs, times, codec names, UTF-16LE
// strings and hex dumps, as a person wants to read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace asfdemux
{

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" from the 16 bytes in file order
// (first group little-endian u32, then two little-endian u16, then 8 bytes).
std::string guid_text(const uint8_t *guid);

// The greatest common divisor (0 when both are 0).
uint64_t gcd(uint64_t a, uint64_t b);

// 8 lowercase hex digits.
std::string hex8(uint32_t v);
// "0x0161"
std::string hex4(uint32_t v);
// Lowercase hex of a byte range.
std::string hex_bytes(const uint8_t *data, size_t size);

// zlib's CRC-32, continued from crc (0 to start).
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t size);

// h:mm:ss.mmm from a duration in 100 ns units.
std::string duration_100ns(uint64_t v);
// h:mm:ss.mmm from milliseconds.
std::string duration_ms(uint64_t ms);
// ISO 8601 UTC from an ASF date (100 ns units since 1601-01-01), "" when 0
// or out of range.
std::string asf_date(uint64_t v);

// A WAVEFORMATEX format tag as a name ("" when not known).
std::string audio_codec_name(uint16_t tag);
// Short codec names as ffprobe gives them ("wmav2", "pcm_s16le", "wmv2",
// "mjpeg"); "" when not known.
std::string audio_codec_short(uint16_t tag, uint16_t bits_per_sample);
std::string video_codec_short(uint32_t fourcc);
// A four-character code as text: printable characters as they are, any
// other byte as \xHH.
std::string fourcc_text(uint32_t fourcc);

// UTF-16LE bytes to UTF-8 (through iconv), stopping at a terminating zero;
// invalid code units become U+FFFD.
std::string utf16le_to_utf8(const uint8_t *data, size_t size);
// Bytes as text: printable ASCII as it is, anything else as \xHH.
std::string printable(const uint8_t *data, size_t size);

// Name of a payload extension system bit (0x01 .. 0x20), "unknown" for 0 or
// any other value.
std::string extension_system_name(uint16_t system_bit);

} // namespace asfdemux
