// lt::InputFile: look_ahead() shows the first bytes without taking them, on files, pipes whose
// reads come back short, and memory; a failed read is kept for the reader that reports it.

#include "common/input_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "support/files.h"

namespace lt::test {
namespace {

// Every byte left in the input, taken with read().
std::string rest_of(lt::InputFile& in) {
    std::string text;
    char piece[7];
    for (std::size_t k; (k = in.read(piece, sizeof piece)) > 0;) text.append(piece, k);
    return text;
}

std::string ahead(lt::InputFile& in, std::size_t n) {
    const std::size_t k = in.look_ahead(n);
    return std::string(reinterpret_cast<const char*>(in.data()), k);
}

TEST(InputFile, LookAheadTakesNothingFromAFileOrMemory) {
    const std::string text = "P5 2 1 255\n\x01\x02";
    TempDir dir;
    write_file(dir.file("f"), text);
    lt::InputFile file, memory;
    ASSERT_TRUE(file.open(dir.file("f").c_str()));
    ASSERT_TRUE(memory.open_memory(text.data(), text.size()));
    for (lt::InputFile* in : {&file, &memory}) {
        const std::string first = ahead(*in, 2);
        EXPECT_GE(first.size(), 2u);
        EXPECT_EQ(first, text.substr(0, first.size()));
        EXPECT_EQ(in->look_ahead(8), in->available());
        EXPECT_EQ(ahead(*in, 8).substr(0, 8), text.substr(0, 8));
        EXPECT_EQ(in->get(), 'P');
        EXPECT_EQ(rest_of(*in), text.substr(1));
        EXPECT_EQ(in->look_ahead(8), 0u);
        EXPECT_EQ(in->error(), 0);
    }
}

TEST(InputFile, LookAheadShortOfTheEndGivesWhatThereIs) {
    lt::InputFile in;
    ASSERT_TRUE(in.open_memory("GIF", 3));
    EXPECT_EQ(in.look_ahead(8), 3u);
    EXPECT_EQ(rest_of(in), "GIF");
    lt::InputFile empty;
    ASSERT_TRUE(empty.open_memory(nullptr, 0));
    EXPECT_EQ(empty.look_ahead(2), 0u);
    EXPECT_EQ(empty.get(), -1);
}

// Bytes left near the end of the buffer move to its front, and the rest of the look comes from
// the next read.
TEST(InputFile, LookAheadAcrossTheEndOfTheBuffer) {
    std::string text(lt::InputFile::kBufferSize + 100, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    TempDir dir;
    write_file(dir.file("f"), text);
    lt::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f").c_str()));
    ASSERT_TRUE(in.refill());
    const std::size_t skipped = in.available() - 3;
    in.consume(skipped);
    EXPECT_EQ(ahead(in, 8).substr(0, 8), text.substr(skipped, 8));
    EXPECT_EQ(rest_of(in), text.substr(skipped));
}

// A pipe fed a byte at a time: each read brings one byte, and look_ahead reads on until it has
// all it was asked for.
TEST(InputFile, LookAheadReadsOnWhenAPipeGivesFewerBytes) {
    const std::string text = "\x89PNG\r\n\x1a\n and more";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(fds[0]);
        for (const char c : text) {
            if (write(fds[1], &c, 1) != 1) _exit(1);
            usleep(2000);
        }
        _exit(0);
    }
    close(fds[1]);
    lt::InputFile in;
    ASSERT_TRUE(in.open(("/proc/self/fd/" + std::to_string(fds[0])).c_str()));
    close(fds[0]);
    EXPECT_EQ(ahead(in, 8).substr(0, 8), text.substr(0, 8));
    EXPECT_EQ(rest_of(in), text);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
}

// A folder opens but cannot be read: the read's error is kept.
TEST(InputFile, AFailedReadEndsTheFileAndKeepsItsError) {
    TempDir dir;
    lt::InputFile in;
    ASSERT_TRUE(in.open(dir.path().c_str()));
    errno = 0;
    EXPECT_EQ(in.look_ahead(2), 0u);
    EXPECT_EQ(in.error(), EISDIR);
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(in.error(), EISDIR);
}

}  // namespace
}  // namespace lt::test
