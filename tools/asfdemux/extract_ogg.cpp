// Vorbis in Ogg, through libogg for the pages and libvorbis for each
// packet's block size, from which the granule positions follow.
#include "extract_format.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

namespace asfdemux
{

namespace
{

constexpr size_t k_vorbis_headers = 3; // identification, comment, setup

class OggVorbis : public Container
{
  public:
    OggVorbis(std::vector<std::vector<uint8_t>> headers, uint32_t serial)
        : headers_(std::move(headers))
    {
        what = "Ogg Vorbis";
        extension = "ogg";
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        ogg_stream_init(&stream_, static_cast<int>(serial));
    }
    ~OggVorbis() override
    {
        ogg_stream_clear(&stream_);
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    OggVorbis(const OggVorbis &) = delete;
    OggVorbis &operator=(const OggVorbis &) = delete;

    // Whether libvorbis takes the three headers.
    bool read_headers()
    {
        for (size_t i = 0; i < headers_.size(); i++) {
            ogg_packet op = packet(headers_[i].data(), headers_[i].size(), i == 0, 0);
            if (vorbis_synthesis_headerin(&info_, &comment_, &op) != 0)
                return false;
        }
        return true;
    }

    void object(ByteOutput &out, const uint8_t *data, size_t size, int64_t, bool) override
    {
        start(out);
        // Each packet is sent when the next one arrives: the last one is
        // marked as the end of the stream.
        if (held_)
            send(out, false);
        held_data_.assign(data, data + size);
        held_ = true;
    }

    void finish(ByteOutput &out) override
    {
        start(out);
        if (held_)
            send(out, true);
        ogg_page page;
        while (ogg_stream_flush(&stream_, &page) != 0)
            write_page(out, page);
    }

  private:
    ogg_packet packet(uint8_t *data, size_t size, bool first, int64_t granule)
    {
        ogg_packet op{};
        op.packet = data;
        op.bytes = static_cast<long>(size);
        op.b_o_s = first ? 1 : 0;
        op.granulepos = granule;
        op.packetno = packetno_++;
        return op;
    }

    void write_page(ByteOutput &out, const ogg_page &page)
    {
        out.write(page.header, static_cast<size_t>(page.header_len));
        out.write(page.body, static_cast<size_t>(page.body_len));
    }

    // The identification header alone on the first page, the other two on
    // the pages after it, audio from a page of its own.
    void start(ByteOutput &out)
    {
        if (started_)
            return;
        started_ = true;
        packetno_ = 0;
        ogg_page page;
        for (size_t i = 0; i < headers_.size(); i++) {
            ogg_packet op = packet(headers_[i].data(), headers_[i].size(), i == 0, 0);
            ogg_stream_packetin(&stream_, &op);
            if (i == 0 || i + 1 == headers_.size())
                while (ogg_stream_flush(&stream_, &page) != 0)
                    write_page(out, page);
        }
    }

    // A packet's samples overlap half of the block before it: the first
    // gives none, each later one a quarter of the two block sizes.
    void send(ByteOutput &out, bool last)
    {
        ogg_packet op = packet(held_data_.data(), held_data_.size(), false, 0);
        const long block = vorbis_packet_blocksize(&info_, &op);
        if (block > 0) {
            if (previous_block_ > 0)
                granule_ += (previous_block_ + block) / 4;
            previous_block_ = block;
        }
        op.granulepos = granule_;
        op.e_o_s = last ? 1 : 0;
        ogg_stream_packetin(&stream_, &op);
        ogg_page page;
        // The first audio packet on a page of its own, at granule 0: readers
        // that find the start of the stream from the first audio page's
        // granule less the durations of its packets then find 0, and trim
        // nothing at either end.
        if (op.packetno == k_vorbis_headers)
            while (ogg_stream_flush(&stream_, &page) != 0)
                write_page(out, page);
        while (ogg_stream_pageout(&stream_, &page) != 0)
            write_page(out, page);
        held_ = false;
    }

    std::vector<std::vector<uint8_t>> headers_;
    vorbis_info info_;
    vorbis_comment comment_;
    ogg_stream_state stream_;
    bool started_ = false;
    bool held_ = false;
    std::vector<uint8_t> held_data_;
    int64_t packetno_ = 0;
    int64_t granule_ = 0;
    long previous_block_ = 0;
};

} // namespace

ContainerChoice make_ogg_vorbis(const StreamFormat &f, uint32_t serial)
{
    ContainerChoice c;
    std::vector<std::vector<uint8_t>> headers;
    if (!xiph_unlace(f.codec_data, headers) || headers.size() != k_vorbis_headers) {
        c.no_container = "its codec data does not hold the three Vorbis headers";
        return c;
    }
    auto ogg = std::make_unique<OggVorbis>(std::move(headers), serial);
    if (!ogg->read_headers()) {
        c.no_container = "libvorbis does not take the Vorbis headers of its codec data";
        return c;
    }
    c.container = std::move(ogg);
    return c;
}

} // namespace asfdemux
