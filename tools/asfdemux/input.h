// Where the bytes of an ASF file come from: a file on disk, or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux {

class Input {
  public:
    virtual ~Input() = default;
    // Total size in bytes.
    virtual uint64_t size() const = 0;
    // Reads up to n bytes at offset into buf; returns the number read (fewer
    // only at the end of the input), or -1 with the reason in error().
    virtual int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) = 0;
    // Name for messages.
    virtual const std::string &name() const = 0;
    const std::string &error() const { return error_; }

  protected:
    std::string error_;
};

// A regular file, read with pread.
class FileInput : public Input {
  public:
    FileInput() = default;
    ~FileInput() override;
    FileInput(const FileInput &) = delete;
    FileInput &operator=(const FileInput &) = delete;

    // Opens path; false with the reason in error().
    bool open(const std::string &path);
    uint64_t size() const override { return size_; }
    int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) override;
    const std::string &name() const override { return path_; }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string path_;
};

// Bytes in memory (tests, fuzzing).
class MemoryInput : public Input {
  public:
    MemoryInput(const uint8_t *data, size_t size, std::string name = "<memory>")
        : data_(data), size_(size), name_(std::move(name))
    {
    }
    uint64_t size() const override { return size_; }
    int64_t read_at(uint64_t offset, uint8_t *buf, size_t n) override;
    const std::string &name() const override { return name_; }

  private:
    const uint8_t *data_;
    size_t size_;
    std::string name_;
};

} // namespace asfdemux
