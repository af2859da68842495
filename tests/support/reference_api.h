// The reference build (the library with its fast paths compiled out, every
// symbol renamed asf_reference_...), which asf_demux_tests links beside the
// library: its entry points as a DemuxApi for the Harness.
#pragma once

#include "harness.h"

namespace asf_test
{

extern const DemuxApi k_reference;

} // namespace asf_test
