// Both programs' output file where writing it meets trouble: whatever fails, the file that was
// there keeps its bytes, no temporary file stays behind, and the report names the file and the
// reason. Cases that need root or a mount of their own skip, saying why, without them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/plane.h"
#include "support/files.h"
#include "support/run.h"
#include "support/system.h"

namespace lt::test {
namespace {

constexpr uid_t kNobody = 65534;
const std::string kOld = "the file that was there";
const std::string kRefused =
    "Operation not supported: no new file can be made in its folder, and its file system cannot "
    "reserve the space to rewrite it in place";

// A raw PGM file of w x h samples (7x + 13y) mod 256.
Bytes raw_pgm(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    append_text(b, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            b.push_back(static_cast<std::uint8_t>(7 * x + 13 * y));
    }
    return b;
}

// A raw PGM header declaring w x h samples, then that many zero bytes as a hole: a large raster
// for the price of its header.
void write_sparse_pgm(const std::string& path, std::uint32_t w, std::uint32_t h) {
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    write_file(path, header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + std::size_t{w} * h)), 0);
}

// What a run writes where nothing fails: the program run in a folder of its own, and the bytes
// of its output file there.
Bytes reference(const char* program, const std::vector<std::string>& args,
                const std::string& output) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = run(program, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file(output));
}

std::string error_writing(const std::string& name, const std::string& reason) {
    return "Error writing " + name + ": " + reason + "\n";
}

