/*
 * Keeps one process-wide handler, which end_process consults before exiting.
 */
#include "common/process.h"

#include <cstdlib>

namespace lt {

namespace {
ExitHandler exit_handler = nullptr;
}

ExitHandler set_exit_handler(ExitHandler handler) noexcept {
    // Read before the overwrite, so the caller can reinstall it later.
    ExitHandler previous = exit_handler;
    exit_handler = handler;
    return previous;
}

void end_process(int status) {
    if (exit_handler != nullptr) exit_handler(status);
    std::exit(status);
}

}  // namespace lt
