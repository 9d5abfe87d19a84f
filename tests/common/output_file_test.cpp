#include "common/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/files.h"
#include "support/raster_io.h"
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

}  // namespace
}  // namespace lt::test
