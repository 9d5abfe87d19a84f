// Routes to formats this build cannot read or write yet end the process with a clear message.
#pragma once

#include <cstdio>

#include "common/process.h"

[[noreturn]] inline void not_supported_yet(const char* what, const char* name) {
    std::fprintf(stderr, "%s files are not supported yet: %s\n", what, name);
    lt::end_process(1);
}