// Inputs any user may read: small.pg8 (64 x 64) and big.pg8 (1024 x 512).
class Inputs {
  public:
    Inputs() {
        chmod(dir_.path().c_str(), 0755);
        write_file(small(), raw_pgm(64, 64));
        write_file(big(), raw_pgm(1024, 512));
        chmod(small().c_str(), 0644);
        chmod(big().c_str(), 0644);
    }
    std::string small() const { return dir_.file("small.pg8"); }
    std::string big() const { return dir_.file("big.pg8"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    TempDir dir_;
};

// One run of a program over the inputs, writing one output file into a given folder.
struct Job {
    const char* what;
    bool lumitint;       // lumitint with the input as all three planes; else hfconvert
    bool big;            // big.pg8 rather than small.pg8
    const char* output;  // hfconvert's output name; lumitint always writes hsl.tga
};

std::string output_name(const Job& job) {
    return job.lumitint ? "hsl.tga" : job.output;
}

RunResult run_job(const Job& job, const Inputs& in, const std::string& folder,
                  RunOptions options = {}) {
    const std::string input = job.big ? in.big() : in.small();
    options.cwd = folder;
    if (job.lumitint) return run(LUMITINT_PATH, {input, input, input}, options);
    return run(HFCONVERT_PATH, {input, folder + "/" + job.output}, options);
}

Bytes reference_of(const Job& job, const Inputs& in) {
    const std::string input = job.big ? in.big() : in.small();
    if (job.lumitint) return reference(LUMITINT_PATH, {input, input, input}, "hsl.tga");
    return reference(HFCONVERT_PATH, {input, job.output}, job.output);
}

// The name a report gives the output: lumitint names it as it opens it, hfconvert as given.
std::string reported_name(const Job& job, const std::string& folder) {
    return job.lumitint ? "hsl.tga" : folder + "/" + job.output;
}

// A folder that takes no new file, holding an old output file that the program's user may
// write: the output has to be rewritten in place.
enum class Place {
    kNoFreeInode,        // a tmpfs whose inodes are all taken, 256 KiB; run by root
    kNoWritePermission,  // a folder of root's, the old file user nobody's; run as nobody
    kNoReservation,      // the same on ramfs, which cannot reserve space; run as nobody
};

struct InPlaceRow {
    Job job;
    long long size_limit;  // ulimit -f, SIGXFSZ at its default; -1 for none
    const char* reason;    // what the run reports on a tmpfs without a free inode; null: written
};

// Raw PGM, Targa (fixed sizes, reserved before the first byte) and plain PGM (its size known
// only at the end: held until then). The big inputs give more than the tmpfs holds.
const InPlaceRow kInPlaceRows[] = {
    {{"raw PGM, fits", false, false, "out.pg8"}, -1, nullptr},
    {{"plain PGM, fits", false, false, "out.pgm"}, -1, nullptr},
    {{"lumitint, fits", true, false, nullptr}, -1, nullptr},
    {{"raw PGM, disk full", false, true, "out.pg8"}, -1, "No space left on device"},
    {{"plain PGM, disk full", false, true, "out.pgm"}, -1, "No space left on device"},
    {{"lumitint, disk full", true, true, nullptr}, -1, "No space left on device"},
    {{"raw PGM, ulimit -f", false, false, "out.pg8"}, 1000, "File too large"},
    {{"plain PGM, ulimit -f", false, false, "out.pgm"}, 1000, "File too large"},
    {{"lumitint, ulimit -f", true, false, nullptr}, 1000, "File too large"},
};

void check_in_place(Place place) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to fill a file system or to own files";
    const Inputs in;
    TempDir plain_folder;
    std::unique_ptr<ScratchMount> mount;
    std::string folder = plain_folder.path();
    if (place == Place::kNoFreeInode) {
        // One inode for the root folder, one for the old file.
        mount = std::make_unique<ScratchMount>("tmpfs", "nr_inodes=2,size=256k,mode=0755");
    } else if (place == Place::kNoReservation) {
        mount = std::make_unique<ScratchMount>("ramfs", "mode=0755");
    } else {
        chmod(folder.c_str(), 0755);
    }
    if (mount) {
        if (!mount->ok()) GTEST_SKIP() << mount->reason();
        folder = mount->path();
    }

    for (const InPlaceRow& row : kInPlaceRows) {
        SCOPED_TRACE(row.job.what);
        std::string reason = row.reason == nullptr ? "" : row.reason;
        if (place == Place::kNoWritePermission && reason == "No space left on device") continue;
        if (place == Place::kNoReservation && row.size_limit < 0) reason = kRefused;

        const std::string name = output_name(row.job);
        const std::string path = folder + "/" + name;
        write_file(path, kOld);
        RunOptions options;
        if (place != Place::kNoFreeInode) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
            options.as_nobody = true;
        }
        options.file_size_limit = row.size_limit;
        options.ignore_sigxfsz = false;
        const RunResult r = run_job(row.job, in, folder, options);

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{name});
        if (reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(path), reference_of(row.job, in));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_writing(reported_name(row.job, folder), reason));
            EXPECT_EQ(read_text(path), kOld);
        }
        std::remove(path.c_str());
    }
}

TEST(InPlaceRewrite, FolderWithoutAFreeInode) {
    check_in_place(Place::kNoFreeInode);
}
TEST(InPlaceRewrite, FolderWithoutWritePermission) {
    check_in_place(Place::kNoWritePermission);
}
TEST(InPlaceRewrite, FileSystemThatCannotReserveIsRefused) {
    check_in_place(Place::kNoReservation);
}

// A file that may be written but not replaced: another user's in a sticky, world-writable
// folder, whose rename is refused (EPERM), or a file mounted on a name of its own, as container
// volumes are (EBUSY). It is rewritten in place, keeping its inode and owner, under the in-place
// rules: on a file system that cannot hold a second copy of the new bytes beside the
// temporary, the reservation fails first and the old bytes stay.
enum class Unreplaceable {
    kSticky,     // the folder root's and sticky, the file root's and writable by all; run as nobody
    kBindMount,  // a file mounted on the output's name; run by root
};

// A file mounted on another name, as `mount --bind` of a single file does; unmounted when it
// goes.
class FileBindMount {
  public:
    FileBindMount(const std::string& source, const std::string& target) : target_(target) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            reason_ = "cannot bind-mount a file: " + std::string(std::strerror(errno)) +
                      " (needs root and the right to mount)";
        }
    }
    ~FileBindMount() {
        if (ok()) umount2(target_.c_str(), MNT_DETACH);
    }
    FileBindMount(const FileBindMount&) = delete;
    FileBindMount& operator=(const FileBindMount&) = delete;
    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

  private:
    std::string target_;
    std::string reason_;
};

