// Where the bytes of an ASF file come from: a file on disk, a pipe or a
// terminal read as a stream, or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux
{

class Input
{
  public:
    virtual ~Input() = default;
    // Total size in bytes; UINT64_MAX while not known (a stream not read to
    // its end).
    virtual uint64_t size() const = 0;
    virtual bool size_known() const
    {
        return true;
    }
    // Reads up to n bytes at offset into buf; returns the number read (fewer
    // only at the end of the input), or -1 with the reason in error().
    virtual int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) = 0;
    // Name for messages.
    virtual const std::string &name() const = 0;
    const std::string &error() const
    {
        return error_;
    }

  protected:
    std::string error_;
};

// A regular file (or block device), read with pread; or, for "-" and any
// input that cannot be positioned (a pipe, a FIFO, a terminal, a socket), a
// stream read once from start to end. A stream keeps the last
// k_stream_keep_back bytes before the furthest offset asked for, so reads a
// little behind it (the objects after the Data Object, read again after the
// index) still succeed; a read further back fails.
class FileInput : public Input
{
  public:
    FileInput() = default;
    ~FileInput() override;
    FileInput(const FileInput &) = delete;
    FileInput &operator=(const FileInput &) = delete;

    static constexpr uint64_t k_stream_keep_back = 16u << 20;

    // Opens path ("-": standard input); false with the reason in error().
    bool open(const std::string &path);
    uint64_t size() const override
    {
        return size_;
    }
    bool size_known() const override
    {
        return !stream_ || at_end_;
    }
    int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) override;
    const std::string &name() const override
    {
        return path_;
    }
    bool is_stream() const
    {
        return stream_;
    }

  private:
    int64_t read_stream(uint64_t offset, uint8_t *buf, size_t n);
    // Reads on until the window ends at `end` or the stream does; false on
    // a read error.
    bool fill_to(uint64_t end, uint64_t keep_from);
    // Drops the window's bytes before `keep_from`.
    void drop_before(uint64_t keep_from);

    int fd_ = -1;
    bool own_fd_ = true;
    uint64_t size_ = 0;
    std::string path_;
    // Stream: window_ holds the bytes from offset base_.
    bool stream_ = false;
    bool at_end_ = false;
    uint64_t base_ = 0;
    std::vector<uint8_t> window_;
};

// Bytes in memory (tests, fuzzing).
class MemoryInput : public Input
{
  public:
    MemoryInput(const uint8_t *data, size_t size, std::string name = "<memory>")
        : data_(data), size_(size), name_(std::move(name))
    {
    }
    uint64_t size() const override
    {
        return size_;
    }
    int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) override;
    const std::string &name() const override
    {
        return name_;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    std::string name_;
};

} // namespace asfdemux
