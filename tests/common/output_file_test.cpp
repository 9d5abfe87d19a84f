#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/raster_io.h"
#include "support/system.h"
#include "support/trap.h"

namespace lt::test {
namespace {

TEST(OutputFile, CommitReplacesTargetAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "old contents");
    OutputFile f;
    ASSERT_TRUE(f.open(target.c_str()));
    ASSERT_TRUE(f.write("new", 3));
    std::uint8_t* p = f.room(2);
    ASSERT_NE(p, nullptr);
    p[0] = '!';
    p[1] = '?';
    f.advance(1);
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_text(target), "new!");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
}

// Room is given for at most a buffer's bytes: a larger request is refused and changes nothing.
TEST(OutputFile, RoomAboveTheBufferSizeIsRefusedAndLeavesTheFileUsable) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    OutputFile f;
    ASSERT_TRUE(f.open(target.c_str()));
    ASSERT_TRUE(f.write("ab", 2));
    errno = 0;
    EXPECT_EQ(f.room(OutputFile::kBufferSize + 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    std::uint8_t* p = f.room(OutputFile::kBufferSize);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'c', OutputFile::kBufferSize);
    f.advance(OutputFile::kBufferSize);
    ASSERT_TRUE(f.commit());
    const std::string text = read_text(target);
    ASSERT_EQ(text.size(), 2 + OutputFile::kBufferSize);
    EXPECT_EQ(text.substr(0, 3), "abc");
    EXPECT_EQ(text.find_first_not_of('c', 2), std::string::npos);
}

TEST(OutputFile, NewFileGetsUmaskPermissionsAndExistingKeepsItsMode) {
    TempDir dir;
    const mode_t mask = umask(022);
    OutputFile f;
    ASSERT_TRUE(f.open(dir.file("new").c_str()));
    ASSERT_TRUE(f.commit());
    struct stat st {};
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    write_file(dir.file("old"), "x");
    chmod(dir.file("old").c_str(), 0640);
    ASSERT_TRUE(f.open(dir.file("old").c_str()));
    ASSERT_TRUE(f.commit());
    ASSERT_EQ(stat(dir.file("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    umask(mask);
}

TEST(OutputFile, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "precious");
    const std::string big(3 * OutputFile::kBufferSize, 'x');
    {
        FileSizeCap cap(1000);
        OutputFile f;
        ASSERT_TRUE(f.open(target.c_str()));
        EXPECT_FALSE(f.write(big.data(), big.size()) && f.commit());
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(read_text(target), "precious");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, FailReportsNameAndReasonAndEndsWithStatusOne) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    const Outcome o = trap([&] {
        OutputFile f;
        ASSERT_TRUE(f.open(target.c_str()));
        errno = ENOSPC;
        f.fail(target.c_str());
    });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Error writing " + target + ": No space left on device\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(OutputFile, RefusesMissingFolderAndUnwritableTarget) {
    TempDir dir;
    OutputFile f;
    errno = 0;
    EXPECT_FALSE(f.open(dir.file("missing/out.bin").c_str()));
    EXPECT_EQ(errno, ENOENT);
    if (geteuid() != 0) {
        write_file(dir.file("ro"), "x");
        chmod(dir.file("ro").c_str(), 0444);
        EXPECT_FALSE(f.open(dir.file("ro").c_str()));
        EXPECT_EQ(errno, EACCES);
    }
}

TEST(OutputFile, DeviceIsWrittenInPlaceAndItsFailureSeen) {
    OutputFile f;
    ASSERT_TRUE(f.open("/dev/full"));
    ASSERT_TRUE(f.write("abc", 3));
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(errno, ENOSPC);
}

TEST(OutputFile, SymbolicLinkIsFollowed) {
    TempDir dir;
    write_file(dir.file("real"), "old");
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    OutputFile f;
    ASSERT_TRUE(f.open(dir.file("link").c_str()));
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_text(dir.file("real")), "new");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The replacing file is made beside the target under a short name of its own, readable by the
// owner alone until the commit, so that a target name as long as the system allows works.
TEST(OutputFile, TemporaryIsAShortPrivateNameBesideTheTarget) {
    TempDir dir;
    const std::string target = dir.file(std::string(255, 't'));
    write_file(target, "old");
    OutputFile f;
    ASSERT_TRUE(f.open(target.c_str()));
    const std::vector<std::string> names = list_dir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string& temp = names[0] == std::string(255, 't') ? names[1] : names[0];
    EXPECT_LT(temp.size(), 20u);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(temp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_text(target), "old");
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{std::string(255, 't')});
}

// A writer that announces a size and writes another has a fault of its own: the file is not
// passed off as complete.
TEST(OutputFile, SizeOtherThanAnnouncedFailsTheCommit) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "old");
    for (const std::size_t written : {2u, 4u}) {
        OutputFile f;
        ASSERT_TRUE(f.open(target.c_str(), 3));
        ASSERT_TRUE(f.write("abcd", written));
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

// A FIFO nobody reads is not waited for: its writes fail as a broken pipe.
TEST(OutputFile, FifoWithoutReaderFailsItsWritesAsABrokenPipe) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OutputFile f;
    ASSERT_TRUE(f.open(fifo.c_str()));
    EXPECT_FALSE(f.write("abc", 3));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(f.room(1), nullptr);
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(errno, EPIPE);
}

TEST(OutputFile, DanglingLinkCreatesItsTargetAndAFailureRemovesIt) {
    TempDir dir;
    ASSERT_EQ(symlink("made", dir.file("link").c_str()), 0);
    {
        OutputFile f;
        ASSERT_TRUE(f.open(dir.file("link").c_str()));
        EXPECT_TRUE(file_exists(dir.file("made")));
        f.discard();
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"link"});
    OutputFile f;
    ASSERT_TRUE(f.open(dir.file("link").c_str()));
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_text(dir.file("made")), "new");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// In a process that asked for the clean-up, a signal in the middle of a write removes the
// temporary file, or the new file, and ends the process by the same signal.
TEST(OutputFileDeathTest, SignalRemovesTheFileBeingWrittenAndEndsTheProcess) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool old : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (old ? ", over an old file" : ", new"));
            TempDir dir;
            const std::string target = dir.file("out.bin");
            if (old) write_file(target, "old");
            EXPECT_EXIT(
                {
                    signal(sig, SIG_DFL);
                    handle_output_signals();
                    OutputFile f;
                    if (!f.open(target.c_str())) std::exit(2);
                    const std::string bytes(3 * OutputFile::kBufferSize, 'x');
                    if (!f.write(bytes.data(), bytes.size())) std::exit(3);
                    raise(sig);
                    std::exit(4);
                },
                ::testing::KilledBySignal(sig), "");
            if (old) {
                EXPECT_EQ(read_text(target), "old");
                EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
            } else {
                EXPECT_TRUE(list_dir(dir.path()).empty());
            }
        }
    }
}