// Where the file of check_not_replaceable lies.
enum class Disk {
    kPlain,          // the test's own temporary folder
    kSmall,          // a tmpfs that holds the temporary but not a second copy beside it
    kNoReservation,  // ramfs, which cannot reserve space
};

void check_not_replaceable(Unreplaceable kind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to own the file, or to mount it";
    const Inputs in;
    const std::string refused =
        "Operation not supported: it cannot be replaced, and its file system cannot reserve the "
        "space to rewrite it in place";
    const struct {
        Job job;
        Disk disk;
        std::string reason;  // empty: written
    } rows[] = {
        {{"lumitint", true, false, nullptr}, Disk::kPlain, ""},
        {{"raw PGM", false, false, "out.pg8"}, Disk::kPlain, ""},
        {{"plain PGM", false, false, "out.pgm"}, Disk::kPlain, ""},
        {{"lumitint, no room for a second copy", true, true, nullptr},
         Disk::kSmall,
         "No space left on device"},
        {{"raw PGM, on ramfs", false, false, "out.pg8"}, Disk::kNoReservation, refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.job.what);
        TempDir plain_folder;
        TempDir volume_folder;
        std::unique_ptr<ScratchMount> disk;
        if (row.disk == Disk::kSmall) {
            // 2 MiB holds the 1.5 MB picture once. A bind mount has only the file on it, a
            // sticky folder holds the temporary beside it.
            disk = std::make_unique<ScratchMount>(
                "tmpfs", kind == Unreplaceable::kSticky ? "size=2m,mode=1777" : "size=1m");
        } else if (row.disk == Disk::kNoReservation) {
            disk = std::make_unique<ScratchMount>("ramfs", "mode=1777");
        }
        if (disk && !disk->ok()) GTEST_SKIP() << disk->reason();
        const std::string name = output_name(row.job);
        std::string folder = plain_folder.path();
        std::string file = folder + "/" + name;  // where the bytes land
        RunOptions options;
        std::unique_ptr<FileBindMount> bind;
        if (kind == Unreplaceable::kSticky) {
            if (disk) folder = disk->path();
            file = folder + "/" + name;
            chmod(folder.c_str(), 01777);
            write_file(file, kOld);
            chmod(file.c_str(), 0666);
            options.as_nobody = true;
        } else {
            file = (disk ? disk->path() : volume_folder.path()) + "/volume";
            write_file(file, kOld);
            write_file(folder + "/" + name, "");
            bind = std::make_unique<FileBindMount>(file, folder + "/" + name);
            if (!bind->ok()) GTEST_SKIP() << bind->reason();
        }
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        const RunResult r = run_job(row.job, in, folder, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{name});
        if (row.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(file), reference_of(row.job, in));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_writing(reported_name(row.job, folder), row.reason));
            EXPECT_EQ(read_text(file), kOld);
        }
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        bind.reset();
    }
}

TEST(NotReplaceable, AnotherUsersWritableFileInAStickyFolderIsRewrittenInPlace) {
    check_not_replaceable(Unreplaceable::kSticky);
}
TEST(NotReplaceable, FileMountedOnItsOwnIsRewrittenInPlace) {
    check_not_replaceable(Unreplaceable::kBindMount);
}

// The longest name the system allows, as a new file and over an old one; one more character is
// the system's own refusal.
TEST(OutputNames, LongestLegalNameIsWrittenAndReplaced) {
    const Inputs in;
    TempDir dir;
    const Bytes want = reference(HFCONVERT_PATH, {in.small(), "out.pg8"}, "out.pg8");
    const std::string longest = std::string(251, 'n') + ".pg8";
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "new file");
        if (old) write_file(dir.file(longest), kOld);
        const RunResult r = run(HFCONVERT_PATH, {in.small(), dir.file(longest)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.file(longest)), want);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{longest});
    }

    const std::string too_long = std::string(252, 'n') + ".pg8";
    const RunResult r = run(HFCONVERT_PATH, {in.small(), dir.file(too_long)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open output file : File name too long\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{longest});
}

