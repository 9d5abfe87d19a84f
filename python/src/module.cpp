// The Python module lumitint._lumitint: the raster library's readers and writers, lumitint's
// per-pixel loop and the true-colour writers, on numpy arrays. A thin layer: every value, byte
// and message comes from the library; this file only moves arrays across and turns the
// library's ends of the process into Python exceptions.
//
// The library ends the process on the failures it meets (common/process.h) and prints its
// messages with stdio. Here an exit handler, installed once at import, throws instead of
// exiting, and every call into the library runs under one lock with the C streams stdout and
// stderr swapped for memory streams, so that the messages of the call are those of that call
// alone and never reach the interpreter's streams unless verbose=True asks for them. The GIL is
// released for the whole call: other Python threads run meanwhile, and the conversion of
// hsl_to_rgb, which prints nothing and cannot fail, runs outside the lock on all processors.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "colour/colour.h"
#include "common/georeference.h"
#include "common/plane.h"
#include "common/process.h"
#include "common/threads.h"
#include "converter/pixels.h"
#include "converter/relief_run.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/relief.h"
#include "raster/rows_internal.h"

namespace py = pybind11;

namespace {

// What the exit handler throws: the status the library would have exited with and the errno
// at that moment (the reason of a failed open, create or write).
struct Ended {
    int status;
    int error;
};

[[noreturn]] void throw_ended(int status) {
    throw Ended{status, errno};
}

std::mutex library_lock;

// Swaps C's stdout and stderr for memory streams while alive; text() gives what was printed on
// each, in order of the streams.
class Captured {
  public:
    Captured() {
        out_file_ = open_memstream(&out_, &out_size_);
        err_file_ = open_memstream(&err_, &err_size_);
        if (out_file_ == nullptr || err_file_ == nullptr) return;
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = stdout;
        saved_err_ = stderr;
        stdout = out_file_;
        stderr = err_file_;
    }
    ~Captured() {
        restore();
        if (out_file_ != nullptr) std::fclose(out_file_);
        if (err_file_ != nullptr) std::fclose(err_file_);
        std::free(out_);
        std::free(err_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    void restore() {
        if (saved_out_ == nullptr) return;
        std::fflush(out_file_);
        std::fflush(err_file_);
        stdout = saved_out_;
        stderr = saved_err_;
        saved_out_ = nullptr;
        saved_err_ = nullptr;
    }
    std::string out() const { return out_ != nullptr ? std::string(out_, out_size_) : ""; }
    std::string err() const { return err_ != nullptr ? std::string(err_, err_size_) : ""; }

  private:
    char* out_ = nullptr;
    char* err_ = nullptr;
    std::size_t out_size_ = 0;
    std::size_t err_size_ = 0;
    FILE* out_file_ = nullptr;
    FILE* err_file_ = nullptr;
    FILE* saved_out_ = nullptr;
    FILE* saved_err_ = nullptr;
};

// The outcome of one library call: its status (or the status it ended with), the errno of an
// end, and its two streams.
struct Outcome {
    bool ended = false;
    int status = 0;
    int error = 0;
    std::string out;
    std::string err;
};

// Runs fn (returning the library's status) with the GIL released, under the lock, captured and
// trapped.
template <class Fn>
Outcome call_library(Fn&& fn) {
    Outcome o;
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(library_lock);
    Captured captured;
    try {
        o.status = fn();
    } catch (const Ended& e) {
        o.ended = true;
        o.status = e.status;
        o.error = e.error;
    }
    captured.restore();
    o.out = captured.out();
    o.err = captured.err();
    return o;
}

PyObject* error_type = nullptr;  // lumitint.Error, set by __init__.py

std::string without_newline(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

[[noreturn]] void raise_error(const std::string& message) {
    PyErr_SetString(error_type != nullptr ? error_type : PyExc_ValueError, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_os_error(int error, const std::string& message, const std::string& path) {
    py::object e = py::reinterpret_borrow<py::object>(PyExc_OSError)(error, message, path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
}

// The errnos of a file that cannot be opened or created, as opposed to a damaged one.
bool is_opening_error(int error) {
    switch (error) {
        case ENOENT:
        case EACCES:
        case EPERM:
        case EISDIR:
        case ENOTDIR:
        case EROFS:
        case ENAMETOOLONG:
        case ELOOP:
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
            return true;
        default:
            return false;
    }
}

// Prints the call's lines when asked, then raises its failure: an OSError when the library
// ended on an errno of the file system, else lumitint.Error with the library's message.
void finish(const Outcome& o, bool verbose, const std::string& path, const char* what) {
    if (verbose) {
        py::print(py::str(o.out), py::arg("end") = "", py::arg("flush") = true);
    }
    if (!o.ended && o.status == 0) {
        // A call that succeeds with a warning (a name of no known ending, samples missing from
        // a plain PGM file) gives it as a Python warning, or with verbose=True where the
        // programs print it.
        if (o.err.empty()) return;
        if (verbose) {
            py::print(py::str(o.err), py::arg("end") = "",
                      py::arg("file") = py::module_::import("sys").attr("stderr"));
        } else if (PyErr_WarnEx(PyExc_UserWarning, without_newline(o.err).c_str(), 1) != 0) {
            throw py::error_already_set();
        }
        return;
    }
    std::string message = without_newline(o.err);
    if (message.empty()) message = without_newline(o.out);
    if (message.empty()) message = std::string(what) + " " + path + " failed";
    // The writers of pictures name no reason ("Trouble opening PNG file NAME"): the errno
    // the library ended with is then that of the file it could not open.
    if (o.ended && is_opening_error(o.error) &&
        (message.find(std::strerror(o.error)) != std::string::npos ||
         message.find("rouble opening") != std::string::npos)) {
        raise_os_error(o.error, message, path);
    }
    raise_error(message);
}

struct Raster {
    py::array_t<float> values;
    py::object georeference = py::none();
    std::uint64_t nodata_count = 0;
};

std::uint64_t count_nodata(const float* v, std::size_t n) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += std::isnan(v[i]) ? 1 : 0;
    return k;
}

// size, None or (width, height): the size of a headerless raster, as --size gives it.
void raster_size_of(const py::object& size, std::uint32_t* width, std::uint32_t* height) {
    if (size.is_none()) return;
    const py::sequence s = size.cast<py::sequence>();
    if (s.size() != 2) raise_error("size must be (width, height)");
    long long v[2] = {s[0].cast<long long>(), s[1].cast<long long>()};
    for (const long long n : v) {
        if (n < 1 || n > static_cast<long long>(UINT32_MAX)) {
            raise_error("Error: --size takes a width and a height from 1 to 4294967295, not " +
                        std::to_string(n));
        }
    }
    *width = static_cast<std::uint32_t>(v[0]);
    *height = static_cast<std::uint32_t>(v[1]);
}

// rgb_elevation, None, "terrarium" or "mapbox": the encoding of a colour PNG, as
// --rgb-elevation takes it.
lt::RgbElevation encoding_of(const py::object& rgb_elevation) {
    if (rgb_elevation.is_none()) return lt::RgbElevation::kNone;
    const std::string v = py::str(rgb_elevation);
    if (v == "terrarium") return lt::RgbElevation::kTerrarium;
    if (v == "mapbox") return lt::RgbElevation::kMapbox;
    raise_error("Error: --rgb-elevation takes terrarium or mapbox, not \"" + v + "\".");
}

Raster read_raster(const std::string& path, const py::object& variable,
                   const py::object& rgb_elevation, const py::object& size, bool verbose) {
    lt::ReadRequest request;
    raster_size_of(size, &request.raw_width, &request.raw_height);
    request.rgb_elevation = encoding_of(rgb_elevation);
    std::string matrix;
    if (!variable.is_none()) {
        matrix = py::str(variable);
        request.variable = matrix.c_str();
    }
    {
        // The reason a file cannot be read at all, with its errno, before the library's
        // message (which gives the reason as text only).
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
        ::close(fd);
    }
    HeightfieldValues plane;
    std::uint32_t width = 0, height = 0;
    std::uint64_t nodata = 0;
    lt::Georeference georeference;
    request.georeference = &georeference;
    const Outcome o = call_library([&] {
        const int status = lt::read_heightfield_as(plane, width, height, path.c_str(),
                                                   lt::type_of_name(path.c_str()), request);
        if (status == 0 && plane) {
            nodata = count_nodata(plane.get(), std::size_t{width} * height);
        }
        return status;
    });
    finish(o, verbose, path, "reading");
    if (!plane) raise_error("reading " + path + " gave no values");
    float* data = plane.release();
    py::capsule owner(data, [](void* p) { std::free(p); });
    Raster r;
    r.values = py::array_t<float>({py::ssize_t{height}, py::ssize_t{width}},
                                  {py::ssize_t{width} * 4, py::ssize_t{4}}, data, owner);
    r.nodata_count = nodata;
    if (!georeference.empty()) r.georeference = py::cast(std::move(georeference));
    return r;
}

// values as a C-contiguous float32 array of two dimensions: the array itself when it is one,
// else one conversion.
py::array_t<float, py::array::c_style> plane_of(const py::object& values, const char* what) {
    py::array a = py::array::ensure(values);
    if (!a) throw py::error_already_set();
    if (a.ndim() != 2) {
        raise_error(std::string(what) + " must have two dimensions, not " +
                    std::to_string(a.ndim()));
    }
    auto f = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!f) throw py::error_already_set();
    return f;
}

std::uint32_t side(py::ssize_t n, const char* what) {
    if (n < 0 || n > py::ssize_t{UINT32_MAX}) {
        raise_error(std::string(what) + " is too large: " + std::to_string(n));
    }
    return static_cast<std::uint32_t>(n);
}

// georeference, None or a lumitint.Georeference: null or the tags.
const lt::Georeference* georeference_of(const py::object& georeference) {
    if (georeference.is_none()) return nullptr;
    if (!py::isinstance<lt::Georeference>(georeference)) {
        raise_error("georeference must be None or a lumitint.Georeference");
    }
    return &georeference.cast<const lt::Georeference&>();
}

void write_raster(const std::string& path, const py::object& values, const py::object& georeference,
                  const py::object& rgb_elevation, bool verbose) {
    const lt::RgbElevation encoding = encoding_of(rgb_elevation);
    const lt::Georeference* tags = georeference_of(georeference);
    auto plane = plane_of(values, "values");
    const std::uint32_t h = side(plane.shape(0), "the height");
    const std::uint32_t w = side(plane.shape(1), "the width");
    const float* data = plane.data();
    // The file takes what its format has a place for, as in hfconvert: a .png in an elevation
    // encoding keeps no georeference.
    lt::WriteRequest write;
    write.rgb_elevation = encoding;
    write.georeference = tags;
    const Outcome o =
        call_library([&] { return lt::write_heightfield(data, w, h, path.c_str(), write); });
    finish(o, verbose, path, "writing");
}

// The threads of a conversion: threads, or every processor when None.
unsigned threads_of(const py::object& threads) {
    if (threads.is_none()) return lt::thread_count();
    const long n = threads.cast<long>();
    if (n < 1 || n > 4096) raise_error("threads must be from 1 to 4096, not " + std::to_string(n));
    return static_cast<unsigned>(n);
}

lt::HslRanges ranges_of(const py::object& ranges) {
    lt::HslRanges r{};
    const py::sequence s = ranges.cast<py::sequence>();
    if (s.size() != 6) {
        raise_error("ranges must hold six numbers (hmin hmax smin smax lmin lmax), not " +
                    std::to_string(s.size()));
    }
    for (std::size_t i = 0; i < 6; ++i) r.bounds[i] = s[i].cast<double>();
    return r;
}

py::object hsl_to_rgb_arrays(const py::object& h, const py::object& s, const py::object& l,
                             const py::object& ranges, const py::object& threads) {
    const lt::HslRanges r = ranges_of(ranges);
    auto hp = plane_of(h, "h");
    auto sp = plane_of(s, "s");
    auto lp = plane_of(l, "l");
    for (int k = 0; k < 2; ++k) {
        if (sp.shape(k) != hp.shape(k) || lp.shape(k) != hp.shape(k)) {
            raise_error("h, s and l must have one shape");
        }
    }
    const py::ssize_t rows = hp.shape(0), cols = hp.shape(1);
    py::array_t<std::uint8_t> rgb({rows, cols, py::ssize_t{3}});
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const float* hv = hp.data();
    const float* sv = sp.data();
    const float* lv = lp.data();
    std::uint8_t* out = rgb.mutable_data();
    const unsigned n = threads_of(threads);
    {
        py::gil_scoped_release release;
        // The loop makes Targa pixels (blue, green, red); each piece is turned to red, green,
        // blue in place.
        constexpr std::size_t kPiece = 1 << 16;
        const std::size_t pieces = (count + kPiece - 1) / kPiece;
        auto convert = [&](std::size_t first, std::size_t step) {
            for (std::size_t p = first; p < pieces; p += step) {
                const std::size_t at = p * kPiece;
                const std::size_t m = count - at < kPiece ? count - at : kPiece;
                std::uint8_t* px = out + 3 * at;
                lt::convert_hsl_to_bgr(hv + at, sv + at, lv + at, m, r, px);
                for (std::size_t i = 0; i < m; ++i) std::swap(px[3 * i], px[3 * i + 2]);
            }
        };
        const std::size_t workers = n < pieces ? n : pieces;
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(convert, t, workers);
        convert(0, workers < 1 ? 1 : workers);
        for (auto& t : pool) t.join();
    }
    return rgb;
}

// Writes rgb, (height, width, 3) or (height, width, 4) bytes, as lumitint's -o does: the
// fourth channel is the alpha of a PNG or TIFF picture; nodata, a (height, width) mask, makes
// the pixels where it is true transparent (an alpha channel then only when some pixel is, as
// lumitint writes the nodata of its planes). Targa and PPM pictures take no alpha.
void write_picture(const std::string& path, const py::object& rgb, const py::object& georeference,
                   const py::object& nodata, bool verbose) {
    const lt::Georeference* tags = georeference_of(georeference);
    int type = 0;
    if (!rgb_file_type_of(path.c_str(), &type)) {
        raise_error("Error: " + path + " is no picture name: .tga, .png, .ppm or .tif");
    }
    py::array a = py::array::ensure(rgb);
    if (!a) throw py::error_already_set();
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
        raise_error("rgb must have the shape (height, width, 3) or (height, width, 4)");
    }
    auto bytes = py::array_t<std::uint8_t, py::array::forcecast>::ensure(a);
    if (!bytes) throw py::error_already_set();
    const std::uint32_t h = side(bytes.shape(0), "the height");
    const std::uint32_t w = side(bytes.shape(1), "the width");
    const bool has_alpha_channel = bytes.shape(2) == 4;
    py::array_t<bool, py::array::c_style | py::array::forcecast> mask;
    const bool masked = !nodata.is_none();
    if (masked) {
        if (has_alpha_channel) raise_error("nodata is for an rgb of three channels");
        mask = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(nodata);
        if (!mask) throw py::error_already_set();
        if (mask.ndim() != 2 || mask.shape(0) != bytes.shape(0) ||
            mask.shape(1) != bytes.shape(1)) {
            raise_error("nodata must have the shape (height, width) of rgb");
        }
    }
    const std::size_t n = std::size_t{w} * h;
    lt::Plane<std::uint8_t> bgr = lt::allocate_plane<std::uint8_t>(3 * n + 1);
    lt::Plane<std::uint8_t> alpha;
    if (!bgr) throw std::bad_alloc();
    auto view = bytes.unchecked<3>();
    bool transparent = has_alpha_channel;
    if (has_alpha_channel || masked) {
        alpha = lt::allocate_plane<std::uint8_t>(n + 1);
        if (!alpha) throw std::bad_alloc();
    }
    for (py::ssize_t y = 0; y < h; ++y) {
        for (py::ssize_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            bgr[3 * i] = view(y, x, 2);
            bgr[3 * i + 1] = view(y, x, 1);
            bgr[3 * i + 2] = view(y, x, 0);
            if (has_alpha_channel) alpha[i] = view(y, x, 3);
        }
    }
    if (masked) {
        const bool* m = mask.data();
        for (std::size_t i = 0; i < n; ++i) {
            alpha[i] = m[i] ? 0 : 255;
            transparent = transparent || m[i];
        }
    }
    PictureExtras extras;
    extras.alpha = transparent && (type == RGB_PNG || type == RGB_TIF);
    extras.georeference = tags;
    const std::uint8_t* colours = bgr.get();
    const std::uint8_t* alphas = extras.alpha ? alpha.get() : nullptr;
    const Outcome o = call_library([&] {
        RgbStream stream;
        open_picture_stream(stream, path.c_str(), type, w, h, extras);
        if (!write_rgba_stream(stream, colours, alphas, n)) fail_rgb_stream(stream);
        return finish_rgb_stream(stream);
    });
    finish(o, verbose, path, "writing");
}

// The settings of a relief from the keywords, refused as the programs refuse their options.
lt::ReliefSettings relief_settings(double azimuth, double altitude, double z_factor, double scale,
                                   const std::string& shading, const std::string& gradient,
                                   const py::object& pixel_size, bool percent) {
    lt::ReliefSettings s;
    auto refuse = [](const char* option, const char* wants, const std::string& value) {
        raise_error(std::string("Error: ") + option + " wants " + wants + ", not \"" + value +
                    "\"");
    };
    if (!std::isfinite(azimuth))
        refuse("--azimuth", "a number of degrees", std::to_string(azimuth));
    if (!(altitude >= 0 && altitude <= 90)) {
        refuse("--altitude", "degrees from 0 to 90", std::to_string(altitude));
    }
    if (!(z_factor > 0) || !std::isfinite(z_factor)) {
        refuse("--z-factor", "a number above 0", std::to_string(z_factor));
    }
    if (!(scale > 0) || !std::isfinite(scale)) {
        refuse("--scale", "a number above 0", std::to_string(scale));
    }
    s.azimuth = azimuth;
    s.altitude = altitude;
    s.z_factor = z_factor;
    s.scale = scale;
    static const char* const kShadings[] = {"hillshade", "combined", "multidirectional", "igor"};
    bool known = false;
    for (int j = 0; j < 4; ++j) {
        if (shading == kShadings[j]) {
            s.shading = static_cast<lt::Shading>(j);
            known = true;
        }
    }
    if (!known) refuse("--shading", "hillshade, combined, multidirectional or igor", shading);
    if (gradient == "horn") {
        s.gradient = lt::Gradient::kHorn;
    } else if (gradient == "zevenbergen-thorne") {
        s.gradient = lt::Gradient::kZevenbergenThorne;
    } else {
        refuse("--gradient", "horn or zevenbergen-thorne", gradient);
    }
    if (!pixel_size.is_none()) {
        const py::sequence p = pixel_size.cast<py::sequence>();
        if (p.size() != 2) raise_error("pixel_size must be (east-west, north-south)");
        s.ew = p[0].cast<double>();
        s.ns = p[1].cast<double>();
        if (!(s.ew > 0) || !(s.ns > 0) || !std::isfinite(s.ew) || !std::isfinite(s.ns)) {
            raise_error("pixel_size must hold two numbers above 0");
        }
    }
    s.percent = percent;
    return s;
}

// The DEM plane, refused as the programs refuse a DEM that cannot be shaded.
py::array_t<float, py::array::c_style> dem_plane_of(const py::object& dem) {
    auto plane = plane_of(dem, "dem");
    const std::uint32_t height = side(plane.shape(0), "the height");
    const std::uint32_t width = side(plane.shape(1), "the width");
    const char* fault = lt::relief_size_fault(width, height);
    if (*fault != '\0') {
        raise_error("Error: the DEM is " + std::to_string(width) + " x " + std::to_string(height) +
                    ": " + fault);
    }
    const std::size_t count = std::size_t{width} * height;
    if (count_nodata(plane.data(), count) == count) {
        raise_error("Error: the DEM holds nodata only: there is no relief to make");
    }
    return plane;
}

// The derived planes of the DEM plane z asked for in o, made by the library's rows on every
// processor: a block of rows per thread, each from its own window. Called without the GIL.
void derive(const float* z, std::uint32_t width, std::uint32_t height,
            const lt::ReliefSettings& settings, const lt::ReliefOutputs& o) {
    const lt::ReliefLight light = lt::relief_light(settings);
    const unsigned n = lt::thread_count();
    const std::uint32_t workers = n < height ? n : height;
    const std::uint32_t block = (height + workers - 1) / workers;
    auto make = [&](std::uint32_t first) {
        if (first >= height) return;
        const std::uint32_t rows = height - first < block ? height - first : block;
        const std::size_t at = std::size_t{first} * width;
        lt::ReliefOutputs part;
        part.shade = o.shade != nullptr ? o.shade + at : nullptr;
        part.slope = o.slope != nullptr ? o.slope + at : nullptr;
        part.aspect = o.aspect != nullptr ? o.aspect + at : nullptr;
        const float* window = z + std::size_t{first > 0 ? first - 1 : 0} * width;
        lt::relief_rows(light, window, width, height, first, rows, part);
    };
    std::vector<std::thread> pool;
    for (std::uint32_t t = 1; t < workers; ++t) pool.emplace_back(make, t * block);
    make(0);
    for (auto& t : pool) t.join();
}

// One of the derived planes (0 hillshade, 1 slope, 2 aspect) of the DEM.
py::array_t<float> derived_plane(const py::object& dem, const lt::ReliefSettings& settings,
                                 int which) {
    auto plane = dem_plane_of(dem);
    const auto height = static_cast<std::uint32_t>(plane.shape(0));
    const auto width = static_cast<std::uint32_t>(plane.shape(1));
    py::array_t<float> out({py::ssize_t{height}, py::ssize_t{width}});
    lt::ReliefOutputs o;
    (which == 0 ? o.shade : which == 1 ? o.slope : o.aspect) = out.mutable_data();
    const float* z = plane.data();
    py::gil_scoped_release release;
    derive(z, width, height, settings, o);
    return out;
}

// lumitint --relief's picture of the DEM, as (height, width, 3) bytes.
py::array_t<std::uint8_t> relief_picture(const py::object& dem, const lt::ReliefSettings& settings,
                                         const py::object& colours, const std::string& blend,
                                         const py::object& ranges, const py::object& elevation) {
    lt::ReliefColouring c;
    c.ranges = lt::HslRanges{{2.0 / 3.0, 0, 0, 1, 0, 1}};
    if (!ranges.is_none()) {
        const py::sequence r = ranges.cast<py::sequence>();
        if (r.size() > 6) raise_error("ranges must hold at most six numbers");
        for (std::size_t i = 0; i < r.size(); ++i) c.ranges.bounds[i] = r[i].cast<double>();
    }
    if (blend == "hsl") {
        c.blend = lt::Blend::kHsl;
    } else if (blend == "hsv") {
        c.blend = lt::Blend::kHsv;
    } else if (blend == "multiply") {
        c.blend = lt::Blend::kMultiply;
    } else {
        raise_error("Error: --blend wants hsl, hsv or multiply, not \"" + blend + "\"");
    }
    lt::ColourRamp ramp;
    if (!colours.is_none()) {
        const std::string name = py::str(colours);
        char message[512];
        bool read = false;
        {
            py::gil_scoped_release release;
            read = lt::read_colour_file(name.c_str(), ramp, message, sizeof message);
        }
        if (!read) raise_error(std::string("Error: --colours ") + message);
        c.ramp = &ramp;
    }
    auto plane = dem_plane_of(dem);
    const auto height = static_cast<std::uint32_t>(plane.shape(0));
    const auto width = static_cast<std::uint32_t>(plane.shape(1));
    const std::size_t count = std::size_t{width} * height;
    const float* z = plane.data();
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    for (std::size_t i = 0; i < count; ++i) {
        // NaN fails both comparisons and is left out.
        lowest = z[i] < lowest ? z[i] : lowest;
        highest = z[i] > highest ? z[i] : highest;
    }
    double lo = lowest, hi = highest;
    if (!elevation.is_none()) {
        const py::sequence e = elevation.cast<py::sequence>();
        if (e.size() != 2) raise_error("elevation must be (lowest, highest)");
        lo = e[0].cast<double>();
        hi = e[1].cast<double>();
        if (!(lo < hi)) raise_error("elevation must be (lowest, highest), lowest below highest");
    }
    c.lowest = lo;
    c.scale = hi > lo ? 1.0 / (hi - lo) : 1.0;
    if (c.ramp != nullptr) lt::resolve_colour_ramp(ramp, lowest, highest);
    lt::Plane<float> shade = lt::allocate_plane<float>(count);
    lt::Plane<float> slope = lt::allocate_plane<float>(count);
    if (!shade || !slope) throw std::bad_alloc();
    py::array_t<std::uint8_t> rgb({py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{3}});
    std::uint8_t* out = rgb.mutable_data();
    {
        py::gil_scoped_release release;
        lt::ReliefOutputs o;
        o.shade = shade.get();
        o.slope = c.ramp == nullptr ? slope.get() : nullptr;
        derive(z, width, height, settings, o);
        lt::relief_pixels(c, z, shade.get(), slope.get(), count, out);
        for (std::size_t i = 0; i < count; ++i) std::swap(out[3 * i], out[3 * i + 2]);
    }
    return rgb;
}

py::tuple hsl_to_rgb_scalar(double h, double s, double l) {
    double r = 0, g = 0, b = 0;
    ::hsl_to_rgb(h, s, l, r, g, b);
    return py::make_tuple(r, g, b);
}

py::tuple rgb_to_hsl_scalar(double r, double g, double b, double h, double s) {
    double l = 0;
    ::rgb_to_hsl(r, g, b, h, s, l);
    return py::make_tuple(h, s, l);
}

}  // namespace

PYBIND11_MODULE(_lumitint, m) {
    m.doc() = "The lumitint library: rasters as numpy arrays, the HSL conversion, pictures.";
    lt::set_exit_handler(throw_ended);

    py::class_<lt::Georeference>(m, "Georeference",
                                 "A raster's GeoTIFF tags, kept as a file holds them: "
                                 "pixel_scale, tiepoints, transformation, geo_keys, geo_doubles, "
                                 "geo_ascii (an empty list or text: a tag the file lacks).")
        .def(py::init<>())
        .def_readwrite("pixel_scale", &lt::Georeference::pixel_scale)
        .def_readwrite("tiepoints", &lt::Georeference::tiepoints)
        .def_readwrite("transformation", &lt::Georeference::transformation)
        .def_readwrite("geo_keys", &lt::Georeference::geo_keys)
        .def_readwrite("geo_doubles", &lt::Georeference::geo_doubles)
        .def_readwrite("geo_ascii", &lt::Georeference::geo_ascii)
        .def("__eq__", [](const lt::Georeference& a, const lt::Georeference& b) { return a == b; })
        .def(
            "geo_transform",
            [](const lt::Georeference& g) -> py::object {
                lt::GeoTransform t;
                if (!lt::geo_transform(g, &t)) return py::none();
                return py::make_tuple(t.origin_x, t.col_x, t.row_x, t.origin_y, t.col_y, t.row_y);
            },
            "The affine map from raster to model, in GDAL's order (origin_x, col_x, row_x, "
            "origin_y, col_y, row_y), from the outer corner of pixel (0, 0); None when the tags "
            "give none.")
        .def(
            "pixel_size",
            [](const lt::Georeference& g) -> py::object {
                double ew = 0, ns = 0;
                if (!lt::pixel_size(g, &ew, &ns)) return py::none();
                return py::make_tuple(ew, ns);
            },
            "The pixel's (east-west, north-south) size in model units; None when unknown.")
        .def_static("north_up", &lt::make_georeference, py::arg("x"), py::arg("y"), py::arg("ew"),
                    py::arg("ns"), py::arg("epsg") = 0, py::arg("geographic") = false,
                    py::arg("point") = false,
                    "A north-up georeference: pixel (0, 0) at model point (x, y) (its centre "
                    "with point=True, else its outer corner), pixels ew wide and ns high, the "
                    "EPSG code epsg (0: none) of a geographic or projected system.");

    py::class_<Raster>(m, "Raster",
                       "A raster read from a file: values (a 2-D float32 array, rows first, "
                       "nodata as NaN), georeference (None, or the GeoTIFF tags) and "
                       "nodata_count.")
        .def_readonly("values", &Raster::values,
                      "The values, a 2-D numpy.float32 array (height, width) that owns the "
                      "library's plane.")
        .def_readonly("georeference", &Raster::georeference,
                      "None, or the raster's GeoTIFF tags, for write to carry into a TIFF.")
        .def_readonly("nodata_count", &Raster::nodata_count, "The number of nodata (NaN) values.")
        .def_property_readonly(
            "width", [](const Raster& r) { return r.values.shape(1); }, "Columns.")
        .def_property_readonly(
            "height", [](const Raster& r) { return r.values.shape(0); }, "Rows.")
        .def("__repr__", [](const Raster& r) {
            return "<lumitint.Raster " + std::to_string(r.values.shape(1)) + " x " +
                   std::to_string(r.values.shape(0)) + ", " + std::to_string(r.nodata_count) +
                   " nodata>";
        });

    m.def("_set_error_type", [](py::object type) {
        Py_XINCREF(type.ptr());
        error_type = type.ptr();
    });
    m.def("read", &read_raster, py::arg("path"), py::kw_only(), py::arg("variable") = py::none(),
          py::arg("rgb_elevation") = py::none(), py::arg("size") = py::none(),
          py::arg("verbose") = false);
    m.def("write", &write_raster, py::arg("path"), py::arg("values"), py::kw_only(),
          py::arg("georeference") = py::none(), py::arg("rgb_elevation") = py::none(),
          py::arg("verbose") = false);
    m.def("hsl_to_rgb_arrays", &hsl_to_rgb_arrays, py::arg("h"), py::arg("s"), py::arg("l"),
          py::arg("ranges"), py::arg("threads") = py::none());
    // The plane write would write, for the tests of when it copies.
    m.def("_as_plane",
          [](const py::object& values) -> py::object { return plane_of(values, "values"); });
    m.def("hsl_to_rgb_scalar", &hsl_to_rgb_scalar);
    m.def("relief_pixel_size",
          [](const lt::Georeference& g, std::uint32_t width, std::uint32_t height) -> py::object {
              double ew = 0, ns = 0, latitude = 0, longitude = 0;
              if (!lt::relief_pixel_size(g, width, height, &ew, &ns, &latitude, &longitude)) {
                  return py::none();
              }
              return py::make_tuple(ew, ns);
          });
    m.def(
        "derived",
        [](const py::object& dem, int which, double azimuth, double altitude, double z_factor,
           double scale, const std::string& shading, const std::string& gradient,
           const py::object& pixel_size, bool percent) {
            const lt::ReliefSettings s = relief_settings(azimuth, altitude, z_factor, scale,
                                                         shading, gradient, pixel_size, percent);
            return derived_plane(dem, s, which);
        },
        py::arg("dem"), py::arg("which"), py::arg("azimuth"), py::arg("altitude"),
        py::arg("z_factor"), py::arg("scale"), py::arg("shading"), py::arg("gradient"),
        py::arg("pixel_size"), py::arg("percent"));
    m.def(
        "relief",
        [](const py::object& dem, double azimuth, double altitude, double z_factor, double scale,
           const std::string& shading, const std::string& gradient, const py::object& pixel_size,
           const py::object& colours, const std::string& blend, const py::object& ranges,
           const py::object& elevation) {
            const lt::ReliefSettings s = relief_settings(azimuth, altitude, z_factor, scale,
                                                         shading, gradient, pixel_size, false);
            return relief_picture(dem, s, colours, blend, ranges, elevation);
        },
        py::arg("dem"), py::arg("azimuth"), py::arg("altitude"), py::arg("z_factor"),
        py::arg("scale"), py::arg("shading"), py::arg("gradient"), py::arg("pixel_size"),
        py::arg("colours"), py::arg("blend"), py::arg("ranges"), py::arg("elevation"));
    m.def("rgb_to_hsl", &rgb_to_hsl_scalar, py::arg("r"), py::arg("g"), py::arg("b"),
          py::arg("h") = 0.0, py::arg("s") = 0.0);
    m.def("write_picture", &write_picture, py::arg("path"), py::arg("rgb"),
          py::arg("georeference") = py::none(), py::kw_only(), py::arg("nodata") = py::none(),
          py::arg("verbose") = false);
}
