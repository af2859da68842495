#include "extract_format.h"

#include "format.h"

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

// Reads bits from the most significant one down.
class Bits
{
  public:
    explicit Bits(const std::vector<uint8_t> &d) : d_(d) {}
    bool read(unsigned n, unsigned &v)
    {
        v = 0;
        for (unsigned i = 0; i < n; i++) {
            if (pos_ >= d_.size() * 8)
                return false;
            v = v << 1 | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            pos_++;
        }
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

// A little-endian field of 1 to 8 bytes.
void put_le(std::vector<uint8_t> &out, uint64_t v, unsigned width)
{
    for (unsigned i = 0; i < width; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_zeros(std::vector<uint8_t> &out, size_t n)
{
    out.insert(out.end(), n, 0);
}

void set_le32(std::vector<uint8_t> &out, size_t at, uint64_t v)
{
    const uint32_t v32 = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    for (unsigned i = 0; i < 4; i++)
        out[at + i] = static_cast<uint8_t>(v32 >> (8 * i));
}

// A four-character chunk or list tag.
void put_tag(std::vector<uint8_t> &out, const char *tag)
{
    put_le(out, fourcc(tag), 4);
}

// A container that writes a fixed prefix once, then every object; an
// optional step turns each object into the form written.
class Elementary : public Container
{
  public:
    Elementary(std::vector<uint8_t> prefix, unsigned nal_length_size)
        : prefix_(std::move(prefix)), nal_length_size_(nal_length_size)
    {
    }
    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t, bool) override
    {
        start(out);
        if (nal_length_size_ != 0) {
            converted_.clear();
            if (nal_lengths_to_start_codes(data, size, nal_length_size_, converted_)) {
                out.write(converted_.data(), converted_.size());
                return;
            }
            unconverted++;
            unconverted_why = "whose NAL unit lengths do not add up";
        }
        out.write(data, size);
    }
    void finish(ByteOutput &out) override
    {
        start(out);
    }

  private:
    void start(ByteOutput &out)
    {
        if (!started_)
            out.write(prefix_.data(), prefix_.size());
        started_ = true;
    }
    std::vector<uint8_t> prefix_;
    unsigned nal_length_size_;
    std::vector<uint8_t> converted_;
    bool started_ = false;
};

// WAVE_FORMAT_PCM without codec data has the 16-byte format; every other
// tag adds cbSize and its codec data, which the decoder needs (WMA's
// encoder options, ADPCM's coefficients, ...).
class Wav : public Container
{
  public:
    explicit Wav(const StreamFormat &f)
    {
        what = "WAV";
        extension = "wav";
        const bool plain = f.format_tag == k_pcm && f.codec_data.empty();
        const uint64_t fmt_size = plain ? 16 : 18 + f.codec_data.size();
        put_tag(h_, "RIFF");
        put_le(h_, 0, 4); // set at the end
        put_tag(h_, "WAVE");
        put_tag(h_, "fmt ");
        put_le(h_, fmt_size, 4);
        put_le(h_, f.format_tag, 2);
        put_le(h_, f.channels, 2);
        put_le(h_, f.sample_rate, 4);
        put_le(h_, f.bytes_per_second, 4);
        put_le(h_, f.block_alignment, 2);
        put_le(h_, f.bits_per_sample, 2);
        if (!plain) {
            put_le(h_, f.codec_data.size(), 2);
            h_.insert(h_.end(), f.codec_data.begin(), f.codec_data.end());
        }
        if (fmt_size % 2 != 0)
            h_.push_back(0); // chunks are padded to an even size
        put_tag(h_, "data");
        put_le(h_, 0, 4);
        // Unknown sizes (a stream written to a pipe) stay at their maximum,
        // which readers take as "up to the end of the file".
        set_sizes(UINT32_MAX);
    }
    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t, bool) override
    {
        start(out);
        out.write(data, size);
        data_size_ += size;
    }
    void finish(ByteOutput &out) override
    {
        start(out);
        set_sizes(data_size_);
        out.rewrite(0, h_.data(), h_.size());
    }

  private:
    static constexpr uint16_t k_pcm = 0x0001;
    void start(ByteOutput &out)
    {
        if (!started_)
            out.write(h_.data(), h_.size());
        started_ = true;
    }
    void set_sizes(uint64_t data_size)
    {
        set_le32(h_, 4, h_.size() - 8 + data_size);
        set_le32(h_, h_.size() - 4, data_size);
    }
    std::vector<uint8_t> h_;
    uint64_t data_size_ = 0;
    bool started_ = false;
};

// The sampling frequencies of an AudioSpecificConfig's 4-bit index.
const uint32_t k_aac_rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
constexpr unsigned k_aac_explicit_rate = 15;
constexpr unsigned k_aac_escape_type = 31;
constexpr unsigned k_aac_lc = 2;
constexpr unsigned k_aac_sbr = 5, k_aac_ps = 29;

struct AacConfig {
    unsigned object_type = k_aac_lc, frequency_index = 0, channels = 0;
};

// From the AudioSpecificConfig: object type, frequency index, channel
// configuration. SBR and PS carry the core's object type after the
// extension's frequency; ADTS describes the core.
bool parse_audio_specific_config(const std::vector<uint8_t> &d, AacConfig &c)
{
    Bits b(d);
    unsigned ext;
    if (!b.read(5, c.object_type) || c.object_type == k_aac_escape_type ||
        !b.read(4, c.frequency_index) || c.frequency_index == k_aac_explicit_rate ||
        !b.read(4, c.channels))
        return false;
    if (c.object_type == k_aac_sbr || c.object_type == k_aac_ps) {
        if (!b.read(4, ext) || (ext == k_aac_explicit_rate && !b.read(24, ext)) ||
            !b.read(5, c.object_type))
            return false;
    }
    return c.object_type >= 1 && c.object_type <= 4;
}

// Without codec data: AAC LC at the WAVEFORMATEX's rate and channels.
bool aac_config_from_format(const StreamFormat &f, AacConfig &c)
{
    for (unsigned i = 0; i < sizeof k_aac_rates / sizeof k_aac_rates[0]; i++)
        if (k_aac_rates[i] == f.sample_rate) {
            c.frequency_index = i;
            c.channels = f.channels;
            c.object_type = k_aac_lc;
            return f.channels >= 1 && f.channels <= 7;
        }
    return false;
}

class Adts : public Container
{
  public:
    explicit Adts(const AacConfig &c) : c_(c)
    {
        what = "AAC in ADTS frames";
        extension = "aac";
    }
    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t, bool) override
    {
        uint8_t h[7];
        if (adts_header(c_.object_type, c_.frequency_index, c_.channels, size, h)) {
            out.write(h, sizeof h);
        } else {
            unconverted++;
            unconverted_why = "too large for an ADTS frame";
        }
        out.write(data, size);
    }

  private:
    AacConfig c_;
};

// An AVI file of one video stream: the BITMAPINFOHEADER with the codec data
// after it, one '00dc' chunk per media object and an idx1 index marking the
// key frames. The frame rate is the header's average time per frame, else
// the one measured from the objects' times (put back at the end).
class Avi : public Container
{
  public:
    explicit Avi(const StreamFormat &f) : f_(f)
    {
        what = "AVI";
        extension = "avi";
    }
    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t time_ms,
                bool key) override
    {
        start(out);
        if (frames_ == 0)
            first_ms_ = time_ms;
        last_ms_ = time_ms;
        frames_++;
        largest_ = std::max<uint64_t>(largest_, size);
        std::vector<uint8_t> head;
        put_tag(head, "00dc");
        put_le(head, size, 4);
        put_tag(index_, "00dc");
        put_le(index_, key ? k_keyframe : 0, 4);
        put_le(index_, movi_size_, 4); // from the 'movi' tag
        put_le(index_, size, 4);
        out.write(head.data(), head.size());
        out.write(data, size);
        movi_size_ += head.size() + size;
        if (size % 2 != 0) {
            const uint8_t pad = 0;
            out.write(&pad, 1);
            movi_size_++;
        }
    }
    void finish(ByteOutput &out) override
    {
        start(out);
        std::vector<uint8_t> idx;
        put_tag(idx, "idx1");
        put_le(idx, index_.size(), 4);
        out.write(idx.data(), idx.size());
        out.write(index_.data(), index_.size());
        const std::vector<uint8_t> h = header(true);
        out.rewrite(0, h.data(), h.size());
    }