// A signal the program ignores stays ignored; a handler of the program's own stays its own.
TEST(OutputFileDeathTest, SignalsThatAreNotAtTheirDefaultAreLeftAlone) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            handle_output_signals();
            OutputFile f;
            if (!f.open(target.c_str()) || !f.write("new", 3)) std::exit(2);
            raise(SIGHUP);
            std::exit(f.commit() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text(target), "new");
}

// A program that links the library and has signal handlers of its own keeps them: no open,
// write or commit installs one. Its failed writes still keep the old file and leave no
// temporary: a file-size limit whose SIGXFSZ its handler takes, a reader that goes away whose
// SIGPIPE its handler takes. A SIGTERM during a write reaches its handler and the writing goes
// on.
std::atomic<int> caught[NSIG];

void count_signal(int sig) {
    caught[sig].fetch_add(1);
}

TEST(OutputFile, CallersOwnSignalHandlersStayAndItsFailedWritesKeepTheOldFile) {
    const int handled[] = {SIGTERM, SIGPIPE, SIGXFSZ};
    const int untouched[] = {SIGINT, SIGHUP};
    struct sigaction saved[NSIG] = {};
    for (const int sig : handled) {
        struct sigaction own {};
        own.sa_handler = count_signal;
        sigemptyset(&own.sa_mask);
        ASSERT_EQ(sigaction(sig, &own, &saved[sig]), 0);
        caught[sig] = 0;
    }
    for (const int sig : untouched) ASSERT_EQ(sigaction(sig, nullptr, &saved[sig]), 0);
    auto expect_handlers_unchanged = [&] {
        for (const int sig : handled) {
            struct sigaction now {};
            ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, count_signal) << strsignal(sig);
        }
        for (const int sig : untouched) {
            struct sigaction now {};
            ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, saved[sig].sa_handler) << strsignal(sig);
        }
    };

    TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "precious");
    const std::string big(3 * OutputFile::kBufferSize, 'x');
    {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit cap{1000, limit.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
        OutputFile f;
        const bool opened = f.open(target.c_str());
        raise(SIGTERM);
        const bool wrote = opened && f.write(big.data(), big.size()) && f.commit();
        const int error = errno;
        setrlimit(RLIMIT_FSIZE, &limit);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(error, EFBIG);
    }
    EXPECT_EQ(caught[SIGTERM], 1);
    EXPECT_GE(caught[SIGXFSZ], 1);
    EXPECT_EQ(read_text(target), "precious");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
    expect_handlers_unchanged();

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        OutputFile f;
        ASSERT_TRUE(f.open(fifo.c_str()));
        close(reader);
        EXPECT_FALSE(f.write(big.data(), big.size()) && f.commit());
        EXPECT_EQ(errno, EPIPE);
    }
    EXPECT_GE(caught[SIGPIPE], 1);
    expect_handlers_unchanged();

    for (const int sig : handled) sigaction(sig, &saved[sig], nullptr);
}

