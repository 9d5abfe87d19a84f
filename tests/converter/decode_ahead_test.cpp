// lumitint decodes its GIF, POT and PNG planes at once on several threads, and then reads the
// planes in order: every line, stream, status and output byte is that of the one-thread run,
// which reads one plane after the other. Failing planes: the first in plane order is the one
// reported, however many fail after it. Mixed planes (GIF, POT and PNG files beside PGM and
// Targa ones, GIF and PNG content under other names, a FIFO) read as they do one at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/threads.h"
#include "raster/ahead.h"
#include "raster/raster.h"
#include "raster/rows.h"
#include "support/files.h"
#include "support/png_fixture.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

constexpr char kRangeLine[] = "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n";
const char* const kThreadCounts[] = {"1", "2", "3", "7", ""};  // "" leaves the default

using Writer = int (*)(const float*, std::uint32_t, std::uint32_t, const char*);

// A raster of w x h values written by one of the library's writers.
void write_raster(Writer writer, const std::string& path, std::uint32_t w, std::uint32_t h,
                  float seed) {
    std::vector<float> values;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        values.push_back(static_cast<float>((i * 37 + 11) % 97) / 97.0f * seed);
    }
    const Outcome o = trap([&] { (void)writer(values.data(), w, h, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;
}

// A GIF from the GIF writer whose image descriptor claims an image wider than its logical
// screen: gd refuses it.
Bytes gif_beyond_its_screen(const TempDir& dir) {
    const std::string path = dir.file("made.gif");
    write_raster(write_gif, path, 2, 2, 1.0f);
    Bytes gif = read_file(path);
    std::size_t at = 13;
    if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
    EXPECT_EQ(gif.at(at), ',');
    gif[at + 5] = 3;  // width 3 on a screen 2 wide
    return gif;
}

struct Lumitint {
    int status;
    std::string out, err;
    bool picture;
    Bytes tga;
};

Lumitint run_lumitint(const TempDir& dir, const std::vector<std::string>& planes,
                      const char* threads) {
    std::remove(dir.file("hsl.tga").c_str());
    RunOptions options;
    options.cwd = dir.path();
    options.timeout_ms = 20000;
    if (*threads != '\0') options.env = {std::string("LUMITINT_THREADS=") + threads};
    const RunResult r = run(LUMITINT_PATH, planes, options);
    Lumitint result{r.status, r.out, r.err, file_exists(dir.file("hsl.tga")), {}};
    if (result.picture) result.tga = read_file(dir.file("hsl.tga"));
    return result;
}

TEST(DecodeAhead, FirstFailingPlaneInOrderIsReported) {
    TempDir dir;
    const std::string good_gif = dir.file("good.gif"), good_pot = dir.file("good.pot");
    write_raster(write_gif, good_gif, 2, 2, 1.0f);
    write_raster(write_pot, good_pot, 2, 2, 1.0f);
    const std::string beyond = dir.file("beyond.gif"), junk_pot = dir.file("junk.pot");
    const std::string junk_gif = dir.file("junk.gif"), odd_pot = dir.file("odd.pot");
    write_file(beyond, gif_beyond_its_screen(dir));
    write_file(junk_pot, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 2, 3});
    write_file(junk_gif, Bytes{'G', 'I', 'x'});
    write_raster(write_gif, odd_pot, 3, 2, 1.0f);  // a GIF 3 wide is no POT file
    const std::string missing = dir.file("missing.pgm");

    const struct {
        const char* label;
        std::vector<std::string> planes;
        std::string out, err;
    } cases[] = {
        {"the second and third fail: the second is reported",
         {good_gif, beyond, junk_pot},
         kRangeLine,
         "Could not read GIF file " + beyond + ".\n"},
        {"the second and third fail, POT first",
         {good_pot, junk_pot, beyond},
         kRangeLine,
         "allocating 16 bytes for array\nTrouble reading POT file " + junk_pot + "\n"},
        {"an odd POT width on standard output, then nothing of the third",
         {good_pot, odd_pot, junk_gif},
         std::string(kRangeLine) + "Error: file cannot be POT, horizontal dimension is odd.\n",
         "allocating 16 bytes for array\n"},
        {"the first fails, a missing PGM file, before two good GIF files",
         {missing, good_gif, good_gif},
         kRangeLine,
         "Could not open input file : No such file or directory\n"},
        {"all three fail: the first is reported",
         {junk_gif, junk_pot, beyond},
         kRangeLine,
         "Could not read GIF file " + junk_gif + ".\n"},
        {"the third fails",
         {good_gif, good_gif, junk_gif},
         kRangeLine,
         "Could not read GIF file " + junk_gif + ".\n"},
    };
    for (const auto& c : cases) {
        for (const char* threads : kThreadCounts) {
            SCOPED_TRACE(std::string(c.label) + ", LUMITINT_THREADS=" + threads);
            const Lumitint r = run_lumitint(dir, c.planes, threads);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);  // gd's own warnings are not printed
            EXPECT_FALSE(r.picture);
        }
    }
}

