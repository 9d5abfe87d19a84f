#include "common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The files the signal handlers remove: one record per temporary or new file that exists right
// now. The handler may run between any two instructions of the code below, so a record is
// claimed (1), filled, and only then armed (2); the handler reads armed records alone and calls
// nothing but lstat, unlink, signal, sigprocmask and raise, all async-signal-safe. This is the
// library's one piece of process-wide state: a signal handler has no other way to find the
// files. Eight records are more than the writers ever hold open at once; a file that finds
// none free is still removed on every failure, only not on a signal.
constexpr int kCleanupSlots = 8;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct CleanupSlot {
    std::atomic<int> state;  // 0 free, 1 being filled, 2 armed
    dev_t dev;
    ino_t ino;
    char path[PATH_MAX];
};

CleanupSlot cleanup_slots[kCleanupSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the records");

// Removes every armed file that is still the one written, then ends the process by the same
// signal with its default action, so the parent sees it die by that signal.
void remove_files_and_reraise(int sig) {
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.state.load() != 2) continue;
        struct stat st {};
        if (::lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) {
            ::unlink(slot.path);
        }
    }
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

// Cleanup signals put off: while deferring is above zero a signal is only noted, and the first
// one noted takes effect when the count comes back to zero. The count is the process's, not a
// thread's: a signal sent to the process reaches whichever thread does not block it, and the
// programs write from threads of their own, so a signal mask could not hold it back.
std::atomic<int> deferring{0};
std::atomic<int> deferred_signal{0};

void on_cleanup_signal(int sig) {
    if (deferring.load() > 0) {
        int none = 0;
        deferred_signal.compare_exchange_strong(none, sig);
        if (deferring.load() > 0) return;
        // The count came back to zero meanwhile, perhaps before its check could see this
        // signal: whichever of the two takes the note acts on it.
        sig = deferred_signal.exchange(0);
        if (sig == 0) return;
    }
    remove_files_and_reraise(sig);
}

void defer_signals() noexcept {
    deferring.fetch_add(1);
}

void undefer_signals() noexcept {
    if (deferring.fetch_sub(1) != 1) return;
    const int sig = deferred_signal.exchange(0);
    if (sig != 0) remove_files_and_reraise(sig);
}

// Installs the handler for each cleanup signal whose action is the default, at every open, so
// that a program that sets one back to the default still has its files removed: a signal the
// process ignores (nohup) stays ignored, one with a handler of the program's own keeps it.
void install_cleanup_handlers() noexcept {
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL) {
            ::sigaction(sig, &action, nullptr);
        }
    }
}

// The cleanup signals put off for one scope: from the creation of a file until its record is
// armed, so that no signal finds a file it does not know of.
class CleanupSignalsDeferred {
  public:
    CleanupSignalsDeferred() noexcept { defer_signals(); }
    ~CleanupSignalsDeferred() { undefer_signals(); }
    CleanupSignalsDeferred(const CleanupSignalsDeferred&) = delete;
    CleanupSignalsDeferred& operator=(const CleanupSignalsDeferred&) = delete;
};

// Records path, the file open as fd, for removal on a signal; the record's index, or -1.
int arm_cleanup(const char* path, int fd) noexcept {
    struct stat st {};
    const std::size_t n = std::strlen(path);
    if (n >= PATH_MAX || ::fstat(fd, &st) != 0) return -1;
    for (int i = 0; i < kCleanupSlots; ++i) {
        CleanupSlot& slot = cleanup_slots[i];
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, path, n + 1);
        slot.dev = st.st_dev;
        slot.ino = st.st_ino;
        slot.state.store(2);
        return i;
    }
    return -1;
}

void disarm_cleanup(int slot) noexcept {
    if (slot >= 0) cleanup_slots[slot].state.store(0);
}

// Removes path when it is still the file open as fd: never a file that took its name meanwhile.
void unlink_if_same(const char* path, int fd) noexcept {
    struct stat open_st {};
    struct stat path_st {};
    if (::fstat(fd, &open_st) == 0 && ::lstat(path, &path_st) == 0 &&
        open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino) {
        ::unlink(path);
    }
}

