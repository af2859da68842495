// Faults told in words: the names and meanings of the library's checks,
// where in the Header Object a byte lies, and what a file that is not ASF
// appears to be. No I/O.
#pragma once

#include <asf_demux.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux
{

// The identifier of a check as the public header names it
// ("ASF_DEMUX_CHECK_PAYLOAD_LENGTH_ZERO"), and what it means in words
// ("a Payload Length of 0"); "" and "a check this tool does not know" for
// a value it does not know.
const char *check_name(asf_demux_check_t check);
const char *check_words(asf_demux_check_t check);
// "goes_on", "packet_abandoned", "phase_failed", "stopped", "call_refused",
// "payload_skipped", "object_skipped".
const char *next_name(asf_demux_next_t next);

// The object of a Header Object that holds a byte: its name
// ("ASF_Stream_Properties_Object"), its offset, and the object it lies in
// when that is the Header Extension Object. Empty when the byte lies in
// none of them (the Header Object's own fields).
struct HeaderPlace {
    std::string object;
    uint64_t object_offset = 0;
    std::string parent;
};
HeaderPlace header_place(const std::vector<uint8_t> &header, uint64_t at);

// The name of a header object from its 16 GUID bytes in file order, ""
// when this tool does not know it.
std::string header_object_name(const uint8_t *guid);

// What a file that is not ASF appears to be from its first bytes ("a PNG
// image"), "" when they are no signature this tool knows.
std::string file_signature(const uint8_t *head, size_t size);

} // namespace asfdemux
