/*
 * Collects the raw bodies of a header's descriptive objects and turns them into JSON, and that
 * JSON into text. add_piece() and add_object() fill bodies_, with left_ telling whether the last
 * body still waits for bytes, so the pieces of one object must follow each other with no
 * add_object() between them. to_json() and errors() are called once the bodies are in; both decode
 * them afresh and leave them unchanged. print_descriptions() sees only the document, so it relies
 * on the keys to_json() sets. extended_stream_properties() stands apart: it walks a complete
 * header and keeps no state.
 */
#include "describe_json.h"

#include "format.h"
#include "json_records.h"

#include <algorithm>

namespace asfdemux
{

namespace
{

using json = nlohmann::ordered_json;
namespace ad = asf_describe;

// Bytes of a byte array shown in hex.
constexpr size_t k_hex_prefix = 16;

// The object names the demuxer's GUID table uses.
const char *object_name(ad::Kind kind)
{
    // With no default label, a compiler that checks enum switches can point out a Kind added later
    // but not named here. Until then such a kind gets the general word at the end.
    switch (kind) {
    case ad::Kind::content_description:
        return "ASF_Content_Description_Object";
    case ad::Kind::extended_content_description:
        return "ASF_Extended_Content_Description_Object";
    case ad::Kind::codec_list:
        return "ASF_Codec_List_Object";
    case ad::Kind::marker:
        return "ASF_Marker_Object";
    case ad::Kind::script_command:
        return "ASF_Script_Command_Object";
    case ad::Kind::metadata_library:
        return "ASF_Metadata_Library_Object";
    case ad::Kind::metadata:
        return "ASF_Metadata_Object";
    case ad::Kind::extended_stream_properties:
        return "ASF_Extended_Stream_Properties_Object";
    case ad::Kind::none:
        break;
    }
    return "object";
}

json value_json(const ad::Value &v)
{
    // The type is a plain number cast to the enum, so it may match no enumerator; the default
    // label sends those to the same size-and-hex form as byte arrays.
    switch (static_cast<ad::ValueType>(v.type)) {
    case ad::ValueType::unicode:
    case ad::ValueType::guid:
        return v.text;
    case ad::ValueType::boolean:
        return v.number != 0;
    case ad::ValueType::dword:
    case ad::ValueType::qword:
    case ad::ValueType::word:
        return v.number;
    case ad::ValueType::bytes:
    default:
        break;
    }
    // The size stays the full one while the hex is limited: 40 bytes give size 40 and the hex of
    // the first 16. value_line() compares the two to decide on the trailing dots.
    const size_t n = std::min(v.bytes.size(), k_hex_prefix);
    return {{"size", v.bytes.size()}, {"hex_prefix", hex_bytes(v.bytes.data(), n)}};
}

json typed(const std::string &name, const ad::Value &v)
{
    // value_line() reads the type and value keys back, and the metadata records in to_json() add
    // their own keys to this object.
    return {{"name", name}, {"type", ad::value_type_name(v.type)}, {"value", value_json(v)}};
}

// A presentation time (100 ns units, the preroll included) from the start
// of the content, in milliseconds; 0 before it.
uint64_t content_ms(uint64_t time_100ns, uint64_t preroll_ms)
{
    // The division drops any part of a millisecond. With a preroll of 3000, a time of 50,000,000
    // becomes 5000 and then 2000; comparing before subtracting keeps the unsigned result from
    // wrapping.
    const uint64_t ms = time_100ns / 10000;
    return ms > preroll_ms ? ms - preroll_ms : 0;
}

std::string str(const json &j)
{
    // dump() would put quotes around a string and escape it, so strings are taken out directly.
    // Numbers and booleans do go through dump(), giving for example 5 or true.
    if (j.is_string())
        return j.get<std::string>();
    if (j.is_null())
        return "";
    return j.dump();
}

// A typed value as text: strings as they are, byte arrays as size and hex.
std::string value_line(const json &t)
{
    const json &v = t["value"];
    // Only the byte form made by value_json() is an object; 40 bytes print as "[40 bytes]", the
    // hex of 16 and "...". Other values get their type name in brackets, except unicode strings.
    if (v.is_object())
        return "[" + str(v["size"]) + " bytes]" +
               (str(v["hex_prefix"]).empty() ? "" : " " + str(v["hex_prefix"])) +
               (v["size"].get<uint64_t>() > k_hex_prefix ? "..." : "");
    return str(v) + (t["type"] == "unicode" ? "" : " (" + str(t["type"]) + ")");
}

void row(FILE *out, const std::string &label, const std::string &value)
{
    // The width is a minimum: a label longer than 22 bytes is printed whole and pushes its value
    // to the right.
    fprintf(out, "  %-22s %s\n", label.c_str(), value.c_str());
}

} // namespace

bool Descriptions::add_piece(const uint8_t *guid, const uint8_t *data, uint64_t length,
                             uint64_t total, uint64_t file_offset)
{
    // While bytes are outstanding, a piece belongs to the last body whatever its GUID says, and
    // its offset isn't used. With a total of 100, pieces of 60 and 40 take left_ to 40 and then 0,
    // after which the next call starts a new object. Bytes beyond the total are dropped.
    if (left_ > 0) {
        Body &b = bodies_.back();
        const uint64_t n = std::min(length, left_);
        b.bytes.insert(b.bytes.end(), data, data + n);
        left_ -= n;
        return true;
    }
    // A refused object changes no state, so each further piece of it is looked up and refused
    // again.
    const ad::Kind kind = ad::kind_of(guid);
    if (kind == ad::Kind::none)
        return false;
    Body b;
    b.kind = kind;
    // The offset passed in is that of the body, and an ASF object starts 24 bytes earlier with its
    // 16-byte GUID and 8-byte size: 54 becomes 30. Smaller offsets give 0 instead of wrapping.
    b.offset = file_offset >= 24 ? file_offset - 24 : 0;
    b.total = total;
    const uint64_t n = std::min(length, total);
    b.bytes.assign(data, data + n);
    // This can't go below zero because n is at most total. An object with an empty body leaves 0
    // and is complete at once.
    left_ = total - n;
    bodies_.push_back(std::move(b));
    return true;
}

void Descriptions::add_object(const uint8_t *guid, const uint8_t *body, uint64_t size,
                              uint64_t offset)
{
    const ad::Kind kind = ad::kind_of(guid);
    if (kind == ad::Kind::none)
        return;
    // Kind and offset together identify an object, so offset must be that of its first byte, as
    // add_piece() stores it. A second object of the same kind elsewhere is kept.
    for (const Body &b : bodies_)
        if (b.kind == kind && b.offset == offset)
            return;
    Body b;
    b.kind = kind;
    b.offset = offset;
    b.total = size;
    b.bytes.assign(body, body + size);
    bodies_.push_back(std::move(b));
}

std::vector<std::string> Descriptions::errors() const
{
    std::vector<std::string> out;
    // An empty error string means the decode went well, which lets each case below pass its result
    // on without a test.
    auto note = [&](const Body &b, const std::string &error) {
        if (!error.empty())
            out.push_back("file offset " + std::to_string(b.offset) + ": the " +
                          object_name(b.kind) + " does not decode whole: " + error);
    };
    for (const Body &b : bodies_) {
        const uint8_t *p = b.bytes.data();
        const uint64_t n = b.bytes.size();
        // A body with bytes missing is reported as cut and not decoded here, so it yields one
        // sentence and not a second one from the decoder.
        if (n < b.total) {
            note(b, "its body was cut");
            continue;
        }
        switch (b.kind) {
        case ad::Kind::content_description:
            note(b, ad::decode_content_description(p, n).error);
            break;
        case ad::Kind::extended_content_description:
            note(b, ad::decode_extended_content_description(p, n).error);
            break;
        case ad::Kind::codec_list:
            note(b, ad::decode_codec_list(p, n).error);
            break;
        case ad::Kind::marker:
            note(b, ad::decode_marker(p, n).error);
            break;
        case ad::Kind::script_command:
            note(b, ad::decode_script_command(p, n).error);
            break;
        case ad::Kind::metadata_library:
            note(b, ad::decode_metadata_library(p, n).error);
            break;
        case ad::Kind::metadata:
            note(b, ad::decode_metadata(p, n).error);
            break;
        // These are not decoded here, so the only error reported for them is a cut body.
        case ad::Kind::extended_stream_properties:
        case ad::Kind::none:
            break;
        }
    }
    return out;
}

void Descriptions::to_json(json &doc, uint64_t preroll_ms) const
{
    // The three left without a value stay null unless their object is present, while the lists
    // start as empty arrays. If an object occurs twice, the later one replaces the former ones,
    // but lists gather the entries of both.
    json cd, tags = json::array(), codecs = json::array(), markers, scripts,
             library = json::array();
    for (const Body &b : bodies_) {
        const uint8_t *p = b.bytes.data();
        const uint64_t n = b.bytes.size();
        switch (b.kind) {
        case ad::Kind::content_description: {
            // Here and in the other cases the error is not looked at: the value the decoder
            // returns is shown, and errors() does the reporting.
            const auto r = ad::decode_content_description(p, n);
            cd = {{"title", r.value.title},
                  {"author", r.value.author},
                  {"copyright", r.value.copyright},
                  {"description", r.value.description},
                  {"rating", r.value.rating}};
            break;
        }
        case ad::Kind::extended_content_description:
            for (const ad::Descriptor &d :
                 ad::decode_extended_content_description(p, n).value.descriptors)
                tags.push_back(typed(d.name, d.value));
            break;
        case ad::Kind::codec_list:
            for (const ad::Codec &c : ad::decode_codec_list(p, n).value.codecs)
                codecs.push_back(
                    {{"type", ad::codec_type_name(c.type)},
                     {"name", c.name},
                     {"description", c.description},
                     {"information", hex_bytes(c.information.data(), c.information.size())}});
            break;
        case ad::Kind::marker: {
            const auto r = ad::decode_marker(p, n);
            json list = json::array();
            for (const ad::Marker &m : r.value.markers) {
                const uint64_t ms = content_ms(m.presentation_time, preroll_ms);
                list.push_back({{"time", seconds_ms(static_cast<int64_t>(ms))},
                                {"time_text", duration_ms(ms)},
                                {"presentation_time_100ns", m.presentation_time},
                                {"offset", m.offset},
                                {"send_time_ms", m.send_time},
                                {"flags", m.flags},
                                {"description", m.description}});
            }
            markers = {{"name", r.value.name}, {"markers", list}};
            break;
        }
        case ad::Kind::script_command: {
            const auto r = ad::decode_script_command(p, n);
            json list = json::array();
            for (const ad::ScriptCommand &c : r.value.commands) {
                // Script command times are already in milliseconds, unlike those of markers, so
                // content_ms() with its division doesn't fit. With a preroll of 3000, 5000 becomes
                // 2000 and 1000 becomes 0.
                const uint64_t ms =
                    c.presentation_time > preroll_ms ? c.presentation_time - preroll_ms : 0;
                list.push_back({{"time", seconds_ms(static_cast<int64_t>(ms))},
                                {"time_text", duration_ms(ms)},
                                {"presentation_time_ms", c.presentation_time},
                                {"type_index", c.type_index},
                                {"type", r.value.types[c.type_index]},
                                {"command", c.name}});
            }
            scripts = {{"types", r.value.types}, {"commands", list}};
            break;
        }
        case ad::Kind::metadata_library:
        case ad::Kind::metadata: {
            // Both decoders must return the same type for this choice to compile, which lets one
            // loop serve both; the "object" key records where each entry came from.
            const auto r = b.kind == ad::Kind::metadata ? ad::decode_metadata(p, n)
                                                        : ad::decode_metadata_library(p, n);
            for (const ad::MetadataRecord &m : r.value.records) {
                json j = typed(m.name, m.value);
                j["stream"] = m.stream_number;
                j["language_index"] = m.language_index;
                j["object"] = b.kind == ad::Kind::metadata ? "metadata" : "metadata_library";
                library.push_back(j);
            }
            break;
        }
        case ad::Kind::extended_stream_properties:
        case ad::Kind::none:
            break;
        }
    }
    // All six keys are set even when nothing was found, since print_descriptions() looks them up
    // without checking. Assigning also means a repeated call replaces the former values.
    doc["content_description"] = cd;
    doc["extended_content_description"] = tags;
    doc["codecs"] = codecs;
    doc["markers"] = markers;
    doc["script_commands"] = scripts;
    doc["metadata_records"] = library;
}

std::map<unsigned, ad::ExtendedStreamProperties>
extended_stream_properties(const std::vector<uint8_t> &header)
{
    std::map<unsigned, ad::ExtendedStreamProperties> out;
    for (const ad::HeaderChild &c : ad::header_children(header.data(), header.size()).value)
        if (c.in_extension && ad::kind_of(c.guid) == ad::Kind::extended_stream_properties) {
            // An object that fails to decode is left out of the map. The mask keeps the seven bits
            // of an ASF stream number, so 0x85 is filed under 5; a later object for the same
            // stream replaces the earlier one.
            const auto r = ad::decode_extended_stream_properties(c.body, c.body_size);
            if (r.ok())
                out[r.value.stream_number & 0x7F] = r.value;
        }
    return out;
}

void print_descriptions(FILE *out, const json &d)
{
    // The document is const, and operator[] on a const json must not be given a missing key, so
    // to_json() has to have filled it first.
    const json &cd = d["content_description"];
    if (!cd.is_null()) {
        fprintf(out, "Content description\n");
        for (const auto &kv : cd.items())
            if (!str(kv.value()).empty())
                row(out, kv.key(), str(kv.value()));
    }
    if (!d["extended_content_description"].empty()) {
        fprintf(out, "Tags\n");
        for (const json &t : d["extended_content_description"])
            row(out, str(t["name"]), value_line(t));
    }
    if (!d["codecs"].empty()) {
        fprintf(out, "Codecs\n");
        for (const json &c : d["codecs"]) {
            std::string v = str(c["name"]);
            if (!str(c["description"]).empty())
                v += " (" + str(c["description"]) + ")";
            row(out, str(c["type"]), v);
        }
    }
    const json &m = d["markers"];
    if (!m.is_null()) {
        // The quoted name is a temporary string that lives until the fprintf() call ends; its
        // c_str() must not be stored in a variable before the call.
        fprintf(out, "Chapters%s\n",
                str(m["name"]).empty() ? "" : (" \"" + str(m["name"]) + "\"").c_str());
        for (const json &e : m["markers"])
            row(out, str(e["time_text"]), str(e["description"]));
    }
    const json &s = d["script_commands"];
    // Null means there was no such object; one without commands still prints its heading, whereas
    // the lists tested with empty() print none.
    if (!s.is_null()) {
        fprintf(out, "Script commands\n");
        for (const json &c : s["commands"])
            row(out, str(c["time_text"]), str(c["type"]) + " " + str(c["command"]));
    }
    if (!d["metadata_records"].empty()) {
        fprintf(out, "Metadata records\n");
        // Stream 0 stands for the whole file and is not printed, nor is language index 0. A record
        // for stream 2 with language index 1 ends in ", stream 2, language 1".
        for (const json &r : d["metadata_records"])
            row(out, str(r["name"]),
                value_line(r) + (r["stream"] == 0 ? "" : ", stream " + str(r["stream"])) +
                    (r["language_index"] == 0 ? "" : ", language " + str(r["language_index"])));
    }
}

} // namespace asfdemux
