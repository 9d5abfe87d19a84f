/*
 * Writes one small height grid through the by-name and by-code entry points, and checks the
 * status, the console output and what lands on disk. Each write runs inside trap, whose Outcome
 * tells a normal return from a process exit and holds the captured output. A known ending gives a
 * progress line and a file, while an unknown one ends the process with status 1. An unknown code
 * just returns 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "raster/raster.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// Three columns by two rows, row by row. In the PGM case the first row becomes 0 127 255: 0.5 *
// 255 is 127.5, and the fraction is dropped.
const float kValues[] = {0, 0.5f, 1, 0.25f, 0.75f, 0.125f};

struct Ending {
    const char* ending;
    // The whole expected standard output, compared for equality and not as a prefix.
    const char* progress;
    Bytes magic;  // the first bytes of the file written
};

class WriteByEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(WriteByEnding, AnnouncesTheFormatAndWritesIt) {
    const Ending& e = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("topo") + e.ending);
    const Outcome o = trap([&] { EXPECT_EQ(write_heightfield(kValues, 3, 2, path.c_str()), 0); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out, e.progress);
    EXPECT_EQ(o.err, "");
    const Bytes file = read_file(path);
    // Must stop the test when the file is too short, because the range built next would run past
    // its end.
    ASSERT_GE(file.size(), e.magic.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(e.magic.size())), e.magic);
}

Bytes text(const char* t) {
    return Bytes(t, t + std::char_traits<char>::length(t));
}

// The case name is the ending without its dot (".pg8" gives "pg8"), since GoogleTest does not
// accept a dot in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteByEnding,
    ::testing::Values(Ending{".gif", "Writing GIF file...\n", text("GIF87a\x03\x00\x02\x00")},
                      Ending{".pgm", "Writing PGM ascii...\n", text("P2\n3 2\n255\n0 127 255 \n")},
                      Ending{".pg8", "Writing PGM binary...\n", text("P5\n3 2\n255\n\x00\x7f\xff")},
                      Ending{".pot", "Writing POT file...\n", text("GIF87a\x06\x00\x02\x00")},
                      Ending{".tga", "Writing TGA file...\n", targa_header(3, 2)},
                      Ending{".mat", "Writing Matlab file...\n",
                             Bytes{10, 0, 0, 0, 2, 0, 0, 0,   3,   0,   0,   0, 0,
                                   0,  0, 0, 5, 0, 0, 0, 't', 'o', 'p', 'o', 0}},
                      Ending{".oct", "Writing Octave file...\n",
                             text("# name: topo\n# type: matrix\n# rows: 2\n# columns: 3\n")},
                      Ending{".png", "Writing PNG file...\n",
                             Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I',
                                   'H',  'D', 'R', 0,   0,    0,    3,    0,    0, 0, 2, 16,   0}}),
    [](const auto& param_info) { return std::string(param_info.param.ending + 1); });

// Runs in dir while it lives: a relative name is a file in dir.
class InFolder {
  public:
    explicit InFolder(const std::string& dir) {
        if (getcwd(before_, sizeof before_) == nullptr || chdir(dir.c_str()) != 0) {
            ADD_FAILURE() << "cannot change into " << dir;
            // An empty before_ marks that there is nothing to go back to, so the destructor leaves
            // the working directory alone.
            before_[0] = '\0';
        }
    }
    ~InFolder() {
        if (before_[0] != '\0' && chdir(before_) != 0) ADD_FAILURE() << "cannot change back";
    }
    // A copy would change the directory back a second time when destroyed.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    char before_[4096];
};

TEST(WriteHeightfield, UnknownEndingsEndTheProcessAndCreateNothing) {
    struct Case {
        const char* name;
        const char* ending;
    };
    // The message quotes the last four characters, dot or not: "x.jpeg" gives "jpeg", and names
    // shorter than four appear whole. Matching is case-sensitive, so ".GIF" is unknown.
    const Case cases[] = {{"topo.GIF", ".GIF"},     {"topo", "topo"},  {"a.b", "a.b"}, {"", ""},
                          {"topo.pgm.bak", ".bak"}, {"x.jpeg", "jpeg"}};
    for (const Case& c : cases) {
        // The name stays as given (its whole text is in the message) and is a file of dir.
        TempDir dir;
        // Declared after dir so that it is destroyed first, and the process has left the folder
        // before dir goes.
        const InFolder in_dir(dir.path());
        const Outcome o =
            trap([&] { static_cast<void>(write_heightfield(kValues, 3, 2, c.name)); });
        EXPECT_EQ(o.exit_status, 1) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_EQ(o.err, std::string("Error: ") + c.name +
                             " has a missing or unknown file extension " + c.ending + "\n");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(WriteHeightfield, CodesWithoutWriterReturnOneSilently) {
    TempDir dir;
    Outcome o;
    // Codes past the table's rows, which grows at its end.
    for (int code : {99, 100, -1, 1000}) {
        const std::string path = dir.file("topo.pgm");
        o = trap([&] { EXPECT_EQ(write_heightfield_as(kValues, 3, 2, path.c_str(), code), 1); });
        EXPECT_TRUE(o.returned()) << code;
        EXPECT_EQ(o.out + o.err, "") << code;
    }
    // One check after the loop covers all the codes, as they share dir.
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(WriteHeightfield, ProgressLineComesBeforeTheWritersFailure) {
    const Outcome o = trap(
        [] { static_cast<void>(write_heightfield(kValues, 3, 2, "/no/such/folder/topo.pgm")); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "Writing PGM ascii...\n");
    EXPECT_EQ(o.err, "Could not open output file : No such file or directory\n");
}

TEST(WriteHeightfieldAs, CodeChoosesTheWriterWhateverTheName) {
    TempDir dir;
    const std::string path = dir.file("plane.pgm");
    const Outcome o =
        trap([&] { EXPECT_EQ(write_heightfield_as(kValues, 3, 2, path.c_str(), PG8), 0); });
    EXPECT_EQ(o.out, "Writing PGM binary...\n");
    // The header "P5\n3 2\n255\n" takes 3 + 4 + 4 = 11 bytes, and the six samples take one byte
    // each.
    EXPECT_EQ(read_file(path).size(), 11u + 6u);
}

}  // namespace
}  // namespace lt::test