// Every file looked at ahead is read from the descriptor that looked at it, not opened again by
// its name: planes whose names are gone by the time they are read still read as they were.
TEST(DecodeAhead, FilesLookedAtAreReadWithoutBeingOpenedAgain) {
    TempDir dir;
    const struct {
        Writer writer;
        const char* name;
    } files[] = {
        {write_pgm_binary, "raw.pg8"}, {write_pgm_ascii, "plain.pgm"}, {write_gif, "palette.gif"}};
    std::vector<std::string> names;
    std::vector<HeightfieldValues> want;
    for (const auto& f : files) {
        names.push_back(dir.file(f.name));
        write_raster(f.writer, names.back(), 5, 3, 1.0f);
        std::uint32_t w = 0, h = 0;
        HeightfieldValues values;
        const Outcome o = trap([&] { (void)read_heightfield(values, w, h, names.back().c_str()); });
        ASSERT_TRUE(o.returned()) << o.err;
        want.push_back(std::move(values));
    }
    const char* planes[3] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    ThreadPool pool(3);
    ASSERT_GE(pool.size(), 2u);
    DecodedAhead ahead[3];
    decode_ahead(planes, 3, ahead, pool);
    for (const std::string& name : names) ASSERT_EQ(std::remove(name.c_str()), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].name);
        HeightfieldRows rows;
        std::uint32_t w = 0, h = 0;
        int status = -1;
        const Outcome o =
            trap([&] { status = open_heightfield_rows_ahead(rows, w, h, planes[i], ahead[i]); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(status, 0);
        ASSERT_EQ(w, 5u);
        ASSERT_EQ(h, 3u);
        int error = 0;
        ASSERT_EQ(make_rows_whole(rows, &error), 0) << error;
        for (std::uint32_t k = 0; k < w * h; ++k) EXPECT_EQ(rows.whole[k], want[i][k]) << k;
    }
}

// The POT reader's allocation lines come in plane order, each before the next plane's read.
TEST(DecodeAhead, PotLinesComeInPlaneOrder) {
    TempDir dir;
    std::vector<std::string> planes;
    for (const char* name : {"p1.pot", "p2.pot", "p3.pot"}) {
        const auto w = static_cast<std::uint32_t>(planes.size() + 1);
        planes.push_back(dir.file(name));
        write_raster(write_pot, planes.back(), w, 1, 1.0f);
    }
    for (const char* threads : kThreadCounts) {
        SCOPED_TRACE(std::string("LUMITINT_THREADS=") + threads);
        const Lumitint r = run_lumitint(dir, planes, threads);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(kRangeLine) + planes[0] + ": [1 x 1] \n" + planes[1] +
                             ": [2 x 1] \n" + planes[2] + ": [3 x 1] \n");
        EXPECT_EQ(r.err,
                  "allocating 4 bytes for array\nallocating 8 bytes for array\n"
                  "allocating 12 bytes for array\nError: input image dimensions not equal.\n");
        EXPECT_FALSE(r.picture);
    }
}

