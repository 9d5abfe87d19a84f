#include "common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cleanup_signals.h"
#include "common/output_file_hook.h"
#include "common/process.h"

namespace lt {

namespace {

Plane<char> copy_text(const char* text) noexcept {
    const std::size_t n = std::strlen(text) + 1;
    Plane<char> copy(static_cast<char*>(std::malloc(n)));
    if (copy) std::memcpy(copy.get(), text, n);
    return copy;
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

// True when path, not followed if a link, is the file open as fd.
bool names_file(const char* path, int fd) noexcept {
    struct stat open_st {};
    struct stat path_st {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(path, &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Removes path when it is still the file open as fd: never a file that took its name meanwhile.
// Every writer of a file holds its lock while it changes the bytes under the file's name (a new
// file from its creation to its commit, an in-place rewrite and a replacement during the
// commit), so that the check and the unlink here cannot fall between another run's check and
// its rename.
void unlink_if_same(const char* path, int fd) noexcept {
    if (names_file(path, fd)) ::unlink(path);
}

// The name of the regular file open as fd, reached through path. Without a link as the last
// component that is path itself; through a link, it is the file the kernel opened (it has let
// the link be followed already, under its own rules), as /proc names it or else realpath. Null
// with errno ENOENT when path is gone meanwhile (another run's clean-up has removed it).
Plane<char> opened_name(const char* path, int fd) noexcept {
    struct stat st {};
    if (::lstat(path, &st) != 0) return nullptr;
    if (!S_ISLNK(st.st_mode)) return copy_text(path);
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    const ssize_t n = ::readlink(proc, name, sizeof name - 1);
    if (n > 0 && name[0] == '/') {
        name[n] = '\0';
        return copy_text(name);
    }
    return Plane<char>(::realpath(path, nullptr));
}

// A template for mkostemp in the folder of target: a short name of its own, so that a target
// name as long as the system allows still leaves room for it.
Plane<char> temporary_template(const char* target) noexcept {
    static constexpr char kName[] = ".lumitint-XXXXXX";
    const char* slash = std::strrchr(target, '/');
    const std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
    Plane<char> name(static_cast<char*>(std::malloc(folder + sizeof kName)));
    if (name) {
        std::memcpy(name.get(), target, folder);
        std::memcpy(name.get() + folder, kName, sizeof kName);
    }
    return name;
}

// Gives the file open as fd the owner and group, or failing that the group alone; a file whose
// owner cannot be given stays the process's own, as any new file is.
void give_owner(int fd, unsigned uid, unsigned gid) noexcept {
    if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0) return;
}

// How many times an open, or an in-place commit, starts again when another run has removed or
// replaced the file under it; past that it gives up with EAGAIN.
constexpr int kMostAttempts = 8;

std::atomic<OutputHook> output_hook{nullptr};

void pause_at(OutputPoint point) noexcept {
    const OutputHook hook = output_hook.load();
    if (hook != nullptr) hook(point);
}

// Waits for the advisory lock of the file open as fd. False, errno EINTR, when a clean-up
// signal put off meanwhile interrupts the wait: the run then ends by it rather than wait on. A
// file system without locks is written without one, as before locks were taken.
bool lock_file(int fd) noexcept {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return true;
        if (cleanup_signal_waiting()) return false;
    }
    return true;
}

// The lock of the file open as fd, if no other writer holds it; a file system without locks
// counts as free.
bool lock_if_free(int fd) noexcept {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace

void set_output_hook(OutputHook hook) noexcept {
    output_hook.store(hook);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const char* path, std::uint64_t size) noexcept {
    discard();
    buffer_.reset(static_cast<std::uint8_t*>(std::malloc(kBufferSize)));
    if (!buffer_) {
        errno = ENOMEM;
        return false;
    }
    capacity_ = kBufferSize;
    used_ = 0;
    written_ = 0;
    expected_ = size;
    pending_ = 0;
    refused_ = Refusal::kNone;
    int result = -1;
    {
        // From the creation of a file until its record is armed, so that no signal finds a
        // file it does not know of.
        const CleanupSignalsDeferred deferred;
        for (int attempt = 0; attempt < kMostAttempts && result < 0; ++attempt) {
            result = open_once(path, size);
        }
        if (result < 0) {
            discard();
            errno = EAGAIN;
        }
    }
    if (result != 1) return false;
    pause_at(OutputPoint::kOpened);
    return true;
}

// One try of open: 1 done, 0 failed (errno set, nothing left), -1 to be tried again because
// another run removed or replaced the new file before this one had its lock.
int OutputFile::open_once(const char* path, std::uint64_t size) noexcept {
    // A FIFO is opened without waiting: with no reader the open fails at once (ENXIO), where a
    // plain open would wait for one forever.
    struct stat before {};
    const bool existed = ::stat(path, &before) == 0;
    const bool fifo = existed && S_ISFIFO(before.st_mode);
    pause_at(OutputPoint::kLooked);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
    // A missing name is created here or not at all: two runs cannot both take it for new. A
    // name that exists by now (another run's, or a dangling link, which O_EXCL never follows)
    // is opened as any program opens it, under the kernel's rules for existing files and links.
    bool created = false;
    int fd = -1;
    if (!existed) {
        fd = ::open(path, kFlags | O_EXCL, 0666);
        if (fd >= 0) {
            created = true;
        } else if (errno != EEXIST) {
            discard();
            return 0;
        }
    }
    if (fd < 0) fd = ::open(path, kFlags | (fifo ? O_NONBLOCK : 0), 0666);
    if (fd < 0) {
        if (fifo && errno == ENXIO) {
            route_ = Route::kStream;
            pending_ = EPIPE;
            return 1;
        }
        discard();
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        (fifo && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        if (created) unlink_if_same(path, fd);
        ::close(fd);
        discard();
        errno = error;
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        fd_ = fd;
        route_ = Route::kStream;
        return 1;
    }

    Plane<char> target = created ? copy_text(path) : opened_name(path, fd);
    const int name_error = target ? 0 : errno != 0 ? errno : ENOMEM;
    // A file removed since this run opened it (another run's, cleaned up) is not written: the
    // open starts again with the name as it is now.
    struct stat now {};
    if (name_error == ENOENT || (::fstat(fd, &now) == 0 && now.st_nlink == 0)) {
        ::close(fd);
        return -1;
    }
    if (!target) {
        if (created) unlink_if_same(path, fd);
        ::close(fd);
        discard();
        errno = name_error;
        return 0;
    }
    // The file is this run's new file when the open made it, or when the name was missing a
    // moment ago (a dangling link the open followed) and the file is empty with no other writer
    // holding it. Its lock is held until the commit; a run that had to wait for it finds out
    // whether the name is still its file.
    if (created || (!existed && st.st_size == 0 && lock_if_free(fd))) {
        if (created && !lock_file(fd)) {
            // The name is left to the writer that holds it.
            ::close(fd);
            discard();
            errno = EINTR;
            return 0;
        }
        if (!names_file(target.get(), fd)) {
            ::close(fd);
            return -1;
        }
        fd_ = fd;
        route_ = Route::kNew;
        target_path_ = std::move(target);
        cleanup_slot_ = arm_cleanup(target_path_.get(), fd_);
        return 1;
    }

    mode_ = static_cast<unsigned>(st.st_mode) & 01777u;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    Plane<char> temp = temporary_template(target.get());
    if (!temp) {
        ::close(fd);
        discard();
        errno = ENOMEM;
        return 0;
    }
    const int temp_fd = ::mkostemp(temp.get(), O_CLOEXEC);
    target_path_ = std::move(target);
    if (temp_fd >= 0) {
        old_fd_ = fd;
        fd_ = temp_fd;
        route_ = Route::kReplace;
        temp_path_ = std::move(temp);
        cleanup_slot_ = arm_cleanup(temp_path_.get(), fd_);
        return 1;
    }

    // The folder takes no new file, but the target itself is writable.
    fd_ = fd;
    route_ = Route::kInPlace;
    if (size != kUnknownSize && !reserve(fd_, size, Refusal::kNoNewFile)) pending_ = errno;
    return 1;
}

bool OutputFile::reserve(int fd, std::uint64_t size, Refusal refusal) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    if (size == 0) return true;
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return false;
    }
    int r;
    while ((r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size))) != 0 &&
           errno == EINTR) {
    }
    if (r == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS) refused_ = refusal;
    return false;
}

void OutputFile::hold_signals() noexcept {
    if (holding_) return;
    holding_ = true;
    defer_cleanup_signals();
}

void OutputFile::release_signals() noexcept {
    if (!holding_) return;
    holding_ = false;
    undefer_cleanup_signals();
}

bool OutputFile::grow(std::size_t need) noexcept {
    std::size_t capacity = capacity_;
    while (capacity < need) {
        if (capacity > kAllocationLimit / 2) {
            capacity = need;
            break;
        }
        capacity *= 2;
    }
    if (capacity > kAllocationLimit) {
        errno = ENOMEM;
        return false;
    }
    void* p = std::realloc(buffer_.get(), capacity);
    if (p == nullptr) {
        errno = ENOMEM;
        return false;
    }
    static_cast<void>(buffer_.release());
    buffer_.reset(static_cast<std::uint8_t*>(p));
    capacity_ = capacity;
    return true;
}

bool OutputFile::put(const std::uint8_t* p, std::size_t n) noexcept {
    if (!write_all(fd_, p, n)) return false;
    written_ += n;
    return true;
}

bool OutputFile::flush() noexcept {
    if (pending_ != 0) {
        errno = pending_;
        return false;
    }
    if (used_ == 0) return true;
    const bool ok = put(buffer_.get(), used_);
    used_ = 0;
    return ok;
}

bool OutputFile::write(const void* data, std::size_t size) noexcept {
    if (pending_ != 0) {
        errno = pending_;
        return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (route_ == Route::kInPlace) hold_signals();
    if (size <= capacity_ - used_) {
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
        return true;
    }
    // An in-place rewrite keeps everything until the commit: a writer that fails or gives up
    // before it (a read error in a streamed input) leaves the old file as it was.
    if (route_ == Route::kInPlace) {
        if (size > SIZE_MAX - used_ || !grow(used_ + size)) {
            errno = ENOMEM;
            return false;
        }
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
        return true;
    }
    if (!flush()) return false;
    if (size >= capacity_) return put(p, size);
    std::memcpy(buffer_.get(), p, size);
    used_ = size;
    return true;
}

std::uint8_t* OutputFile::room(std::size_t n) noexcept {
    // Past kBufferSize the flushed buffer could not hold n bytes either.
    if (n > kBufferSize) {
        errno = EINVAL;
        return nullptr;
    }
    if (pending_ != 0) {
        errno = pending_;
        return nullptr;
    }
    if (capacity_ - used_ < n) {
        if (route_ == Route::kInPlace) {
            hold_signals();
            if (n > SIZE_MAX - used_ || !grow(used_ + n)) {
                errno = ENOMEM;
                return nullptr;
            }
        } else if (!flush()) {
            return nullptr;
        }
    }
    return buffer_.get() + used_;
}

bool OutputFile::commit() noexcept {
    int error = pending_;
    if (route_ == Route::kNone && error == 0) error = EBADF;
    // A writer that announced its size and wrote another: a mistake of the writer's, which must
    // not pass for a complete file (nor, in place, touch the old one).
    if (error == 0 && expected_ != kUnknownSize && written_ + used_ != expected_) error = EIO;
    if (error == 0) {
        switch (route_) {
            case Route::kReplace:
                error = commit_replace();
                break;
            case Route::kInPlace:
                error = commit_in_place();
                break;
            default:
                error = commit_direct();
                break;
        }
    }
    if (error != 0) {
        discard();
        errno = error;
        return false;
    }
    forget();
    return true;
}

// A new file or a stream: what is buffered goes out, and the file is closed. The new file is
// cut to what this run wrote, in case a run that found it empty wrote it before this one had
// its lock.
int OutputFile::commit_direct() noexcept {
    if (!flush()) return errno;
    if (route_ == Route::kNew && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) return errno;
    // A close can fail (a network file system writes back then): the lock stays with a copy
    // of the descriptor until discard() has removed the file.
    const int keep = route_ == Route::kNew ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    const int r = ::close(fd_);
    const int error = errno;
    fd_ = keep;
    if (r != 0) return error;
    if (keep >= 0) ::close(keep);
    fd_ = -1;
    return 0;
}

int OutputFile::commit_replace() noexcept {
    if (!flush()) return errno;
    // The owner and group of the old file, where the process may give them (root may; any
    // user may keep a group of their own); otherwise the new file is the process's.
    if (uid_ != ::geteuid() || gid_ != ::getegid()) give_owner(fd_, uid_, gid_);
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return errno;
    // A descriptor to read the temporary again, should it have to be copied in place.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    const int r = ::close(fd_);
    fd_ = -1;
    int error = r == 0 ? 0 : errno;
    if (error == 0 && !lock_file(old_fd_)) error = errno;
    if (error == 0) {
        pause_at(OutputPoint::kLocked);
        if (std::rename(temp_path_.get(), target_path_.get()) != 0) {
            error = errno;
            // A file that may be written but not replaced: another user's in a sticky folder
            // (EPERM), a file mounted on its own (EBUSY).
            if ((error == EPERM || error == EBUSY) && copy >= 0) {
                hold_signals();
                error = rewrite(old_fd_, copy, written_, Refusal::kNotReplaceable);
                if (::close(old_fd_) != 0 && error == 0) error = errno;
                old_fd_ = -1;
                if (error == 0) ::unlink(temp_path_.get());
            }
        }
    }
    if (copy >= 0) ::close(copy);
    return error;
}

int OutputFile::commit_in_place() noexcept {
    hold_signals();
    int error = rewrite(fd_, -1, used_, Refusal::kNoNewFile);
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    return error;
}

// Locks the file open as fd, which target_path_ names. When another run has replaced it since
// it was opened, the rewrite is meant for the file the name has now: fd is then that file,
// opened anew (without creating one: a name that is gone is reported so).
int OutputFile::lock_target(int& fd) noexcept {
    for (int attempt = 0;; ++attempt) {
        if (!lock_file(fd)) return errno;
        if (names_file(target_path_.get(), fd)) return 0;
        if (attempt == kMostAttempts) return EAGAIN;
        const int next = ::open(target_path_.get(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (next < 0) return errno;
        struct stat st {};
        if (::fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(next);
            return EEXIST;
        }
        ::close(fd);
        fd = next;
    }
}

// Rewrites the file open as fd in place with size bytes: those held in the buffer, or, with a
// source descriptor, those of the temporary it reads. Under the file's lock, once their space is
// reserved; the old bytes stay as they were on any failure before the first write.
int OutputFile::rewrite(int& fd, int source, std::uint64_t size, Refusal refusal) noexcept {
    int error = lock_target(fd);
    if (error != 0) return error;
    pause_at(OutputPoint::kLocked);
    if (!reserve(fd, size, refusal)) return errno;
    if (source < 0) {
        if (!write_all(fd, buffer_.get(), used_)) return errno;
        written_ += used_;
        used_ = 0;
    } else {
        for (std::uint64_t at = 0; at < size;) {
            const std::size_t want =
                size - at < capacity_ ? static_cast<std::size_t>(size - at) : capacity_;
            const ssize_t k = ::pread(source, buffer_.get(), want, static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return k < 0 ? errno : EIO;
            if (!write_all(fd, buffer_.get(), static_cast<std::size_t>(k))) return errno;
            at += static_cast<std::uint64_t>(k);
        }
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    return 0;
}

// Back to the state of a helper that holds no file: the signal clean-up disarmed, the names
// and the buffer let go.
void OutputFile::forget() noexcept {
    disarm_cleanup(cleanup_slot_);
    cleanup_slot_ = -1;
    if (old_fd_ >= 0) ::close(old_fd_);
    old_fd_ = -1;
    route_ = Route::kNone;
    temp_path_.reset();
    target_path_.reset();
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
    pending_ = 0;
    release_signals();
}

void OutputFile::discard() noexcept {
    const int saved = errno;
    if (route_ == Route::kReplace && temp_path_) {
        // fd_ is gone once the commit has closed it: the temporary then is removed by name.
        if (fd_ >= 0) {
            unlink_if_same(temp_path_.get(), fd_);
        } else {
            ::unlink(temp_path_.get());
        }
    }
    if (route_ == Route::kNew && target_path_) {
        if (fd_ >= 0) {
            unlink_if_same(target_path_.get(), fd_);
        } else {
            ::unlink(target_path_.get());
        }
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    forget();
    errno = saved;
}

void OutputFile::fail(const char* name) {
    const int saved = errno;
    const Refusal refused = refused_;
    discard();
    if (refused == Refusal::kNoNewFile) {
        std::fprintf(stderr,
                     "Error writing %s: %s: no new file can be made in its folder, and its file "
                     "system cannot reserve the space to rewrite it in place\n",
                     name, std::strerror(saved));
    } else if (refused == Refusal::kNotReplaceable) {
        std::fprintf(stderr,
                     "Error writing %s: %s: it cannot be replaced, and its file system cannot "
                     "reserve the space to rewrite it in place\n",
                     name, std::strerror(saved));
    } else {
        std::fprintf(stderr, "Error writing %s: %s\n", name, std::strerror(saved));
    }
    end_process(1);
}

void OutputFile::open_or_end(const char* path, std::uint64_t size) {
    if (open(path, size)) return;
    std::perror("Could not open output file ");
    end_process(1);
}

void report_unknown_ending(const char* name) {
    const std::size_t n = std::strlen(name);
    const char* ending = n < 4 ? name : name + n - 4;
    std::fprintf(stderr, "Error: %s has a missing or unknown file extension %s\n", name, ending);
}

}  // namespace lt
