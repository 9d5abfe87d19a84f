// Buffered reading of an input file: readers take bytes from one large buffer, refilled with
// big reads, instead of one stdio call per byte or per sample. A read error is taken as the end
// of the file, as stdio's readers do.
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

    // Closes the file. False, with errno set, when closing fails.
    [[nodiscard]] bool close() noexcept;

    // The fuzz build reads through a small buffer (LUMITINT_INPUT_BUFFER_SIZE), so that its
    // inputs of a few kilobytes reach every reader's handling of a token, a pixel or an
    // element split between two buffer fills, which a 256 KiB buffer would never split.
#ifdef LUMITINT_INPUT_BUFFER_SIZE
    static constexpr std::size_t kBufferSize = LUMITINT_INPUT_BUFFER_SIZE;
#else
    static constexpr std::size_t kBufferSize = 1 << 18;
#endif

  private:
    int fd_ = -1;
    bool eof_ = false;
    Plane<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace lt
