/*
 * Turns a missing or failed outside program into a GoogleTest failure whose message tells what to
 * install; installed checks before a run, outside_ran judges the result after one.
 */
#include "support/outside.h"

#include <unistd.h>

namespace lt::test {

namespace {

std::string install_hint(const char* package) {
    return std::string("install the Debian package ") + package + " (tools/setup.sh does)";
}

}  // namespace

::testing::AssertionResult installed(const std::string& path, const char* package) {
    if (access(path.c_str(), X_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " is missing: " << install_hint(package);
}

::testing::AssertionResult outside_ran(const RunResult& r, const char* package) {
    if (r.status == 0) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // Python's words for an import that finds no module; a shell's for a missing command.
    if (r.status == kMissingProgram || r.err.find("No module named") != std::string::npos ||
        r.err.find("not found") != std::string::npos) {
        // The hint only goes in front of the status and standard error, which follow in either
        // case, so a "not found" with another cause still shows its full text.
        failure << "an outside program is missing: " << install_hint(package) << "\n";
    }
    return failure << "status " << r.status << ", standard error:\n" << r.err;
}

}  // namespace lt::test
