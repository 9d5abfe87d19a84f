// MATLAB files made by SciPy and h5py (tests/data/matlab, made by its make_fixtures.py): level 5
// with and without compression, level 7.3, and the level-4 files of more element types; files
// Octave makes as the tests run, and Octave loading what hfconvert writes.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "raster/raster.h"
#include "raster/read_request.h"
#include "support/files.h"
#include "support/matlab5_files.h"
#include "support/outside.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

const std::string kData = std::string(TEST_DATA_DIR) + "/matlab/";
const std::vector<float> kFloats = {1.5f, -2.0f, 3.0f, 4.0f, 5.0f, 6.25f};

struct MatRead {
    Outcome outcome;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> list() const {
        return values ? std::vector<float>(values.get(), values.get() + std::size_t{width} * height)
                      : std::vector<float>{};
    }
};

MatRead read_mat(const std::string& path, const char* variable = nullptr) {
    MatRead r;
    ReadRequest request;
    request.variable = variable;
    r.outcome = trap([&] {
        EXPECT_EQ(lt::read_heightfield(r.values, r.width, r.height, path.c_str(), request), 0);
    });
    return r;
}

TEST(Matlab5, FilesOfOutsideEncodersAreReadAsStored) {
    struct Case {
        const char* file;
        const char* variable;
        std::vector<float> values;  // 3 wide, 2 high
    };
    const Case cases[] = {
        // The first matrix after a text variable; the next one by name.
        {"scipy_v5.mat", nullptr, kFloats},
        {"scipy_v5.mat", "second", {3, -4, 6, 8, 10, 12.5f}},
        // Compressed: past a complex and an empty matrix.
        {"scipy_v7.mat", nullptr, {-32768, 0, 32767, 1, 2, 3}},
        // Past a cell array and a struct.
        {"scipy_cells_v5.mat", nullptr, kFloats},
        {"scipy_cells_v7.mat", nullptr, kFloats},
        {"scipy_classes.mat", "int8", {-128, 0, 127, 1, 2, 3}},
        {"scipy_classes.mat", "uint8", {0, 255, 7, 1, 2, 3}},
        {"scipy_classes.mat", "int16", {-32768, 0, 32767, 1, 2, 3}},
        {"scipy_classes.mat", "uint16", {0, 65535, 7, 1, 2, 3}},
        {"scipy_classes.mat", "int32", {-2147483648.0f, 0, 16777216, 1, 2, 3}},
        {"scipy_classes.mat", "uint32", {0, 4294967296.0f, 7, 1, 2, 3}},
        {"scipy_classes.mat", "int64", {-9223372036854775808.0f, 0, 1099511627776.0f, 1, 2, 3}},
        {"scipy_classes.mat", "uint64", {0, 18446744073709551616.0f, 7, 1, 2, 3}},
        {"scipy_classes.mat", "double", kFloats},
        {"scipy_classes.mat", "single", kFloats},
        {"scipy_classes.mat", "logical", {1, 0, 1, 0, 1, 1}},
        // HDF5, compressed in chunks, and a second matrix uncompressed.
        {"h5py_v73.mat", nullptr, kFloats},
        {"h5py_v73.mat", "counts", {0, 65535, 7, 1, 2, 3}},
        // Chunks through shuffle, deflate and Fletcher-32, in either order, and Fletcher-32 alone.
        {"h5py_filters_v73.mat", nullptr, kFloats},
        {"h5py_filters_v73.mat", "inner", {0, 65535, 7, 1, 2, 3}},
        {"h5py_filters_v73.mat", "summed", {0, 65535, 7, 1, 2, 3}},
        // Level 4: SciPy's integer types, and big-endian doubles and singles.
        {"scipy_l4_int32.mat", nullptr, {-2147483648.0f, 0, 16777216, 1, 2, 3}},
        {"scipy_l4_int16.mat", nullptr, {-32768, 0, 32767, 1, 2, 3}},
        {"scipy_l4_uint16.mat", nullptr, {0, 65535, 7, 1, 2, 3}},
        {"scipy_l4_uint8.mat", nullptr, {0, 255, 7, 1, 2, 3}},
        {"be_l4_1000.mat", nullptr, kFloats},
        {"be_l4_1010.mat", nullptr, kFloats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.variable ? c.variable : "(first)"));
        const std::string path = kData + c.file;
        MatRead r = read_mat(path, c.variable);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.outcome.out, "Opening matlab file " + path + "...\n");
        EXPECT_EQ(r.outcome.err, "");
        EXPECT_EQ(r.width, 3u);
        EXPECT_EQ(r.height, 2u);
        EXPECT_EQ(r.list(), c.values);
    }
}

