// lumitint's options as a process: -o NAME in its three forms and wherever it stands, the three
// output formats read back by Pillow, "--", the endings it refuses before reading anything,
// --help and --version of both programs, failed writes of every format, and the progress line
// that only a terminal sees.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/plane.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/run.h"
#include "support/usage.h"

namespace lt::test {
namespace {

// Compared whole with what lumitint writes to standard error when it refuses a call, and also the
// opening of the help text below, so a change of the usage wording reaches both expectations
// through this name.
const std::string& kUsage = kLumitintUsage;

// Expected standard output of --help, compared byte for byte, so every space and line break
// counts. A change to the program's help has to be repeated here. The usage comes first, then a
// blank line, then the options.
const std::string kHelp =
    kUsage +
    "\n"
    "Options, anywhere on the command line:\n"
    "       -o NAME, --output NAME, --output=NAME\n"
    "                   write the picture to NAME instead of hsl.tga, in the format\n"
    "                   that NAME's ending chooses (the last -o counts)\n"
    "       --variable NAME, --variable=NAME\n"
    "                   of a MATLAB level-5 or 7.3 plane, read the matrix NAME instead\n"
    "                   of the first two-dimensional real numeric one (every plane)\n"
    "       --stretch   map each plane's smallest to largest value (nodata left out)\n"
    "                   onto 0 to 1 before its range\n"
    "       --size WxH, --size=WxH\n"
    "                   the width and height of the R16 heightmaps (.r16, .raw) that\n"
    "                   are not square\n"
    "       --rgb-elevation terrarium, --rgb-elevation mapbox\n"
    "                   read a colour PNG plane (8-bit RGB or RGBA) as Terrarium or\n"
    "                   Terrain-RGB elevation in metres, alpha 0 as nodata\n"
    "       --help      print this text and exit\n"
    "       --version   print the version and exit\n"
    "       --          end of the options: every later argument is a file name or a range\n"
    "Input formats: PGM, GIF, POT, Matlab level-4 (IEEE either byte order; double,\n"
    "       single, int32, int16, uint16, uint8), MATLAB level 5, 7 and 7.3, Targa\n"
    "       heightfields (uncompressed or run-length), PNG, TIFF, SRTM height tiles\n"
    "       (.hgt), R16 heightmaps (.r16, .raw), ESRI ASCII grids (.asc)\n"
    "Output formats, by the ending of NAME (case-sensitive):\n"
    "       .tga        uncompressed 24-bit true-colour Targa, as hsl.tga\n"
    "       .png        8-bit RGB PNG (RGBA when a plane has nodata)\n"
    "       .ppm        raw PPM (P6), maximum value 255\n"
    "       .tif, tiff  8-bit RGB TIFF, deflate-compressed (RGBA when a plane has nodata),\n"
    "                   with the georeference of the first plane that has one\n"
    "Shaded relief of one elevation raster (DEM):\n"
    "       lumitint --relief DEM [hmin hmax smin smax lmin lmax] [-o NAME]\n"
    "                   hue: the elevation from its lowest (0) to its highest (1);\n"
    "                   saturation: 1 - slope / 90 (slope in degrees);\n"
    "                   lightness: the hillshade; then the ranges as for three planes,\n"
    "                   by default 0.67 0 0 1 0 1 (hue 2/3 blue lowest, 0 red highest)\n"
    "       --elevation LO HI   the elevations hue 0 and 1 stand for (default: the\n"
    "                           DEM's lowest and highest, nodata left out)\n"
    "       --colours FILE      colours from a colour file in gdaldem's form\n"
    "                           (elevation R G B [A], N% of the range, nv for nodata)\n"
    "       --blend hsl|hsv|multiply   how the colours meet the hillshade (hsl: the\n"
    "                           colour's lightness replaced; hsv: its value; default hsl)\n"
    "       A PNG or TIFF picture is transparent where the DEM has nodata (else\n"
    "       black there), and a TIFF one carries the DEM's georeference.\n"
    "Shading options (both programs):\n"
    "       --azimuth DEG       where the light comes from, clockwise from north (315)\n"
    "       --altitude DEG      the light's height above the horizon, 0 to 90 (45)\n"
    "       --z-factor Z        elevations multiplied by Z, above 0 (1)\n"
    "       --scale S           horizontal units per elevation unit, above 0 (1)\n"
    "       --shading hillshade|combined|multidirectional|igor   (hillshade)\n"
    "       --gradient horn|zevenbergen-thorne                   (horn)\n"
    "       A DEM's pixels are as large as its georeference says (in degrees: a degree\n"
    "       of latitude 111320 m, of longitude 111320 m x cos(the centre's latitude));\n"
    "       without one, square pixels of size 1, the first row to the north.\n";

// Compared in the same exact way for hfconvert, except that the text follows its usage without a
// blank line between. The closing block of shading options has the same wording as in kHelp, so an
// edit to one belongs in the other too.
const std::string kHfconvertHelp =
    kHfconvertUsage +
    "Reads, by content (and .pot, .tga, .hgt, .r16, .raw and .asc by their ending):\n"
    "       plain (P2) and raw (P5) PGM, GIF, POT, Targa heightfields (uncompressed or\n"
    "       run-length), Matlab level-4 (IEEE either byte order; double, single, int32,\n"
    "       int16, uint16, uint8), MATLAB level 5, 7 and 7.3 (the first 2-D real numeric\n"
    "       matrix, or --variable), PNG (greyscale of any depth, or palette), TIFF\n"
    "       (one sample per pixel), OpenEXR (channel Y, else Z, else the only one; HALF,\n"
    "       FLOAT or UINT), SRTM height tiles, R16 heightmaps, ESRI ASCII grids (by\n"
    "       content: a header that starts ncols or NCOLS)\n"
    "Writes, by the ending of OUT (case-sensitive):\n"
    "       .pgm        plain PGM (P2), samples 0 to 255\n"
    "       .pg8        raw PGM (P5), one byte per sample\n"
    "       .gif        GIF, the sample as the colour index\n"
    "       .pot        POT: 16-bit samples in a GIF twice as wide\n"
    "       .tga        Targa heightfield: a 16-bit sample in the red and green bytes\n"
    "       .png        16-bit greyscale PNG\n"
    "       .tif, tiff  32-bit float TIFF, every value kept\n"
    "       .exr        OpenEXR, one ZIP-compressed FLOAT channel Y, every value kept\n"
    "       .hgt        SRTM height tile: big-endian signed 16-bit metres, square\n"
    "       .r16, .raw  R16 heightmap: little-endian 16-bit samples as in .tga\n"
    "       .mat        Matlab level-4, single precision, matrix name topo\n"
    "       .oct        Octave text matrix, matrix name topo\n"
    "       .asc        ESRI ASCII grid, every value kept; NaN as NODATA_value -9999\n"
    "Options, anywhere on the command line:\n"
    "       --variable NAME, --variable=NAME\n"
    "                   of a MATLAB level-5 or 7.3 IN, read the matrix NAME instead\n"
    "                   of the first two-dimensional real numeric one\n"
    "       --rgb-elevation terrarium, --rgb-elevation mapbox\n"
    "                   read a colour PNG (8-bit RGB or RGBA) as Terrarium or\n"
    "                   Terrain-RGB elevation in metres, alpha 0 as nodata, and\n"
    "                   write a .png OUT in that encoding (RGBA when there is nodata)\n"
    "       --help      print this text and exit\n"
    "       --version   print the version and exit\n"
    "       --stretch [LO HI]\n"
    "                   map the smallest to the largest value of IN (nodata left out)\n"
    "                   onto 0 to 1, or LO to HI, before writing\n"
    "       --size WxH, --size=WxH\n"
    "                   the width and height of an R16 heightmap (.r16, .raw) that is\n"
    "                   not square\n"
    "       --          end of the options: every later argument is a file name\n"
    "Derived planes of an elevation raster (DEM), in any output format:\n"
    "       hfconvert --hillshade DEM OUT   the hillshade, 0 to 1 (gdaldem's byte / 255)\n"
    "       hfconvert --slope DEM OUT       the slope in degrees (--percent: in percent)\n"
    "       hfconvert --aspect DEM OUT      the aspect, degrees clockwise from north;\n"
    "                                       flat ground and nodata NaN\n"
    "Shading options (both programs):\n"
    "       --azimuth DEG       where the light comes from, clockwise from north (315)\n"
    "       --altitude DEG      the light's height above the horizon, 0 to 90 (45)\n"
    "       --z-factor Z        elevations multiplied by Z, above 0 (1)\n"
    "       --scale S           horizontal units per elevation unit, above 0 (1)\n"
    "       --shading hillshade|combined|multidirectional|igor   (hillshade)\n"
    "       --gradient horn|zevenbergen-thorne                   (horn)\n"
    "       A DEM's pixels are as large as its georeference says (in degrees: a degree\n"
    "       of latitude 111320 m, of longitude 111320 m x cos(the centre's latitude));\n"
    "       without one, square pixels of size 1, the first row to the north.\n";

// Prints the format, the size and the mode Pillow sees, then the RGB bytes in hex.
const char kPillowDump[] = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.size[0], im.size[1], im.mode)
print(im.convert('RGB').tobytes().hex())
)";

