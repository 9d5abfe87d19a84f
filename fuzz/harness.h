// The fuzz harness shared by every target in this folder.
//
// The readers of the format table read each input from memory, through lt::InputFile's buffer
// as they would read a file; a reader that takes only a file name gets the input written to an
// in-memory file (memfd) that it reads as "/proc/self/fd/N". The readers end the process on the
// failures they detect; the harness installs an exit handler that throws instead, so that one
// input's refusal ends only that input. Library code is RAII-clean: unwinding frees every plane and
// closes every file the reader had.
//
// Each target defines fuzz_read(); the harness defines LLVMFuzzerInitialize and
// LLVMFuzzerTestOneInput around it. Linked with libFuzzer (-fsanitize=fuzzer) a target fuzzes;
// linked with replay_main.cpp it runs the target once over each file given to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt::fuzz {

// Reads the size bytes at data with the target's reader and drops what it read.
void fuzz_read(const std::uint8_t* data, std::size_t size);

// The name of an in-memory file that holds the size bytes at data, for readers that open a name.
const char* input_file(const std::uint8_t* data, std::size_t size);

}  // namespace lt::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
