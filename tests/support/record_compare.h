// Two demuxer records compared byte for byte, but for what only one build
// or one way of cutting the input has: user_data, the layouts that the fast
// paths keep for later packets, and, between runs fed other buffers, the
// fields that describe the call (buffer, buffer_size, position_in_buffer).
#pragma once

#include "asf_demux_internal.h"

#include <string>

namespace asf_test
{

// Which fields describe a run or a call rather than the file.
enum Compare { SAME_BUFFERS, SAME_FILE };

// Empty when the two records agree, else the fields that differ.
std::string record_difference(const asf_demux_state_t *got, const asf_demux_state_t *want,
                              Compare how);

} // namespace asf_test
