// Every writer checks its writes and its close: a full device or a capped file size ends the
// process with the writer's report, and a file that was there before is kept unchanged. One
// table holds every writer of both libraries, the true-colour Targa writer among them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "raster/raster.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/trap.h"

namespace lt::test {
namespace {

using Writer = std::function<int(const float*, std::uint32_t, std::uint32_t, const char*)>;

struct WriterCase {
    const char* what;
    Writer write;
    std::uint32_t width, height;
    // What standard error gets, for the file's name and the system's text.
    std::function<std::string(const std::string& name, const std::string& reason)> report;
    // Values that do not compress, for a writer that compresses.
    bool noisy = false;
    // The file-size cap of the capped write: above what the report needs, since the capture of
    // standard error is capped too, and below the file written. 0 for a file smaller than any
    // such cap, which only the full device fails.
    rlim_t cap = 4096;
};

std::string error_writing(const std::string& name, const std::string& reason) {
    return "Error writing " + name + ": " + reason + "\n";
}

const Writer kTga = write_tga_heightfield;
const Writer kPng = write_png;
const Writer kMatlab = [](const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_matlab(v, w, h, name, "topo");
};
const Writer kOctave = [](const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_octave(v, w, h, name, "topo");
};
// The true-colour Targa writer, on three byte planes made from the values.
const Writer kTgaRgb = [](const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    const std::size_t n = std::size_t{w} * h;
    std::vector<std::uint8_t> red(n), green(n), blue(n);
    for (std::size_t i = 0; i < n; ++i) {
        red[i] = static_cast<std::uint8_t>(v[i] * 255.0f);
        green[i] = static_cast<std::uint8_t>(255 - red[i]);
        blue[i] = static_cast<std::uint8_t>(i);
    }
    return write_tga_rgb(RgbImage{red.data(), green.data(), blue.data(), w, h}, name);
};

// Small rasters fail when the buffered bytes go out at the close; large ones (several buffers
// of output) fail in the middle of the values.
const WriterCase kCases[] = {
    {"Targa, small", kTga, 40, 40, error_writing},
    {"Targa, large", kTga, 1024, 1024, error_writing},
    {"true-colour Targa, one pixel", kTgaRgb, 1, 1, error_writing, false, 0},
    {"true-colour Targa, small", kTgaRgb, 40, 40, error_writing},
    {"true-colour Targa, large", kTgaRgb, 1024, 1024, error_writing},
    {"plain PGM, small", write_pgm_ascii, 3, 1, error_writing, false, 0},
    {"plain PGM, large", write_pgm_ascii, 3000, 1000, error_writing, false, 1000},
    {"raw PGM, small", write_pgm_binary, 3, 1, error_writing, false, 0},
    {"raw PGM, large", write_pgm_binary, 3000, 1000, error_writing, false, 1000},
    // A GIF's colour table alone is 768 bytes.
    {"GIF, small", write_gif, 2, 1, error_writing, false, 100},
    {"POT, small", write_pot, 2, 1, error_writing, false, 100},
    {"Matlab, small", kMatlab, 40, 40,
     [](const std::string&, const std::string& reason) {
         return "Error closing file.\n: " + reason + "\n";
     }},
    {"Matlab, large", kMatlab, 1024, 1024,
     [](const std::string&, const std::string& reason) {
         return "Trouble writing data to file.\n: " + reason + "\n";
     }},
    {"Octave, small", kOctave, 40, 40, error_writing},
    {"Octave, large", kOctave, 512, 512, error_writing},
    {"PNG, small", kPng, 64, 64, error_writing, true},
    {"PNG, large", kPng, 1024, 1024, error_writing, true},
    {"TIFF, small", write_tiff, 40, 40, error_writing},
    {"TIFF, large", write_tiff, 1024, 1024, error_writing},
};

std::vector<float> ramp(const WriterCase& c) {
    std::vector<float> values(std::size_t{c.width} * c.height);
    std::uint32_t h = 1;
    for (std::size_t i = 0; i < values.size(); ++i) {
        h = h * 1664525u + 1013904223u;
        values[i] = c.noisy ? static_cast<float>(h >> 16) / 65535.0f
                            : static_cast<float>(i % 1000) / 999.0f;
    }
    return values;
}

TEST(WriterFailure, FullDevice) {
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> values = ramp(c);
        const Outcome o =
            trap([&] { (void)c.write(values.data(), c.width, c.height, "/dev/full"); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.report("/dev/full", "No space left on device"));
    }
}

TEST(WriterFailure, CappedFileSizeKeepsTheOldFile) {
    for (const WriterCase& c : kCases) {
        if (c.cap == 0) continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("out.dat");
        write_file(path, "the file that was there");
        const std::vector<float> values = ramp(c);
        Outcome o;
        {
            FileSizeCap cap(c.cap);
            o = trap([&] { (void)c.write(values.data(), c.width, c.height, path.c_str()); });
        }
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.report(path, "File too large"));
        EXPECT_EQ(read_text(path), "the file that was there");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.dat"});
    }
}

TEST(WriterFailure, SuccessfulWriteReplacesTheOldFile) {
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("out.dat");
        write_file(path, "the file that was there");
        const std::vector<float> values = ramp(c);
        const Outcome o =
            trap([&] { EXPECT_EQ(c.write(values.data(), c.width, c.height, path.c_str()), 0); });
        EXPECT_TRUE(o.returned()) << o.err;
        EXPECT_NE(read_text(path), "the file that was there");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.dat"});
    }
}

}  // namespace
}  // namespace lt::test