// `ulimit -f` as a shell gives it, with SIGXFSZ at its default action: both programs ignore the
// signal and report the failed write.
TEST(OutputSizeLimit, IsAWriteErrorAndLeavesNothingBehind) {
    const Inputs in;
    const Job jobs[] = {
        {"lumitint", true, false, nullptr},
        {"hfconvert, raw PGM", false, false, "out.pg8"},
        {"hfconvert, Octave", false, false, "out.oct"},
        {"hfconvert, GIF", false, true, "out.gif"},
    };
    for (const Job& job : jobs) {
        for (const bool old : {true, false}) {
            SCOPED_TRACE(std::string(job.what) + (old ? ", over an old file" : ", new file"));
            TempDir dir;
            const std::string name = output_name(job);
            if (old) write_file(dir.file(name), kOld);
            RunOptions options;
            options.file_size_limit = 1000;
            options.ignore_sigxfsz = false;
            const RunResult r = run_job(job, in, dir.path(), options);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_writing(reported_name(job, dir.path()), "File too large"));
            if (old) {
                EXPECT_EQ(read_text(dir.file(name)), kOld);
                EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name});
            } else {
                EXPECT_TRUE(list_dir(dir.path()).empty());
            }
        }
    }
}

// Waits until the folder holds a name beyond known, with bytes in it (the output being
// written), then stops the child there, sends it sig and lets it go on. False when the child
// ended before.
bool signal_during_write(pid_t pid, const std::string& folder,
                         const std::vector<std::string>& known, int sig) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        bool writing = false;
        for (const std::string& name : list_dir(folder)) {
            struct stat st {};
            if (std::find(known.begin(), known.end(), name) == known.end() &&
                stat((folder + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
                writing = true;
            }
        }
        if (writing) break;
        usleep(100);
    }
    kill(pid, SIGSTOP);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false;
    }
    kill(pid, sig);
    kill(pid, SIGCONT);
    return true;
}

// A signal in the middle of a write of about a hundred megabytes: the temporary file, or the new
// file, goes, and the process ends by that signal (the shell's status 128 + n).
TEST(OutputSignals, EndTheRunAndRemoveTheFileBeingWritten) {
    TempDir inputs;
    write_sparse_pgm(inputs.file("big.pg8"), 4096, 4096);
    struct Program {
        const char* what;
        const char* path;
        std::vector<std::string> args;
        const char* output;
    };
    const Program programs[] = {
        {"hfconvert", HFCONVERT_PATH, {inputs.file("big.pg8"), "out.oct"}, "out.oct"},
        {"lumitint",
         LUMITINT_PATH,
         {inputs.file("big.pg8"), inputs.file("big.pg8"), inputs.file("big.pg8")},
         "hsl.tga"},
    };
    for (const Program& p : programs) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            for (const bool old : {true, false}) {
                SCOPED_TRACE(std::string(p.what) + ", " + strsignal(sig) +
                             (old ? ", over an old file" : ", new file"));
                TempDir dir;
                std::vector<std::string> known;
                if (old) {
                    write_file(dir.file(p.output), kOld);
                    known.push_back(p.output);
                }
                bool sent = false;
                RunOptions options;
                options.cwd = dir.path();
                options.while_running = [&](pid_t pid) {
                    sent = signal_during_write(pid, dir.path(), known, sig);
                };
                const RunResult r = run(p.path, p.args, options);
                ASSERT_TRUE(sent) << "the run ended before the signal: " << r.err;
                EXPECT_EQ(r.signal, sig);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(list_dir(dir.path()), known);
                if (old) {
                    EXPECT_EQ(read_text(dir.file(p.output)), kOld);
                }
            }
        }
    }
}

