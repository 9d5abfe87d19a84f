/*
 * Checks how the ending of a file name picks a raster format, and what follows when it picks none.
 * The first test asks file_type_of directly, while the others read small files inside trap, which
 * hands back the exit status and both output streams. The files hold the same PGM text under many
 * names, or are read with many type codes, so a different outcome can come only from the name or
 * the code. Two tests work in a temporary folder as the current directory, so TempDir is declared
 * before InFolder and outlives it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "raster/raster.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

TEST(FileTypeOf, TakesTheCodeFromTheLastFourCharacters) {
    // Doubles as start value and as expected result: a type that still holds 42 after the call
    // shows that an unknown ending leaves the caller's variable alone. No format code in the table
    // may equal it.
    constexpr int kUntouched = 42;
    const struct {
        const char* name;
        int type;  // kUntouched when the ending is unknown
    } cases[] = {
        {"topo.gif", GIF},
        {"topo.pot", POT},
        {"topo.tga", TGA},
        {"topo.pgm", PGM},
        {"topo.pg8", PG8},
        {"topo.mat", MAT},
        {"topo.oct", OCT},
        {"topo.png", PNG},
        {"topo.tif", TIF},
        {"topo.tiff", TIF},
        {"N45E006.hgt", HGT},
        {"topo.r16", R16},
        {"topo.raw", R16},
        {"N45E006.HGT", kUntouched},
        {"tiff", TIF},
        {"topo.exr", EXR},
        {"topo.EXR", kUntouched},
        {".gif", GIF},
        {"dir.tga/topo.pot", POT},
        {"topo.tga.gif", GIF},
        // Case-sensitive, and only the last four characters count.
        {"HUE.PGM", kUntouched},
        {"TOPO.GIF", kUntouched},
        {"hue.Pgm", kUntouched},
        {"hue.pgm.bak", kUntouched},
        {"hue.pgmx", kUntouched},
        {"hue_pgm", kUntouched},
        {"topo.TIF", kUntouched},
        {"topo.tif.bak", kUntouched},
        {"pgm", kUntouched},
        // Shorter than four characters: no ending.
        {"", kUntouched},
        {"a", kUntouched},
        {"gif", kUntouched},
        {".gi", kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int type = kUntouched;
        EXPECT_EQ(file_type_of(c.name, &type), c.type != kUntouched);
        EXPECT_EQ(type, c.type);
    }
}

// Runs the test inside a folder, so that names as short as "ab" can be read.
class InFolder {
  public:
    explicit InFolder(const std::string& path) {
        // The order matters: chdir is tried only after getcwd succeeded, so the process does not
        // leave a folder it could not name. ADD_FAILURE is used because the fatal ASSERT macros
        // cannot be used in a constructor.
        if (getcwd(saved_, sizeof saved_) == nullptr || chdir(path.c_str()) != 0) {
            ADD_FAILURE() << "cannot enter " << path;
        }
    }
    // Runs before the destructor of a TempDir declared earlier, so the process has left the folder
    // by then.
    ~InFolder() {
        if (chdir(saved_) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
    }

  private:
    char saved_[PATH_MAX] = {};
};

// Plain PGM, 2 wide and 1 high with maximum 255: the samples 0 and 255 read as 0.0 and 1.0, which
// is why values[1] must be 1.0.
constexpr const char* kPgm = "P2 2 1 255 0 255\n";
constexpr const char* kPgmRead = "2 elements read.\n";

TEST(ReadHeightfield, WarnsOfAnUnknownEndingAndLetsTheContentDecide) {
    const struct {
        const char* name;
        bool warned;
    } cases[] = {
        {"hue.pgm", false}, {"topo.gif", false}, {".gif", false},     {"x.png", false},
        {"x.mat", false},   {"x.oct", false},    {"x.pg8", false},    {"x.tif", false},
        {"x.tiff", false},  {"HUE.PGM", true},   {"TOPO.GIF", true},  {"hue.pgm.bak", true},
        {"ab", true},       {"abc", true},       {"no_ending", true},
    };
    TempDir dir;
    InFolder here(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The relative name lands in the folder that InFolder entered.
        write_file(c.name, kPgm);
        HeightfieldValues values;
        std::uint32_t width = 0, height = 0;
        int status = -1;
        const Outcome o = trap([&] { status = read_heightfield(values, width, height, c.name); });
        ASSERT_TRUE(o.returned());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(o.err, c.warned ? "Warning: " + std::string(c.name) +
                                        " has a missing or unknown file extension\n"
                                  : "");
        EXPECT_EQ(o.out, kPgmRead);
        ASSERT_EQ(width, 2u);
        ASSERT_EQ(height, 1u);
        EXPECT_EQ(values[1], 1.0f);
    }
}

TEST(ReadHeightfield, WarningComesBeforeTheReadersFailure) {
    TempDir dir;
    InFolder here(dir.path());
    HeightfieldValues values;
    std::uint32_t width = 0, height = 0;
    // No file "x" was written, so the read ends with exit status 1 and there is no return value to
    // check.
    const Outcome o = trap([&] { (void)read_heightfield(values, width, height, "x"); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err,
              "Warning: x has a missing or unknown file extension\n"
              "Could not open input file : No such file or directory\n");
    EXPECT_EQ(o.out, "");
}

// The codes of the formats read by their ending (POT, TGA, HGT, R16) go to their own readers.
TEST(ReadHeightfieldAs, EveryCodeButPotAndTgaGoesToThePgmReader) {
    TempDir dir;
    // The name says TGA while the content is PGM: success with an empty error stream shows that
    // the code passed in, not the ending, picks the reader.
    const std::string path = dir.file("plane.tga");
    write_file(path, kPgm);
    for (const int type : {int{PGM}, int{PNG}, int{PG8}, int{OCT}, int{MAT}, int{GIF}, int{TIF},
                           int{EXR}, int{MT5}, -1, 99, 1000}) {
        SCOPED_TRACE(type);
        HeightfieldValues values;
        std::uint32_t width = 0, height = 0;
        int status = -1;
        const Outcome o =
            trap([&] { status = read_heightfield_as(values, width, height, path.c_str(), type); });
        ASSERT_TRUE(o.returned());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(o.out, kPgmRead);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(width, 2u);
    }
}

}  // namespace
}  // namespace lt::test