// Successful runs of mixed planes: every thread count gives the one-thread run's lines and
// picture.
TEST(DecodeAhead, MixedPlanesGiveTheOneThreadRunsBytes) {
    TempDir dir;
    const std::uint32_t w = 37, h = 23;  // some rows of index 0, most not
    auto file = [&](const char* name, Writer writer, float seed) {
        const std::string path = dir.file(name);
        write_raster(writer, path, w, h, seed);
        return path;
    };
    const std::string gif = file("a.gif", write_gif, 1.0f);
    const std::string pot = file("b.pot", write_pot, 0.7f);
    const std::string png = file("h.png", write_png, 0.6f);
    const std::string png_as_pgm = dir.file("i.pgm");
    write_file(png_as_pgm, read_file(png));
    const std::string pgm = file("c.pgm", write_pgm_ascii, 0.9f);
    const std::string tga = file("d.tga", write_tga_heightfield, 0.8f);
    // GIF content under other names: the content check sends them to the GIF reader.
    const std::string gif_as_mat = dir.file("e.mat"), gif_as_pgm = dir.file("f.pgm");
    const std::string gif_unknown = dir.file("g.xyz");
    for (const std::string& path : {gif_as_mat, gif_as_pgm, gif_unknown}) {
        write_file(path, read_file(gif));
    }
    const struct {
        const char* label;
        std::vector<std::string> planes;
        std::string err;
    } cases[] = {
        {"GIF, POT, GIF", {gif, pot, gif}, "allocating 3404 bytes for array\n"},
        {"POT, plain PGM, GIF of no known ending",
         {pot, pgm, gif_unknown},
         "allocating 3404 bytes for array\nWarning: " + gif_unknown +
             " has a missing or unknown file extension\n"},
        {"GIF content named .mat, Targa, GIF content named .pgm",
         {gif_as_mat, tga, gif_as_pgm},
         ""},
        {"one GIF among others", {pgm, gif, tga}, ""},
        {"PNG, GIF, PNG content named .pgm", {png, gif, png_as_pgm}, ""},
        {"three PNG files", {png, png_as_pgm, png}, ""},
        {"three POT files",
         {pot, pot, pot},
         "allocating 3404 bytes for array\nallocating 3404 bytes for array\n"
         "allocating 3404 bytes for array\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Lumitint want = run_lumitint(dir, c.planes, "1");
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_EQ(want.err, c.err);
        ASSERT_TRUE(want.picture);
        for (const char* threads : kThreadCounts) {
            SCOPED_TRACE(std::string("LUMITINT_THREADS=") + threads);
            const Lumitint r = run_lumitint(dir, c.planes, threads);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, want.out);
            EXPECT_EQ(r.err, want.err);
            EXPECT_TRUE(r.tga == want.tga);
        }
    }
}

// PNG planes decoded at once fail as they fail one at a time: the first failing plane in order
// is the one reported, with the one-thread run's streams, whatever fails after it.
TEST(DecodeAhead, FirstFailingPngPlaneInOrderIsReported) {
    TempDir dir;
    const std::string good = dir.file("good.png"), gif = dir.file("good.gif");
    write_raster(write_png, good, 4, 3, 1.0f);
    write_raster(write_gif, gif, 4, 3, 1.0f);
    const std::string cut = dir.file("cut.png"), colour = dir.file("colour.png");
    Bytes bytes = read_file(good);
    bytes.resize(bytes.size() - 12);  // no IEND
    write_file(cut, bytes);
    PngImage rgb{4, 3, 8, kPngRgb, false, {}};
    rgb.samples.assign(4 * 3 * 3, 7);
    write_file(colour, png_file(rgb));
    const std::string colour_err =
        "Error: " + colour + " is a colour PNG image; a heightfield needs one channel.\n";
    const struct {
        const char* label;
        std::vector<std::string> planes;
        std::string err_begins;
    } cases[] = {
        {"cut off, then colour", {good, cut, colour}, "Could not read PNG file " + cut + ": "},
        {"colour, then cut off", {good, colour, cut}, colour_err},
        {"colour among GIF files", {gif, colour, gif}, colour_err},
        {"the first fails", {cut, good, colour}, "Could not read PNG file " + cut + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Lumitint want = run_lumitint(dir, c.planes, "1");
        EXPECT_EQ(want.status, 1);
        EXPECT_EQ(want.out, kRangeLine);
        EXPECT_EQ(want.err.rfind(c.err_begins, 0), 0u) << want.err;
        EXPECT_EQ(std::count(want.err.begin(), want.err.end(), '\n'), 1) << want.err;
        EXPECT_FALSE(want.picture);
        for (const char* threads : kThreadCounts) {
            SCOPED_TRACE(std::string("LUMITINT_THREADS=") + threads);
            const Lumitint r = run_lumitint(dir, c.planes, threads);
            EXPECT_EQ(r.status, want.status);
            EXPECT_EQ(r.out, want.out);
            EXPECT_EQ(r.err, want.err);
            EXPECT_FALSE(r.picture);
        }
    }
}

// A FIFO cannot be opened twice, and opening it waits for its writer: it is read in its turn,
// the GIF files around it as ever.
TEST(DecodeAhead, FifoAmongGifFilesIsReadInItsTurn) {
    TempDir dir;
    const std::string gif = dir.file("a.gif");
    write_raster(write_gif, gif, 5, 3, 1.0f);
    const Lumitint want = run_lumitint(dir, {gif, gif, gif}, "1");
    ASSERT_EQ(want.status, 0) << want.err;
    const std::string fifo = dir.file("fifo.gif");
    for (const char* threads : kThreadCounts) {
        SCOPED_TRACE(std::string("LUMITINT_THREADS=") + threads);
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        FifoFeeder feeder(fifo, read_file(gif));
        const Lumitint r = run_lumitint(dir, {gif, fifo, gif}, threads);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.tga == want.tga);
    }
}

}  // namespace
}  // namespace lt::test
