// lumitint's progress line: when it is shown, its text, and what it draws on its stream.

#include "converter/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lt::test {
namespace {

TEST(Progress, ShownOnlyOnATerminalForMoreThan64MillionPixels) {
    struct Case {
        std::uint32_t w, h;
        bool terminal, shown;
    };
    const Case cases[] = {
        {8000, 8000, true, false},  // exactly 64 000 000
        {8000, 8001, true, true},
        {64000001, 1, true, true},
        {1, 64000000, true, false},
        {65536, 65536, true, true},
        {4294967295u, 4294967295u, true, true},  // the product needs 64 bits
        {8193, 8193, false, false},
        {4294967295u, 4294967295u, false, false},
        {0, 4294967295u, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wants_progress(c.w, c.h, c.terminal), c.shown)
            << c.w << " x " << c.h << (c.terminal ? " terminal" : "");
    }
}

TEST(Progress, TextIsTheTruncatedPercentageOfRows) {
    struct Case {
        std::uint32_t rows, height;
        std::string text;
    };
    const Case cases[] = {
        {0, 8193, "lumitint: 0% of rows written"},
        {81, 8193, "lumitint: 0% of rows written"},
        {82, 8193, "lumitint: 1% of rows written"},
        {4096, 8193, "lumitint: 49% of rows written"},
        {8192, 8193, "lumitint: 99% of rows written"},
        {8193, 8193, "lumitint: 100% of rows written"},
        {4294967295u, 4294967295u, "lumitint: 100% of rows written"},
        {1, 3, "lumitint: 33% of rows written"},
    };
    for (const Case& c : cases) {
        char text[kProgressTextSize];
        const std::size_t n = progress_text(c.rows, c.height, text);
        EXPECT_EQ(std::string(text, n), c.text);
    }
}

// What a progress line wrote on its stream so far.
std::string drawn(std::FILE* f) {
    std::fflush(f);
    std::string text;
    std::rewind(f);
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fseek(f, 0, SEEK_END);  // back to writing at the end
    return text;
}

TEST(Progress, DrawsAtOnceThenAtIntervalsWhenThePercentChangesAndErases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressLine line;
    line.stream = f;
    const RgbProgress p = progress_on(line);

    p.report(p.context, 0, 200);
    EXPECT_EQ(drawn(f), "\rlumitint: 0% of rows written");
    // Too soon after the first draw: nothing, even though the percentage changed.
    p.report(p.context, 100, 200);
    EXPECT_EQ(drawn(f), "\rlumitint: 0% of rows written");

    // Once the interval has passed (here: the last draw set far back), a changed percentage is
    // drawn over the old text; the same percentage is not drawn again.
    line.last_draw_ns -= 10 * kProgressIntervalNs;
    p.report(p.context, 1, 200);
    EXPECT_EQ(drawn(f), "\rlumitint: 0% of rows written");
    p.report(p.context, 100, 200);
    const std::string two = "\rlumitint: 0% of rows written\rlumitint: 50% of rows written";
    EXPECT_EQ(drawn(f), two);

    // A shorter text than the longest so far gets blanks over the rest.
    line.last_draw_ns -= 10 * kProgressIntervalNs;
    p.report(p.context, 1, 200);
    const std::string three = two + "\rlumitint: 0% of rows written ";
    EXPECT_EQ(drawn(f), three);

    // finish() blanks the longest text and puts the cursor back; a second finish() does nothing.
    p.finish(p.context);
    const std::string erased = three + "\r" + std::string(29, ' ') + "\r";
    EXPECT_EQ(drawn(f), erased);
    p.finish(p.context);
    EXPECT_EQ(drawn(f), erased);
    std::fclose(f);
}

TEST(Progress, FinishWithoutAnyReportWritesNothing) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressLine line;
    line.stream = f;
    const RgbProgress p = progress_on(line);
    p.finish(p.context);
    EXPECT_EQ(drawn(f), "");
    std::fclose(f);
}

}  // namespace
}  // namespace lt::test
