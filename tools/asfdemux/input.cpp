/*
 * Serves reads at a byte offset from several kinds of source. Regular files and block devices go
 * straight to pread, which needs no state between calls. A pipe or terminal is read forward into
 * window_, whose first byte stands for offset base_: fill_to extends it and drops old bytes from
 * its front, and read_stream copies from what is left. So a stream cannot be read before base_,
 * and open has to succeed before the first read_at.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asfdemux
{

FileInput::~FileInput()
{
    // Standard input is not owned, so it stays open for the rest of the process.
    if (fd_ >= 0 && own_fd_)
        close(fd_);
}

bool FileInput::open(const std::string &path)
{
    path_ = path;
    if (path == "-") {
        fd_ = 0;
        own_fd_ = false;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        error_ = strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error_ = strerror(errno);
        return false;
    }
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) {
        error_ = strerror(EISDIR);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        // st_size does not give a block device's length, so the end is sought; pread ignores the
        // file position this leaves.
        off_t end = lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            error_ = strerror(errno);
            return false;
        }
        size_ = static_cast<uint64_t>(end);
        return true;
    }
    // A pipe, FIFO, terminal or socket: read once, in order.
    stream_ = true;
    size_ = UINT64_MAX;
    return true;
}

int64_t FileInput::read_at(uint64_t offset, uint8_t *buf, size_t n)
{
    if (stream_)
        return read_stream(offset, buf, n);
    size_t got = 0;
    // pread may return less than asked; a return of 0 means the end.
    while (got < n) {
        ssize_t r = pread(fd_, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            error_ = strerror(errno);
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

void FileInput::drop_before(uint64_t keep_from)
{
    // Dropped in large steps, so that the bytes kept move rarely.
    constexpr uint64_t step = 1u << 20;
    if (keep_from <= base_ || keep_from - base_ < step)
        return;
    const uint64_t drop = std::min<uint64_t>(keep_from - base_, window_.size());
    window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(drop));
    base_ += drop;
}

bool FileInput::fill_to(uint64_t end, uint64_t keep_from)
{
    constexpr size_t chunk = 1u << 16;
    while (!at_end_ && base_ + window_.size() < end) {
        // Capped at the window's end, since bytes not yet read cannot be dropped. A far jump
        // forward thus reads and discards as it goes.
        drop_before(std::min(keep_from, base_ + window_.size()));
        const size_t have = window_.size();
        window_.resize(have + chunk);
        ssize_t r = ::read(fd_, window_.data() + have, chunk);
        if (r < 0) {
            // Takes back the unfilled chunk, which would otherwise count as data.
            window_.resize(have);
            if (errno == EINTR)
                continue;
            error_ = strerror(errno);
            return false;
        }
        window_.resize(have + static_cast<size_t>(r));
        if (r == 0) {
            at_end_ = true;
            size_ = base_ + window_.size();
        }
    }
    return true;
}

int64_t FileInput::read_stream(uint64_t offset, uint8_t *buf, size_t n)
{
    if (offset < base_) {
        error_ = "a stream cannot go back to offset " + std::to_string(offset) +
                 " (the earliest kept is " + std::to_string(base_) + ")";
        return -1;
    }
    // An offset of 20 MiB keeps from 4 MiB on; up to 16 MiB nothing is dropped.
    const uint64_t keep_from = offset > k_stream_keep_back ? offset - k_stream_keep_back : 0;
    if (!fill_to(offset + n, keep_from))
        return -1;
    const uint64_t end = base_ + window_.size();
    if (offset >= end)
        return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, end - offset));
    memcpy(buf, window_.data() + (offset - base_), k);
    return static_cast<int64_t>(k);
}

int64_t MemoryInput::read_at(uint64_t offset, uint8_t *buf, size_t n)
{
    if (offset >= size_)
        return 0;
    size_t k = size_ - static_cast<size_t>(offset);
    if (k > n)
        k = n;
    if (k > 0)
        memcpy(buf, data_ + offset, k);
    return static_cast<int64_t>(k);
}

} // namespace asfdemux
