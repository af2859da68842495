/*
 * Declares the asf_reference_ entry points and gathers their addresses in one DemuxApi table,
 * through which a caller can drive that build without naming its functions.
 */
#include "reference_api.h"

extern "C" {
// Each decltype takes the signature from the library function of the same base name, so a changed
// prototype carries over here without an edit. C linkage keeps the symbol names unmangled, as the
// linker has to match them by plain name.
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

const DemuxApi k_reference = {asf_reference_asf_demux_state_t_getsize,
                              asf_reference_asf_demux_init,
                              asf_reference_asf_demux_register_callbacks,
                              asf_reference_asf_demux_set_streaming_behavior,
                              asf_reference_asf_demux,
                              asf_reference_asf_demux_construct_index,
                              asf_reference_asf_demux_seek,
                              asf_reference_asf_demux_set_diagnostic_callback,
                              asf_reference_asf_demux_get_position};

} // namespace asf_test
