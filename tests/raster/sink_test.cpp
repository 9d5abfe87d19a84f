// The sinks of the format table: a type whose row names one writes, a run of values at a time,
// the bytes its writer writes; every other code has none, and asking for one does nothing.

#include <gtest/gtest.h>

#include <string>

#include "raster/raster.h"
#include "raster/rows.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

const float kValues[] = {0, 0.5f, 1, 0.25f, 0.75f, 0.125f, -0.5f, 2.0f, 0.999f};

TEST(HeightfieldSink, WritesWhatTheWriterWritesWithTheRowsBytesPerValue) {
    struct Case {
        int type;
        bool sink;
        std::size_t value_bytes;
    };
    const Case cases[] = {{PGM, false, 0}, {TGA, true, 3},  {PNG, false, 0}, {PG8, true, 1},
                          {OCT, false, 0}, {MAT, false, 0}, {GIF, false, 0}, {POT, false, 0},
                          {TIF, false, 0}, {HGT, true, 2},  {R16, true, 2},  {-1, false, 0},
                          {EXR, false, 0}, {99, false, 0},  {1000, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(has_heightfield_sink(c.type), c.sink);
        EXPECT_EQ(sink_value_bytes(c.type), c.value_bytes);
        TempDir dir;
        const std::string streamed = dir.file("streamed");
        HeightfieldSink sink;
        bool opened = false;
        const Outcome o = trap([&] {
            opened = open_heightfield_sink(sink, streamed.c_str(), c.type, 3, 3);
            if (!opened) return;
            EXPECT_EQ(sink_bytes(sink, 1), c.value_bytes);
            // Two runs, the second encoded apart, as hfconvert writes a round.
            write_heightfield_sink(sink, kValues, 4);
            std::uint8_t bytes[5 * 3];
            encode_values(sink, kValues + 4, 5, bytes);
            write_sink_bytes(sink, bytes, sink_bytes(sink, 5));
            EXPECT_EQ(finish_heightfield_sink(sink), 0);
        });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(opened, c.sink);
        if (!c.sink) {
            EXPECT_EQ(o.out + o.err, "");
            EXPECT_TRUE(list_dir(dir.path()).empty());
            continue;
        }
        const std::string whole = dir.file("whole");
        const Outcome w =
            trap([&] { EXPECT_EQ(write_heightfield_as(kValues, 3, 3, whole.c_str(), c.type), 0); });
        EXPECT_EQ(o.out, w.out);
        EXPECT_EQ(o.err, "");
        const Bytes want = read_file(whole);
        EXPECT_EQ(read_file(streamed), want);
        EXPECT_GE(want.size(), 9 * c.value_bytes);
    }
}

}  // namespace
}  // namespace lt::test
