// Two runs writing one name at once. Each run is a race_writer process that the test holds at
// a point of its output file (the name looked at, the file open, the lock of its commit held)
// while the other goes on, so that every race here happens the same way each time. Whatever
// the order, the name ends as one run's complete picture, the status of each run says what it
// did, and no run's clean-up removes a file it does not own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/system.h"

namespace lt::test {
namespace {

// What race_writer writes: the line "SIZE FILL", then FILL to SIZE bytes.
std::string picture(std::size_t size, char fill) {
    std::string p = std::to_string(size) + " " + fill + "\n";
    p.resize(size, fill);
    return p;
}

// One race_writer run. Its standard input and output are one socket of the test's, through
// which it says where it is held and is let go on.
class Writer {
  public:
    Writer(const std::string& name, std::size_t size, char fill,
           const std::vector<std::string>& points) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        err_ = std::tmpfile();
        std::vector<std::string> args = {RACE_WRITER_PATH, name, std::to_string(size),
                                         std::string(1, fill)};
        args.insert(args.end(), points.begin(), points.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pair[1], STDIN_FILENO);
            dup2(pair[1], STDOUT_FILENO);
            if (err_ != nullptr) dup2(fileno(err_), STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pair[1]);
        socket_ = pair[0];
    }
    ~Writer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (socket_ >= 0) close(socket_);
        if (err_ != nullptr) std::fclose(err_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    pid_t pid() const { return pid_; }

    // The point the run is held at next; empty when it ended before holding.
    std::string held() {
        std::string line;
        char c;
        while (recv(socket_, &c, 1, 0) == 1) {
            if (c == '\n') return line.rfind("held ", 0) == 0 ? line.substr(5) : line;
            line += c;
        }
        return "";
    }

    void go() { ASSERT_EQ(send(socket_, "g", 1, MSG_NOSIGNAL), 1); }

    struct End {
        int status = -1;  // exit status, -1 when a signal ended it
        int signal = 0;
        std::string err;
    };

    End end() {
        End e;
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(wstatus)) e.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus)) e.signal = WTERMSIG(wstatus);
        if (err_ != nullptr) {
            std::rewind(err_);
            char buf[512];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, err_)) > 0) e.err.append(buf, n);
        }
        return e;
    }

  private:
    pid_t pid_ = -1;
    int socket_ = -1;
    std::FILE* err_ = nullptr;
};

void expect_done(Writer::End e) {
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
}

void expect_killed_by_sigterm(Writer::End e) {
    EXPECT_EQ(e.signal, SIGTERM);
    EXPECT_EQ(e.err, "");
}

// Waits until the process pid waits for a flock lock, as /proc/locks shows it ("N: -> FLOCK
// ADVISORY WRITE PID ..."): the run has come to its commit and found another writer's lock.
// False after half a minute without.
bool waits_for_lock(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, arrow, kind, advisory, access;
            pid_t holder = 0;
            fields >> number >> arrow >> kind >> advisory >> access >> holder;
            if (arrow == "->" && kind == "FLOCK" && holder == pid) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The tests that see a run wait for a lock skip without it.
bool proc_locks_readable() {
    return std::ifstream("/proc/locks").good();
}
constexpr const char* kNoProcLocks = "no /proc/locks to see a run wait for a lock";

bool is_temporary(const std::string& name) {
    return name.rfind(".lumitint-", 0) == 0;
}

// A looks at the free name; B creates it and is held with it empty; A then finds it taken and
// writes a temporary of its own, which it moves over B's file once B has committed: the
// name ends as A's picture, not as the two runs' bytes in one file. The same when the name is
// a dangling link, which B follows to create the file it names and A finds that file held.
TEST(OutputRace, NameTakenAfterTheLookSendsTheRunToReplaceIt) {
    if (!proc_locks_readable()) GTEST_SKIP() << kNoProcLocks;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "through a dangling link" : "a plain name");
        TempDir dir;
        const std::string path = dir.file("out.bin");
        const std::string file = dir.file(link ? "made.bin" : "out.bin");
        if (link) {
            ASSERT_EQ(symlink("made.bin", path.c_str()), 0);
        }
        std::vector<std::string> names = {"out.bin"};
        if (link) names.insert(names.begin(), "made.bin");

        Writer a(path, 5000, 'a', {"looked", "opened"});
        ASSERT_EQ(a.held(), "looked");
        Writer b(path, 300, 'b', {"opened"});
        ASSERT_EQ(b.held(), "opened");
        a.go();
        ASSERT_EQ(a.held(), "opened");
        const std::vector<std::string> during = list_dir(dir.path());
        ASSERT_EQ(during.size(), names.size() + 1);
        EXPECT_TRUE(is_temporary(during[0]));
        EXPECT_EQ(std::vector<std::string>(during.begin() + 1, during.end()), names);
        EXPECT_EQ(read_text(file), "");

        // A's commit waits for B's lock: B's file is not replaced while B writes it.
        a.go();
        ASSERT_TRUE(waits_for_lock(a.pid()));
        EXPECT_EQ(read_text(file), "");
        b.go();
        expect_done(b.end());
        expect_done(a.end());
        EXPECT_EQ(read_text(file), picture(5000, 'a'));
        EXPECT_EQ(list_dir(dir.path()), names);
    }
}

