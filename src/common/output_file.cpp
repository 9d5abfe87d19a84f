#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/process.h"

namespace lt {

namespace {

Plane<char> copy_text(const char* text) noexcept {
    const std::size_t n = std::strlen(text) + 1;
    Plane<char> copy(static_cast<char*>(std::malloc(n)));
    if (copy) std::memcpy(copy.get(), text, n);
    return copy;
}

// The permission bits a file created with fopen() would get.
unsigned default_mode() noexcept {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (k == 0) {
            errno = EIO;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const char* path) noexcept {
    discard();
    buffer_.reset(static_cast<std::uint8_t*>(std::malloc(kBufferSize)));
    if (!buffer_) {
        errno = ENOMEM;
        return false;
    }
    used_ = 0;

    // A symbolic link is followed: the file it names is the one replaced.
    Plane<char> target(realpath(path, nullptr));
    struct stat st {};
    const bool exists = target && ::stat(target.get(), &st) == 0;
    if (!exists) target = copy_text(path);
    if (!target) {
        errno = ENOMEM;
        return false;
    }

    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    if (exists) {
        // Keep the refusal of a target the user may not write.
        const int probe = ::open(target.get(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
        mode_ = static_cast<unsigned>(st.st_mode) & 07777u;
    } else {
        mode_ = default_mode();
    }

    const std::size_t n = std::strlen(target.get());
    Plane<char> temp(static_cast<char*>(std::malloc(n + 8)));
    if (!temp) {
        errno = ENOMEM;
        return false;
    }
    std::memcpy(temp.get(), target.get(), n);
    std::memcpy(temp.get() + n, ".XXXXXX", 8);
    fd_ = ::mkostemp(temp.get(), O_CLOEXEC);
    if (fd_ < 0) {
        if (!exists) return false;
        // The folder takes no new file but the target itself is writable: write it in place,
        // as any program would.
        fd_ = ::open(target.get(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return fd_ >= 0;
    }
    temp_path_ = std::move(temp);
    target_path_ = std::move(target);
    return true;
}

bool OutputFile::flush() noexcept {
    if (used_ == 0) return true;
    const bool ok = write_all(fd_, buffer_.get(), used_);
    used_ = 0;
    return ok;
}

bool OutputFile::write(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (used_ + size <= kBufferSize) {
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
        return true;
    }
    if (!flush()) return false;
    if (size >= kBufferSize) return write_all(fd_, p, size);
    std::memcpy(buffer_.get(), p, size);
    used_ = size;
    return true;
}

std::uint8_t* OutputFile::room(std::size_t n) noexcept {
    if (kBufferSize - used_ < n && !flush()) return nullptr;
    return buffer_.get() + used_;
}

bool OutputFile::commit() noexcept {
    bool ok = flush();
    if (ok && temp_path_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) ok = false;
    int saved = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    fd_ = -1;
    if (ok && temp_path_ && std::rename(temp_path_.get(), target_path_.get()) != 0) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        temp_path_.reset();
        target_path_.reset();
        buffer_.reset();
        return true;
    }
    discard();
    errno = saved;
    return false;
}

void OutputFile::discard() noexcept {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_path_) ::unlink(temp_path_.get());
    temp_path_.reset();
    target_path_.reset();
    buffer_.reset();
    used_ = 0;
    errno = saved;
}

void OutputFile::fail(const char* name) {
    const int saved = errno;
    discard();
    std::fprintf(stderr, "Error writing %s: %s\n", name, std::strerror(saved));
    end_process(1);
}

}  // namespace lt
