// lumitint as a process: its streams, its exit status and the files it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/usage.h"

namespace lt::test {
namespace {

const std::string& kUsage = kLumitintUsage;

// A plain PGM file of the given samples.
std::string plain_pgm(int w, int h, int maxval, const std::vector<int>& samples) {
    std::string text =
        "P2\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    // The sample count is not checked against w x h, so the caller has to pass exactly that many.
    for (int s : samples) text += std::to_string(s) + " ";
    return text + "\n";
}

// The expected file: the header, then the pixel bytes as given, blue first, so a red pixel is 0,
// 0, 255.
Bytes tga(std::uint32_t w, std::uint32_t h, const Bytes& bgr) {
    Bytes b = targa_header(w, h);
    b.insert(b.end(), bgr.begin(), bgr.end());
    return b;
}

// GoogleTest builds a fresh fixture for each test, so a test starts with an empty folder of its
// own and finds no hsl.tga from another one.
class Lumitint : public ::testing::Test {
  protected:
    // The options come by value and their cwd is overwritten: the run happens in the test's
    // folder, so bare input names resolve there and hsl.tga lands there.
    RunResult lumitint(const std::vector<std::string>& args, RunOptions options = {}) {
        options.cwd = dir.path();
        return run(LUMITINT_PATH, args, options);
    }
    void put(const std::string& name, const std::string& text) { write_file(dir.file(name), text); }
    std::string out_file() const { return dir.file("hsl.tga"); }