// With protected_symlinks on, a link that another user planted in a sticky, world-writable
// folder is not followed, as `echo > hsl.tga` would not follow it: root's own file elsewhere is
// left alone.
TEST(OutputLinks, LinkPlantedInAStickyFolderIsRefusedAsTheKernelRefusesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the planted link is another user's";
    const Inputs in;
    TempDir victim_dir;
    const std::string victim = victim_dir.file("precious");
    write_file(victim, kOld);
    TempDir sticky;
    chmod(sticky.path().c_str(), 01777);
    for (const char* name : {"hsl.tga", "out.pg8"}) {
        ASSERT_EQ(symlink(victim.c_str(), sticky.file(name).c_str()), 0);
        ASSERT_EQ(lchown(sticky.file(name).c_str(), kNobody, kNobody), 0);
    }

    const KernelSetting setting("fs/protected_symlinks", "1");
    if (!setting.ok()) GTEST_SKIP() << setting.reason();
    const int fd = open(sticky.file("hsl.tga").c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd >= 0) {
        close(fd);
        GTEST_SKIP() << "protected_symlinks is on but the kernel follows the link";
    }
    ASSERT_EQ(errno, EACCES);

    const struct {
        Job job;
        std::string err;
    } rows[] = {
        {{"lumitint", true, false, nullptr}, "Trouble opening TGA file hsl.tga\n"},
        {{"hfconvert", false, false, "out.pg8"},
         "Could not open output file : Permission denied\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.job.what);
        const RunResult r = run_job(row.job, in, sticky.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(read_text(victim), kOld);
        EXPECT_EQ(list_dir(victim_dir.path()), std::vector<std::string>{"precious"});
        EXPECT_EQ(list_dir(sticky.path()), (std::vector<std::string>{"hsl.tga", "out.pg8"}));
        struct stat st {};
        ASSERT_EQ(lstat(sticky.file(output_name(row.job)).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// Root replacing another user's file: the owner and group stay, setuid and setgid go.
TEST(OutputOwner, ReplacedFileKeepsItsOwnerAndGroupAndLosesSetuidAndSetgid) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to replace another user's file";
    const Inputs in;
    const Bytes want = reference(HFCONVERT_PATH, {in.small(), "out.pg8"}, "out.pg8");
    const struct {
        mode_t before, after;
    } modes[] = {{06755, 0755}, {02660, 0660}, {04700, 0700}, {01644, 01644}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.before);
        TempDir dir;
        const std::string path = dir.file("out.pg8");
        write_file(path, kOld);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(path.c_str(), m.before), 0);
        const RunResult r = run(HFCONVERT_PATH, {in.small(), path});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, m.after);
        EXPECT_EQ(read_file(path), want);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.pg8"});
    }
}

// A dangling link is followed as a plain open follows it: the file it names is created, and on a
// failure removed again; the link itself stays.
TEST(OutputLinks, DanglingLinkCreatesTheFileItNames) {
    const Inputs in;
    const Bytes want = reference(HFCONVERT_PATH, {in.small(), "out.pg8"}, "out.pg8");
    TempDir dir;
    ASSERT_EQ(symlink("made.pg8", dir.file("out.pg8").c_str()), 0);
    auto still_a_link = [&] {
        char target[64] = {};
        return readlink(dir.file("out.pg8").c_str(), target, sizeof target - 1) > 0 &&
               std::string(target) == "made.pg8";
    };

    RunOptions capped;
    capped.file_size_limit = 1000;
    RunResult r = run(HFCONVERT_PATH, {in.small(), dir.file("out.pg8")}, capped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_writing(dir.file("out.pg8"), "File too large"));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.pg8"});
    EXPECT_TRUE(still_a_link());

    r = run(HFCONVERT_PATH, {in.small(), dir.file("out.pg8")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("made.pg8")), want);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"made.pg8", "out.pg8"}));
    EXPECT_TRUE(still_a_link());
}

