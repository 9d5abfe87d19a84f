// hfconvert as a process: every readable format to every writable one, and its failures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"
#include "support/usage.h"

namespace lt::test {
namespace {

const std::string& kUsage = kHfconvertUsage;

// The writers take a bare pointer beside these two numbers, so their product must stay equal to
// the length of kSource, here 4 x 2 = 8.
constexpr std::uint32_t kWidth = 4, kHeight = 2;
// The two ends of the range, values a float holds exactly (0.5, 0.25) and values it has to round.
// 0.5 also tells truncation from rounding: 0.5 * 255 = 127.5 must become 127, not 128.
const std::vector<float> kSource = {0, 1, 0.5f, 0.25f, 0.1f, 0.999f, 1.0f / 3, 2.0f / 255};

// What a value comes back as after a trip through a format, as each format states it.
using Trip = std::function<float(float)>;
// Widening to double keeps the product exact before it is truncated; a float product could round
// up to the next whole step. 0.1 gives 25.5, so 25, and comes back as 25/255.
float eight_bit(float v) {
    return static_cast<float>(std::trunc(double{v} * 255) / 255);
}
float targa(float v) {
    return static_cast<float>(std::trunc(double{v} * 65535) / 65535);
}
// Scaled by 65535 but divided by 65536, so 1 does not survive: it comes back as 65535/65536.
float pot(float v) {
    return static_cast<float>(std::trunc(double{v} * 65535) / 65536);
}
float matlab(float v) {
    return v;
}

struct Format {
    const char* ending;
    Trip trip;
    const char* progress;
};

// Each entry serves both as input and as output, which makes 8 x 8 = 64 conversions. An ending
// belongs here only if read_heightfield can read it back; Octave output is checked as text in a
// test of its own.
const Format kFormats[] = {
    {".pgm", eight_bit, "Writing PGM ascii...\n"}, {".pg8", eight_bit, "Writing PGM binary...\n"},
    {".gif", eight_bit, "Writing GIF file...\n"},  {".pot", pot, "Writing POT file...\n"},
    {".tga", targa, "Writing TGA file...\n"},      {".mat", matlab, "Writing Matlab file...\n"},
    {".png", targa, "Writing PNG file...\n"},      {".tif", matlab, "Writing TIFF file...\n"},
};

// Reads in the test process rather than through hfconvert, so the check does not depend on the
// program's own output step. The length of the result comes from the dimensions the reader stored
// in w and h, so it may differ from kSource's.
std::vector<float> read_back(const std::string& path, std::uint32_t* w, std::uint32_t* h) {
    HeightfieldValues values;
    const Outcome o = trap([&] { EXPECT_EQ(read_heightfield(values, *w, *h, path.c_str()), 0); });
    EXPECT_TRUE(o.returned()) << o.err;
    return std::vector<float>(values.get(), values.get() + std::size_t{*w} * *h);
}

class Hfconvert : public ::testing::Test {
  protected:
    // Runs inside the test's own folder, so bare file names work as arguments and turn up
    // unchanged in the expected messages. A cwd set by the caller is overwritten.
    RunResult hfconvert(const std::vector<std::string>& args, RunOptions options = {}) {
        options.cwd = dir.path();
        return run(HFCONVERT_PATH, args, options);
    }
    TempDir dir;
};

TEST_F(Hfconvert, WrongArgumentCountPrintsUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.pgm"}, {"a", "b", "c"}}) {
        const RunResult r = hfconvert(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

// Starts from a Matlab file because that format keeps the floats as they are. Each input format is
// made from it once, then converted to every output format, and the expected value is the input's
// trip followed by the output's.
TEST_F(Hfconvert, EveryFormatPairKeepsTheStatedValues) {
    const std::string source = dir.file("source.mat");
    ASSERT_TRUE(trap([&] {
                    EXPECT_EQ(write_matlab(kSource.data(), kWidth, kHeight, source.c_str(), "t"),
                              0);
                }).returned());
    for (const Format& in : kFormats) {
        const std::string in_name = std::string("in") + in.ending;
        const RunResult made = hfconvert({"source.mat", in_name});
        ASSERT_EQ(made.status, 0) << made.err;
        std::vector<float> after_in;
        for (float v : kSource) after_in.push_back(in.trip(v));

        for (const Format& out : kFormats) {
            // Adding 1 skips the dot, giving names such as out-pgm.gif. Every pair has its own
            // file, so a result left by an earlier pair cannot be read by mistake.
            const std::string out_name = std::string("out-") + (in.ending + 1) + out.ending;
            const RunResult r = hfconvert({in_name, out_name});
            ASSERT_EQ(r.status, 0) << in_name << " -> " << out_name << ": " << r.err;
            // Searched for rather than compared whole, since the reader may print lines of its own
            // first, as the Matlab reader does.
            EXPECT_NE(r.out.find(out.progress), std::string::npos) << r.out;
            std::uint32_t w = 0, h = 0;
            const std::vector<float> have = read_back(dir.file(out_name), &w, &h);
            EXPECT_EQ(w, kWidth);
            EXPECT_EQ(h, kHeight);
            for (std::size_t i = 0; i < kSource.size() && i < have.size(); ++i) {
                // The two losses add up, so the input's trip cannot be left out. From .pot to
                // .pot, 0.5 first becomes 32767/65536; times 65535 that is about 32766.5, so it
                // ends as 32766/65536. The comparison is exact, without tolerance.
                EXPECT_EQ(have[i], out.trip(after_in[i]))
                    << in_name << " -> " << out_name << " element " << i << " from " << kSource[i];
            }
        }
    }
}

TEST_F(Hfconvert, OctaveOutputIsTheTextMatrix) {
    const std::string source = dir.file("source.mat");
    ASSERT_TRUE(trap([&] {
                    EXPECT_EQ(write_matlab(kSource.data(), kWidth, kHeight, source.c_str(), "t"),
                              0);
                }).returned());
    const RunResult r = hfconvert({"source.mat", "out.oct"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Opening matlab file source.mat...\nWriting Octave file...\n");
    // Rows are the height and columns the width. Values have six decimals in exponent form, so 1/3
    // is cut to 3.333333e-01, and each row ends in a space before its newline.
    EXPECT_EQ(read_text(dir.file("out.oct")),
              "# name: topo\n# type: matrix\n# rows: 2\n# columns: 4\n"
              "0.000000e+00 1.000000e+00 5.000000e-01 2.500000e-01 \n"
              "1.000000e-01 9.990000e-01 3.333333e-01 7.843138e-03 \n");
}

TEST_F(Hfconvert, FailuresAreReportedAndLeaveNoOutput) {
    write_file(dir.file("in.pgm"), "P2 2 1 255 0 255\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The expected output also fixes the order of work: the input is read before the output's
    // ending is judged, and the progress line is printed before the output is opened. Endings are
    // case-sensitive, so .PGM is unknown.
    const Case cases[] = {
        {{"in.pgm", "out.PGM"},
         1,
         "2 elements read.\n",
         "Error: out.PGM has a missing or unknown file extension .PGM\n"},
        {{"missing.pgm", "out.pgm"},
         1,
         "",
         "Could not open input file : No such file or directory\n"},
        {{"in.pgm", "no/such/out.pgm"},
         1,
         "2 elements read.\nWriting PGM ascii...\n",
         "Could not open output file : No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = hfconvert(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.pgm"}) << c.args[1];
    }
}

// Every writer, through the ending of OUT, on every way a write can fail: each failure is
// reported with the writer's own message and status 1, a file that was there is kept unchanged,
// and no partial or temporary file is left.
TEST_F(Hfconvert, WriteFailuresAreReportedAndLoseNothing) {
    // Values that compress poorly, so that every format's file outgrows the size cap.
    std::vector<float> big(300 * 300);
    // 7919 leaves 138 modulo the prime 251, so the values jump about (0, 138/251, 25/251, ...) and
    // repeat only after 251 elements, all staying below 1.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<float>(static_cast<double>(i * 7919 % 251) / 251.0);
    ASSERT_TRUE(trap([&] {
                    EXPECT_EQ(write_matlab(big.data(), 300, 300, dir.file("big.mat").c_str(), "t"),
                              0);
                }).returned());

    struct Writer {
        const char* ending;
        const char* progress;
        // The report of a failed write (with the system's text) and of a file that cannot be
        // created. The Matlab writer's values fit its buffer, so they fail at the close.
        std::string (*write_failed)(const std::string& name, const std::string& reason);
        std::string cannot_create;
    };
    const auto error_writing = [](const std::string& name, const std::string& reason) {
        return "Error writing " + name + ": " + reason + "\n";
    };
    const std::string no_output = "Could not open output file : Permission denied\n";
    const Writer writers[] = {
        {".pgm", "Writing PGM ascii...\n", error_writing, no_output},
        {".pg8", "Writing PGM binary...\n", error_writing, no_output},
        {".gif", "Writing GIF file...\n", error_writing, no_output},
        {".pot", "Writing POT file...\n", error_writing, no_output},
        {".tga", "Writing TGA file...\n", error_writing, "Trouble opening TGA file out.tga\n"},
        {".png", "Writing PNG file...\n", error_writing, no_output},
        {".mat", "Writing Matlab file...\n",
         [](const std::string&, const std::string& reason) {
             return "Error closing file.\n: " + reason + "\n";
         },
         "Error opening file.\n: Permission denied\n"},
        {".oct", "Writing Octave file...\n", error_writing, no_output},
        {".tif", "Writing TIFF file...\n", error_writing, no_output},
    };
    // The values index failure_names, so both lists must keep the same order.
    enum Failure { kFullDevice, kSizeCap, kFolderReadOnly, kFileReadOnly };
    const char* const failure_names[] = {"/dev/full", "file size cap", "read-only folder",
                                         "read-only file"};

    for (const Writer& w : writers) {
        const std::string out = std::string("out") + w.ending;
        for (const Failure f : {kFullDevice, kSizeCap, kFolderReadOnly, kFileReadOnly}) {
            const std::string what = out + ", " + failure_names[f];
            RunOptions options;
            std::string err;
            std::vector<std::string> left = {"big.mat"};
            switch (f) {
                case kFullDevice:
                    // Writes to /dev/full fail for lack of space. The link must still be there
                    // afterwards: a failed write may not remove or replace it.
                    ASSERT_EQ(symlink("/dev/full", dir.file(out).c_str()), 0);
                    err = w.write_failed(out, "No space left on device");
                    left.push_back(out);
                    break;
                case kSizeCap:
                    write_file(dir.file(out), "old");
                    // 2000 bytes is far below what 90000 pixels need, so the write fails partway
                    // while the old file has to survive.
                    options.file_size_limit = 2000;
                    err = w.write_failed(out, "File too large");
                    left.push_back(out);
                    break;
                case kFolderReadOnly:
                    // Mode 0555 lets the other user enter and read big.mat but create nothing. The
                    // run drops to that user because root is not held back by permission bits.
                    chmod(dir.path().c_str(), 0555);
                    options.as_nobody = true;
                    err = w.cannot_create;
                    break;
                case kFileReadOnly:
                    // The folder must be opened to the other user, who could not reach big.mat
                    // under 0700. Neither the folder nor the file can be written by that user.
                    chmod(dir.path().c_str(), 0755);
                    write_file(dir.file(out), "old");
                    chmod(dir.file(out).c_str(), 0444);
                    options.as_nobody = true;
                    err = w.cannot_create;
                    left.push_back(out);
                    break;
            }
            const RunResult r = hfconvert({"big.mat", out}, options);
            // Gives the owner write access again before the folder is listed and cleaned; without
            // it, an owner other than root could not remove files from a 0555 folder.
            chmod(dir.path().c_str(), 0700);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.out, std::string("Opening matlab file big.mat...\n") + w.progress) << what;
            EXPECT_EQ(r.err, err) << what;
            std::sort(left.begin(), left.end());
            EXPECT_EQ(list_dir(dir.path()), left) << what;
            // Only these two cases put a regular file there beforehand. Reading through the
            // /dev/full link would yield zeros without end.
            if (f == kSizeCap || f == kFileReadOnly) {
                EXPECT_EQ(read_text(dir.file(out)), "old") << what;
            }
            // Clears the name for the next failure, since symlink refuses one that exists. For a
            // link this removes the link, not the device; after the read-only folder case there is
            // nothing to remove, and the result is ignored.
            std::remove(dir.file(out).c_str());
        }
    }
}

}  // namespace
}  // namespace lt::test
