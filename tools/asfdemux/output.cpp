/*
 * Ends a command's run: reports errors on standard error, turns a failed output into EXIT_IO, and
 * keeps an input with failed checks from counting as success.
 */
#include "commands.h"
#include "demux.h"

#include <cerrno>
#include <cstring>

namespace asfdemux
{

void report_error(const Input &in, const std::string &sentence)
{
    if (sentence.empty())
        return;
    write_stderr("asfdemux: " + in.name() + ": " + sentence + "\n");
}

int finish_output(FILE *out, int status)
{
    // ferror also catches writes that failed before this flush.
    if (fflush(out) != 0 || ferror(out)) {
        write_stderr(std::string("asfdemux: cannot write the output: ") + strerror(errno) + "\n");
        return EXIT_IO;
    }
    return status;
}

Outcome with_failures(const Demux &demux, Outcome r)
{
    if (r.ok() && demux.failures() > 0)
        return Outcome::told_failures();
    return r;
}

} // namespace asfdemux
