// Inputs that are pipes and FIFOs, through both programs: each is opened once and read front to
// back, so it reads exactly as a regular file of the same bytes does. Every run has a timeout:
// a program that opened a FIFO a second time would wait for a writer for ever and is killed.
//
// The feeders write the first bytes one at a time (see FifoFeeder), so the content check's look
// at the first bytes meets reads that come back short.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

constexpr int kTimeoutMs = 20000;

constexpr std::uint32_t kWidth = 5, kHeight = 3;
const std::vector<float> kRaster = {0,     1,    0.5f,   0.25f, 0.1f, 0.999f, 1.0f / 3, 0.75f,
                                    0.01f, 0.6f, 0.125f, 0.9f,  0.3f, 0.45f,  0.875f};

using Writer = int (*)(const float*, std::uint32_t, std::uint32_t, const char*);
int write_mat(const float* v, std::uint32_t w, std::uint32_t h, const char* name) {
    return write_matlab(v, w, h, name, "topo");
}

struct Format {
    const char* what;
    const char* ending;
    Writer writer;
    bool by_content;  // read through the content check, so a name with no ending reads it too
};

const Format kFormats[] = {
    {"plain PGM", ".pgm", write_pgm_ascii, true},
    {"raw PGM", ".pg8", write_pgm_binary, true},
    {"GIF", ".gif", write_gif, true},
    {"POT", ".pot", write_pot, false},
    {"Targa heightfield", ".tga", write_tga_heightfield, false},
    {"Matlab", ".mat", write_mat, true},
    {"TIFF", ".tif", write_tiff, true},
    {"PNG", ".png", write_png, true},
};

// The bytes of kRaster written in a format by the library's own writer.
Bytes file_of(const Format& f, const TempDir& scratch) {
    const std::string path = scratch.file(std::string("raster") + f.ending);
    const Outcome o = trap([&] { (void)f.writer(kRaster.data(), kWidth, kHeight, path.c_str()); });
    EXPECT_TRUE(o.returned()) << o.err;
    return read_file(path);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

void make_fifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// A run that ended by itself, with the status, streams and output of the reference run.
void expect_same_run(const RunResult& have, const RunResult& want, const std::string& have_file,
                     const std::string& want_file) {
    EXPECT_FALSE(have.timed_out) << "killed at the timeout";
    EXPECT_EQ(have.signal, 0);
    EXPECT_EQ(have.status, want.status);
    EXPECT_EQ(have.out, want.out);
    EXPECT_EQ(have.err, want.err);
    ASSERT_TRUE(file_exists(have_file)) << have.err;
    EXPECT_EQ(read_file(have_file), read_file(want_file));
}

// hfconvert in<ending> out.mat from a regular file, from a pipe on standard input reached
// through a name with the same ending, and from a FIFO of that name: the Matlab output keeps
// every value as read, bit for bit.
TEST(Streams, HfconvertReadsEveryFormatFromAPipeAndAFifo) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.what);
        TempDir scratch, file_dir, pipe_dir, fifo_dir;
        const Bytes bytes = file_of(f, scratch);
        const std::string in = std::string("in") + f.ending;
        const std::vector<std::string> args = {in, "out.mat"};

        write_file(file_dir.file(in), bytes);
        RunOptions plain;
        plain.cwd = file_dir.path();
        plain.timeout_ms = kTimeoutMs;
        const RunResult want = run(HFCONVERT_PATH, args, plain);
        ASSERT_EQ(want.status, 0) << want.err;
        ASSERT_FALSE(want.timed_out);

        ASSERT_EQ(symlink("/dev/stdin", pipe_dir.file(in).c_str()), 0);
        RunOptions piped = plain;
        piped.cwd = pipe_dir.path();
        piped.input = &bytes;
        {
            SCOPED_TRACE("pipe");
            const RunResult have = run(HFCONVERT_PATH, args, piped);
            expect_same_run(have, want, pipe_dir.file("out.mat"), file_dir.file("out.mat"));
        }

        make_fifo(fifo_dir.file(in));
        RunOptions fifo = plain;
        fifo.cwd = fifo_dir.path();
        {
            SCOPED_TRACE("FIFO");
            const FifoFeeder feeder(fifo_dir.file(in), bytes);
            const RunResult have = run(HFCONVERT_PATH, args, fifo);
            expect_same_run(have, want, fifo_dir.file("out.mat"), file_dir.file("out.mat"));
        }
    }
}

