// The descriptive objects of a header (tags, chapters, codecs, ...), put
// together from the raw bodies the demuxer hands out and decoded with
// asf_describe, as info shows them in JSON and in text.
#pragma once

#include <asf_describe.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace asfdemux
{

class Descriptions
{
  public:
    // A piece of the body of an object the demuxer does not decode (pieces
    // arrive in order); false when the GUID is not a descriptive object's.
    bool add_piece(const uint8_t *guid, const uint8_t *data, uint64_t length, uint64_t total,
                   uint64_t file_offset);
    // A whole object the demuxer reads itself (the Metadata Object), from
    // the header as it was fed; ignored when its body was given already.
    void add_object(const uint8_t *guid, const uint8_t *body, uint64_t size, uint64_t offset);
    // Adds what was decoded to the info document; times also relative to
    // the start of the content (less the preroll, in milliseconds).
    void to_json(nlohmann::ordered_json &doc, uint64_t preroll_ms) const;
    // One sentence per object that did not decode whole.
    std::vector<std::string> errors() const;

  private:
    struct Body {
        asf_describe::Kind kind = asf_describe::Kind::none;
        uint64_t offset = 0; // of the object's first byte in the file
        std::vector<uint8_t> bytes;
        uint64_t total = 0;
    };
    std::vector<Body> bodies_;
    uint64_t left_ = 0; // bytes of the last body still to come
};

// The fixed fields of every Extended Stream Properties Object of a whole
// Header Object, by stream number (the demuxer reports only its names and
// extension systems).
std::map<unsigned, asf_describe::ExtendedStreamProperties>
extended_stream_properties(const std::vector<uint8_t> &header);

// The text form of what to_json() added.
void print_descriptions(FILE *out, const nlohmann::ordered_json &doc);

} // namespace asfdemux
