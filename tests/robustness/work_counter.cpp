// The basic-block counter of the library copy built with
// -fsanitize-coverage=trace-pc: the compiler makes that code call
// __sanitizer_cov_trace_pc on every edge of its control flow. This file is
// built without the flag.
#include <cstdint>

static uint64_t g_blocks = 0;

extern "C" void __sanitizer_cov_trace_pc(void)
{
    g_blocks++;
}

extern "C" uint64_t asf_work_blocks(void)
{
    return g_blocks;
}
