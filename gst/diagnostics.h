// The library reports a failed format check only as one line on standard
// error. The element turns those lines into element warnings, so it catches
// what a demuxer call writes to file descriptor 2: the descriptor points to
// an anonymous file for the duration of the call, and whatever else was
// written there meanwhile (another thread's log) is passed on to the real
// standard error afterwards. Calls from every instance are serialised by one
// process-wide lock, so each line is attributed to the call that wrote it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace asfgst
{

// Runs fn with standard error caught; returns the library's diagnostic lines
// ("[unit:line]ASSERT(condition) fails !") it wrote, in order. Other text is
// written to the real standard error.
std::vector<std::string> catch_diagnostics(const std::function<void()> &fn);

// The condition text of a diagnostic line; the line itself when it has
// another form.
std::string diagnostic_condition(const std::string &line);

} // namespace asfgst