    TempDir dir;
};

TEST_F(Lumitint, WrongArgumentCountPrintsUsageOnly) {
    // No arguments, one fewer than the three planes, and one more than three planes with six range
    // ends.
    const std::vector<std::vector<std::string>> calls = {
        {}, {"a.pgm", "b.pgm"}, {"a", "b", "c", "1", "2", "3", "4", "5", "6", "7"}};
    for (const auto& args : calls) {
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST_F(Lumitint, RangeLineShowsDefaultsAndWhatIsGiven) {
    put("p.pgm", plain_pgm(1, 1, 1, {0}));
    struct Case {
        std::vector<std::string> ranges;
        std::string line;
    };
    // The range ends come in the order hmin, hmax, smin, smax, lmin, lmax, and those left out keep
    // 0 and 1. An argument counts up to where it stops being a decimal number: "0.5xyz" is 0.5, "
    // +.5e1e" is 5 and "1e" is 1. With no such start it is 0, which covers "abc", the empty
    // argument, "inf" and "nan"; "0x10" stops after its 0.
    const Case cases[] = {
        {{}, "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"},
        {{"0.25", "0.5"}, "H [0.25-0.50]  S [0.00-1.00]  L [0.00-1.00]\n"},
        {{"1", "0", "2", "3"}, "H [1.00-0.00]  S [2.00-3.00]  L [0.00-1.00]\n"},
        {{"abc", "0.5xyz", "-1e1", "", "7", "8"},
         "H [0.00-0.50]  S [-10.00-0.00]  L [7.00-8.00]\n"},
        {{"inf", "0x10", " +.5e1e", "1e", "nan", "-.25"},
         "H [0.00-0.00]  S [5.00-1.00]  L [0.00--0.25]\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"p.pgm", "p.pgm", "p.pgm"};
        args.insert(args.end(), c.ranges.begin(), c.ranges.end());
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares the first line with its newline. Without a newline in the output, npos + 1
        // wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.line);
    }
}

TEST_F(Lumitint, WritesHslTgaPixelByPixel) {
    // Hues red, green, blue and 1.0 (red again), then a grey of saturation 0.
    put("h.pgm", plain_pgm(5, 1, 6, {0, 2, 4, 6, 3}));
    // A sample stands for itself divided by maxval: the hues are 0, 1/3, 2/3, 1 and 1/2, and the
    // last pixel's saturation of 0 makes its hue irrelevant.
    put("s.pgm", plain_pgm(5, 1, 1, {1, 1, 1, 1, 0}));
    // Lightness 1/2 is where a fully saturated hue gives pure components of 0 and 1.
    put("l.pgm", plain_pgm(5, 1, 2, {1, 1, 1, 1, 1}));
    const RunResult r = lumitint({"h.pgm", "s.pgm", "l.pgm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
              "5 elements read.\n5 elements read.\n5 elements read.\n"
              "h.pgm: [5 x 1] \ns.pgm: [5 x 1] \nl.pgm: [5 x 1] \n");
    // A component of 1 becomes 255; the grey's 0.5 * 255.99 = 127.995 is truncated to 127, not
    // rounded to 128.
    EXPECT_EQ(read_file(out_file()),
              tga(5, 1, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 255, 127, 127, 127}));
    // The exact listing also shows that no temporary file is left beside the output.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"h.pgm", "hsl.tga", "l.pgm", "s.pgm"}));
}

TEST_F(Lumitint, RangesStretchReverseAndWrapWithoutClamping) {
    put("h.pgm", plain_pgm(2, 1, 6, {0, 2}));
    put("s.pgm", plain_pgm(2, 1, 1, {1, 0}));
    // Lightness 2/4 and 3/4, which the range 0 to 2 stretches to 1 and 1.5. For the grey, 1.5 *
    // 255.99 = 383.985 truncates to 383, whose low byte is 383 - 256 = 127; clamping would give
    // 255.
    put("l.pgm", plain_pgm(2, 1, 4, {2, 3}));
    // hmin 1, hmax 0 reverses the hue: 0 -> 1 (red), 1/3 -> 2/3 (blue). The lightness range
    // 0 to 2 makes the grey 1.5, whose bytes wrap to 127.
    const RunResult r = lumitint({"h.pgm", "s.pgm", "l.pgm", "1", "0", "0", "1", "0", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Pixel 0: h 1, s 1, l 1 is white.
    EXPECT_EQ(read_file(out_file()), tga(2, 1, {255, 255, 255, 127, 127, 127}));

    // The same planes with the lightness range back at 0 to 1, so that pixel 0 is no longer white
    // and its reversed hue shows.
    const RunResult half = lumitint({"h.pgm", "s.pgm", "l.pgm", "1", "0", "0", "1", "0", "1"});
    EXPECT_EQ(half.status, 0) << half.err;
    // Pixel 0: red; pixel 1: grey 0.75 -> 191.
    EXPECT_EQ(read_file(out_file()), tga(2, 1, {0, 0, 255, 191, 191, 191}));
}

TEST_F(Lumitint, UnequalDimensionsAreRefusedAfterAllThreeLines) {
    std::vector<int> samples(64 * 64, 0);
    put("h.pgm", plain_pgm(64, 64, 255, samples));
    put("s.pgm", plain_pgm(64, 64, 255, samples));
    // Half the rows at the same width, so the height alone has to trigger the refusal.
    samples.resize(64 * 32);
    put("l.pgm", plain_pgm(64, 32, 255, samples));
    // An earlier output, whose bytes must survive because the refusal comes before anything is
    // written.
    write_file(out_file(), "old");
    const RunResult r = lumitint({"h.pgm", "s.pgm", "l.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: input image dimensions not equal.\n");
    EXPECT_EQ(r.out,
              "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
              "4096 elements read.\n4096 elements read.\n2048 elements read.\n"
              "h.pgm: [64 x 64] \ns.pgm: [64 x 64] \nl.pgm: [64 x 32] \n");
    EXPECT_EQ(read_text(out_file()), "old");
}

TEST_F(Lumitint, EmptyPlanesGiveTheHeaderAlone) {
    // A raw PGM of width 0 and height 7, which needs no sample bytes after its header.
    put("e.pgm", "P5 0 7 255\n");
    const RunResult r = lumitint({"e.pgm", "e.pgm", "e.pgm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The header keeps 0 x 7 as declared rather than turning into 0 x 0.
    EXPECT_EQ(read_file(out_file()), tga(0, 7, {}));
}

TEST_F(Lumitint, ReaderFailureStopsBeforeLaterFilesAndKeepsOldOutput) {
    put("p.pgm", plain_pgm(1, 1, 1, {0}));
    write_file(out_file(), "old");
    // The second and third files are both missing: a single error message and a single "elements
    // read" line show that the run ended at the second.
    const RunResult r = lumitint({"p.pgm", "missing.pgm", "also-missing.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open input file : No such file or directory\n");
    EXPECT_EQ(r.out, "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n1 elements read.\n");
    EXPECT_EQ(read_text(out_file()), "old");
}

TEST_F(Lumitint, FullDiskKeepsTheOldOutputAndLeavesNoPartialFile) {
    std::vector<int> samples(100 * 100, 1);
    put("p.pgm", plain_pgm(100, 100, 1, samples));
    write_file(out_file(), "old");
    RunOptions capped;
    // The picture takes 18 + 3 * 100 * 100 = 30018 bytes, so the limit is hit during the write. It
    // applies to the program's run; the input is already on disk.
    capped.file_size_limit = 1000;
    const RunResult r = lumitint({"p.pgm", "p.pgm", "p.pgm"}, capped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing hsl.tga: File too large\n");
    EXPECT_EQ(read_text(out_file()), "old");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"hsl.tga", "p.pgm"}));
}

TEST_F(Lumitint, UnwritableOutputIsRefusedWithTheTargaMessage) {
    put("p.pgm", plain_pgm(1, 1, 1, {0}));
    chmod(dir.path().c_str(), 0777);
    write_file(out_file(), "old");
    // Made read-only after its content is written. The folder itself is open to all, so a new file
    // could be put in its place; the refusal has to come from the old file's own mode.
    chmod(out_file().c_str(), 0444);
    RunOptions options;
    // Root passes over permission bits, so the run needs an ordinary user to be refused.
    options.as_nobody = true;
    const RunResult r = lumitint({"p.pgm", "p.pgm", "p.pgm"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Trouble opening TGA file hsl.tga\n");
    EXPECT_EQ(read_text(out_file()), "old");
}

TEST_F(Lumitint, FullDeviceAndReadOnlyFolderAreReportedAndLeaveNoFile) {
    put("p.pgm", plain_pgm(1, 1, 1, {0}));
    // Both runs below read all planes and report their dimensions before the output fails, so they
    // share this text.
    const std::string read_lines =
        "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n1 elements read.\n1 elements read.\n"
        "1 elements read.\np.pgm: [1 x 1] \np.pgm: [1 x 1] \np.pgm: [1 x 1] \n";

    // hsl.tga names the full device: the header and the pixel go nowhere.
    ASSERT_EQ(symlink("/dev/full", out_file().c_str()), 0);
    // Opening /dev/full succeeds and writing to it fails, hence the "Error writing" message rather
    // than "Trouble opening".
    RunResult r = lumitint({"p.pgm", "p.pgm", "p.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, read_lines);
    EXPECT_EQ(r.err, "Error writing hsl.tga: No space left on device\n");
    // Removes the link, not the device, so that the last listing holds p.pgm alone.
    std::remove(out_file().c_str());

    // A folder the user may not write: no hsl.tga, and no temporary file either.
    chmod(dir.path().c_str(), 0555);
    RunOptions options;
    options.as_nobody = true;
    r = lumitint({"p.pgm", "p.pgm", "p.pgm"}, options);
    // Write permission comes back before the checks, since the folder's entries cannot be deleted
    // without it.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, read_lines);
    EXPECT_EQ(r.err, "Trouble opening TGA file hsl.tga\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"p.pgm"});
}

TEST_F(Lumitint, NameLongerThanEightyCharactersIsAccepted) {
    const std::string name(200, 'n');
    put(name + ".pgm", plain_pgm(1, 1, 1, {1}));
    const RunResult r = lumitint({name + ".pgm", name + ".pgm", name + ".pgm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The report has to carry the whole 204-character name, not a shortened one.
    EXPECT_NE(r.out.find(name + ".pgm: [1 x 1] \n"), std::string::npos);
}

// Every reader hands the converter its plane as values: three planes of other formats give the
// same hsl.tga as Matlab files holding exactly the values those readers deliver.
TEST_F(Lumitint, PlanesOfEveryFormatMixInOneRun) {
    const std::uint32_t w = 16, h = 16;
    std::vector<float> ramp(w * h);
    // 256 samples from 0/255 to 255/255, so each 8-bit level occurs once.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 255.0f;
    struct Writer {
        const char* name;
        int (*write)(const float*, std::uint32_t, std::uint32_t, const char*);
    };
    const Writer writers[] = {{"p.pgm", write_pgm_ascii},
                              {"p.pg8", write_pgm_binary},
                              {"p.gif", write_gif},
                              {"p.pot", write_pot},
                              {"p.tga", write_tga_heightfield}};
    for (const Writer& wr : writers) {
        ASSERT_TRUE(trap([&] {
                        EXPECT_EQ(wr.write(ramp.data(), w, h, dir.file(wr.name).c_str()), 0);
                    }).returned());
        // The same values as a Matlab file.
        const ReadResult r = read_with(read_heightfield, dir.file(wr.name));
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        const std::string mat = std::string(wr.name) + ".mat";
        ASSERT_TRUE(trap([&] {
                        EXPECT_EQ(write_matlab(r.values.get(), w, h, dir.file(mat).c_str(), "m"),
                                  0);
                    }).returned());
    }
    // The .pg8 file is raw PGM whatever its name ending says.
    const std::vector<std::vector<std::string>> mixes = {
        {"p.pot", "p.tga", "p.gif"}, {"p.gif", "p.pgm", "p.pot"}, {"p.tga", "p.pg8", "p.pgm"}};
    for (const auto& mix : mixes) {
        const RunResult mixed = lumitint(mix);
        ASSERT_EQ(mixed.status, 0) << mixed.err;
        // Read now, because the reference run writes to the same hsl.tga.
        const Bytes want_bytes = read_file(out_file());
        const RunResult reference = lumitint({mix[0] + ".mat", mix[1] + ".mat", mix[2] + ".mat"});
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(read_file(out_file()), want_bytes) << mix[0] << " " << mix[1] << " " << mix[2];
        // 18 + 3 * 256 = 786 bytes: two equal but truncated outputs would not pass.
        EXPECT_EQ(want_bytes.size(), 18u + 3u * w * h);
    }
}

}  // namespace
}  // namespace lt::test
