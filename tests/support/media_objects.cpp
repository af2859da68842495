/*
 * Turns the payloads a demux pass delivered into whole media objects and checks them against a
 * list read from a text file with one JSON object per line. reassemble keeps one open object per
 * stream and closes it when that stream's media object number changes or the payloads run out;
 * reference_objects fills the same struct from the text. expect_reference_objects brings the two
 * together and splits both lists by stream, since the interleaving between streams is not
 * compared.
 */
#include "media_objects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace asf_test
{

namespace
{

// An object still being collected. data and filled grow together and keep the same length;
// filled[i] tells a delivered byte from a zero that resize put there.
struct Open {
    MediaObject object;
    Bytes data;
    std::vector<bool> filled;
    bool overlap = false;
};

void close_object(Open &o, std::vector<MediaObject> &out)
{
    // The size is the furthest byte delivered, not a declared one: a lost tail leaves complete
    // true and shows as a size that differs from the reference.
    o.object.size = o.data.size();
    o.object.crc32 = hex8(crc32_of(o.data.data(), o.data.size()));
    bool gap = false;
    for (bool f : o.filled)
        gap = gap || !f;
    o.object.complete = !gap && !o.overlap;
    out.push_back(o.object);
}

} // namespace

std::vector<MediaObject> reassemble(const std::vector<Harness::Payload> &payloads)
{
    std::vector<MediaObject> out;
    std::map<unsigned, Open> open;
    // Objects are emitted in the order in which they complete per stream;
    // callers compare per stream.
    for (const Harness::Payload &p : payloads) {
        auto it = open.find(p.stream);
        // A changed number ends the run, so a number that comes back later on the stream starts a
        // second object instead of rejoining the first.
        if (it != open.end() && it->second.object.media_object != p.media_object) {
            close_object(it->second, out);
            open.erase(it);
            it = open.end();
        }
        if (it == open.end()) {
            Open o;
            o.object.stream = p.stream;
            o.object.media_object = p.media_object;
            o.object.pts = p.pts;
            o.object.key = p.key;
            for (const auto &e : p.extensions)
                o.object.ext.push_back(hex_of(e.second));
            it = open.emplace(p.stream, o).first;
        }
        Open &o = it->second;
        uint64_t end = static_cast<uint64_t>(p.offset) + p.data.size();
        // Offsets need not ascend, so the buffers grow only when a payload reaches further. Four
        // bytes at 0 and four at 8 give size 12 with bytes 4 to 7 unfilled, which close_object
        // counts as a gap.
        if (o.data.size() < end) {
            o.data.resize(end);
            o.filled.resize(end, false);
        }
        for (size_t i = 0; i < p.data.size(); i++) {
            if (o.filled[p.offset + i])
                o.overlap = true;
            o.filled[p.offset + i] = true;
            o.data[p.offset + i] = p.data[i];
        }
    }
    // What is still open is closed by ascending stream number, the map's order.
    for (auto &kv : open)
        close_object(kv.second, out);
    return out;
}

std::vector<MediaObject> reference_objects(const std::string &jsonl_name)
{
    std::ifstream in(data_path(jsonl_name));
    if (!in)
        throw std::runtime_error("cannot open " + data_path(jsonl_name));
    std::vector<MediaObject> out;
    std::string line;
    // The patterns want exactly one space after the colon and unsigned decimal numbers; a field
    // that does not match keeps its default in MediaObject.
    const std::regex num_field("\"(stream|pts|key|size|media_object)\": ([0-9]+)");
    const std::regex crc_field("\"crc32\": \"([0-9a-f]{8})\"");
    const std::regex ext_field("\"ext\": \\[([^\\]]*)\\]");
    const std::regex ext_item("\"([0-9a-f]*)\"");
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        MediaObject o;
        for (std::sregex_iterator m(line.begin(), line.end(), num_field), e; m != e; ++m) {
            std::string k = (*m)[1];
            uint64_t v = std::stoull((*m)[2]);
            if (k == "stream")
                o.stream = static_cast<unsigned>(v);
            else if (k == "pts")
                o.pts = static_cast<uint32_t>(v);
            else if (k == "key")
                o.key = static_cast<unsigned>(v);
            else if (k == "size")
                o.size = v;
            else
                o.media_object = static_cast<uint32_t>(v);
        }
        std::smatch c;
        if (std::regex_search(line, c, crc_field))
            o.crc32 = c[1];
        std::smatch x;
        if (std::regex_search(line, x, ext_field)) {
            // The iterator points into the string it searches, so the list needs a named copy that
            // lives through the loop.
            std::string items = x[1];
            for (std::sregex_iterator m(items.begin(), items.end(), ext_item), e; m != e; ++m)
                o.ext.push_back((*m)[1]);
        }
        out.push_back(o);
    }
    return out;
}

std::vector<MediaObject> of_stream(const std::vector<MediaObject> &objects, unsigned stream)
{
    std::vector<MediaObject> out;
    for (const MediaObject &o : objects)
        if (o.stream == stream)
            out.push_back(o);
    return out;
}

std::string describe(const MediaObject &o)
{
    std::ostringstream s;
    s << "stream=" << o.stream << " pts=" << o.pts << " key=" << o.key << " size=" << o.size
      << " crc32=" << o.crc32 << (o.complete ? "" : " INCOMPLETE");
    return s.str();
}

// The reference marks every audio frame as a key frame, so the key flag
// is not compared.
static std::string identity(const MediaObject &o)
{
    // The media object number is left out too, so a differing numbering alone is no failure.
    return "stream=" + std::to_string(o.stream) + " pts=" + std::to_string(o.pts) +
           " size=" + std::to_string(o.size) + " crc32=" + o.crc32;
}

void expect_reference_objects(const std::vector<Harness::Payload> &payloads,
                              const std::string &reference, const std::string &how)
{
    std::vector<MediaObject> got = reassemble(payloads);
    std::vector<MediaObject> want = reference_objects(reference);
    ASSERT_FALSE(want.empty());
    // The loop below visits the reference's streams only; this count is what notices objects on a
    // stream the reference lacks.
    EXPECT_EQ(got.size(), want.size()) << how;
    std::set<unsigned> streams;
    for (const MediaObject &o : want)
        streams.insert(o.stream);
    for (unsigned s : streams) {
        std::vector<MediaObject> g = of_stream(got, s), w = of_stream(want, s);
        // Stops here on unequal lengths, because the loop indexes g by the positions of w.
        ASSERT_EQ(g.size(), w.size()) << how << ", stream " << s;
        for (size_t i = 0; i < w.size(); i++) {
            EXPECT_EQ(identity(g[i]), identity(w[i])) << how << ", stream " << s << " object " << i;
            EXPECT_TRUE(g[i].complete) << how << ", stream " << s << " object " << i;
            std::vector<std::string> declared; // size 0 gives no callback
            for (const std::string &e : w[i].ext)
                if (!e.empty())
                    declared.push_back(e);
            EXPECT_EQ(g[i].ext, declared) << how << ", stream " << s << " object " << i;
        }
    }
}

} // namespace asf_test
