// Where the library stands, inside the callbacks: in every payload_cb call,
// asf_demux_get_position() gives the packet, the packet's file offset, the
// payload's file offset (its Stream Number byte) and the Media Object Size
// of the payload being delivered, as an independent walk of the file's
// packets (tests/support/packet_walk.h) has them; in every
// payload_extension_cb call the same, of the payload whose replicated data
// holds the piece. Each corpus file and a few built files with compressed
// payloads and payloads without replicated data, at buffer sizes from the
// whole file down to one byte, in the library and in its reference build:
// where the fast paths read whole packets the record is not moved on per
// payload, and the accessor must still tell. The walk itself is held
// against the corpus's reference listings, which give each media object's
// size.
#include "media_objects.h"
#include "packet_builder.h"
#include "packet_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace asf_test;

namespace
{

// One callback piece and where the accessor said the library stood.
struct Piece {
    bool extension; // payload_extension_cb, else payload_cb
    uint64_t file_offset;
    uint64_t size;
    asf_demux_position_t at;
};

// A record with only the two payload callbacks, logging each piece with
// what the accessor gives during the call. Lighter than the Harness, so
// that a megabyte fed a byte at a time stays quick.
class PositionLog
{
  public:
    explicit PositionLog(const DemuxApi &api)
        : api_(api), storage_((api.getsize() + sizeof(uint64_t) - 1) / sizeof(uint64_t))
    {
        api_.init(state(), this);
        api_.register_callbacks(state(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, on_extension, nullptr, nullptr, nullptr,
                                on_payload, nullptr, nullptr, nullptr);
    }
    asf_demux_state_t *state()
    {
        return reinterpret_cast<asf_demux_state_t *>(storage_.data());
    }
    // The Header Object in one buffer, then the rest in buffers of chunk
    // bytes.
    void feed(const Bytes &file, size_t chunk)
    {
        const size_t header = static_cast<size_t>(header_size_of(file));
        call(file.data(), header, 0);
        for (size_t at = header; at < file.size(); at += chunk) {
            // Each buffer its own copy, as a player's would be.
            const size_t n = std::min(chunk, file.size() - at);
            const Bytes buffer(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + n));
            call(buffer.data(), n, at);
        }
    }
    const std::vector<Piece> &pieces() const
    {
        return pieces_;
    }

  private:
    void call(const uint8_t *data, size_t size, uint64_t file_offset)
    {
        base_ = data;
        base_offset_ = file_offset;
        api_.demux(state(), data, size);
    }
    void piece(bool extension, const uint8_t *data, uint64_t size)
    {
        Piece p{extension, base_offset_ + static_cast<uint64_t>(data - base_), size, {}};
        api_.get_position(state(), &p.at);
        pieces_.push_back(p);
    }
    static void on_payload(void *u, uint8_t, const uint8_t *data, uint32_t size, uint32_t, uint8_t,
                           uint32_t, uint8_t, uint32_t, uint8_t, uint32_t)
    {
        static_cast<PositionLog *>(u)->piece(false, data, size);
    }
    static void on_extension(void *u, uint8_t, uint32_t, uint8_t, uint16_t, const uint8_t *data,
                             uint16_t size, uint16_t, uint16_t)
    {
        static_cast<PositionLog *>(u)->piece(true, data, size);
    }

