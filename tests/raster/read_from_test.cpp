// Every reader on an open input: read_<format>_from over the bytes in memory gives what
// read_<format> gives for a file of those bytes (status, values, both streams, the way it ends),
// and the content check sends each content to its reader whatever the input is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/input_file.h"
#include "raster/raster.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/trap.h"

namespace lt::test {
namespace {

using ReadFrom = int (*)(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*,
                         lt::InputFile&);

// Runs a stream reader over bytes in memory and gathers what it leaves behind. The input is opened
// inside the trapped call, and status, values, width and height are written straight into r, so
// whatever the reader stored before it ended is kept beside the outcome. The name opens nothing
// here; it is only handed to the reader.
ReadResult read_memory(ReadFrom reader, const Bytes& bytes, const std::string& name) {
    ReadResult r;
    r.outcome = trap([&] {
        lt::InputFile in;
        // A failed assertion returns from the lambda alone, which is allowed because the lambda
        // returns void. read_memory then still returns r, with the reader never called.
        ASSERT_TRUE(in.open_memory(bytes.data(), bytes.size()));
        r.status = reader(r.values, r.width, r.height, name.c_str(), in);
    });
    return r;
}

// Fixes the variable name so that the five-argument write_matlab fits the four-argument writer
// pointer that written() takes.
int write_mat(const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_matlab(v, w, h, name, "topo");
}

// Makes a sample file in one format by running the real writer on a small raster, then hands back
// the bytes of that file. The checks here are EXPECT and not ASSERT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Bytes written(int (*writer)(const float*, std::uint32_t, std::uint32_t, const char*),
              const char* ending) {
    // Six values for width 3 and height 2. Both tests lean on this size: the odd width gives the
    // case of a GIF read as POT, and the second test expects "6 elements read.", 3 and 2.
    static const std::vector<float> raster = {0, 0.5f, 1, 0.25f, 0.75f, 0.125f};
    TempDir dir;
    const std::string path = dir.file(std::string("r") + ending);
    const Outcome o = trap([&] { (void)writer(raster.data(), 3, 2, path.c_str()); });
    EXPECT_TRUE(o.returned()) << o.err;
    return read_file(path);
}

// Drops bytes from the end to imitate a truncated file. The argument is a copy, so the caller's
// sample stays whole for later cases. drop must not exceed the size, since the unsigned
// subtraction would wrap round to a huge length.
Bytes cut(Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

TEST(ReadFrom, EachReaderOnMemoryReadsAsOnAFile) {
    const Bytes pgm = written(write_pgm_ascii, ".pgm");
    const Bytes pg8 = written(write_pgm_binary, ".pg8");
    const Bytes gif = written(write_gif, ".gif");
    const Bytes pot = written(write_pot, ".pot");
    const Bytes tga = written(write_tga_heightfield, ".tga");
    const Bytes mat = written(write_mat, ".mat");
    const Bytes tif = written(write_tiff, ".tif");
    const Bytes png = written(write_png, ".png");
    // Pairs the reader that takes a path with its twin that takes an open input; both get the same
    // bytes.
    struct Case {
        const char* what;
        Reader named;
        ReadFrom from;
        Bytes bytes;
    };
    // Each format appears whole, and most also cut short or handed to a reader of another format,
    // so that failing ends are compared as well as good reads. The very short inputs probe the
    // choice read_pgm makes from the first bytes.
    const Case cases[] = {
        {"plain PGM", read_pgm, read_pgm_from, pgm},
        {"raw PGM", read_pgm, read_pgm_from, pg8},
        {"raw PGM cut short", read_pgm, read_pgm_from, cut(pg8, 2)},
        {"GIF through read_pgm", read_pgm, read_pgm_from, gif},
        {"Matlab through read_pgm", read_pgm, read_pgm_from, mat},
        {"one byte through read_pgm", read_pgm, read_pgm_from, Bytes{'P'}},
        {"empty through read_pgm", read_pgm, read_pgm_from, Bytes{}},
        {"GI and no GIF through read_pgm", read_pgm, read_pgm_from, Bytes{'G', 'I', 'F', '8'}},
        {"P6 through read_pgm", read_pgm, read_pgm_from, Bytes{'P', '6', ' ', '1'}},
        {"GIF", read_gif, read_gif_from, gif},
        {"GIF cut short", read_gif, read_gif_from, cut(gif, 5)},
        {"POT", read_pot, read_pot_from, pot},
        {"GIF of odd width as POT", read_pot, read_pot_from, gif},
        {"PGM as POT", read_pot, read_pot_from, pgm},
        {"Targa", read_tga_heightfield, read_tga_heightfield_from, tga},
        {"Targa cut short", read_tga_heightfield, read_tga_heightfield_from, cut(tga, 3)},
        {"Targa header cut", read_tga_heightfield, read_tga_heightfield_from, cut(tga, 10)},
        {"Matlab", read_matlab, read_matlab_from, mat},
        {"Matlab cut short", read_matlab, read_matlab_from, cut(mat, 1)},
        {"Matlab header cut", read_matlab, read_matlab_from, Bytes(mat.begin(), mat.begin() + 7)},
        {"PGM as Matlab", read_matlab, read_matlab_from, pgm},
        {"TIFF through read_pgm", read_pgm, read_pgm_from, tif},
        {"TIFF", read_tiff, read_tiff_from, tif},
        {"TIFF cut short", read_tiff, read_tiff_from, cut(tif, 9)},
        {"PNG through read_pgm", read_pgm, read_pgm_from, png},
        {"PNG", read_png, read_png_from, png},
        {"PNG cut short", read_png, read_png_from, cut(png, 13)},
        {"PNG signature alone", read_png, read_png_from, Bytes(png.begin(), png.begin() + 8)},
    };
    TempDir dir;
    // The name has no ending, so it gives no hint of the format. One path serves all the cases and
    // is rewritten for each.
    const std::string path = dir.file("input");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.bytes);
        const ReadResult want = read_with(c.named, path);
        // The path is passed as the name too, so that messages quoting it come out the same on
        // both sides.
        const ReadResult have = read_memory(c.from, c.bytes, path);
        // Nothing here is compared with a fixed expectation, only one reader with the other. A
        // change that alters both alike passes this test; exact texts are pinned in the next one.
        EXPECT_EQ(have.outcome.exit_status, want.outcome.exit_status);
        EXPECT_EQ(have.outcome.out, want.outcome.out);
        EXPECT_EQ(have.outcome.err, want.outcome.err);
        EXPECT_EQ(have.status, want.status);
        EXPECT_EQ(have.width, want.width);
        EXPECT_EQ(have.height, want.height);
        EXPECT_EQ(have.list(), want.list());
    }
}