// In place, on a tmpfs whose inodes are all taken, as root: a size known beforehand is reserved
// at the open, so that a file too large fails before an old byte is touched, and a signal during
// the rewrite waits for its end.
TEST(OutputFileDeathTest, InPlaceRewriteIsReservedFirstAndNotCutShortBySignals) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to mount a tmpfs";
    const ScratchMount mount("tmpfs", "nr_inodes=2,size=64k,mode=0755");
    if (!mount.ok()) GTEST_SKIP() << mount.reason();
    const std::string target = mount.file("out.bin");
    write_file(target, "old");

    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "size announced" : "size held until the commit");
        const std::string big(100000, 'x');
        OutputFile f;
        ASSERT_TRUE(f.open(target.c_str(), announced ? big.size() : OutputFile::kUnknownSize));
        EXPECT_FALSE(f.write(big.data(), big.size()) && f.commit());
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(list_dir(mount.path()), std::vector<std::string>{"out.bin"});
    }

    const std::string bytes(20000, 'n');
    EXPECT_EXIT(
        {
            signal(SIGINT, SIG_DFL);
            handle_output_signals();
            OutputFile f;
            if (!f.open(target.c_str(), bytes.size())) std::exit(2);
            if (!f.write(bytes.data(), 10000)) std::exit(3);
            std::uint8_t* p = f.room(OutputFile::kBufferSize);  // sends the first half out
            if (p == nullptr) std::exit(4);
            raise(SIGINT);
            if (!f.write(bytes.data(), 10000) || !f.commit()) std::exit(5);
            std::exit(6);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(read_text(target), bytes);
    EXPECT_EQ(list_dir(mount.path()), std::vector<std::string>{"out.bin"});

    // The programs write from threads of their own: a signal sent to the process, which any
    // thread may take, waits for the rewrite all the same.
    const std::string other(20000, 'o');
    EXPECT_EXIT(
        {
            signal(SIGINT, SIG_DFL);
            handle_output_signals();
            OutputFile f;
            if (!f.open(target.c_str(), other.size())) std::exit(2);
            std::atomic<int> stage{0};
            std::thread writer([&] {
                if (!f.write(other.data(), 10000) || f.room(OutputFile::kBufferSize) == nullptr) {
                    std::exit(3);
                }
                stage = 1;
                while (stage != 2) std::this_thread::yield();
                if (!f.write(other.data(), 10000) || !f.commit()) std::exit(4);
                std::exit(5);
            });
            while (stage != 1) std::this_thread::yield();
            kill(getpid(), SIGINT);
            stage = 2;
            writer.join();
            std::exit(6);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_TRUE(read_text(target) == other) << "the rewrite was cut short";
    EXPECT_EQ(list_dir(mount.path()), std::vector<std::string>{"out.bin"});
}

// In place, a writer that gives up before the commit (an input that failed to read) leaves the
// old bytes, however much it had written, whether its size was said or not.
TEST(OutputFile, InPlaceWriterThatGivesUpLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to mount a tmpfs";
    const ScratchMount mount("tmpfs", "nr_inodes=2,size=16m,mode=0755");
    if (!mount.ok()) GTEST_SKIP() << mount.reason();
    const std::string target = mount.file("out.bin");
    write_file(target, "old");
    const std::string more(3 * OutputFile::kBufferSize, 'm');
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "size announced" : "size held until the commit");
        OutputFile f;
        ASSERT_TRUE(f.open(target.c_str(), announced ? more.size() : OutputFile::kUnknownSize));
        ASSERT_TRUE(f.write(more.data(), more.size() - 1));
        f.discard();
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(list_dir(mount.path()), std::vector<std::string>{"out.bin"});
    }
}

// As root, the replacing file keeps the old owner and group and drops setuid and setgid.
TEST(OutputFile, ReplacedFileKeepsOwnerAndGroupWithoutSetuidAndSetgid) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to replace another user's file";
    TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "old");
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(target.c_str(), 06750), 0);
    OutputFile f;
    ASSERT_TRUE(f.open(target.c_str()));
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(read_text(target), "new");
}

}  // namespace
}  // namespace lt::test
