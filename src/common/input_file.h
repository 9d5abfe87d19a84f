// Buffered reading of an input file: readers take bytes from one large buffer, refilled with
// big reads, instead of one stdio call per byte or per sample. A read error is taken as the end
// of the file, as stdio's readers do.
//
// The file is read once, front to back, and never sought, so a pipe, a FIFO or a terminal reads
// like a regular file (a caller may still measure a regular file through its descriptor and
// read parts of it later through a descriptor of its own); look_ahead() shows the first
// bytes of the file without taking them, so that what looks at them (the content check of the
// raster library) hands the whole file, from its first byte, to the reader it chooses. Bytes in
// memory can be read through the same buffer, as a file of those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/plane.h"

namespace lt {

class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path for reading, bytes unchanged. False, with errno set, when it cannot be.
    [[nodiscard]] bool open(const char* path) noexcept;
    // open, or, when it cannot, "Could not open input file : REASON" on standard error and the
    // end of the process with status 1: how the readers open a file by name.
    void open_or_end(const char* path);

    // Reads the size bytes at data as the file, through the buffer as a file's bytes would be
    // (so the fuzz build's small buffer splits them the same way). The bytes must stay until
    // the file is closed. False, with errno set, when the buffer cannot be had.
    [[nodiscard]] bool open_memory(const void* data, std::size_t size) noexcept;

    // Copies up to n bytes into dst; fewer only at the end of the file.
    std::size_t read(void* dst, std::size_t n) noexcept;

    // The next byte, or -1 at the end of the file.
    int get() noexcept {
        if (pos_ == end_ && !refill()) return -1;
        return buffer_[pos_++];
    }

    // The next byte without taking it, or -1 at the end of the file.
    int peek() noexcept {
        if (pos_ == end_ && !refill()) return -1;
        return buffer_[pos_];
    }

    // The bytes buffered and not yet taken; refill() adds more when none are left and is false
    // at the end of the file.
    const std::uint8_t* data() const noexcept { return buffer_.get() + pos_; }
    std::size_t available() const noexcept { return end_ - pos_; }
    void consume(std::size_t n) noexcept { pos_ += n; }
    [[nodiscard]] bool refill() noexcept;

    // Makes the next n bytes of the file available at data() without taking them, reading
    // until it has them or the file ends (one read of a pipe may bring fewer); returns
    // available(), below n only at the end of the file. n is at most kBufferSize.
    std::size_t look_ahead(std::size_t n) noexcept;

    // The errno of the read that failed and so ended the file; 0 when none failed.
    int error() const noexcept { return error_; }

    // Closes the file. False, with errno set, when closing fails.
    [[nodiscard]] bool close() noexcept;

    // The descriptor of a file opened by path, -1 for bytes in memory or a closed file.
    int descriptor() const noexcept { return fd_; }

    // The bytes taken so far: the file offset of the next byte data() would show.
    std::uint64_t offset() const noexcept { return source_bytes_ - (end_ - pos_); }

    // The fuzz build reads through a small buffer (LUMITINT_INPUT_BUFFER_SIZE), so that its
    // inputs of a few kilobytes reach every reader's handling of a token, a pixel or an
    // element split between two buffer fills, which a 256 KiB buffer would never split.
#ifdef LUMITINT_INPUT_BUFFER_SIZE
    static constexpr std::size_t kBufferSize = LUMITINT_INPUT_BUFFER_SIZE;
#else
    static constexpr std::size_t kBufferSize = 1 << 18;
#endif

  private:
    // Drops what was open and gets the buffer; false, with errno set, when it cannot be had.
    bool start() noexcept;
    // Up to n bytes from the file or the memory block; 0 at the end or on an error.
    std::size_t read_source(std::uint8_t* dst, std::size_t n) noexcept;
    bool has_source() const noexcept {
        return fd_ >= 0 || memory_ != nullptr;
    }

    int fd_ = -1;
    const std::uint8_t* memory_ = nullptr;  // the bytes not yet taken of an open_memory() file
    std::size_t memory_left_ = 0;
    bool eof_ = false;
    int error_ = 0;
    Plane<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t source_bytes_ = 0;  // bytes read from the source so far
};

}  // namespace lt