// A FIFO as the output: without a reader the run does not wait for one, and a reader that goes
// away in the middle ends it with a report rather than SIGPIPE. Either way the writes meet a
// broken pipe.
TEST(OutputFifo, WithoutReaderOrWithOneThatGoesAwayIsABrokenPipe) {
    const Inputs in;
    const Job jobs[] = {
        {"lumitint", true, true, nullptr},
        {"hfconvert, Targa", false, true, "out.tga"},
        {"hfconvert, plain PGM", false, true, "out.pgm"},
    };
    for (const Job& job : jobs) {
        for (const bool reader : {false, true}) {
            SCOPED_TRACE(std::string(job.what) + (reader ? ", reader goes away" : ", no reader"));
            TempDir dir;
            const std::string fifo = dir.file(output_name(job));
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            RunOptions options;
            options.timeout_ms = 60000;
            int read_end = -1;
            bool got = false;
            if (reader) {
                // Not inherited: the program would hold a reader of its own.
                read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(read_end, 0);
                // Takes the first byte, so the program is surely writing, then goes away.
                options.while_running = [&](pid_t) {
                    pollfd p{read_end, POLLIN, 0};
                    char c;
                    got = poll(&p, 1, 30000) == 1 && read(read_end, &c, 1) == 1;
                    close(read_end);
                };
            }
            const RunResult r = run_job(job, in, dir.path(), options);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_writing(reported_name(job, dir.path()), "Broken pipe"));
            if (reader) {
                EXPECT_TRUE(got);
            }
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{output_name(job)});
        }
    }
}

// lumitint refuses an image its output format cannot hold right after the dimension check,
// before it obtains the output planes or converts a pixel. Under an address-space limit that
// holds the three input planes but not the three output planes, only that order gives the
// refusal: the planes first would end in "Out of memory for TGA output file." A 20-byte file
// declaring 4294967295 x 1 (or a PNG's 2147483648 x 1) may instead meet a reader's allocation
// failure on a machine (or a build) that cannot promise the memory for its untouched plane.
TEST(LumitintTooWide, IsRefusedBeforeTheOutputPlanes) {
    TempDir dir;
    const std::string tga = " x 1 image: at most 65535 x 65535.\n";
    const std::string png = " x 1 image: at least 1 x 1, at most 2147483647 x 2147483647.\n";
    const struct {
        const char* width;
        const char* output;
        const std::string& refusal;
        long long address_space;         // -1: no limit
        std::string allocation_failure;  // empty: the reader always manages
    } rows[] = {
        {"65536", "hsl.tga", tga, -1, ""},
        {"268435456", "hsl.tga", tga, 3584LL << 20, ""},
        {"4294967295", "hsl.tga", tga, -1,
         "Could not allocate memory for heightfield (17179869180 bytes)\n"},
        {"2147483648", "wide.png", png, 25LL << 30,
         "Could not allocate memory for heightfield (8589934592 bytes)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.width) + " x 1 as " + row.output);
        if (row.address_space >= 0 && kAllocationLimit != SIZE_MAX) {
            // The sanitizers reserve terabytes of address space, and this build caps the planes.
            std::printf("skipped %s: no address-space limit in a sanitizer build\n", row.width);
            continue;
        }
        write_file(dir.file("wide.pgm"), std::string("P5\n") + row.width + " 1\n255\n");
        RunOptions options;
        options.cwd = dir.path();
        options.address_space_limit = row.address_space;
        options.timeout_ms = 120000;
        const RunResult r =
            run(LUMITINT_PATH, {"wide.pgm", "wide.pgm", "wide.pgm", "-o", row.output}, options);
        const std::string want =
            std::string("Error: ") + row.output + " cannot hold a " + row.width + row.refusal;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        if (row.allocation_failure.empty() || r.err != row.allocation_failure) {
            EXPECT_EQ(r.err, want);
        }
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"wide.pgm"});
    }
}

}  // namespace
}  // namespace lt::test
