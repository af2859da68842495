// libFuzzer target for the tool's input handling: every command of asfdemux
// on the input, with a buffer size and a start packet taken from its first
// bytes. Built only with -DASF_DEMUX_FUZZ=ON (clang).
#include "commands.h"
#include "demux.h"

#include <cstdint>
#include <cstdio>

using namespace asfdemux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    if (sink == nullptr || size < 3)
        return 0;
    set_quiet(true);
    Options o;
    // 1..256, or a large buffer.
    o.buffer_size = data[0] == 0xFF ? 65536 : static_cast<size_t>(data[0]) + 1;
    o.from_packet = data[1];
    o.stream = (data[2] & 0x7F) ? (data[2] & 0x7F) : 1;
    o.output = "-";
    MemoryInput in(data + 3, size - 3);

    cmd_info(in, o, sink);
    o.json = true;
    cmd_info(in, o, sink);
    cmd_payloads(in, o, sink);
    cmd_objects(in, o, sink);
    cmd_index(in, o, sink);
    cmd_extract(in, o, sink);
    o.from_packet_set = true;
    cmd_payloads(in, o, sink);
    // Stopping at the first failure, and extract without its wrapping.
    o.strict = true;
    o.raw = true;
    o.from_packet_set = false;
    cmd_objects(in, o, sink);
    cmd_extract(in, o, sink);
    return 0;
}
