// The one way the library ends the process.
//
// Readers and writers end the process themselves on the failures they detect. They do so through
// end_process(), never through exit() directly, so that a test or a fuzz target can install a
// handler that takes control back (by throwing an exception of its own, say) instead of losing
// the process. Without a handler end_process() flushes and closes every stream and exits.
#pragma once

namespace lt {

// Called with the exit status in place of std::exit. It must not return; if it does, the
// process exits anyway.
using ExitHandler = void (*)(int status);

// Installs handler (nullptr restores std::exit) and returns the previous one.
ExitHandler set_exit_handler(ExitHandler handler) noexcept;

[[noreturn]] void end_process(int status);

}  // namespace lt
