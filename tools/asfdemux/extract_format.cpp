#include "extract_format.h"

#include <cstring>

namespace asfdemux
{

namespace
{

uint32_t fourcc(const char *s)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

bool one_of(uint32_t code, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (code == fourcc(n))
            return true;
    return false;
}

// The start code in front of each NAL unit written.
const uint8_t k_start_code[] = {0, 0, 0, 1};

// Codec data that already is a raw stream's setup: it starts with a start
// code (00 00 01, or 00 00 00 01).
bool starts_with_start_code(const std::vector<uint8_t> &d)
{
    return (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
           (d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

class Bytes
{
  public:
    Bytes(const std::vector<uint8_t> &d) : d_(d) {}
    bool skip(size_t n)
    {
        if (d_.size() - pos_ < n)
            return false;
        pos_ += n;
        return true;
    }
    bool u8(unsigned &v)
    {
        if (pos_ >= d_.size())
            return false;
        v = d_[pos_++];
        return true;
    }
    bool u16(unsigned &v)
    {
        unsigned a, b;
        if (!u8(a) || !u8(b))
            return false;
        v = a << 8 | b;
        return true;
    }
    // One NAL unit of n bytes, written after a start code.
    bool nal(size_t n, std::vector<uint8_t> &out)
    {
        if (d_.size() - pos_ < n)
            return false;
        out.insert(out.end(), k_start_code, k_start_code + sizeof k_start_code);
        out.insert(out.end(), d_.begin() + static_cast<ptrdiff_t>(pos_),
                   d_.begin() + static_cast<ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }

  private:
    const std::vector<uint8_t> &d_;
    size_t pos_ = 0;
};

// An AVCDecoderConfigurationRecord: version 1, profile, compatibility,
// level, 6 bits set + lengthSizeMinusOne, 3 bits set + SPS count, each SPS
// with a 16-bit length, PPS count, each PPS likewise.
bool avcc_to_annexb(const std::vector<uint8_t> &d, std::vector<uint8_t> &setup, unsigned &length)
{
    Bytes b(d);
    unsigned version, flags, count, n;
    if (!b.u8(version) || version != 1 || !b.skip(3) || !b.u8(flags))
        return false;
    length = (flags & 3) + 1;
    for (int set = 0; set < 2; set++) {
        if (!b.u8(count))
            return false;
        if (set == 0)
            count &= 0x1F;
        for (unsigned i = 0; i < count; i++)
            if (!b.u16(n) || !b.nal(n, setup))
                return false;
    }
    return length != 3;
}

// An HEVCDecoderConfigurationRecord: 22 bytes of fields (the last of them
// ends with lengthSizeMinusOne), the number of arrays, each array a type
// byte, a 16-bit count and NAL units with 16-bit lengths.
bool hvcc_to_annexb(const std::vector<uint8_t> &d, std::vector<uint8_t> &setup, unsigned &length)
{
    Bytes b(d);
    unsigned version, flags, arrays, count, n;
    if (!b.u8(version) || version != 1 || !b.skip(20) || !b.u8(flags) || !b.u8(arrays))
        return false;
    length = (flags & 3) + 1;
    for (unsigned a = 0; a < arrays; a++) {
        if (!b.skip(1) || !b.u16(count))
            return false;
        for (unsigned i = 0; i < count; i++)
            if (!b.u16(n) || !b.nal(n, setup))
                return false;
    }
    return length != 3;
}

void put_le(std::vector<uint8_t> &out, uint64_t v, unsigned width)
{
    for (unsigned i = 0; i < width; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_tag(std::vector<uint8_t> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// WAVEFORMATEX format tags that a WAV file carries as they are.
bool wav_format(uint16_t tag)
{
    switch (tag) {
    case 0x0001: // PCM
    case 0x0002: // Microsoft ADPCM
    case 0x0003: // IEEE float
    case 0x0006: // A-law
    case 0x0007: // mu-law
    case 0x0011: // IMA ADPCM
        return true;
    default:
        return false;
    }
}

} // namespace

ExtractPlan plan_video(uint32_t code, const std::vector<uint8_t> &codec_data)
{
    ExtractPlan p;
    const bool mpeg4 =
        one_of(code, {"M4S2", "m4s2", "MP4S", "mp4s", "MP4V", "mp4v", "XVID", "xvid", "DIVX",
                      "divx", "DX50", "dx50", "FMP4", "fmp4", "3IV2", "3iv2"});
    const bool h264 =
        one_of(code, {"H264", "h264", "X264", "x264", "AVC1", "avc1", "DAVC", "VSSH"});
    const bool hevc =
        one_of(code, {"HEVC", "hevc", "H265", "h265", "HVC1", "hvc1", "HEV1", "hev1"});
    if (codec_data.empty() || !(mpeg4 || h264 || hevc))
        return p;
    const char *name = mpeg4 ? "MPEG-4 Part 2" : h264 ? "H.264" : "HEVC";
    if (starts_with_start_code(codec_data)) {
        p.form = ExtractPlan::Form::setup;
        p.prefix = codec_data;
        p.what = std::string(name) + ", its setup first";
        return p;
    }
    if (mpeg4)
        return p; // setup in a form of its own: not guessed at
    std::vector<uint8_t> setup;
    unsigned length = 0;
    if (h264 ? avcc_to_annexb(codec_data, setup, length)
             : hvcc_to_annexb(codec_data, setup, length)) {
        p.form = ExtractPlan::Form::length_nal;
        p.prefix = std::move(setup);
        p.nal_length_size = length;
        p.what = std::string(name) + " in Annex B form, its setup first";
    }
    return p;
}

ExtractPlan plan_audio(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                       uint16_t block_alignment, uint16_t bits,
                       const std::vector<uint8_t> &codec_data)
{
    ExtractPlan p;
    if (!wav_format(tag) || codec_data.size() > 0xFFFF)
        return p;
    p.form = ExtractPlan::Form::wav;
    p.what = "WAV";
    std::vector<uint8_t> &h = p.prefix;
    // PCM with no codec data has the 16-byte format; the others add
    // cbSize and their codec data.
    const bool plain = tag == 0x0001 && codec_data.empty();
    const uint64_t fmt_size = plain ? 16 : 18 + codec_data.size();
    put_tag(h, "RIFF");
    put_le(h, 0, 4); // set by set_wav_sizes()
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le(h, fmt_size, 4);
    put_le(h, tag, 2);
    put_le(h, channels, 2);
    put_le(h, rate, 4);
    put_le(h, bytes_per_second, 4);
    put_le(h, block_alignment, 2);
    put_le(h, bits, 2);
    if (!plain) {
        put_le(h, codec_data.size(), 2);
        h.insert(h.end(), codec_data.begin(), codec_data.end());
    }
    if (fmt_size % 2 != 0)
        h.push_back(0); // chunks are padded to an even size
    put_tag(h, "data");
    put_le(h, 0, 4);
    // Unknown sizes (a stream written to a pipe) stay at their maximum.
    set_wav_sizes(h, UINT32_MAX);
    return p;
}

void set_wav_sizes(std::vector<uint8_t> &h, uint64_t data_size)
{
    // Sizes past 32 bits are written as their maximum, which readers take
    // as "up to the end of the file".
    const uint64_t riff = h.size() - 8 + data_size;
    const uint32_t data32 = data_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(data_size);
    const uint32_t riff32 = riff > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(riff);
    for (unsigned i = 0; i < 4; i++) {
        h[4 + i] = static_cast<uint8_t>(riff32 >> (8 * i));
        h[h.size() - 4 + i] = static_cast<uint8_t>(data32 >> (8 * i));
    }
}

bool nal_lengths_to_start_codes(const uint8_t *data, size_t size, unsigned nal_length_size,
                                std::vector<uint8_t> &out)
{
    const size_t start = out.size();
    size_t at = 0;
    while (at < size) {
        if (size - at < nal_length_size) {
            out.resize(start);
            return false;
        }
        uint64_t n = 0;
        for (unsigned i = 0; i < nal_length_size; i++)
            n = n << 8 | data[at + i];
        at += nal_length_size;
        if (n > size - at) {
            out.resize(start);
            return false;
        }
        out.insert(out.end(), k_start_code, k_start_code + sizeof k_start_code);
        out.insert(out.end(), data + at, data + at + n);
        at += static_cast<size_t>(n);
    }
    return true;
}

} // namespace asfdemux