// kFloats as a double matrix of 2 x 3, "topo".
Bytes topo_matrix() {
    return mat5_doubles(2, 3, "topo", {1.5, 4, -2, 5, 3, 6.25});
}

// The compressed raster, its matrix claiming 64 KiB more than the stream inflates to.
Bytes compressed_claiming_more() {
    Bytes m = topo_matrix();
    Bytes claim;
    append_u32le(claim, static_cast<std::uint32_t>(m.size() - 8 + 65536));
    std::copy(claim.begin(), claim.end(), m.begin() + 4);
    return mat5_compressed(m);
}

// A compressed element whose tag says 0 bytes, followed by the raster's zlib stream.
Bytes compressed_of_none() {
    Bytes b = mat5_compressed(topo_matrix());
    std::fill(b.begin() + 4, b.begin() + 8, std::uint8_t{0});
    return b;
}

// Made files: a compressed cell whose second element lies past many windows of the stream, then
// the raster.
TEST(Matlab5, ACompressedCellOfManyWindowsIsWalkedAndPassed) {
    TempDir dir;
    const std::string path = dir.file("cells.mat");
    Bytes elements = mat5_cell_after(40000, mat5_doubles(1, 10, "", std::vector<double>(10, 7.0)));
    const Bytes topo = mat5_compressed(topo_matrix());
    elements.insert(elements.end(), topo.begin(), topo.end());
    write_file(path, mat5_file(elements));
    MatRead r = read_mat(path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.list(), kFloats);
}

// Refusals, through hfconvert: status 1, the opening line and the message, no file. A case
// with bytes is a file made here, else one of kData.
TEST(Matlab5, RefusalsEndTheProcess) {
    struct Case {
        const char* file;
        const char* variable;
        const char* reason;
        Bytes bytes = {};
    };
    // Compressed: tags matio sizes its buffers by, past the first KiB, and past the first
    // 64 KiB, of what the element inflates to.
    const Bytes past_kib = mat5_file(mat5_cell_after(300, mat5_dims_claiming(0x7ffffff8)));
    const Bytes past_window =
        mat5_file(mat5_cell_after(9000, mat5_matrix(1, {65536, 65536}, "", {})));
    const Case cases[] = {
        {"past_kib.mat", nullptr, "an element runs past what holds it", past_kib},
        {"past_window.mat", nullptr,
         "a cell or struct array has more elements than its bytes can hold", past_window},
        {"claiming_more.mat", nullptr, "an element runs past what holds it",
         mat5_file(compressed_claiming_more())},
        // A compressed element of no bytes, before a stream matio inflates all the same.
        {"compressed_of_none.mat", nullptr, "an element runs past what holds it",
         mat5_file(compressed_of_none())},
        // A small element (its data in its tag) of 8 bytes, which matio reads out of step.
        {"small_element_of_8.mat", nullptr, "an element runs past what holds it",
         mat5_file(mat5_cell_after(1, {1, 0, 8, 0, 0, 0, 0, 0}))},
        // A matrix too short for its flags and dimensions, which matio reads from what follows.
        {"short_matrix.mat", nullptr, "a matrix has no dimensions matio can read",
         mat5_file(mat5_cell_after(1, mat5_element(14, Bytes(8, 0))))},
        {"scipy_v5.mat", "missing", "it has no variable \"missing\""},
        {"scipy_v5.mat", "label",
         "its variable \"label\" is no two-dimensional real numeric matrix"},
        {"scipy_v7.mat", "z", "its variable \"z\" is no two-dimensional real numeric matrix"},
        {"cut_v7.mat", nullptr, "an element runs past what holds it"},
        {"cut_v73.mat", nullptr, "it holds no two-dimensional real numeric matrix"},
        {"unfiltered_chunk_v73.mat", nullptr, "its matrix's data are cut short"},
        {"short_deflated_chunk_v73.mat", nullptr, "its matrix's data are cut short"},
        {"h5py_filters_v73.mat", "scaled",
         "its matrix's data go through an HDF5 filter other than deflate, shuffle and "
         "Fletcher-32"},
    };
    TempDir dir;
    const std::string out = dir.file("out.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = c.bytes.empty() ? kData + c.file : dir.file(c.file);
        if (!c.bytes.empty()) write_file(path, c.bytes);
        std::vector<std::string> args = {path, out};
        if (c.variable != nullptr) args = {"--variable", c.variable, path, out};
        const RunResult r = run(HFCONVERT_PATH, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Opening matlab file " + path + "...\n");
        EXPECT_EQ(r.err, "Could not read MATLAB file " + path + ": " + c.reason + ".\n");
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

// Damaged files of every length: a refusal or a raster, never a crash.
TEST(Matlab5, EveryCutOfACompressedAndAnHdf5FileIsRefusedOrRead) {
    TempDir dir;
    const std::string path = dir.file("cut.mat");
    for (const char* file : {"scipy_v7.mat", "h5py_v73.mat"}) {
        const Bytes whole = read_file(kData + file);
        for (std::size_t n = 116; n<whole.size(); n += whole.size()> 1000 ? 97 : 7) {
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(n));
            write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
            MatRead r = read_mat(path);
            if (!r.outcome.returned()) {
                EXPECT_EQ(r.outcome.exit_status, 1);
                EXPECT_EQ(r.outcome.err.rfind("Could not read MATLAB file " + path + ": ", 0), 0u)
                    << r.outcome.err;
            }
        }
    }
}

// An uncompressed level-5 file of one double matrix `z` of rows by columns, all zero.
Bytes level5_zeros(std::uint32_t rows, std::uint32_t columns) {
    return mat5_file(mat5_matrix(6, {rows, columns}, "z",
                                 mat5_element(9, Bytes(8 * std::size_t{rows} * columns, 0))));
}

// The state letter of a process (/proc/PID/stat), '?' when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// What the descriptors a process has open name (/proc/PID/fd/N).
std::vector<std::string> open_files_of(pid_t pid) {
    std::vector<std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        char target[4096];
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target);
        if (e->d_name[0] != '.' && n > 0) names.emplace_back(target, static_cast<std::size_t>(n));
    }
    closedir(dir);
    return names;
}