  private:
    static constexpr uint32_t k_keyframe = 0x10;     // AVIIF_KEYFRAME
    static constexpr uint32_t k_has_index = 0x10;    // AVIF_HASINDEX
    static constexpr uint32_t k_ticks = 10000000;    // 100 ns units per second
    static constexpr uint32_t k_default_rate = 25;   // when nothing tells it
    static constexpr uint32_t k_bits_per_pixel = 24; // a guess no decoder of these codecs uses
    static constexpr uint32_t k_bitmap_header_size = 40;

    void start(ByteOutput &out)
    {
        if (started_)
            return;
        started_ = true;
        const std::vector<uint8_t> h = header(false);
        out.write(h.data(), h.size());
    }

    // Frame duration as scale / rate.
    void frame_rate(bool at_end, uint64_t &scale, uint64_t &rate) const
    {
        scale = 1;
        rate = k_default_rate;
        if (f_.time_per_frame_100ns != 0) {
            scale = f_.time_per_frame_100ns;
            rate = k_ticks;
        } else if (at_end && frames_ > 1 && last_ms_ > first_ms_) {
            scale = static_cast<uint64_t>(last_ms_ - first_ms_);
            rate = (frames_ - 1) * 1000;
        }
        const uint64_t g = gcd(scale, rate);
        scale /= g;
        rate /= g;
        while (scale > UINT32_MAX || rate > UINT32_MAX) {
            scale = (scale + 1) / 2;
            rate = (rate + 1) / 2;
        }
    }

