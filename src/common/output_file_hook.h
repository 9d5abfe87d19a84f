// A pause for tests at the points of OutputFile where two runs writing one name meet, so that a
// test can hold one run there while another goes on, and so make a race happen the same way
// every time. Nothing sets it outside the tests; not installed.
#pragma once

namespace lt {

enum class OutputPoint {
    kLooked,  // open: the name looked at, not yet created or opened
    kOpened,  // open: the file open, its route taken, the clean-up signals back
    kLocked,  // commit: the lock of the file to replace or rewrite held, nothing changed yet
};

using OutputHook = void (*)(OutputPoint point);

// Installs hook (nullptr: none), called by every OutputFile of the process at each point.
void set_output_hook(OutputHook hook) noexcept;

}  // namespace lt
