#include "input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asfdemux {

FileInput::~FileInput()
{
    if (fd_ >= 0)
        close(fd_);
}

bool FileInput::open(const std::string &path)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error_ = strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = strerror(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error_ = "not a regular file";
        return false;
    }
    if (S_ISBLK(st.st_mode)) {
        off_t end = lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            error_ = strerror(errno);
            return false;
        }
        size_ = static_cast<uint64_t>(end);
    } else {
        size_ = static_cast<uint64_t>(st.st_size);
    }
    return true;
}

int64_t FileInput::read_at(uint64_t offset, uint8_t *buf, size_t n)
{
    size_t got = 0;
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