// Writes the samples in the order given, which PGM reads as rows from the top, left to right.
// Nothing checks that there are w * h of them or that they stay within maxval; the caller has to
// see to that. A blank follows each sample, the last one included.
std::string plain_pgm(int w, int h, int maxval, const std::vector<int>& samples) {
    std::string text =
        "P2\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    for (int s : samples) text += std::to_string(s) + " ";
    return text + "\n";
}

// A 3 x 2 picture whose every pixel differs from its mirror images: top row red, green, blue;
// bottom row red (hue 1), grey 127, yellow.
const std::string kHue = plain_pgm(3, 2, 6, {0, 2, 4, 6, 3, 1});
// The only 0 is the fifth sample, the middle of the bottom row. Without saturation its hue of 3/6
// has no effect, which makes that pixel grey.
const std::string kSat = plain_pgm(3, 2, 1, {1, 1, 1, 1, 0, 1});
// Every sample is 1 of 2, lightness one half, where a fully saturated hue shows its pure colour:
// hue 2/6 gives 00ff00 and hue 1/6 gives ffff00. The grey pixel is half of 255, 127.5, expected as
// 127 or 7f.
const std::string kLum = plain_pgm(3, 2, 2, {1, 1, 1, 1, 1, 1});
// Six pixels of three bytes, top row first: ff0000 00ff00 0000ff, then ff0000 7f7f7f ffff00. This
// is the form in which kPillowDump prints them.
const std::string kPictureHex = "ff000000ff000000ffff00007f7f7fffff00";
// What lumitint prints for the three small planes with default ranges. The blank before each of
// the last line breaks is part of the output and is compared as well.
const std::string kReadLines =
    "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
    "6 elements read.\n6 elements read.\n6 elements read.\n"
    "h.pgm: [3 x 2] \ns.pgm: [3 x 2] \nl.pgm: [3 x 2] \n";

