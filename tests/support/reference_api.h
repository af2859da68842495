// The reference build (the library with its fast paths compiled out, every
// symbol renamed asf_reference_...), which asf_demux_tests links beside the
// library: its entry points as a DemuxApi for the Harness. Header only, so
// that the test binaries that do not link the reference build need not.
#pragma once

#include "harness.h"

extern "C" {
decltype(asf_demux_state_t_getsize) asf_reference_asf_demux_state_t_getsize;
decltype(asf_demux_init) asf_reference_asf_demux_init;
decltype(asf_demux_register_callbacks) asf_reference_asf_demux_register_callbacks;
decltype(asf_demux_set_streaming_behavior) asf_reference_asf_demux_set_streaming_behavior;
decltype(asf_demux) asf_reference_asf_demux;
decltype(asf_demux_construct_index) asf_reference_asf_demux_construct_index;
decltype(asf_demux_seek) asf_reference_asf_demux_seek;
decltype(asf_demux_set_diagnostic_callback) asf_reference_asf_demux_set_diagnostic_callback;
decltype(asf_demux_get_position) asf_reference_asf_demux_get_position;
}

namespace asf_test
{

inline const DemuxApi k_reference = {asf_reference_asf_demux_state_t_getsize,
                                     asf_reference_asf_demux_init,
                                     asf_reference_asf_demux_register_callbacks,
                                     asf_reference_asf_demux_set_streaming_behavior,
                                     asf_reference_asf_demux,
                                     asf_reference_asf_demux_construct_index,
                                     asf_reference_asf_demux_seek,
                                     asf_reference_asf_demux_set_diagnostic_callback,
                                     asf_reference_asf_demux_get_position};

} // namespace asf_test