// The run that lost the name is stopped by SIGTERM after the winner has committed: its clean-up
// removes its own temporary, not the winner's file.
TEST(OutputRace, SigtermToTheRunThatLostTheNameLeavesTheWinnersFile) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    Writer a(path, 5000, 'a', {"looked", "opened"});
    ASSERT_EQ(a.held(), "looked");
    Writer b(path, 300, 'b', {"opened"});
    ASSERT_EQ(b.held(), "opened");
    a.go();
    ASSERT_EQ(a.held(), "opened");
    b.go();
    expect_done(b.end());
    EXPECT_EQ(list_dir(dir.path()).size(), 2u);

    ASSERT_EQ(kill(a.pid(), SIGTERM), 0);
    expect_killed_by_sigterm(a.end());
    EXPECT_EQ(read_text(path), picture(300, 'b'));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
}

// The run that created the name is stopped by SIGTERM while the other waits to replace it: the
// creator removes its own file, and the other's picture takes the name.
TEST(OutputRace, SigtermToTheRunThatCreatedTheNameLeavesTheOthersFile) {
    if (!proc_locks_readable()) GTEST_SKIP() << kNoProcLocks;
    TempDir dir;
    const std::string path = dir.file("out.bin");
    Writer a(path, 5000, 'a', {"looked"});
    ASSERT_EQ(a.held(), "looked");
    Writer b(path, 300, 'b', {"opened"});
    ASSERT_EQ(b.held(), "opened");
    a.go();
    ASSERT_TRUE(waits_for_lock(a.pid()));
    ASSERT_EQ(kill(b.pid(), SIGTERM), 0);
    expect_killed_by_sigterm(b.end());
    expect_done(a.end());
    EXPECT_EQ(read_text(path), picture(5000, 'a'));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
}