// googletest builds a new fixture for each test, so each one starts with its own folder holding
// just the three small planes. Both programs run with that folder as their working directory,
// which lets tests use bare names and puts the default hsl.tga where made() will find it.
class LumitintOptions : public ::testing::Test {
  protected:
    // Tests that need other planes overwrite these three names, because made() leaves out exactly
    // h.pgm, s.pgm and l.pgm.
    void SetUp() override {
        write_file(dir.file("h.pgm"), kHue);
        write_file(dir.file("s.pgm"), kSat);
        write_file(dir.file("l.pgm"), kLum);
    }
    // The options come in by value, so setting the working directory here leaves the caller's copy
    // alone; a cwd the caller had set is replaced.
    RunResult lumitint(const std::vector<std::string>& args, RunOptions options = {}) {
        options.cwd = dir.path();
        return run(LUMITINT_PATH, args, options);
    }
    RunResult hfconvert(const std::vector<std::string>& args) {
        RunOptions options;
        options.cwd = dir.path();
        return run(HFCONVERT_PATH, args, options);
    }
    // The names in the folder besides the three planes.
    std::vector<std::string> made() const {
        // Whatever else a run leaves in the folder shows up here, temporary files included.
        // Comparing the result with a one-name list therefore proves both that the output exists
        // and that nothing else was left.
        std::vector<std::string> names = list_dir(dir.path());
        std::erase_if(names, [](const std::string& n) {
            return n == "h.pgm" || n == "s.pgm" || n == "l.pgm";
        });
        return names;
    }
    // hsl.tga as lumitint writes it without options, for these arguments; removed afterwards.
    Bytes reference(const std::vector<std::string>& args, std::string* out = nullptr) {
        // Uses EXPECT rather than ASSERT because a fatal googletest assertion needs a function
        // that returns void, and this one returns the bytes.
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (out != nullptr) *out = r.out;
        const Bytes bytes = read_file(dir.file("hsl.tga"));
        // Without this the hsl.tga would still be listed by the next made() and spoil its
        // comparison.
        std::remove(dir.file("hsl.tga").c_str());
        return bytes;
    }

    TempDir dir;
};

