/*
 * Turns raw numbers and byte ranges from an ASF file into strings to print, and adds two
 * arithmetic helpers, a greatest common divisor and a running CRC-32. The functions keep no state
 * between calls and return their results by value, so they can be called in any order. GUID and
 * UTF-16LE conversion is passed on to asf_describe, and 100 ns durations go through the
 * millisecond formatter. Codes without a table entry are no error: the codec lookups answer with
 * an empty string, the extension lookup with "unknown".
 */
#include "format.h"

#include <asf_describe.h>

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace asfdemux
{

std::string guid_text(const uint8_t *g)
{
    return asf_describe::guid_text(g);
}

// Euclid's algorithm: gcd(12, 18) steps through (18, 12), (12, 6) and (6, 0) and returns 6. The
// order of the arguments does not matter, as a smaller a is swapped in the first round. A caller
// that divides by the result must rule out both being 0.
uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

std::string hex8(uint32_t v)
{
    char t[12];
    snprintf(t, sizeof t, "%08" PRIx32, v);
    return t;
}

std::string hex4(uint32_t v)
{
    char t[12];
    // The width of 4 is a minimum: a value above 0xFFFF prints up to 8 digits, which with "0x" and
    // the terminator takes 11 of the 12 bytes.
    snprintf(t, sizeof t, "0x%04" PRIX32, v);
    return t;
}

std::string hex_bytes(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; i++) {
        // High nibble first, so the byte 0xA5 becomes "a5".
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t size)
{
    uLong c = crc;
    // zlib takes lengths as uInt; feed very long ranges in slices.
    while (size > 0) {
        // Each slice continues from the CRC of the one before, so the result does not depend on
        // where a range is cut, here or between calls. A size of 0 returns crc unchanged.
        uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

std::string duration_ms(uint64_t ms)
{
    char t[48];
    // Hours are not wrapped into days and grow as wide as needed. 3725042 ms gives 1, 62 % 60 = 2,
    // 3725 % 60 = 5 and 42: "1:02:05.042".
    snprintf(t, sizeof t, "%" PRIu64 ":%02u:%02u.%03u", ms / 3600000,
             static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
             static_cast<unsigned>(ms % 1000));
    return t;
}

std::string duration_100ns(uint64_t v)
{
    // Integer division drops the part below a millisecond: 19999 units print as 1 ms.
    return duration_ms(v / 10000);
}

std::string asf_date(uint64_t v)
{
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    const uint64_t seconds = v / 10000000;
    // The test against the 1970 offset comes before the subtraction, which would otherwise wrap
    // around for earlier dates. The upper bound is the last second of the year 9999, so the year
    // stays at four digits.
    if (v == 0 || seconds < 11644473600ull || seconds - 11644473600ull > 253402300799ull)
        return "";
    time_t t = static_cast<time_t>(seconds - 11644473600ull);
    struct tm tm;
    if (gmtime_r(&t, &tm) == nullptr)
        return "";
    char s[40];
    strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return s;
}

std::string audio_codec_name(uint16_t tag)
{
    switch (tag) {
    case 0x0001:
        return "PCM";
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0003:
        return "IEEE float";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x000A:
        return "Windows Media Audio Voice";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MPEG audio layer 3";
    case 0x00FF:
        return "AAC";
    case 0x0130:
        return "ACELP.net";
    case 0x0160:
        return "Windows Media Audio 1";
    case 0x0161:
        return "Windows Media Audio 2";
    case 0x0162:
        return "Windows Media Audio Professional";
    case 0x0163:
        return "Windows Media Audio Lossless";
    case 0x2000:
        return "AC-3";
    case 0x2001:
        return "DTS";
    case 0xFFFE:
        return "extensible";
    default:
        return "";
    }
}

// The bit depth matters only for tags 0x0001 and 0x0003. Depths without a case of their own, such
// as 0, fall back to pcm_s16le and pcm_f32le.
std::string audio_codec_short(uint16_t tag, uint16_t bits)
{
    switch (tag) {
    case 0x0001:
        return bits == 8    ? "pcm_u8"
               : bits == 24 ? "pcm_s24le"
               : bits == 32 ? "pcm_s32le"
                            : "pcm_s16le";
    case 0x0002:
        return "adpcm_ms";
    case 0x0003:
        return bits == 64 ? "pcm_f64le" : "pcm_f32le";
    case 0x0006:
        return "pcm_alaw";
    case 0x0007:
        return "pcm_mulaw";
    case 0x000A:
        return "wmavoice";
    case 0x0011:
        return "adpcm_ima_wav";
    case 0x0031:
        return "gsm_ms";
    case 0x0050:
        return "mp2";
    case 0x0055:
        return "mp3";
    // Several tags share one short name. Those from 0x1600 on, like the Vorbis tags below, have no
    // entry in audio_codec_name, so a tag can have a short name and an empty long one.
    case 0x00FF:
    case 0x1600:
    case 0x1610:
    case 0x4143:
    case 0xA106:
        return "aac";
    case 0x0130:
        return "sipr";
    case 0x0160:
        return "wmav1";
    case 0x0161:
        return "wmav2";
    case 0x0162:
        return "wmapro";
    case 0x0163:
        return "wmalossless";
    case 0x2000:
        return "ac3";
    case 0x2001:
        return "dts";
    case 0x566F:
    case 0x674F:
    case 0x6750:
    case 0x6751:
    case 0x676F:
    case 0x6770:
    case 0x6771:
        return "vorbis";
    default:
        return "";
    }
}

std::string video_codec_short(uint32_t fourcc)
{
    struct Name {
        const char *fourcc;
        const char *name;
    };
    static const Name names[] = {
        {"WMV1", "wmv1"},      {"WMV2", "wmv2"},       {"WMV3", "wmv3"},      {"WMVA", "vc1"},
        {"WVC1", "vc1"},       {"WMVP", "wmv3image"},  {"WVP2", "vc1image"},  {"MSS1", "mss1"},
        {"MSS2", "mss2"},      {"MP41", "msmpeg4v1"},  {"MPG4", "msmpeg4v1"}, {"MP42", "msmpeg4v2"},
        {"MP43", "msmpeg4v3"}, {"DIV3", "msmpeg4v3"},  {"MJPG", "mjpeg"},     {"VP80", "vp8"},
        {"VP90", "vp9"},       {"H264", "h264"},       {"X264", "h264"},      {"AVC1", "h264"},
        {"DAVC", "h264"},      {"HEVC", "hevc"},       {"H265", "hevc"},      {"HVC1", "hevc"},
        {"M4S2", "mpeg4"},     {"MP4S", "mpeg4"},      {"MP4V", "mpeg4"},     {"XVID", "mpeg4"},
        {"DIVX", "mpeg4"},     {"DX50", "mpeg4"},      {"FMP4", "mpeg4"},     {"I420", "rawvideo"},
        {"YV12", "rawvideo"},  {"MPG2", "mpeg2video"},
    };
    // Four-character codes compared without regard to case.
    std::string code;
    for (int i = 0; i < 4; i++) {
        // The first character is the lowest byte: 0x31564D57 reads as "WMV1". Only the input is
        // folded to upper case, so entries in the table must be written in upper case to match.
        char c = static_cast<char>(fourcc >> (8 * i) & 0xFF);
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // code always holds four characters, zero bytes included, and the comparison covers its whole
    // length, so a code with a zero byte matches no entry.
    for (const Name &n : names)
        if (code == n.fourcc)
            return n.name;
    return "";
}

std::string fourcc_text(uint32_t fourcc)
{
    std::string s;
    for (int i = 0; i < 4; i++) {
        unsigned c = fourcc >> (8 * i) & 0xFF;
        // The backslash is escaped too, so a backslash in the result always starts an escape and
        // the text can be read back without doubt.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char t[8];
            snprintf(t, sizeof t, "\\x%02X", c);
            s += t;
        }
    }
    return s;
}

std::string utf16le_to_utf8(const uint8_t *data, size_t size)
{
    return asf_describe::utf16le_to_utf8(data, size);
}

// Uses the same escapes as fourcc_text. A zero byte does not end the text but becomes \x00, so the
// result can be four times as long as the input.
std::string printable(const uint8_t *data, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size; i++) {
        unsigned c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char t[8];
            snprintf(t, sizeof t, "\\x%02X", c);
            s += t;
        }
    }
    return s;
}

std::string extension_system_name(uint16_t bit)
{
    // The whole value is compared, not single bits: 0x03, with two bits set, gives "unknown".
    switch (bit) {
    case 0x01:
        return "Pixel Aspect Ratio";
    case 0x02:
        return "Encryption Sample ID";
    case 0x04:
        return "Timecode";
    case 0x08:
        return "File Name";
    case 0x10:
        return "Content Type";
    case 0x20:
        return "Sample Duration";
    default:
        return "unknown";
    }
}

} // namespace asfdemux
