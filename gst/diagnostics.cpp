/*
 * Runs a function with descriptor 2 pointed at an in-memory file, then sorts the text line by line
 * into assertion lines, which are returned, and the rest, which is written back. The file is kept
 * between calls and emptied after each one; trap_lock guards both it and the swap of the
 * descriptor.
 */
#include "diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace asfgst
{

namespace
{

std::mutex trap_lock;
int trap_fd = -1; // the anonymous file, made once

constexpr char kOpen[] = "]ASSERT(";
constexpr char kClose[] = ") fails !";
constexpr size_t kOpenLength = sizeof kOpen - 1;
constexpr size_t kCloseLength = sizeof kClose - 1;

// The length test keeps the two markers from overlapping, so the subtractions here and in
// diagnostic_condition cannot wrap.
bool is_diagnostic(const std::string &line)
{
    size_t open = line.find(kOpen);
    return !line.empty() && line[0] == '[' && open != std::string::npos &&
           line.size() >= open + kOpenLength + kCloseLength &&
           line.compare(line.size() - kCloseLength, kCloseLength, kClose) == 0;
}

void write_all(int fd, const char *p, size_t n)
{
    // write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error drops the rest.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

std::vector<std::string> catch_diagnostics(const std::function<void()> &fn)
{
    // Held while fn runs, so fn must not call catch_diagnostics itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(trap_lock);
    if (trap_fd < 0)
        trap_fd = memfd_create("asfpushdemux-stderr", MFD_CLOEXEC);
    // Sends out text buffered before the call, which would otherwise land in the file.
    fflush(stderr);
    int saved = trap_fd >= 0 ? dup(2) : -1;
    if (saved < 0 || dup2(trap_fd, 2) < 0) {
        // Nothing to catch with: the lines stay on standard error.
        if (saved >= 0)
            close(saved);
        fn();
        return {};
    }
    fn();
    // Must come before descriptor 2 is restored, or text still buffered would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::vector<std::string> lines;
    off_t size = lseek(trap_fd, 0, SEEK_END);
    if (size <= 0)
        return lines;
    std::string text(static_cast<size_t>(size), '\0');
    ssize_t got = pread(trap_fd, &text[0], text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (ftruncate(trap_fd, 0) != 0) {
        // A file that cannot be emptied: start a fresh one next time.
        close(trap_fd);
        trap_fd = -1;
    }
    // The duplicated descriptor shares this file offset. Without the rewind the next call would
    // write beyond the start of the emptied file and leave a gap of zero bytes.
    lseek(trap_fd, 0, SEEK_SET);

    std::string others;
    size_t start = 0;
    // The last line may lack a newline. Returned lines lose theirs, while passed-on lines keep it.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        if (is_diagnostic(line))
            lines.push_back(line);
        else
            others += text.substr(start, (end == std::string::npos ? stop : end + 1) - start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (!others.empty())
        write_all(2, others.data(), others.size());
    return lines;
}

std::string diagnostic_condition(const std::string &line)
{
    if (!is_diagnostic(line))
        return line;
    // "[a:12]ASSERT(n > 0) fails !" has 27 characters and from is 13, so 27 - 9 - 13 = 5
    // characters remain: "n > 0".
    size_t from = line.find(kOpen) + kOpenLength;
    return line.substr(from, line.size() - kCloseLength - from);
}

} // namespace asfgst