    const DemuxApi &api_;
    std::vector<uint64_t> storage_;
    const uint8_t *base_ = nullptr;
    uint64_t base_offset_ = 0;
    std::vector<Piece> pieces_;
};

std::string text_of(const asf_demux_position_t &p)
{
    std::ostringstream m;
    m << "packet " << p.packet_number << " at " << p.packet_offset << ", payload at "
      << p.payload_offset << ", object size " << p.media_object_size;
    return m.str();
}

std::string text_of(const WalkedPayload &w)
{
    std::ostringstream m;
    m << "packet " << w.packet << " at " << w.packet_offset << ", payload at " << w.payload_offset
      << ", object size " << w.media_object_size;
    return m.str();
}

bool agree(const asf_demux_position_t &p, const WalkedPayload &w)
{
    return p.packet_number == w.packet && p.packet_offset == w.packet_offset &&
           p.payload_offset == w.payload_offset && p.media_object_size == w.media_object_size;
}

// Every piece against the walked payload it lies in (its data, or for an
// extension its replicated data); the payload pieces cover every walked
// payload's data. Empty when all agree, else the first few differences.
std::string differences(const std::vector<Piece> &pieces, const std::vector<WalkedPayload> &walk)
{
    std::ostringstream out;
    int shown = 0;
    auto differ = [&](const std::string &what) {
        if (shown++ < 5)
            out << what << "\n";
    };
    size_t data = 0, replicated = 0; // cursors into walk, in file order
    uint64_t delivered = 0;
    for (const Piece &p : pieces) {
        const uint64_t end = p.file_offset + p.size;
        size_t &j = p.extension ? replicated : data;
        auto lies_in = [&](const WalkedPayload &w) {
            const uint64_t from = p.extension ? w.replicated_offset : w.data_offset;
            const uint64_t to = from + (p.extension ? w.replicated_size : w.data_size);
            return from <= p.file_offset && end <= to;
        };
        while (j < walk.size() && !lies_in(walk[j]) &&
               (p.extension ? walk[j].replicated_offset : walk[j].data_offset) <= p.file_offset)
            j++;
        if (j == walk.size() || !lies_in(walk[j])) {
            differ((p.extension ? "extension" : "payload") + std::string(" piece at ") +
                   std::to_string(p.file_offset) + " in no payload");
            continue;
        }
        if (!p.extension)
            delivered += p.size;
        if (!agree(p.at, walk[j]))
            differ((p.extension ? "extension" : "payload") + std::string(" piece at ") +
                   std::to_string(p.file_offset) + ": " + text_of(p.at) + ", the walk " +
                   text_of(walk[j]));
    }
    uint64_t walked = 0;
    for (const WalkedPayload &w : walk)
        walked += w.data_size;
    if (delivered != walked)
        differ(std::to_string(delivered) + " bytes of payload data delivered, " +
               std::to_string(walked) + " walked");
    return out.str();
}

// The media objects of the walk, stream by stream in file order, with the
// sizes the payloads state: a new one where the media object number of a
// stream changes, and every sub-payload one of its own.
std::map<unsigned, std::vector<uint64_t>> object_sizes_of(const std::vector<WalkedPayload> &walk)
{
    std::map<unsigned, std::vector<uint64_t>> sizes;
    std::map<unsigned, uint32_t> last;
    for (const WalkedPayload &w : walk) {
        auto it = last.find(w.stream);
        if (w.sub_payload || it == last.end() || it->second != w.media_object)
            sizes[w.stream].push_back(w.media_object_size);
        last[w.stream] = w.media_object;
    }
    return sizes;
}

const size_t k_whole = SIZE_MAX;
const size_t k_chunks[] = {k_whole, 65536, 4096, 1316, 188, 7, 1};

std::string chunk_name(size_t chunk)
{
    return chunk == k_whole ? "the rest in one buffer" : "buffers of " + std::to_string(chunk);
}

void expect_positions_agree_with_the_walk(const Bytes &file)
{
    const std::vector<WalkedPayload> walk = walk_packets(file);
    ASSERT_FALSE(walk.empty());
    for (const DemuxApi *api : {&k_library, &k_reference})
        for (size_t chunk : k_chunks) {
            SCOPED_TRACE(std::string(api == &k_library ? "library, " : "reference build, ") +
                         chunk_name(chunk));
            PositionLog log(*api);
            log.feed(file, chunk == k_whole ? file.size() : chunk);
            EXPECT_EQ(differences(log.pieces(), walk), "");
        }
}

class CorpusPositions : public ::testing::TestWithParam<CorpusFile>
{
};

TEST_P(CorpusPositions, InEveryPayloadPieceTheAccessorAgreesWithTheFile)
{
    expect_positions_agree_with_the_walk(read_file(GetParam().name));
}

// The walk is right about the media objects: their sizes, stream by
// stream, are those of the reference listing.
TEST_P(CorpusPositions, TheWalkGivesTheReferenceObjectSizes)
{
    const std::vector<WalkedPayload> walk = walk_packets(read_file(GetParam().name));
    std::map<unsigned, std::vector<uint64_t>> want;
    for (const MediaObject &o : reference_objects(GetParam().reference))
        want[o.stream].push_back(o.size);
    EXPECT_EQ(object_sizes_of(walk), want);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusPositions, ::testing::ValuesIn(k_corpus),
                         [](const ::testing::TestParamInfo<CorpusFile> &i) {
                             return test_name_of(i.param.name);
                         });

// The corpus file with payload extensions delivers some, so that the
// extension pieces above were checked.
TEST(ExtensionPositions, TheCorpusFileDeliversExtensions)
{
    PositionLog log(k_library);
    log.feed(read_file("extensions_espo.asf"), 4096);
    size_t extensions = 0;
    for (const Piece &p : log.pieces())
        extensions += p.extension ? 1 : 0;
    EXPECT_GT(extensions, 100u);
}

// Built files with what the corpus lacks: compressed payloads, single and
// among several (a sub-payload's length is its Media Object Size), and
// payloads that carry no replicated data (a size of 0).
TEST(BuiltPositions, CompressedPayloadsAndPayloadsWithoutReplicatedData)
{
    constexpr uint32_t k_size = 200;
    PacketSpec single = plain_packet(1, k_size);
    PacketSpec compressed;
    compressed.size = k_size;
    compressed.padding_length_type = 1;
    compressed.payloads = {compressed_payload(
        2, 7, 500, 10, {media_bytes(30, 1), media_bytes(5, 2), media_bytes(60, 3)})};
    PacketSpec several;
    several.multiple = true;
    several.size = k_size;
    several.padding_length_type = 1;
    several.payloads = {plain_payload(1, 2, 0, 1002, media_bytes(40, 4)),
                        compressed_payload(2, 10, 600, 20, {media_bytes(17, 5), media_bytes(9, 6)}),
                        plain_payload(1, 3, 0, 1003, media_bytes(25, 7))};
    PacketSpec bare = plain_packet(4, k_size);
    bare.replicated_data_length_type = 0; // no Replicated Data Length field at all
    bare.payloads[0].replicated = {};
    PacketSpec bare_several = several;
    bare_several.payloads = {plain_payload(1, 5, 0, 0, media_bytes(33, 8)),
                             plain_payload(3, 1, 0, 0, media_bytes(44, 9))};
    for (PayloadSpec &s : bare_several.payloads) {
        s.replicated_data_length = 0;
        s.replicated = {};
    }
    const Bytes file =
        file_of({single, compressed, several, bare, bare_several, several}, k_size, FileSpec{});
    expect_positions_agree_with_the_walk(file);
    // The walk saw every kind.
    bool sub = false, zero = false;
    for (const WalkedPayload &w : walk_packets(file)) {
        sub = sub || w.sub_payload;
        zero = zero || w.media_object_size == 0;
    }
    EXPECT_TRUE(sub);
    EXPECT_TRUE(zero);
}

} // namespace
