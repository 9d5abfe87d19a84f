// Writes with a request (raster/read_request.h) by name: the formats' requested writers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/georeference.h"
#include "common/threads.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

const float kValues[] = {0, 0.5f, 1, 0.25f, 0.75f, 0.125f};

// What a write request asks goes to the writer of the row's requested column, and only where
// the format has a place for it (a georeference in a TIFF or an ASCII grid, an elevation
// encoding in a PNG); everywhere else, and for a request that asks nothing, the file, the
// progress line and the status are the plain writer's.
TEST(WriteRequest, OnlyTheFormatsWithAPlaceForWhatItAsksTakeIt) {
    Georeference georeference;
    georeference.pixel_scale = {0.5, 0.5, 0};
    georeference.tiepoints = {0, 0, 0, 10, 20, 0};
    const Georeference none;
    struct Case {
        const char* ending;
        bool georeferenced;  // the georeference changes the file
        bool encoded;        // the elevation encoding changes the file
    };
    const Case cases[] = {{".pgm", false, false}, {".pg8", false, false}, {".tga", false, false},
                          {".mat", false, false}, {".oct", false, false}, {".gif", false, false},
                          {".pot", false, false}, {".exr", false, false}, {".r16", false, false},
                          {".png", false, true},  {".tif", true, false},  {"tiff", true, false},
                          {".asc", true, false}};
    ThreadPool pool(2);
    for (const Case& c : cases) {
        TempDir dir;
        // Every write goes to the one name, whose text some formats keep (a matrix's name).
        const std::string path = dir.file(std::string("topo") + c.ending);
        const char* name = path.c_str();
        Bytes plain;
        std::string progress;
        const auto write = [&](const std::function<int()>& fn) {
            const Outcome o = trap([&] { EXPECT_EQ(fn(), 0) << name; });
            EXPECT_TRUE(o.returned()) << name << ": " << o.err;
            EXPECT_EQ(o.out, progress) << name;
            EXPECT_EQ(o.err, "") << name;
            return read_file(path);
        };
        const Outcome o = trap([&] { EXPECT_EQ(::write_heightfield(kValues, 3, 2, name), 0); });
        ASSERT_TRUE(o.returned()) << name << ": " << o.err;
        progress = o.out;
        plain = read_file(path);

        WriteRequest asks_nothing;
        asks_nothing.georeference = &none;
        EXPECT_EQ(write([&] { return lt::write_heightfield(kValues, 3, 2, name, pool, {}); }),
                  plain);
        EXPECT_EQ(
            write([&] { return lt::write_heightfield(kValues, 3, 2, name, pool, asks_nothing); }),
            plain);
        EXPECT_EQ(
            write([&] { return write_heightfield_georeferenced(kValues, 3, 2, name, &none); }),
            plain);
        EXPECT_EQ(
            write([&] { return write_heightfield_georeferenced(kValues, 3, 2, name, nullptr); }),
            plain);

        const Bytes geo = write(
            [&] { return write_heightfield_georeferenced(kValues, 3, 2, name, &georeference); });
        EXPECT_EQ(geo != plain, c.georeferenced) << name;
        WriteRequest located;
        located.georeference = &georeference;
        EXPECT_EQ(write([&] { return lt::write_heightfield(kValues, 3, 2, name, pool, located); }),
                  geo);
        EXPECT_EQ(write([&] { return lt::write_heightfield(kValues, 3, 2, name, located); }), geo);

        WriteRequest encoded;
        encoded.rgb_elevation = RgbElevation::kTerrarium;
        const Bytes rgb =
            write([&] { return lt::write_heightfield(kValues, 3, 2, name, pool, encoded); });
        EXPECT_EQ(rgb != plain, c.encoded) << name;
        // Both: each format takes what it has a place for.
        encoded.georeference = &georeference;
        EXPECT_EQ(write([&] { return lt::write_heightfield(kValues, 3, 2, name, pool, encoded); }),
                  c.encoded ? rgb : geo);
    }
}

TEST(WriteRequest, UnknownEndingsEndTheProcessAsWithoutIt) {
    Georeference georeference;
    georeference.pixel_scale = {1, 1, 0};
    WriteRequest request;
    request.rgb_elevation = RgbElevation::kMapbox;
    request.georeference = &georeference;
    TempDir dir;
    const std::string path = dir.file("topo.jpg");
    const char* name = path.c_str();
    ThreadPool pool(2);
    const std::function<int()> writes[] = {
        [&] { return write_heightfield_georeferenced(kValues, 3, 2, name, &georeference); },
        [&] { return lt::write_heightfield(kValues, 3, 2, name, pool, request); },
        [&] { return lt::write_heightfield(kValues, 3, 2, name, request); }};
    for (const auto& fn : writes) {
        const Outcome o = trap([&] { static_cast<void>(fn()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + path + " has a missing or unknown file extension .jpg\n");
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace lt::test
