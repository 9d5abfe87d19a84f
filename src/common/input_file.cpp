#include "common/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lt {

namespace {

// One read(2), retried on interruption; 0 at the end of the file or on an error.
std::size_t read_some(int fd, std::uint8_t* dst, std::size_t n) noexcept {
    for (;;) {
        const ssize_t k = ::read(fd, dst, n);
        if (k >= 0) return static_cast<std::size_t>(k);
        if (errno != EINTR) return 0;
    }
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const char* path) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.reset(static_cast<std::uint8_t*>(std::malloc(kBufferSize)));
    if (!buffer_) {
        errno = ENOMEM;
        return false;
    }
    pos_ = end_ = 0;
    eof_ = false;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool InputFile::refill() noexcept {
    if (pos_ < end_) return true;
    pos_ = end_ = 0;
    if (eof_ || fd_ < 0) return false;
    end_ = read_some(fd_, buffer_.get(), kBufferSize);
    if (end_ == 0) eof_ = true;
    return end_ > 0;
}

std::size_t InputFile::read(void* dst, std::size_t n) noexcept {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    const std::size_t buffered = available() < n ? available() : n;
    std::memcpy(out, data(), buffered);
    consume(buffered);
    done += buffered;
    // Large requests go straight into the caller's block.
    while (done < n && !eof_ && fd_ >= 0) {
        if (n - done >= kBufferSize) {
            const std::size_t k = read_some(fd_, out + done, n - done);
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

bool InputFile::close() noexcept {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    buffer_.reset();
    pos_ = end_ = 0;
    return ::close(fd) == 0;
}

}  // namespace lt
