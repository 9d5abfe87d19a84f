/*
 * Serves bytes from a descriptor or a caller's memory block through one window, buffer_ from pos_
 * to end_. Both ways of opening reset the state in start(), and read_source() alone draws from the
 * source and counts what came. The calls that fetch set eof_ once it brings nothing, and the
 * source is then left alone until the next open.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/process.h"

namespace lt {

namespace {

// One read(2), retried on interruption; 0 at the end of the file or on an error, whose errno
// goes to *error.
std::size_t read_some(int fd, std::uint8_t* dst, std::size_t n, int* error) noexcept {
    for (;;) {
        const ssize_t k = ::read(fd, dst, n);
        if (k >= 0) return static_cast<std::size_t>(k);
        if (errno != EINTR) {
            *error = errno;
            return 0;
        }
    }
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::start() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    memory_left_ = 0;
    pos_ = end_ = 0;
    source_bytes_ = 0;
    eof_ = false;
    error_ = 0;
    // The buffer outlives a reopen; close() or the destructor releases it.
    if (!buffer_) buffer_.reset(static_cast<std::uint8_t*>(std::malloc(kBufferSize)));
    if (!buffer_) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool InputFile::open(const char* path) noexcept {
    if (!start()) return false;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void InputFile::open_or_end(const char* path) {
    if (open(path)) return;
    std::perror("Could not open input file ");
    end_process(1);
}

bool InputFile::open_memory(const void* data, std::size_t size) noexcept {
    if (!start()) return false;
    // An empty block is still an open file: one that ends at once.
    static const std::uint8_t kNoBytes = 0;
    // has_source() knows a memory file by a non-null memory_, so null data needs some address to
    // stand for it.
    memory_ = data != nullptr ? static_cast<const std::uint8_t*>(data) : &kNoBytes;
    memory_left_ = data != nullptr ? size : 0;
    return true;
}

std::size_t InputFile::read_source(std::uint8_t* dst, std::size_t n) noexcept {
    if (fd_ >= 0) {
        const std::size_t k = read_some(fd_, dst, n, &error_);
        source_bytes_ += k;
        return k;
    }
    if (memory_ == nullptr) return 0;
    const std::size_t k = memory_left_ < n ? memory_left_ : n;
    std::memcpy(dst, memory_, k);
    memory_ += k;
    memory_left_ -= k;
    source_bytes_ += k;
    return k;
}

bool InputFile::refill() noexcept {
    if (pos_ < end_) return true;
    // Only an empty window is rewound, so no unread byte is lost and offset() does not change.
    pos_ = end_ = 0;
    if (eof_ || !has_source()) return false;
    end_ = read_source(buffer_.get(), kBufferSize);
    if (end_ == 0) eof_ = true;
    return end_ > 0;
}

std::size_t InputFile::look_ahead(std::size_t n) noexcept {
    if (n > kBufferSize) n = kBufferSize;
    // Before any open and after close() there is no buffer to move bytes in.
    if (end_ - pos_ >= n || !buffer_) return available();
    // The bytes not yet taken move to the front, and the reads go after them.
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // end_ is below n, itself at most kBufferSize, so each read asks for at least one byte and a 0
    // can only mean the end or an error.
    while (end_ < n && !eof_ && has_source()) {
        const std::size_t k = read_source(buffer_.get() + end_, kBufferSize - end_);
        if (k == 0) eof_ = true;
        end_ += k;
    }
    return available();
}

std::size_t InputFile::read(void* dst, std::size_t n) noexcept {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    const std::size_t buffered = available() < n ? available() : n;
    std::memcpy(out, data(), buffered);
    consume(buffered);
    done += buffered;
    // Large requests go straight into the caller's block.
    while (done < n && !eof_ && has_source()) {
        // The window is empty here, so reading past it keeps the bytes in order. With 262144 as
        // kBufferSize, 1000 bytes buffered and 300000 wanted, the other 299000 skip the buffer.
        if (n - done >= kBufferSize) {
            const std::size_t k = read_source(out + done, n - done);
            if (k == 0) eof_ = true;
            done += k;
        } else {
            if (!refill()) break;
            const std::size_t k = available() < n - done ? available() : n - done;
            std::memcpy(out + done, data(), k);
            consume(k);
            done += k;
        }
    }
    return done;
}

// error_ and source_bytes_ are kept, so error() still answers after closing.
bool InputFile::close() noexcept {
    memory_ = nullptr;
    memory_left_ = 0;
    buffer_.reset();
    pos_ = end_ = 0;
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // after a failure.
    fd_ = -1;
    return ::close(fd) == 0;
}

}  // namespace lt
