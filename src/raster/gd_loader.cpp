// The libgd routines that the GIF and POT code (gif_pot.cpp) calls, for the programs: each one
// calls the routine of the same name in the shared libgd, which is loaded the first time one of
// them runs. The shared libgd brings some fifty libraries of its own (HEIF, AVIF, X11, ...)
// whose loading costs every run about 10 ms, and only GIF and POT files need it; the programs
// link this file in its place (cmake/LumitintDependencies.cmake, LOADER), and load it with
// dlopen(3) under its soname, LUMITINT_LOADED_SONAME. The shared library liblumitint.so.0 links
// libgd itself instead, and the Debian package depends on libgd through it.
//
// A libgd that cannot be loaded, or that lacks one of these routines, is reported once on
// standard error; the routines then do what libgd does when it cannot: no image, no encoding,
// and nothing for the others, so that each reader and writer reports its own failure.
#include <dlfcn.h>
#include <gd.h>
#include <gd_errors.h>

#include <cstdio>

#ifndef LUMITINT_LOADED_SONAME
#error "LUMITINT_LOADED_SONAME names the shared libgd to load"
#endif

namespace {

struct Gd {
    decltype(&gdImageCreateFromGifPtr) create_from_gif_ptr = nullptr;
    decltype(&gdImageCreate) create = nullptr;
    decltype(&gdImageColorAllocate) color_allocate = nullptr;
    decltype(&gdImageGifPtr) gif_ptr = nullptr;
    decltype(&gdImageDestroy) destroy = nullptr;
    decltype(&gdFree) free = nullptr;
    decltype(&gdSetErrorMethod) set_error_method = nullptr;
    decltype(&gdClearErrorMethod) clear_error_method = nullptr;
};

template <class F>
bool look_up(void* library, const char* name, F* f) {
    *f = reinterpret_cast<F>(dlsym(library, name));
    return *f != nullptr;
}

Gd load() {
    Gd found;
    void* library = dlopen(LUMITINT_LOADED_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr &&
        look_up(library, "gdImageCreateFromGifPtr", &found.create_from_gif_ptr) &&
        look_up(library, "gdImageCreate", &found.create) &&
        look_up(library, "gdImageColorAllocate", &found.color_allocate) &&
        look_up(library, "gdImageGifPtr", &found.gif_ptr) &&
        look_up(library, "gdImageDestroy", &found.destroy) &&
        look_up(library, "gdFree", &found.free) &&
        look_up(library, "gdSetErrorMethod", &found.set_error_method) &&
        look_up(library, "gdClearErrorMethod", &found.clear_error_method)) {
        return found;
    }
    const char* why = dlerror();
    std::fprintf(stderr, "Could not load %s: %s\n", LUMITINT_LOADED_SONAME,
                 why != nullptr ? why : "a routine is missing");
    return Gd{};
}

// Loaded once, by the first caller; the others wait for it.
const Gd& gd() {
    static const Gd loaded = load();
    return loaded;
}

}  // namespace

gdImagePtr gdImageCreateFromGifPtr(int size, void* data) {
    return gd().create_from_gif_ptr ? gd().create_from_gif_ptr(size, data) : nullptr;
}

gdImagePtr gdImageCreate(int sx, int sy) {
    return gd().create ? gd().create(sx, sy) : nullptr;
}

int gdImageColorAllocate(gdImagePtr im, int r, int g, int b) {
    return gd().color_allocate ? gd().color_allocate(im, r, g, b) : -1;
}

void* gdImageGifPtr(gdImagePtr im, int* size) {
    if (gd().gif_ptr) return gd().gif_ptr(im, size);
    *size = 0;
    return nullptr;
}

void gdImageDestroy(gdImagePtr im) {
    if (gd().destroy) gd().destroy(im);
}

void gdFree(void* m) {
    if (gd().free) gd().free(m);
}

void gdSetErrorMethod(gdErrorMethod method) {
    if (gd().set_error_method) gd().set_error_method(method);
}

void gdClearErrorMethod() {
    if (gd().clear_error_method) gd().clear_error_method();
}
