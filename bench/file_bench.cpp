// Micro benchmarks of the text and byte formats on lumitint's and hfconvert's paths: the plain
// PGM tokenizer (through read_pgm on a file), the true-colour Targa writer, and the two text
// writers, plain PGM and Octave. Each first checks its output (values read, or the exact bytes
// written, against snprintf's formatting) and refuses to time a wrong answer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "raster/raster.h"

namespace {

constexpr std::uint32_t kSide = 1024;
// One factor is widened first, so the product is computed as std::size_t and not in 32 bits.
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

// A folder for the benchmark's files, removed at the end.
class Scratch {
  public:
    Scratch() {
        // mkdtemp writes the final name over the X's, so this must be a writable array; on failure
        // path_ stays empty.
        char name[] = "/tmp/lumitint-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~Scratch() {
        // The files go first, because rmdir removes only an empty folder. A name that was never
        // written, or was recorded twice, just makes unlink fail, which is ignored.
        for (const std::string& f : files_) unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string file(const char* name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

// The folder is made on the first call, not at start-up, and removed by the static's destructor at
// normal exit.
Scratch& scratch() {
    static Scratch s;
    return s;
}

// Gives an empty string if the file cannot be opened, which matches none of the expected texts, so
// a caller's comparison then fails.
std::string slurp(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

void spill(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// read_pgm reports its count on standard output; the benchmark's own table goes there too, so
// the reader's lines go to /dev/null while it runs.
class QuietStdout {
  public:
    QuietStdout() {
        // Text already buffered has to leave before descriptor 1 is switched, or it would end up
        // in /dev/null.
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // The reader's buffered lines are flushed while descriptor 1 still points to /dev/null;
        // after the dup2 they would appear in the benchmark's table.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

  private:
    int saved_;
};

// Values v = k / 255 for samples k, which the PGM writer gives back as k.
std::vector<float> sample_values() {
    std::vector<float> v(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) {
        // Samples step by 37 modulo 256 along a row (0, 37, 74, ... 222, 3), and as 37 is odd, 256
        // neighbours take every value once. Row r starts at r modulo 256. BM_ReadPlainPgm writes
        // its file with the same formula, so the two must change together.
        v[i] = static_cast<float>(static_cast<double>((i * 37 + i / kSide) % 256) / 255.0);
    }
    return v;
}

void BM_ReadPlainPgm(benchmark::State& state) {
    const std::string path = scratch().file("plain.pgm");
    std::string text = "P2\n# samples 0 to 255\n" + std::to_string(kSide) + " " +
                       std::to_string(kSide) + "\n255\n";
    for (std::size_t i = 0; i < kPixels; ++i) {
        text += std::to_string((i * 37 + i / kSide) % 256);
        text += (i + 1) % kSide == 0 ? '\n' : ' ';
    }
    spill(path, text);
    const std::vector<float> want = sample_values();
    {
        HeightfieldValues values;
        std::uint32_t width = 0, height = 0;
        int status;
        {
            // The inner scope ends the redirection before the result is judged, so standard output
            // is restored by the time an error is reported.
            QuietStdout quiet;
            status = read_pgm(values, width, height, path.c_str());
        }
        // Status and size are tested before memcmp, which reads kPixels floats. The comparison is
        // bit for bit, so a reader that rounds differently from sample_values fails.
        if (status != 0 || width != kSide || height != kSide ||
            std::memcmp(values.get(), want.data(), kPixels * sizeof(float)) != 0) {
            state.SkipWithError("read_pgm did not give the samples of the file");
            return;
        }
    }
    QuietStdout quiet;
    for (auto _ : state) {
        // A fresh holder in each iteration means that releasing the values is timed along with
        // reading them.
        HeightfieldValues values;
        std::uint32_t width = 0, height = 0;
        benchmark::DoNotOptimize(read_pgm(values, width, height, path.c_str()));
        benchmark::DoNotOptimize(values.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadPlainPgm)->Unit(benchmark::kMillisecond);

void BM_WriteTgaRgb(benchmark::State& state) {
    const std::string path = scratch().file("rgb.tga");
    std::vector<std::uint8_t> red(kPixels), green(kPixels), blue(kPixels);
    std::string want(18 + 3 * kPixels, '\0');
    // These bytes do not follow kSide, so a change of the side needs a matching header here.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 24, 32};
    std::memcpy(want.data(), header, sizeof header);
    for (std::size_t i = 0; i < kPixels; ++i) {
        red[i] = static_cast<std::uint8_t>(i);
        green[i] = static_cast<std::uint8_t>(i >> 8);
        blue[i] = static_cast<std::uint8_t>(i * 7);
        // Targa stores a pixel as blue, green, red. Pixel 300 has red 44, green 1 and blue 52
        // (2100 modulo 256), so bytes 918 to 920 are 52, 1, 44.
        want[18 + 3 * i] = static_cast<char>(blue[i]);
        want[18 + 3 * i + 1] = static_cast<char>(green[i]);
        want[18 + 3 * i + 2] = static_cast<char>(red[i]);
    }
    const RgbImage image{red.data(), green.data(), blue.data(), kSide, kSide};
    // The operands run left to right, so the file is complete before slurp reads it back.
    if (write_tga_rgb(image, path.c_str()) != 0 || slurp(path) != want) {
        state.SkipWithError("write_tga_rgb did not write the expected bytes");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(write_tga_rgb(image, path.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(want.size()));
}
BENCHMARK(BM_WriteTgaRgb)->Unit(benchmark::kMillisecond);

void BM_WritePlainPgm(benchmark::State& state) {
    const std::string path = scratch().file("written.pgm");
    const std::vector<float> values = sample_values();
    std::string want = "P2\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    char text[16];
    for (std::size_t i = 0; i < kPixels; ++i) {
        // The product is truncated, not rounded. That still gives k, because k / 255 never rounds
        // down when stored as a float: 1 / 255 times 255 comes to about 1.00000006. The space
        // after each sample stays even before a row's newline.
        std::snprintf(text, sizeof text, "%d ", static_cast<int>(values[i] * 255.0));
        want += text;
        if ((i + 1) % kSide == 0) want += '\n';
    }
    if (write_pgm_ascii(values.data(), kSide, kSide, path.c_str()) != 0 || slurp(path) != want) {
        state.SkipWithError("write_pgm_ascii did not write what printf would");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_pgm_ascii(values.data(), kSide, kSide, path.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(want.size()));
}
BENCHMARK(BM_WritePlainPgm)->Unit(benchmark::kMillisecond);

void BM_WriteOctave(benchmark::State& state) {
    const std::string path = scratch().file("written.oct");
    std::vector<float> values(kPixels);
    std::uint32_t s = 1;
    for (float& v : values) {
        s = s * 1664525u + 1013904223u;
        // Multiplier and increment are both odd, so the low bit of s flips at each step and the
        // two scales alternate: -1000 for the first value (about -236.46), then 1, and so on. The
        // text thus mixes signs and exponents.
        v = static_cast<float>(s >> 8) / 16777216.0f * ((s & 1) ? 1.0f : -1000.0f);
    }
    std::string want = "# name: topo\n# type: matrix\n# rows: " + std::to_string(kSide) +
                       "\n# columns: " + std::to_string(kSide) + "\n";
    char text[32];
    for (std::size_t i = 0; i < kPixels; ++i) {
        std::snprintf(text, sizeof text, "%e ", static_cast<double>(values[i]));
        want += text;
        if ((i + 1) % kSide == 0) want += '\n';
    }
    if (write_octave(values.data(), kSide, kSide, path.c_str(), "topo") != 0 ||
        slurp(path) != want) {
        state.SkipWithError("write_octave did not write what printf would");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_octave(values.data(), kSide, kSide, path.c_str(), "topo"));
    }
    // The rate counts bytes of text written, not the size of the floats in memory.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(want.size()));
}
BENCHMARK(BM_WriteOctave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