    std::vector<uint8_t> header(bool at_end) const
    {
        uint64_t scale, rate;
        frame_rate(at_end, scale, rate);
        const uint64_t extra = f_.codec_data.size();
        const uint64_t strf_size = k_bitmap_header_size + extra;
        const uint64_t strf_padded = strf_size + strf_size % 2;
        const uint64_t strl_size = 4 + (8 + 56) + (8 + strf_padded);
        const uint64_t hdrl_size = 4 + (8 + 56) + (8 + strl_size);
        const uint64_t riff_size =
            4 + (8 + hdrl_size) + (8 + 4 + movi_size_) + (at_end ? 8 + index_.size() : 0);
        std::vector<uint8_t> h;
        // Before the end the sizes are not known: at their maximum, which
        // readers of a file written to a pipe take as "up to the end".
        put_tag(h, "RIFF");
        put_le(h, at_end ? std::min<uint64_t>(riff_size, UINT32_MAX) : UINT32_MAX, 4);
        put_tag(h, "AVI ");
        put_tag(h, "LIST");
        put_le(h, hdrl_size, 4);
        put_tag(h, "hdrl");
        put_tag(h, "avih");
        put_le(h, 56, 4);
        put_le(h, scale * 1000000 / rate, 4); // microseconds per frame
        put_le(h, 0, 4);                      // max bytes per second
        put_le(h, 0, 4);                      // padding granularity
        put_le(h, k_has_index, 4);
        put_le(h, frames_, 4);
        put_le(h, 0, 4); // initial frames
        put_le(h, 1, 4); // streams
        put_le(h, largest_, 4);
        put_le(h, f_.width, 4);
        put_le(h, f_.height, 4);
        put_zeros(h, 16); // reserved
        put_tag(h, "LIST");
        put_le(h, strl_size, 4);
        put_tag(h, "strl");
        put_tag(h, "strh");
        put_le(h, 56, 4);
        put_tag(h, "vids");
        put_le(h, f_.fourcc, 4);
        put_le(h, 0, 4); // flags
        put_le(h, 0, 4); // priority, language
        put_le(h, 0, 4); // initial frames
        put_le(h, scale, 4);
        put_le(h, rate, 4);
        put_le(h, 0, 4); // start
        put_le(h, frames_, 4);
        put_le(h, largest_, 4);
        put_le(h, UINT32_MAX, 4); // quality: default
        put_le(h, 0, 4);          // sample size: varies
        put_le(h, 0, 4);          // rcFrame left, top
        put_le(h, f_.width & 0xFFFF, 2);
        put_le(h, f_.height & 0xFFFF, 2);
        put_tag(h, "strf");
        put_le(h, strf_size, 4);
        put_le(h, strf_size, 4); // biSize: the codec data follows
        put_le(h, f_.width, 4);
        put_le(h, f_.height, 4);
        put_le(h, 1, 2); // planes
        put_le(h, k_bits_per_pixel, 2);
        put_le(h, f_.fourcc, 4);
        put_le(h, uint64_t{f_.width} * f_.height * k_bits_per_pixel / 8, 4);
        put_zeros(h, 16); // pixels per metre, colours used and important
        h.insert(h.end(), f_.codec_data.begin(), f_.codec_data.end());
        if (strf_size % 2 != 0)
            h.push_back(0);
        put_tag(h, "LIST");
        put_le(h, at_end ? std::min<uint64_t>(4 + movi_size_, UINT32_MAX) : UINT32_MAX, 4);
        put_tag(h, "movi");
        return h;
    }