TEST_F(LumitintOptions, EveryEndingHoldsTheSamePictureTheSameWayUp) {
    // The picture written without -o is the yardstick: out.tga has to match it byte for byte,
    // while the other formats are compared through the pixels that Pillow decodes.
    const Bytes targa = reference({"h.pgm", "s.pgm", "l.pgm"});
    struct Case {
        const char* name;
        const char* pillow_format;
    };
    // Each round writes one format, checks the streams and the folder, then lets Pillow decode the
    // file. Because no pixel row or column pattern of the test picture survives a flip, an
    // upside-down or mirrored file would give a different hex string.
    for (const Case c : {Case{"out.tga", "TGA"}, Case{"out.png", "PNG"}, Case{"out.ppm", "PPM"}}) {
        SCOPED_TRACE(c.name);
        const RunResult r = lumitint({"-o", c.name, "h.pgm", "s.pgm", "l.pgm"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kReadLines);
        EXPECT_EQ(r.err, "");
        // Also shows that -o replaces the default output instead of adding to it: an hsl.tga
        // beside the named file would fail here.
        EXPECT_EQ(made(), std::vector<std::string>{c.name});
        const Bytes file = read_file(dir.file(c.name));
        const RunResult dump = run(kPython, {"-c", kPillowDump, dir.file(c.name)});
        ASSERT_TRUE(outside_ran(dump, "python3-pil"));
        EXPECT_EQ(dump.out, std::string(c.pillow_format) + " 3 2 RGB\n" + kPictureHex + "\n");
        // Drops the four characters of "out." and leaves the bare ending.
        const std::string ending = std::string(c.name).substr(4);
        if (ending == "tga") {
            EXPECT_EQ(file, targa);
        }
        if (ending == "png") {
            // IHDR: bit depth 8, colour type 2 (RGB), compression 0, filter 0, not interlaced.
            ASSERT_GE(file.size(), 29u);
            // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and
            // 4-byte type, then width and height of 4 bytes each. That puts the bit depth at
            // offset 24 and the interlace method at 28.
            EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 29), (Bytes{8, 2, 0, 0, 0}));
        }
        if (ending == "ppm") {
            const std::string header = "P6\n3 2\n255\n";
            // The header is 11 bytes long and 3 x 2 pixels of 3 bytes make 18, so the file must be
            // 29 bytes with nothing after the pixels. The pixel values themselves were compared
            // through Pillow above.
            ASSERT_EQ(file.size(), header.size() + 18);
            EXPECT_EQ(std::string(file.begin(), file.begin() + 11), header);
        }
        // Clears the folder so that made() in the next round again lists a single name.
        std::remove(dir.file(c.name).c_str());
    }
    // netpbm reads the PPM and the PNG as the same picture.
    ASSERT_EQ(lumitint({"-o", "out.ppm", "h.pgm", "s.pgm", "l.pgm"}).status, 0);
    ASSERT_EQ(lumitint({"-o", "out.png", "h.pgm", "s.pgm", "l.pgm"}).status, 0);
    ASSERT_TRUE(installed("/usr/bin/pngtopnm", "netpbm"));
    // The shell takes a pipeline's status from its last command, cmp, so "same" is printed only if
    // the decoded PNG equals out.ppm in every byte, header included. The braces set the first
    // member of RunOptions, here the folder, so the bare names resolve.
    const RunResult from_png =
        run("/bin/sh", {"-c", "pngtopnm out.png | cmp - out.ppm && echo same"}, {dir.path()});
    EXPECT_EQ(from_png.out, "same\n") << from_png.err;
}

