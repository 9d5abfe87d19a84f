// The programs' libgd loader when the library cannot be loaded (this test's loader is built for
// a soname no machine has): one message, then every routine does what libgd does when it cannot,
// so that each reader and writer reports its own failure.

#include <gd.h>
#include <gd_errors.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GdLoader, AMissingLibraryIsReportedOnceAndGivesNoImage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(gdImageCreate(2, 2), nullptr);
    unsigned char gif[] = "GIF89a";
    EXPECT_EQ(gdImageCreateFromGifPtr(static_cast<int>(sizeof gif), gif), nullptr);
    int size = 7;
    EXPECT_EQ(gdImageGifPtr(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(gdImageColorAllocate(nullptr, 0, 0, 0), -1);
    gdImageDestroy(nullptr);
    gdFree(nullptr);
    gdSetErrorMethod(nullptr);
    gdClearErrorMethod();
    const std::string have = testing::internal::GetCapturedStderr();
    const std::string want = "Could not load liblumitint-test-missing.so.0: ";
    EXPECT_EQ(have.substr(0, want.size()), want) << "have: " << have;
    EXPECT_EQ(have.find('\n'), have.size() - 1) << "have: " << have;
}

}  // namespace