// A folder that takes no new file, holding the file "old" (and, when asked, a file "other"
// beside it): there every run rewrites the file in place. As root a tmpfs with an inode for its
// root folder and one for each file; otherwise a folder without write permission.
class InPlaceFolder {
  public:
    explicit InPlaceFolder(bool other = false) {
        if (geteuid() == 0) {
            mount_ = std::make_unique<ScratchMount>(
                "tmpfs", std::string("nr_inodes=") + (other ? "3" : "2") + ",size=1m,mode=0755");
            if (!mount_->ok()) return;
            path_ = mount_->path();
        } else {
            plain_ = std::make_unique<TempDir>();
            path_ = plain_->path();
        }
        write_file(file(), "old");
        if (other) write_file(path_ + "/other.bin", "other");
        if (plain_) chmod(path_.c_str(), 0555);
    }
    ~InPlaceFolder() {
        if (plain_) chmod(path_.c_str(), 0755);
    }
    InPlaceFolder(const InPlaceFolder&) = delete;
    InPlaceFolder& operator=(const InPlaceFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string reason() const { return mount_ ? mount_->reason() : ""; }
    const std::string& path() const { return path_; }
    std::string file() const { return path_ + "/out.bin"; }

    // Moves "other" over the file, as a run that replaces it would.
    bool replace_file() const {
        if (plain_) chmod(path_.c_str(), 0755);
        const bool moved = std::rename((path_ + "/other.bin").c_str(), file().c_str()) == 0;
        if (plain_) chmod(path_.c_str(), 0555);
        return moved;
    }

  private:
    std::unique_ptr<ScratchMount> mount_;
    std::unique_ptr<TempDir> plain_;
    std::string path_;
};

// In a folder that takes no new file both runs rewrite the file in place. A is held with the
// lock of its commit; B, started then, waits for it at its own commit, the file untouched, and
// rewrites it after A: the file is B's whole picture, whichever is the larger, never a mix of
// the two or one cut to the other's length.
TEST(OutputRace, TwoInPlaceRewritesFollowEachOther) {
    if (!proc_locks_readable()) GTEST_SKIP() << kNoProcLocks;
    const InPlaceFolder folder;
    if (!folder.ok()) GTEST_SKIP() << folder.reason();
    const std::string path = folder.file();
    const struct { std::size_t a, b; } sizes[] = {{5000, 300}, {300, 5000}};
    std::string before = "old";
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.a) + " bytes, then " + std::to_string(s.b));
        Writer a(path, s.a, 'a', {"locked"});
        ASSERT_EQ(a.held(), "locked");
        Writer b(path, s.b, 'b', {});
        ASSERT_TRUE(waits_for_lock(b.pid()));
        EXPECT_EQ(read_text(path), before);
        a.go();
        expect_done(a.end());
        expect_done(b.end());
        EXPECT_EQ(read_text(path), picture(s.b, 'b'));
        EXPECT_EQ(list_dir(folder.path()), std::vector<std::string>{"out.bin"});
        before = picture(s.b, 'b');
    }
}

// A run that waits for another's lock to rewrite the file in place is ended by SIGTERM at once,
// having changed nothing: the file is the other run's picture.
TEST(OutputRace, SigtermWhileWaitingToRewriteInPlaceChangesNothing) {
    if (!proc_locks_readable()) GTEST_SKIP() << kNoProcLocks;
    const InPlaceFolder folder;
    if (!folder.ok()) GTEST_SKIP() << folder.reason();
    const std::string path = folder.file();
    Writer a(path, 5000, 'a', {"locked"});
    ASSERT_EQ(a.held(), "locked");
    Writer b(path, 300, 'b', {});
    ASSERT_TRUE(waits_for_lock(b.pid()));
    ASSERT_EQ(kill(b.pid(), SIGTERM), 0);
    expect_killed_by_sigterm(b.end());
    EXPECT_EQ(read_text(path), "old");
    a.go();
    expect_done(a.end());
    EXPECT_EQ(read_text(path), picture(5000, 'a'));
    EXPECT_EQ(list_dir(folder.path()), std::vector<std::string>{"out.bin"});
}

// An in-place rewrite whose file another run has replaced since it was opened rewrites the file
// the name has now: the name ends as its picture, not as the replacing file's bytes.
TEST(OutputRace, InPlaceRewriteOfAFileReplacedMeanwhileRewritesTheNamesFile) {
    const InPlaceFolder folder(true);
    if (!folder.ok()) GTEST_SKIP() << folder.reason();
    Writer a(folder.file(), 5000, 'a', {"opened"});
    ASSERT_EQ(a.held(), "opened");
    ASSERT_TRUE(folder.replace_file());
    EXPECT_EQ(read_text(folder.file()), "other");
    a.go();
    expect_done(a.end());
    EXPECT_EQ(read_text(folder.file()), picture(5000, 'a'));
    EXPECT_EQ(list_dir(folder.path()), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace lt::test