    StreamFormat f_;
    bool started_ = false;
    uint64_t frames_ = 0, largest_ = 0, movi_size_ = 0;
    int64_t first_ms_ = 0, last_ms_ = 0;
    std::vector<uint8_t> index_;
};

// IVF: a 32-byte file header, then each frame with its size and its time
// (in milliseconds here).
class Ivf : public Container
{
  public:
    Ivf(const StreamFormat &f, const char *codec) : f_(f), codec_(codec)
    {
        what = "IVF";
        extension = "ivf";
    }
    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t time_ms, bool) override
    {
        start(out);
        std::vector<uint8_t> h;
        put_le(h, size, 4);
        put_le(h, static_cast<uint64_t>(time_ms < 0 ? 0 : time_ms), 8);
        out.write(h.data(), h.size());
        out.write(data, size);
        frames_++;
    }
    void finish(ByteOutput &out) override
    {
        start(out);
        const std::vector<uint8_t> h = header();
        out.rewrite(0, h.data(), h.size());
    }

  private:
    static constexpr unsigned k_header_size = 32;
    static constexpr unsigned k_milliseconds = 1000;
    void start(ByteOutput &out)
    {
        if (started_)
            return;
        started_ = true;
        const std::vector<uint8_t> h = header();
        out.write(h.data(), h.size());
    }
    std::vector<uint8_t> header() const
    {
        std::vector<uint8_t> h;
        put_tag(h, "DKIF");
        put_le(h, 0, 2); // version
        put_le(h, k_header_size, 2);
        put_tag(h, codec_);
        put_le(h, f_.width & 0xFFFF, 2);
        put_le(h, f_.height & 0xFFFF, 2);
        put_le(h, k_milliseconds, 4); // time base: 1 / 1000 s
        put_le(h, 1, 4);
        put_le(h, frames_, 4);
        put_le(h, 0, 4);
        return h;
    }
    StreamFormat f_;
    const char *codec_;
    bool started_ = false;
    uint64_t frames_ = 0;
};

std::unique_ptr<Container> elementary(std::vector<uint8_t> prefix, unsigned nal_length_size,
                                      const std::string &what, const char *extension)
{
    auto c = std::make_unique<Elementary>(std::move(prefix), nal_length_size);
    c->what = what;
    c->extension = extension;
    return c;
}

ContainerChoice choose_video(const StreamFormat &f)
{
    const uint32_t code = f.fourcc;
    const bool mpeg4 =
        one_of(code, {"M4S2", "m4s2", "MP4S", "mp4s", "MP4V", "mp4v", "XVID", "xvid", "DIVX",
                      "divx", "DX50", "dx50", "FMP4", "fmp4", "3IV2", "3iv2"});
    const bool h264 =
        one_of(code, {"H264", "h264", "X264", "x264", "AVC1", "avc1", "DAVC", "VSSH"});
    const bool hevc =
        one_of(code, {"HEVC", "hevc", "H265", "h265", "HVC1", "hvc1", "HEV1", "hev1"});
    ContainerChoice c;
    if (one_of(code, {"VP80", "vp80"})) {
        c.container = std::make_unique<Ivf>(f, "VP80");
        return c;
    }
    if (one_of(code, {"VP90", "vp90"})) {
        c.container = std::make_unique<Ivf>(f, "VP90");
        return c;
    }
    if (mpeg4 || h264 || hevc) {
        const char *name = mpeg4 ? "MPEG-4 Part 2" : h264 ? "H.264" : "HEVC";
        const char *ext = mpeg4 ? "m4v" : h264 ? "h264" : "hevc";
        // The setup in band: the raw stream is what decoders of these read.
        if (starts_with_start_code(f.codec_data) || (f.codec_data.empty() && !mpeg4)) {
            c.container = elementary(
                f.codec_data, 0,
                std::string(name) + (f.codec_data.empty() ? "" : ", its setup first"), ext);
            return c;
        }
        std::vector<uint8_t> setup;
        unsigned length = 0;
        if (!mpeg4 && (h264 ? avcc_to_annexb(f.codec_data, setup, length)
                            : hvcc_to_annexb(f.codec_data, setup, length))) {
            c.container = elementary(std::move(setup), length,
                                     std::string(name) + " in Annex B form, its setup first", ext);
            return c;
        }
    }
    // Every other BITMAPINFOHEADER codec is a Video for Windows one, which
    // AVI carries with its codec data as it is.
    c.container = std::make_unique<Avi>(f);
    return c;
}