// The name of the regular file open as fd, reached through path. Without a link as the last
// component that is path itself; through a link, it is the file the kernel opened (it has let
// the link be followed already, under its own rules), as /proc names it or else realpath.
Plane<char> opened_name(const char* path, int fd) noexcept {
    struct stat st {};
    if (::lstat(path, &st) == 0 && !S_ISLNK(st.st_mode)) return copy_text(path);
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

}  // namespace

void ignore_write_signals() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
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
    refused_ = false;
    install_cleanup_handlers();
    const CleanupSignalsDeferred deferred;

    // A FIFO is opened without waiting: with no reader the open fails at once (ENXIO), where a
    // plain open would wait for one forever.
    struct stat before {};
    const bool existed = ::stat(path, &before) == 0;
    const bool fifo = existed && S_ISFIFO(before.st_mode);
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : 0), 0666);
    if (fd < 0) {
        if (fifo && errno == ENXIO) {
            route_ = Route::kStream;
            pending_ = EPIPE;
            return true;
        }
        discard();
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        (fifo && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        ::close(fd);
        discard();
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fd_ = fd;
        route_ = Route::kStream;
        return true;
    }

    Plane<char> target = opened_name(path, fd);
    if (!target) {
        const int error = errno != 0 ? errno : ENOMEM;
        if (!existed) unlink_if_same(path, fd);
        ::close(fd);
        discard();
        errno = error;
        return false;
    }
    if (!existed && st.st_size == 0) {
        // The open created it: nothing is lost by writing it where it is.
        fd_ = fd;
        route_ = Route::kNew;
        target_path_ = std::move(target);
        cleanup_slot_ = arm_cleanup(target_path_.get(), fd_);
        return true;
    }

    mode_ = static_cast<unsigned>(st.st_mode) & 01777u;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    Plane<char> temp = temporary_template(target.get());
    if (!temp) {
        ::close(fd);
        discard();
        errno = ENOMEM;
        return false;
    }
    const int temp_fd = ::mkostemp(temp.get(), O_CLOEXEC);
    if (temp_fd >= 0) {
        ::close(fd);
        fd_ = temp_fd;
        route_ = Route::kReplace;
        temp_path_ = std::move(temp);
        target_path_ = std::move(target);
        cleanup_slot_ = arm_cleanup(temp_path_.get(), fd_);
        return true;
    }

    // The folder takes no new file, but the target itself is writable.
    fd_ = fd;
    route_ = Route::kInPlace;
    if (size != kUnknownSize && !reserve(size)) pending_ = errno;
    return true;
}

bool OutputFile::reserve(std::uint64_t size) noexcept {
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
    while ((r = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size))) != 0 &&
           errno == EINTR) {
    }
    if (r == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS) refused_ = true;
    return false;
}

void OutputFile::hold_signals() noexcept {
    if (holding_) return;
    holding_ = true;
    defer_signals();
}

void OutputFile::release_signals() noexcept {
    if (!holding_) return;
    holding_ = false;
    undefer_signals();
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
    if (error == 0 && route_ == Route::kInPlace) {
        hold_signals();
        if (expected_ == kUnknownSize && !reserve(used_)) error = errno;
    }
    if (error == 0 && !flush()) error = errno;
    if (error == 0 && route_ == Route::kInPlace &&
        ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        error = errno;
    }
    if (error == 0 && route_ == Route::kReplace) {
        // The owner and group of the old file, where the process may give them (root may; any
        // user may keep a group of their own); otherwise the new file is the process's.
        if (uid_ != ::geteuid() || gid_ != ::getegid()) give_owner(fd_, uid_, gid_);
        if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) error = errno;
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && error == 0) error = errno;
        fd_ = -1;
    }
    if (error == 0 && route_ == Route::kReplace &&
        std::rename(temp_path_.get(), target_path_.get()) != 0) {
        error = errno;
    }
    if (error != 0) {
        discard();
        errno = error;
        return false;
    }
    forget();
    return true;
}

// Back to the state of a helper that holds no file: the signal clean-up disarmed, the names
// and the buffer let go.
void OutputFile::forget() noexcept {
    disarm_cleanup(cleanup_slot_);
    cleanup_slot_ = -1;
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
    const bool refused = refused_;
    discard();
    if (refused) {
        std::fprintf(stderr,
                     "Error writing %s: %s: no new file can be made in its folder, and its file "
                     "system cannot reserve the space to rewrite it in place\n",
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

}  // namespace lt
