// Every writer checks its writes and its close: a full device or a capped file size ends the
// process with the writer's report, and a file that was there before is kept unchanged.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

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
};

std::string error_writing(const std::string& name, const std::string& reason) {
    return "Error writing " + name + ": " + reason + "\n";
}

const Writer kTga = write_tga_heightfield;
const Writer kMatlab = [](const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_matlab(v, w, h, name, "topo");
};
const Writer kOctave = [](const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_octave(v, w, h, name, "topo");
};

// Small rasters fail when the buffered bytes go out at the close; large ones (several buffers
// of output) fail in the middle of the values.
const WriterCase kCases[] = {
    {"Targa, small", kTga, 40, 40, error_writing},
    {"Targa, large", kTga, 1024, 1024, error_writing},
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
};

std::vector<float> ramp(std::uint32_t width, std::uint32_t height) {
    std::vector<float> values(std::size_t{width} * height);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 1000) / 999.0f;
    return values;
}

TEST(WriterFailure, FullDevice) {
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> values = ramp(c.width, c.height);
        const Outcome o =
            trap([&] { (void)c.write(values.data(), c.width, c.height, "/dev/full"); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.report("/dev/full", "No space left on device"));
    }
}

TEST(WriterFailure, CappedFileSizeKeepsTheOldFile) {
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("out.dat");
        write_file(path, "the file that was there");
        const std::vector<float> values = ramp(c.width, c.height);
        Outcome o;
        {
            // Above what the reports need, since the capture of standard error is capped too, and
            // below every file written.
            FileSizeCap cap(4096);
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
        const std::vector<float> values = ramp(c.width, c.height);
        const Outcome o =
            trap([&] { EXPECT_EQ(c.write(values.data(), c.width, c.height, path.c_str()), 0); });
        EXPECT_TRUE(o.returned()) << o.err;
        EXPECT_NE(read_text(path), "the file that was there");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.dat"});
    }
}

}  // namespace
}  // namespace lt::test
