#include "common/cleanup_signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "common/output_file.h"

namespace lt {

namespace {

constexpr int kCleanupSlots = 8;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One record per temporary or new file that exists right now. The handler may run between any
// two instructions of the code that fills them, so a record is claimed (1), filled, and only
// then armed (2); the handler reads armed records alone and calls nothing but lstat, unlink,
// signal, sigprocmask and raise, all async-signal-safe.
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

// The count is the process's, not a thread's: a signal sent to the process reaches whichever
// thread does not block it, and the programs write from threads of their own, so a signal mask
// could not hold it back.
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

}  // namespace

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

void defer_cleanup_signals() noexcept {
    deferring.fetch_add(1);
}

void undefer_cleanup_signals() noexcept {
    if (deferring.fetch_sub(1) != 1) return;
    const int sig = deferred_signal.exchange(0);
    if (sig != 0) remove_files_and_reraise(sig);
}

bool cleanup_signal_waiting() noexcept {
    return deferred_signal.load() != 0;
}

void ignore_write_signals() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

// Only a signal at its default action gets the handler: one the process ignores (nohup) stays
// ignored, one with a handler of the program's own keeps it. No SA_RESTART: a wait for another
// writer's lock comes back (EINTR) and gives up when a put-off signal is waiting.
void handle_output_signals() noexcept {
    ignore_write_signals();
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

}  // namespace lt
