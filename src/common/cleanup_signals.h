// The files a signal removes before it ends the process, for OutputFile.
//
// While a temporary or a new output file exists, it is recorded here; a program that has asked
// for the clean-up (handle_output_signals in output_file.h) then has it removed on SIGINT,
// SIGTERM or SIGHUP before the process ends by that signal. The library itself installs no
// handler: without that call the records are kept all the same and nothing reads them. An
// in-place rewrite puts the clean-up signals off instead, so that they do not cut it short.
//
// This is the library's one piece of process-wide state: a signal handler has no other way to
// find the files. Not installed: only OutputFile uses it.
#pragma once

namespace lt {

// Records path, the file open as fd, for removal by a clean-up signal; the record's index, or
// -1 when none is free (eight are more than the writers ever hold at once: such a file is still
// removed on every failure, only not on a signal). The handler removes the name only while it
// is still the file recorded, never a file that took the name meanwhile.
[[nodiscard]] int arm_cleanup(const char* path, int fd) noexcept;
void disarm_cleanup(int slot) noexcept;

// Clean-up signals put off, for the whole process, while the count of these calls is above
// zero: a signal is then only noted, and the first one noted takes effect when the count comes
// back to zero.
void defer_cleanup_signals() noexcept;
void undefer_cleanup_signals() noexcept;

// True when a clean-up signal has been noted while put off and waits to take effect: a wait
// that such a signal interrupts (EINTR) gives up, so that the run ends by it at once.
[[nodiscard]] bool cleanup_signal_waiting() noexcept;

// The clean-up signals put off for one scope.
class CleanupSignalsDeferred {
  public:
    CleanupSignalsDeferred() noexcept { defer_cleanup_signals(); }
    ~CleanupSignalsDeferred() { undefer_cleanup_signals(); }
    CleanupSignalsDeferred(const CleanupSignalsDeferred&) = delete;
    CleanupSignalsDeferred& operator=(const CleanupSignalsDeferred&) = delete;
};

}  // namespace lt