// `hfconvert /dev/stdin out.tga < in.gif`, with a pipe for the file: the name has no known
// ending, so it is warned about and the content decides.
TEST(Streams, DevStdinIsReadByItsContent) {
    for (const Format& f : kFormats) {
        if (!f.by_content) continue;
        SCOPED_TRACE(f.what);
        TempDir scratch, file_dir, pipe_dir;
        const Bytes bytes = file_of(f, scratch);
        const std::string in = std::string("in") + f.ending;
        write_file(file_dir.file(in), bytes);
        RunOptions options;
        options.cwd = file_dir.path();
        options.timeout_ms = kTimeoutMs;
        RunResult want = run(HFCONVERT_PATH, {in, "out.tga"}, options);
        ASSERT_EQ(want.status, 0) << want.err;
        replace_all(want.out, in, "/dev/stdin");
        replace_all(want.err, in, "/dev/stdin");
        want.err = "Warning: /dev/stdin has a missing or unknown file extension\n" + want.err;

        options.cwd = pipe_dir.path();
        options.input = &bytes;
        const RunResult have = run(HFCONVERT_PATH, {"/dev/stdin", "out.tga"}, options);
        expect_same_run(have, want, pipe_dir.file("out.tga"), file_dir.file("out.tga"));
    }
}

// lumitint with its three planes given as FIFOs, and with one given as `<(cat h.mat)`: the same
// lines and the same hsl.tga as from regular files.
TEST(Streams, LumitintReadsItsPlanesFromFifosAndProcessSubstitution) {
    TempDir scratch, file_dir, fifo_dir, subst_dir;
    const Bytes mat = file_of(kFormats[5], scratch);
    const Bytes gif = file_of(kFormats[2], scratch);
    const Bytes pgm = file_of(kFormats[0], scratch);
    const std::vector<std::string> args = {"h.mat", "s.gif", "l.pgm"};
    write_file(file_dir.file("h.mat"), mat);
    write_file(file_dir.file("s.gif"), gif);
    write_file(file_dir.file("l.pgm"), pgm);
    RunOptions options;
    options.cwd = file_dir.path();
    options.timeout_ms = kTimeoutMs;
    const RunResult want = run(LUMITINT_PATH, args, options);
    ASSERT_EQ(want.status, 0) << want.err;

    {
        SCOPED_TRACE("FIFOs");
        for (const std::string& name : args) make_fifo(fifo_dir.file(name));
        const FifoFeeder h(fifo_dir.file("h.mat"), mat);
        const FifoFeeder s(fifo_dir.file("s.gif"), gif);
        const FifoFeeder l(fifo_dir.file("l.pgm"), pgm);
        options.cwd = fifo_dir.path();
        const RunResult have = run(LUMITINT_PATH, args, options);
        expect_same_run(have, want, fifo_dir.file("hsl.tga"), file_dir.file("hsl.tga"));
    }
    {
        SCOPED_TRACE("process substitution");
        write_file(subst_dir.file("h.mat"), mat);
        write_file(subst_dir.file("s.gif"), gif);
        write_file(subst_dir.file("l.pgm"), pgm);
        options.cwd = subst_dir.path();
        // The pipe of <(cat h.mat) is kept as descriptor 3, so its name is /dev/fd/3.
        const RunResult have =
            run("/bin/bash",
                {"-c", "exec 3< <(cat h.mat); exec \"$0\" /dev/fd/3 s.gif l.pgm", LUMITINT_PATH},
                options);
        RunResult renamed = want;
        replace_all(renamed.out, "h.mat", "/dev/fd/3");
        renamed.err = "Warning: /dev/fd/3 has a missing or unknown file extension\n" + want.err;
        expect_same_run(have, renamed, subst_dir.file("hsl.tga"), file_dir.file("hsl.tga"));
    }
}

// The timeout itself: a FIFO that no one writes to holds its reader in open(), and the run is
// killed rather than left to hang the suite.
TEST(Streams, ARunThatHangsIsKilledAtTheTimeout) {
    TempDir dir;
    make_fifo(dir.file("in.pgm"));
    RunOptions options;
    options.cwd = dir.path();
    options.timeout_ms = 1000;
    const RunResult r = run(HFCONVERT_PATH, {"in.pgm", "out.pgm"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(dir.file("out.pgm")));
}

}  // namespace
}  // namespace lt::test
