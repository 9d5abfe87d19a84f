// The outside programs the tests compare with: GDAL, Pillow, SciPy, netpbm and POV-Ray.
//
// tools/setup.sh installs every one of them, and `make test` runs it first, so a missing one is
// a machine that was not set up: the test that needs it fails, saying which Debian package to
// install, rather than passing without having compared anything. (Only tests that need root or a
// mount of their own skip, saying why.)
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace lt::test {

// The Python the tests run their Python programs with.
inline constexpr const char kPython[] = "/usr/bin/python3";

// The exit status of a test's script whose outside program or module is missing.
inline constexpr int kMissingProgram = 77;

// Success when the program at path can be run; else a failure naming the Debian package that
// holds it.
::testing::AssertionResult installed(const std::string& path, const char* package);

// Success when an outside program exited with status 0. Else a failure with its status and
// standard error, which names the Debian package when the program, or the Python module it
// imports, is missing (kMissingProgram, Python's "No module named", a shell's "not found").
::testing::AssertionResult outside_ran(const RunResult& r, const char* package);

}  // namespace lt::test