TEST_F(LumitintOptions, OutputOptionCountsWhereverItStandsInAnyForm) {
    std::string want_out;
    // Gives ranges that differ from the defaults, so an option standing among the numbers would
    // show in the picture or the range line if it shifted them. The output is kept too, since
    // kReadLines holds the default ranges only.
    const Bytes want = reference({"h.pgm", "s.pgm", "l.pgm", "1", "0", "0.5"}, &want_out);
    // The same nine arguments less the option make the same six operands in each call, and the
    // name that counts is a.tga throughout. Streams and bytes can thus be compared with one
    // reference.
    const std::vector<std::vector<std::string>> calls = {
        {"-o", "a.tga", "h.pgm", "s.pgm", "l.pgm", "1", "0", "0.5"},
        {"h.pgm", "--output", "a.tga", "s.pgm", "l.pgm", "1", "0", "0.5"},
        {"h.pgm", "s.pgm", "l.pgm", "1", "--output=a.tga", "0", "0.5"},
        {"h.pgm", "s.pgm", "l.pgm", "1", "0", "0.5", "-o", "a.tga"},
        // A later -o replaces an earlier one.
        {"-o", "b.png", "h.pgm", "s.pgm", "l.pgm", "1", "0", "0.5", "--output", "a.tga"},
    };
    for (const auto& args : calls) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want_out);
        EXPECT_EQ(r.err, "");
        // For the call with two outputs this also shows that b.png, the name that was replaced, is
        // not created.
        EXPECT_EQ(made(), std::vector<std::string>{"a.tga"});
        EXPECT_EQ(read_file(dir.file("a.tga")), want);
        std::remove(dir.file("a.tga").c_str());
    }

    // The argument-count rule applies to what is left: nine operands and -o pass, ten do not.
    const std::vector<std::string> nine = {"h.pgm", "s.pgm", "l.pgm", "0", "1", "0", "1", "0", "1"};
    std::vector<std::string> args = nine;
    // Puts the option between "0" and "1", inside the hue range. The call now has eleven arguments
    // but still nine operands, so a count taken before the options are removed would refuse it.
    args.insert(args.begin() + 4, {"-o", "a.ppm"});
    RunResult r = lumitint(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(made(), std::vector<std::string>{"a.ppm"});
    std::remove(dir.file("a.ppm").c_str());
    // The tenth operand goes at the end of the same list, so the one difference between the
    // accepted and the refused call is the operand count.
    args.push_back("1");
    r = lumitint(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    // a.ppm was removed after the accepted call, so an empty list means that the refused call
    // wrote nothing.
    EXPECT_TRUE(made().empty());
}

TEST_F(LumitintOptions, DoubleDashEndsTheOptions) {
    // Planes named like the options, and one named "--". None has a known ending, so each is
    // read by its content (with a warning).
    for (const char* name : {"-o", "--", "--help", "--output=x"}) write_file(dir.file(name), kHue);
    // The oddly named planes hold the same samples as h.pgm, so using that file for hue,
    // saturation and lightness gives the picture every case below has to produce, whichever names
    // it uses.
    const Bytes want = reference({"h.pgm", "h.pgm", "h.pgm"});
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::vector<std::string> planes;
    };
    // The first "--" that is not the value of -o ends the options; a second one is a file name. In
    // the last case -o takes "--" as its value, --output=p.tga replaces that value, the next "--"
    // ends the options, and the three planes are "--", "-o" and "--help".
    const Case cases[] = {
        {{"--", "-o", "--help", "--output=x"}, "hsl.tga", {"-o", "--help", "--output=x"}},
        {{"-o", "p.tga", "--", "-o", "--", "--help"}, "p.tga", {"-o", "--", "--help"}},
        {{"-o", "--", "--output=p.tga", "--", "--", "-o", "--help"},
         "p.tga",
         {"--", "-o", "--help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const RunResult r = lumitint(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The size lines name the planes in the order they were taken as hue, saturation and
        // lightness. They are searched for within the output, so the lines before them are not
        // compared here.
        std::string lines;
        for (const std::string& p : c.planes) lines += p + ": [3 x 2] \n";
        EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
        // Four oddly named planes plus the one output. A count is enough, as the next line reads
        // the output by its name.
        EXPECT_EQ(made().size(), 5u);
        EXPECT_EQ(read_file(dir.file(c.output)), want);
        std::remove(dir.file(c.output).c_str());
    }
    // -o takes the next argument whatever it is: here "--", which names no known format.
    const RunResult r = lumitint({"-o", "--", "h.pgm", "s.pgm", "l.pgm"});
    EXPECT_EQ(r.status, 1);
    // The name is shorter than four characters, so the message repeats it whole as its ending.
    // Here no later option replaces it, unlike the last case above.
    EXPECT_EQ(r.err, "Error: -- has a missing or unknown file extension --\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(LumitintOptions, UsageErrorsPrintTheUsageText) {
    // The first two calls lack the value of the option, the next two have too few planes once -o
    // and its value are taken out. In the last two, "--" turns --help and --version into a single
    // operand each.
    const std::vector<std::vector<std::string>> calls = {
        {"h.pgm", "s.pgm", "l.pgm", "-o"},
        {"h.pgm", "s.pgm", "l.pgm", "--output"},
        {"-o", "a.png"},
        {"-o", "a.png", "h.pgm", "s.pgm"},
        // Only the exact tokens are options: these are operands, too few of them.
        {"-h"},
        {"-help"},
        {"--HELP"},
        {"--version=1"},
        {"-V"},
        {"--", "--help"},
        {"--", "--version"},
    };
    for (const auto& args : calls) {
        SCOPED_TRACE(args[0]);
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
        // Covers the calls that name a.png as well: being refused for their operands, they must
        // not have created it.
        EXPECT_TRUE(made().empty());
    }
}

// The ending is judged before anything is read: the planes here do not exist, and no reader's
// message shows up. The last four characters count, compared case-sensitively; a shorter name
// stands whole in their place.
TEST_F(LumitintOptions, UnknownEndingIsRefusedBeforeAnyPlaneIsRead) {
    // An earlier picture under the default name, which must neither be overwritten nor removed
    // when the named output is refused.
    write_file(dir.file("hsl.tga"), "old");
    struct Case {
        std::string option;
        std::string name;
        std::string ending;
    };
    // The third member is what the message quotes. "picture" gives "ture" and "dir.png/" gives
    // "png/", the last four characters with or without a dot; "png" is quoted whole; "x.ppm "
    // fails because its final blank counts.
    const Case cases[] = {
        {"-o", "out.PNG", ".PNG"},       {"-o", "out.jpg", ".jpg"}, {"-o", "out.png.bak", ".bak"},
        {"--output", "picture", "ture"}, {"-o", "out.Tga", ".Tga"}, {"-o", "png", "png"},
        {"--output=", "", ""},           {"-o", "a.pgm", ".pgm"},   {"-o", "dir.png/", "png/"},
        {"--output=", "x.ppm ", "ppm "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        std::vector<std::string> args = {"no-h.pgm", "no-s.pgm", "no-l.pgm"};
        // In this form option and name are one argument, which is also how the empty name is
        // passed. The separate forms go in after the first plane instead, so the refusal is seen
        // with the option at different places.
        if (c.option == "--output=") {
            args.push_back(c.option + c.name);
        } else {
            args.insert(args.begin() + 1, {c.option, c.name});
        }
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 1);
        // With the empty name both insertions vanish and the blanks around them stay: two after
        // "Error:" and one before the line break.
        EXPECT_EQ(r.err, "Error: " + c.name + " has a missing or unknown file extension " +
                             c.ending + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(made(), std::vector<std::string>{"hsl.tga"});
        EXPECT_EQ(read_text(dir.file("hsl.tga")), "old");
    }
}

TEST_F(LumitintOptions, HelpAndVersionPrintOnStandardOutputAndDoNothingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Of --help and --version the first one on the line wins. Either one also comes before other
    // complaints: "a" is too few operands, x.jpg has an unknown ending and a final -o lacks its
    // name, yet all three calls succeed.
    const Case cases[] = {
        {{"--help"}, kHelp},
        {{"h.pgm", "s.pgm", "--help", "l.pgm"}, kHelp},
        {{"a", "--help"}, kHelp},
        {{"-o", "x.jpg", "--help"}, kHelp},
        {{"--help", "-o"}, kHelp},
        {{"--help", "--version"}, kHelp},
        {{"--version"}, "lumitint v0.1a\n"},
        {{"h.pgm", "s.pgm", "l.pgm", "-o", "x.png", "--version"}, "lumitint v0.1a\n"},
        {{"--version", "--help"}, "lumitint v0.1a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult r = lumitint(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // Matters most for the call that has three good planes and x.png: with --version on the
        // line no picture may be written.
        EXPECT_TRUE(made().empty());
    }
}

TEST_F(LumitintOptions, HfconvertHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // As with lumitint, the first of --help and --version decides, whatever the number of
    // operands. The two cases after "--" show the other side: --help is opened as the input and
    // does not exist, and --version alone is too few operands, which brings the usage text.
    const Case cases[] = {
        {{"--help"}, 0, kHfconvertHelp, ""},
        {{"h.pgm", "--help"}, 0, kHfconvertHelp, ""},
        {{"a", "b", "c", "--help"}, 0, kHfconvertHelp, ""},
        {{"--version"}, 0, "hfconvert v0.1a\n", ""},
        {{"h.pgm", "out.pgm", "--version"}, 0, "hfconvert v0.1a\n", ""},
        {{"--version", "--help"}, 0, "hfconvert v0.1a\n", ""},
        // After "--" they are file names.
        {{"--", "--help", "out.pgm"},
         1,
         "",
         "Warning: --help has a missing or unknown file extension\n"
         "Could not open input file : No such file or directory\n"},
        {{"--", "--version"}, 1, "", kHfconvertUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult r = hfconvert(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // In the case that fails to open its input, this shows that out.pgm was not created first.
        EXPECT_TRUE(made().empty());
    }
    // "--" before two ordinary names changes nothing.
    const RunResult r = hfconvert({"--", "h.pgm", "out.pg8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6 elements read.\nWriting PGM binary...\n");
    EXPECT_EQ(made(), std::vector<std::string>{"out.pg8"});
}

// Every output format on every way a write can fail: the format's own message, status 1, the
// file that was there kept, no partial or temporary file left.
TEST_F(LumitintOptions, FailedWritesOfEveryFormatKeepTheOldFile) {
    // 100 x 100 pixels of scattered colours: no format's file fits under the size cap.
    std::vector<int> hue(100 * 100), sat(100 * 100, 255), lum(100 * 100);
    // Spreads the values by a remainder, with no random numbers, so each run uses the same
    // picture. Hue takes values from 0 to 250 and lightness from 64 to 191, since % binds before
    // +; sample 1 gets hue 7919 % 251 = 138 and lightness 64 + 25 = 89. Keeping lightness away
    // from both ends lets the hues show.
    for (std::size_t i = 0; i < hue.size(); ++i) {
        hue[i] = static_cast<int>(i * 7919 % 251);
        lum[i] = static_cast<int>(64 + i * 104729 % 128);
    }
    // Replaces the small planes from SetUp under the same names, which made() already leaves out.
    write_file(dir.file("h.pgm"), plain_pgm(100, 100, 255, hue));
    write_file(dir.file("s.pgm"), plain_pgm(100, 100, 255, sat));
    write_file(dir.file("l.pgm"), plain_pgm(100, 100, 255, lum));
    // Expected in full for every failure below: the planes are read and reported before the write
    // goes wrong.
    const std::string read_lines =
        "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
        "10000 elements read.\n10000 elements read.\n10000 elements read.\n"
        "h.pgm: [100 x 100] \ns.pgm: [100 x 100] \nl.pgm: [100 x 100] \n";

    // The values index failure_names, so both lists must keep the same order.
    enum Failure { kFullDevice, kSizeCap, kFolderReadOnly, kFileReadOnly };
    const char* const failure_names[] = {"/dev/full", "file size cap", "read-only folder",
                                         "read-only file"};
    // The upper-case name is the one that the opening messages print; the lower-case form of it
    // becomes the file's ending.
    for (const char* kind : {"TGA", "PNG", "PPM", "TIFF"}) {
        std::string out = std::string("out.") + kind;
        std::transform(out.begin(), out.end(), out.begin(), ::tolower);
        // TIFF is the one kind whose ending here is not its lower-case name, so its file is
        // out.tif while the message still says TIFF.
        if (out == "out.tiff") out = "out.tif";
        for (const Failure f : {kFullDevice, kSizeCap, kFolderReadOnly, kFileReadOnly}) {
            SCOPED_TRACE(out + ", " + failure_names[f]);
            RunOptions options;
            std::string err;
            std::vector<std::string> left;
            switch (f) {
                case kFullDevice:
                    // /dev/full can be opened but refuses each write for lack of space, so the
                    // failure comes in writing, not in opening. The link itself must survive,
                    // which is why it is listed in left.
                    ASSERT_EQ(symlink("/dev/full", dir.file(out).c_str()), 0);
                    err = "Error writing " + out + ": No space left on device\n";
                    left.push_back(out);
                    break;
                case kSizeCap:
                    write_file(dir.file(out), "old");
                    // Far below what the picture needs: 100 x 100 pixels of 3 bytes are 30000
                    // bytes before compression. Opening succeeds and the write fails part way, and
                    // the old file must still be whole.
                    options.file_size_limit = 2000;
                    err = "Error writing " + out + ": File too large\n";
                    left.push_back(out);
                    break;
                case kFolderReadOnly:
                    // Permission bits do not hold root back, so the program has to run as an
                    // unprivileged user for this to fail even when the tests run as root. There is
                    // no earlier file here, so left stays empty.
                    chmod(dir.path().c_str(), 0555);
                    options.as_nobody = true;
                    err = "Trouble opening " + std::string(kind) + " file " + out + "\n";
                    break;
                case kFileReadOnly:
                    // The folder is open to everyone, so the file's own mode is the one obstacle.
                    // A program that wrote a new file and renamed it over the old one would be
                    // allowed to by the system; the expected refusal shows that the read-only mode
                    // is respected.
                    chmod(dir.path().c_str(), 0777);
                    write_file(dir.file(out), "old");
                    // Has to follow the write above, because an ordinary user could not write the
                    // file once it is read-only.
                    chmod(dir.file(out).c_str(), 0444);
                    options.as_nobody = true;
                    err = "Trouble opening " + std::string(kind) + " file " + out + "\n";
                    left.push_back(out);
                    break;
            }
            const RunResult r = lumitint({"h.pgm", "s.pgm", "l.pgm", "-o", out}, options);
            // Comes before the checks and the clean-up: in a folder still at 0555 an ordinary user
            // could not remove the output or write the next round's files.
            chmod(dir.path().c_str(), 0700);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, read_lines);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(made(), left);
            // The other two cases have no old content to compare. Reading through the link to
            // /dev/full would not even end, as that device delivers zero bytes without limit.
            if (f == kSizeCap || f == kFileReadOnly) {
                EXPECT_EQ(read_text(dir.file(out)), "old");
            }
            // For the link this removes the link, not the device. In the read-only folder case
            // there is nothing to remove and the result is ignored.
            std::remove(dir.file(out).c_str());
        }
    }
}

// Three raw PGM planes of 8193 x 8193 zeros, just over 64 million pixels, as sparse files that
// cost no disk, and the output a name for /dev/null (or /dev/full), written in place.
class LargePicture : public LumitintOptions {
  protected:
    // Does not call the base SetUp, so h.pgm, s.pgm and l.pgm do not exist in these tests.
    void SetUp() override {
        // The sanitizer build caps allocations below the 268 MB of one such plane.
        if (8193ull * 8193 * sizeof(float) > kAllocationLimit) {
            GTEST_SKIP() << "planes of 8193 x 8193 are above this build's allocation cap";
        }
        const std::string header = "P5\n8193 8193\n255\n";
        const int fd = open(dir.file("big.pgm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        // Extends the file past the 17 header bytes to one byte per sample, 67125266 bytes in all.
        // The part that was not written reads as zeros, which are valid samples.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(header.size() + 8193ull * 8193)), 0);
        close(fd);
        // The links end in .ppm because the format is chosen by the name given, not by the device
        // behind it.
        ASSERT_EQ(symlink("/dev/null", dir.file("null.ppm").c_str()), 0);
        ASSERT_EQ(symlink("/dev/full", dir.file("full.ppm").c_str()), 0);
    }
    // The one file serves as hue, saturation and lightness, so a single sparse plane is enough.
    // The terminal flag is the only thing that differs between the paired runs of a test.
    RunResult convert(const char* output, bool terminal) {
        RunOptions options;
        options.stderr_terminal = terminal;
        return lumitint({"big.pgm", "big.pgm", "big.pgm", "-o", output}, options);
    }
};

// 67125249 is 8193 x 8193, once for each time the file is read.
const std::string kBigLines =
    "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
    "67125249 elements read.\n67125249 elements read.\n67125249 elements read.\n"
    "big.pgm: [8193 x 8193] \nbig.pgm: [8193 x 8193] \nbig.pgm: [8193 x 8193] \n";

// Progress lines, each drawn over the last from the start of the line, then blanks over the
// longest of them and the cursor back at the start.
void expect_progress_then_erased(const std::string& err) {
    ASSERT_FALSE(err.empty());
    // 29 characters: the carriage return, "lumitint: " with 10, "0%" with 2 and " of rows written"
    // with 16.
    EXPECT_EQ(err.substr(0, 29), "\rlumitint: 0% of rows written");
    // Stands on the carriage return that opens the current piece. With one line of 28 characters
    // the string is a return at 0, the text, a return at 29, 28 blanks and a return at 58; the
    // second turn finds the blanks and leaves start at 58.
    std::size_t start = 0;
    std::size_t longest = 0;
    while (start < err.size()) {
        ASSERT_EQ(err[start], '\r');
        // The search starts behind the piece's own return. If no other follows, find gives npos
        // and min turns that into the end of the string.
        const std::size_t end = std::min(err.find('\r', start + 1), err.size());
        const std::string text = err.substr(start + 1, end - start - 1);
        start = end;
        if (text.find_first_not_of(' ') == std::string::npos) {
            // The erasing blanks: the end of the line's life.
            EXPECT_EQ(text.size(), longest);
            // start already points at the end of the blanks, so what is left must be a single
            // carriage return and nothing after it.
            EXPECT_EQ(err.substr(start), "\r");
            return;
        }
        // The text, and blanks over what an earlier, longer text left.
        const std::size_t length = text.find_last_not_of(' ') + 1;
        EXPECT_EQ(text.substr(0, 10), "lumitint: ") << text;
        // The 17 characters before the padding. The percentage in front of them is not examined,
        // nor whether it rises from one piece to the next.
        EXPECT_EQ(text.substr(length - 17, 17), "% of rows written") << text;
        // Taken without the padding blanks, so the final erasing has to match the longest real
        // text: 30 characters if a line with 100% was shown, 28 for one with a single digit.
        longest = std::max(longest, length);
    }
    // Reached when the string runs out before a piece of blanks, that is, when the last text was
    // left standing on the terminal.
    ADD_FAILURE() << "the progress line was not erased";
}

TEST_F(LargePicture, ProgressLineOnlyOnATerminal) {
    // The link to /dev/null takes the whole picture, so this is a complete, successful write and
    // the line must have been erased by its end.
    RunResult r = convert("null.ppm", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBigLines);
    expect_progress_then_erased(r.err);

    // Not a terminal: today's streams, byte for byte.
    r = convert("null.ppm", false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBigLines);
    EXPECT_EQ(r.err, "");
}

TEST_F(LargePicture, ProgressLineIsErasedBeforeAnErrorMessage) {
    const std::string error = "Error writing full.ppm: No space left on device\n";
    RunResult r = convert("full.ppm", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBigLines);
    // Guards the subtractions below: the sizes are unsigned, so a shorter string would wrap round
    // to a huge position and make substr throw.
    ASSERT_GE(r.err.size(), error.size());
    EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
    // The part before the message must end with the erasing blanks and a carriage return, so the
    // message starts in the first column of a cleared line.
    expect_progress_then_erased(r.err.substr(0, r.err.size() - error.size()));

    r = convert("full.ppm", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error);
}

// The counterpart to LargePicture: standard error is a terminal here too, so it is the size of the
// picture, six pixels, that keeps the line away.
TEST_F(LumitintOptions, SmallPictureOnATerminalShowsNoProgress) {
    RunOptions options;
    options.stderr_terminal = true;
    const RunResult r = lumitint({"h.pgm", "s.pgm", "l.pgm", "-o", "out.png"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kReadLines);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace lt::test