// The soft limit of a process's processor time in seconds (/proc/PID/limits), -1 for none.
long cpu_seconds_limit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max cpu time", 0) != 0) continue;
        std::istringstream fields(line.substr(12));
        std::string soft;
        fields >> soft;
        return soft == "unlimited" ? -1 : std::stol(soft);
    }
    return -1;
}

// matio runs in a process of its own: one that ends by a signal, as libhdf5 on a hostile file
// may (SIGKILL here, which no sanitizer takes for a fault of its own to report), is refused and
// leaves the program whole. The program is stopped until its reading process
// is there; that one cannot end meanwhile, since its values fill the pipe the program reads.
TEST(Matlab5, AReadingProcessEndedBySignalIsARefusal) {
    TempDir dir;
    const std::string path = dir.file("zeros.mat");
    const std::string out = dir.file("out.pgm");
    write_file(path, level5_zeros(1024, 1024));
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool killed = false;
        std::vector<std::string> open_files;
        long cpu_limit = -1;
        RunOptions options;
        options.while_running = [&killed, &open_files, &cpu_limit](pid_t pid) {
            const std::string children =
                "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
            for (;;) {
                if (kill(pid, SIGSTOP) != 0) return;
                siginfo_t info{};
                if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) !=
                        0 ||
                    info.si_code != CLD_STOPPED) {
                    return;
                }
                pid_t child = 0;
                std::ifstream(children) >> child;
                if (child > 0 && process_state(child) != 'Z') {
                    // Seen once it has let the others go and set its limits, a moment after
                    // its start.
                    for (int i = 0; i < 1000; ++i) {
                        open_files = open_files_of(child);
                        cpu_limit = cpu_seconds_limit(child);
                        if (std::find(open_files.begin(), open_files.end(), "/dev/zero") ==
                                open_files.end() &&
                            cpu_limit != -1) {
                            break;
                        }
                        usleep(1000);
                    }
                    killed = kill(child, SIGKILL) == 0;
                    kill(pid, SIGCONT);
                    return;
                }
                kill(pid, SIGCONT);
                usleep(100);
            }
        };
        const int given = open("/dev/zero", O_RDONLY);  // inherited by the program
        const RunResult r = run(HFCONVERT_PATH, {path, out}, options);
        close(given);
        if (!killed) continue;  // it ended before its reading process could be seen
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Opening matlab file " + path + "...\n");
        EXPECT_EQ(r.err, "Could not read MATLAB file " + path +
                             ": the MATLAB reader failed on it (signal " + std::to_string(SIGKILL) +
                             ").\n");
        EXPECT_NE(access(out.c_str(), F_OK), 0);
        // It let the program's other descriptors go (one the program was given here).
        EXPECT_EQ(std::count(open_files.begin(), open_files.end(), "/dev/zero"), 0)
            << ::testing::PrintToString(open_files);
        // And it had a minute of processor time and some, not for ever: a loop of libhdf5's
        // on a hostile file ends in a refusal too.
        EXPECT_GE(cpu_limit, 60);
        EXPECT_LT(cpu_limit, 120);
        return;
    }
    FAIL() << "the reading process was never seen";
}