// The content check on an open input: the first bytes choose the reader, never the name.
TEST(ReadFrom, ContentCheckChoosesTheReaderByTheFirstBytes) {
    const Bytes gif = written(write_gif, ".gif");
    const Bytes mat = written(write_mat, ".mat");
    const Bytes pg8 = written(write_pgm_binary, ".pg8");
    const Bytes tif = written(write_tiff, ".tif");
    const Bytes png = written(write_png, ".png");
    struct Case {
        const char* what;
        Bytes bytes;
        int exit_status;  // Outcome::kReturned when it returns
        std::string out, err;
    };
    // The broken signature differs from the good one only in its eighth byte, 0x00 for 0x0A. That
    // is enough to send it past the PNG reader to the Matlab reader, as the expected output shows.
    const Case cases[] = {
        {"raw PGM", pg8, Outcome::kReturned, "6 elements read.\n", ""},
        {"GIF", gif, Outcome::kReturned, "", ""},
        {"TIFF", tif, Outcome::kReturned, "", ""},
        {"PNG", png, Outcome::kReturned, "", ""},
        {"Matlab", mat, Outcome::kReturned, "Opening matlab file x.pot...\n", ""},
        {"GI and no GIF", Bytes{'G', 'I', 'x'}, 1, "", "Could not read GIF file x.pot.\n"},
        {"PNG signature and a cut header",
         Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
               'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1},
         1, "", "Could not read PNG file x.pot: end of stream.\n"},
        {"PNG signature with its last byte wrong",
         Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00, 0, 0, 0, 0x0D,
               'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1},
         1, "Opening matlab file x.pot...\n", "Unsupported file format type\n: Success\n"},
        {"one byte", Bytes{'P'}, 1, "", "Could not read file: Success\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every content goes in under the same .pot name, though none of them is a POT file, so a
        // choice made by the ending would fail the table.
        const ReadResult r = read_memory(read_by_content, c.bytes, "x.pot");
        EXPECT_EQ(r.outcome.exit_status, c.exit_status);
        EXPECT_EQ(r.outcome.out, c.out);
        EXPECT_EQ(r.outcome.err, c.err);
        // Size and status are looked at only when the reader came back; the samples that return
        // all come from written(), hence 3 by 2.
        if (c.exit_status == Outcome::kReturned) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.width, 3u);
            EXPECT_EQ(r.height, 2u);
        }
    }
}

}  // namespace
}  // namespace lt::test