ContainerChoice choose_audio(const StreamFormat &f)
{
    constexpr uint16_t k_adts_aac = 0x1600; // AAC in ADTS frames already
    ContainerChoice c;
    const std::string codec = audio_codec_short(f.format_tag, f.bits_per_sample);
    if (codec == "mp2")
        c.container = elementary({}, 0, "MPEG audio", "mp2");
    else if (codec == "mp3")
        c.container = elementary({}, 0, "MP3", "mp3");
    else if (codec == "ac3")
        c.container = elementary({}, 0, "AC-3", "ac3");
    else if (codec == "dts")
        c.container = elementary({}, 0, "DTS", "dts");
    else if (f.format_tag == k_adts_aac)
        c.container = elementary({}, 0, "AAC in ADTS frames", "aac");
    else if (codec == "aac") {
        // Raw frames, the AudioSpecificConfig as codec data.
        AacConfig config;
        const bool ok = f.codec_data.empty() ? aac_config_from_format(f, config)
                                             : parse_audio_specific_config(f.codec_data, config);
        if (ok)
            c.container = std::make_unique<Adts>(config);
        else
            c.no_container = "its AAC configuration is not one ADTS can describe";
    } else if (codec == "vorbis") {
        // The three headers Xiph-laced as codec data.
        return make_ogg_vorbis(f, 1);
    } else {
        // Any other format tag: an ACM codec, which a WAV file carries with
        // its codec data.
        c.container = std::make_unique<Wav>(f);
    }
    return c;
}

} // namespace

ContainerChoice choose_container(const StreamFormat &f, bool raw)
{
    if (raw) {
        ContainerChoice c;
        c.container = elementary({}, 0, "", "raw");
        return c;
    }
    switch (f.type) {
    case StreamFormat::Type::video:
        return choose_video(f);
    case StreamFormat::Type::audio:
        return choose_audio(f);
    case StreamFormat::Type::other:
        break;
    }
    ContainerChoice c;
    c.no_container = "it is neither an audio nor a video stream";
    return c;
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

bool adts_header(unsigned object_type, unsigned frequency_index, unsigned channels,
                 size_t frame_size, uint8_t h[7])
{
    constexpr size_t k_adts_header = 7;
    constexpr size_t k_max_frame = (1u << 13) - 1; // a 13-bit length, the header included
    constexpr unsigned k_fullness = 0x7FF;         // variable bitrate
    if (frame_size > k_max_frame - k_adts_header || object_type < 1 || object_type > 4)
        return false;
    const size_t length = frame_size + k_adts_header;
    const unsigned profile = object_type - 1;
    h[0] = 0xFF;
    h[1] = 0xF1; // sync, MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>(profile << 6 | (frequency_index & 0xF) << 2 | (channels >> 2 & 1));
    h[3] = static_cast<uint8_t>((channels & 3) << 6 | (length >> 11 & 3));
    h[4] = static_cast<uint8_t>(length >> 3 & 0xFF);
    h[5] = static_cast<uint8_t>((length & 7) << 5 | k_fullness >> 6);
    h[6] = static_cast<uint8_t>((k_fullness & 0x3F) << 2);
    return true;
}

bool xiph_unlace(const std::vector<uint8_t> &d, std::vector<std::vector<uint8_t>> &packets)
{
    packets.clear();
    if (d.empty())
        return false;
    const size_t count = d[0] + 1u;
    size_t at = 1;
    std::vector<size_t> sizes;
    for (size_t i = 0; i + 1 < count; i++) {
        size_t n = 0;
        for (;;) {
            if (at >= d.size())
                return false;
            const uint8_t b = d[at++];
            n += b;
            if (b != 255)
                break;
        }
        sizes.push_back(n);
    }
    for (size_t n : sizes) {
        if (n > d.size() - at)
            return false;
        packets.emplace_back(d.begin() + static_cast<ptrdiff_t>(at),
                             d.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    }
    packets.emplace_back(d.begin() + static_cast<ptrdiff_t>(at), d.end());
    return true;
}

} // namespace asfdemux