// The reading process is held to what the variable it reads takes, whatever the caller's limit
// (none here): a damaged 7.3 file for which libhdf5 asks for a block of 4 GB is refused in little
// memory, not after the block was had.
TEST(Matlab5, TheReadingProcessIsHeldToWhatTheFileTakes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than a limit allows";
#endif
    const std::string path =
        std::string(TEST_DATA_DIR) + "/crashers/read_matlab5/v73_metadata_block_of_4gb_oom.mat";
    TempDir dir;
    const std::string out = dir.file("out.tif");
    const RunResult r = run(HFCONVERT_PATH, {path, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read MATLAB file " + path +
                         ": it holds no two-dimensional real numeric matrix.\n");
    EXPECT_LT(r.max_rss_kib, 512 * 1024);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(Matlab5, PipesAndTheVariableOptionOfBothPrograms) {
    TempDir dir;
    const std::string out = dir.file("out.asc");
    for (const char* file : {"scipy_v7.mat", "h5py_v73.mat"}) {
        SCOPED_TRACE(file);
        const Bytes input = read_file(kData + file);
        RunOptions options;
        options.input = &input;
        const RunResult r = run(HFCONVERT_PATH, {"/dev/stdin", out}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(access(out.c_str(), F_OK) == 0);
        unlink(out.c_str());
    }
    const std::string v73 = kData + "h5py_v73.mat";
    const RunResult r = run(HFCONVERT_PATH, {"--variable=counts", v73, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = read_file(out);
    EXPECT_EQ(std::string(b.begin(), b.end()),
              "ncols        3\nnrows        2\nxllcorner    0\nyllcorner    0\ncellsize     1\n"
              " 0 65535 7\n 1 2 3\n");
    const RunResult l =
        run(LUMITINT_PATH, {"--variable", "counts", v73, v73, v73, "-o", dir.file("hsl.ppm")});
    EXPECT_EQ(l.status, 0) << l.err;
    const RunResult bad = run(LUMITINT_PATH, {"a.mat", "b.mat", "c.mat", "--variable"});
    EXPECT_EQ(bad.status, 1);
}

// Octave, as an independent MATLAB implementation: one run makes every file.

const char kOctave[] = "/usr/bin/octave-cli";

RunResult run_octave(const std::string& script) {
    return run(kOctave, {"--no-gui", "--norc", "--quiet", "--no-history", "--eval", script});
}

std::vector<std::uint32_t> bit_list(const std::vector<float>& values) {
    std::vector<std::uint32_t> b;
    for (float v : values) b.push_back(std::bit_cast<std::uint32_t>(v));
    return b;
}

TEST(Matlab5Octave, FilesOfOctaveAreReadAsStored) {
    ASSERT_TRUE(installed(kOctave, "octave"));
    TempDir dir;
    // Octave's matrices are 2 high, 3 wide; rows as stored. A cell comes first, compressed in
    // v7 into a stream of many of the walk's windows (320 KB of random doubles). Doubles are
    // rounded to single precision as the readers store them (1/3, 16777217 and 1e300 rounded, -0
    // kept).
    const std::string script = "cd('" + dir.path() +
                               "');"
                               "topo = [1.5 -0 1/3; 16777217 -1e300 0.1];"
                               "s = single([0.1 -2.5 1e30; 65535 -0 7.25]);"
                               "n = int16([-32768 0 32767; 1 2 3]);"
                               "u = uint8([0 255 7; 1 2 3]);"
                               "i = int32([-2147483648 0 16777217; 1 2 3]);"
                               "b = logical([1 0 1; 0 1 1]);"
                               "c = {rand(200), 'x'};"
                               "save('-v6', 'v6.mat', 'c', 'topo', 's', 'n', 'u', 'i', 'b');"
                               "save('-v7', 'v7.mat', 'c', 'topo', 's', 'n', 'u', 'i', 'b');"
                               "save('-mat4-binary', 'l4.mat', 'topo');"
                               "save('-mat4-binary', 'l4_single.mat', 's');";
    ASSERT_TRUE(outside_ran(run_octave(script), "octave"));

    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::vector<float> topo = {1.5f, -0.0f, 1.0f / 3.0f, 16777216.0f, -kInf, 0.1f};
    const std::vector<float> single = {0.1f, -2.5f, 1e30f, 65535.0f, -0.0f, 7.25f};
    struct Case {
        const char* variable;
        std::vector<float> values;
    };
    const Case cases[] = {
        {nullptr, topo},
        {"s", single},
        {"n", {-32768, 0, 32767, 1, 2, 3}},
        {"u", {0, 255, 7, 1, 2, 3}},
        {"i", {-2147483648.0f, 0, 16777216, 1, 2, 3}},
        {"b", {1, 0, 1, 0, 1, 1}},
    };
    for (const char* file : {"v6.mat", "v7.mat"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file) + " " + (c.variable ? c.variable : "(first)"));
            const std::string path = dir.file(file);
            MatRead r = read_mat(path, c.variable);
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            EXPECT_EQ(r.outcome.out, "Opening matlab file " + path + "...\n");
            EXPECT_EQ(r.outcome.err, "");
            EXPECT_EQ(r.width, 3u);
            EXPECT_EQ(r.height, 2u);
            EXPECT_EQ(bit_list(r.list()), bit_list(c.values));
        }
    }
    // Octave writes level 4 in the machine's byte order only (no big-endian files here), and a
    // single as doubles.
    for (const auto& [file, values] :
         {std::pair{"l4.mat", topo}, std::pair{"l4_single.mat", single}}) {
        SCOPED_TRACE(file);
        const std::string path = dir.file(file);
        MatRead r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.outcome.err, "");
        EXPECT_EQ(r.width, 3u);
        EXPECT_EQ(r.height, 2u);
        EXPECT_EQ(bit_list(r.list()), bit_list(values));
    }
}

// hfconvert's level-4 file, loaded by Octave: the name, the class, the shape and every value
// (printed row by row with 9 significant digits, which give a single back exactly).
TEST(Matlab5Octave, OctaveLoadsWhatHfconvertWrites) {
    ASSERT_TRUE(installed(kOctave, "octave"));
    TempDir dir;
    const std::string in = dir.file("in.asc");
    const std::string out = dir.file("out.mat");
    write_file(in,
               "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
               "0.1 -2.5 1e30 -0\n16777215 3.4028235e38 -1.17549435e-38 0.333333343\n");
    const RunResult h = run(HFCONVERT_PATH, {in, out});
    ASSERT_EQ(h.status, 0) << h.err;
    const RunResult o = run_octave("load('" + out +
                                   "'); printf('%s %s %d %d\\n', who(){1}, class(topo), "
                                   "rows(topo), columns(topo)); printf('%.9g ', topo.');");
    ASSERT_TRUE(outside_ran(o, "octave"));
    std::istringstream words(o.out);
    std::string name, type;
    int rows = 0, columns = 0;
    ASSERT_TRUE(words >> name >> type >> rows >> columns) << o.out;
    EXPECT_EQ(name, "topo");
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 4);
    std::vector<float> have;
    for (std::string word; words >> word;) {
        have.push_back(static_cast<float>(std::strtod(word.c_str(), nullptr)));
    }
    const std::vector<float> want = {
        0.1f, -2.5f, 1e30f, -0.0f, 16777215.0f, 3.4028235e38f, -1.17549435e-38f, 0.333333343f};
    EXPECT_EQ(bit_list(have), bit_list(want)) << o.out;
    EXPECT_EQ(type, "double");  // Octave widens a level-4 single on loading
}

}  // namespace
}  // namespace lt::test
