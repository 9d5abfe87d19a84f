// The thread pool: every index of a loop is handled exactly once, in blocks cut where the block
// size says whatever the thread count, on pools of every size and reused many times; and the
// thread count LUMITINT_THREADS asks for.

#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lt::test {
namespace {

// Runs ten loops on pools of five sizes. The body may run on several threads at once, so visits
// are atomic counters and the set of blocks has a mutex. Counts alone would miss a loop cut in the
// wrong places, and the set alone would miss a block run twice, so both are checked.
TEST(ThreadPool, EveryIndexOnceInFixedBlocks) {
    struct Loop {
        std::size_t count, block;
    };
    // The edges are an empty loop, a block size of 0, a block larger than the count, and 16385 by
    // 16384, which leaves a last block of one index.
    const Loop loops[] = {{0, 1},  {1, 1},         {5, 0},         {3, 10},        {100, 7},
                          {64, 8}, {16384, 16384}, {16385, 16384}, {100003, 1000}, {1000, 1}};
    for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (const Loop& loop : loops) {
            SCOPED_TRACE(std::to_string(threads) + " threads, count " + std::to_string(loop.count) +
                         ", block " + std::to_string(loop.block));
            // A block size of 0 must act as 1, so {5, 0} wants five blocks of one index.
            const std::size_t block = loop.block == 0 ? 1 : loop.block;
            // The trailing () starts the counters at zero, and the extra element keeps the array
            // non-empty when the count is 0.
            std::unique_ptr<std::atomic<int>[]> visits(new std::atomic<int>[loop.count + 1]());
            std::mutex mutex;
            std::set<std::pair<std::size_t, std::size_t>> blocks;
            pool.for_blocks(loop.count, loop.block, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
                std::lock_guard<std::mutex> lock(mutex);
                blocks.insert({begin, end});
            });
            // Stops after five bad indices, so that a broken pool does not print 100003 failures.
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < loop.count && wrong < 5; ++i) {
                if (visits[i].load() == 1) continue;
                ++wrong;
                ADD_FAILURE() << "index " << i << ": have " << visits[i].load()
                              << " visits, want 1";
            }
            std::set<std::pair<std::size_t, std::size_t>> want;
            for (std::size_t begin = 0; begin < loop.count; begin += block) {
                // Comparing what is left with the block cuts the last one short: for 100 by 7 the
                // last begin is 98, 2 is less than 7, and the block is {98, 100}. A count of 0
                // wants no block, not an empty one.
                want.insert({begin, loop.count - begin < block ? loop.count : begin + block});
            }
            EXPECT_EQ(blocks, want);
        }
    }
}

// A request for 0 threads must give a pool of size 1. The body fills a plain vector without a
// lock, which is sound only while the blocks run one at a time.
TEST(ThreadPool, OneThreadRunsTheBlocksInOrderOnTheCaller) {
    for (unsigned threads : {0u, 1u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), 1u);
        std::vector<std::size_t> begins;
        bool on_caller = true;
        const std::thread::id caller = std::this_thread::get_id();
        pool.for_blocks(50, 7, [&](std::size_t begin, std::size_t) {
            begins.push_back(begin);
            on_caller = on_caller && std::this_thread::get_id() == caller;
        });
        EXPECT_EQ(begins, (std::vector<std::size_t>{0, 7, 14, 21, 28, 35, 42, 49}));
        EXPECT_TRUE(on_caller);
    }
}

// Many short loops back to back on one pool: a thread that misses a loop's start or runs one
// twice shows up as a wrong sum.
TEST(ThreadPool, ReusedForManyLoops) {
    ThreadPool pool(5);
    for (int round = 0; round < 2000; ++round) {
        // Counts go from 1 to 37, so loops have 1 to 13 blocks, often fewer than the five threads.
        const std::size_t count = 1 + static_cast<std::size_t>(round % 37);
        std::atomic<std::size_t> sum{0};
        pool.for_blocks(count, 3, [&](std::size_t begin, std::size_t end) {
            // Adds i + 1 because a lost index 0 would not change a sum of plain indices. Count 4
            // gives 1 + 2 + 3 + 4 = 10, which is 4 * 5 / 2.
            for (std::size_t i = begin; i < end; ++i) sum.fetch_add(i + 1);
        });
        ASSERT_EQ(sum.load(), count * (count + 1) / 2) << "round " << round;
    }
}

// Batches of varying task counts made into two buffers and written in order: every pool writes
// the same bytes, each batch once, after it was made and before its buffer is made again; the
// write of batch j - 1 is done by the time after(j) looks; a false after() stops the writes.
TEST(PipelinedBatches, WriteEveryBatchInOrderOnEveryPool) {
    constexpr std::size_t kBatches = 23;
    constexpr std::size_t kMostTasks = 9;
    // Gives 1, 6, 2, 7 and so on; as 5 and 9 share no factor, nine batches in a row take every
    // count from 1 to 9.
    const auto tasks_of = [](std::size_t j) { return 1 + (j * 5) % kMostTasks; };
    for (const unsigned threads : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The first value, 24, is never reached, as the last step is 23; 0 stops before any write,
        // and 7 stops midway.
        for (const std::size_t stop_after : {kBatches + 1, std::size_t{0}, std::size_t{7}}) {
            SCOPED_TRACE("stop after step " + std::to_string(stop_after));
            ThreadPool pool(threads);
            std::string made[2][kMostTasks];
            std::string written;
            std::vector<std::size_t> started, looked;
            std::atomic<std::size_t> writes{0};
            pipeline_batches(
                pool, kBatches,
                [&](std::size_t j) {
                    started.push_back(j);
                    // Clears all nine slots, so a task that is skipped leaves a gap in the output
                    // instead of text from batch j - 2.
                    for (std::string& m : made[j % 2]) m.clear();
                    return tasks_of(j);
                },
                [&](std::size_t j, std::size_t t) {
                    made[j % 2][t] = std::to_string(j) + "." + std::to_string(t) + " ";
                },
                [&](std::size_t j) {
                    for (std::size_t t = 0; t < tasks_of(j); ++t) written += made[j % 2][t];
                    writes.fetch_add(1);
                },
                [&](std::size_t j) {
                    looked.push_back(j);
                    // Exact equality also catches a write that comes too early: batch j must still
                    // be unwritten here.
                    EXPECT_EQ(writes.load(), j);
                    return j != stop_after;
                });
            // Counts the calls of after(). Stopping at 7 makes eight, for steps 0 to 7, with
            // batches 0 to 6 written; with no stop there are 24, one more than the batches.
            const std::size_t steps = stop_after > kBatches ? kBatches + 1 : stop_after + 1;
            std::string want;
            for (std::size_t j = 0; j + 1 < steps; ++j) {
                for (std::size_t t = 0; t < tasks_of(j); ++t) {
                    want += std::to_string(j) + "." + std::to_string(t) + " ";
                }
            }
            EXPECT_EQ(written, want);
            EXPECT_EQ(looked.size(), steps);
            // Batch 7 has already been started when after(7) returns false, so it counts here
            // though it is never written.
            EXPECT_EQ(started.size(), steps < kBatches ? steps : kBatches);
        }
    }
}

// A result of 0 means the text was refused. 4294967297 is 2^32 + 1, which would pass as 1 if cut
// to 32 bits.
TEST(ThreadPool, ParsesThreadCounts) {
    const struct {
        const char* text;
        unsigned want;
    } cases[] = {
        {"1", 1},          {"2", 2},    {"7", 7},   {"0007", 7},
        {"1024", 1024},    {"1025", 0}, {"0", 0},   {"", 0},
        {"-1", 0},         {"+2", 0},   {" 2", 0},  {"2 ", 0},
        {"2x", 0},         {"abc", 0},  {"1.5", 0}, {"99999999999999999999", 0},
        {"4294967297", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_thread_count(c.text), c.want) << "\"" << c.text << "\"";
    }
    EXPECT_EQ(parse_thread_count(nullptr), 0u);
}

// Restores LUMITINT_THREADS as the test found it.
class ThreadsVariable : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* v = std::getenv("LUMITINT_THREADS");
        had_ = v != nullptr;
        // Keeps a copy, since a later setenv may invalidate the pointer getenv returned.
        if (had_) saved_ = v;
    }
    void TearDown() override {
        if (had_) {
            setenv("LUMITINT_THREADS", saved_.c_str(), 1);
        } else {
            unsetenv("LUMITINT_THREADS");
        }
    }

  private:
    // Tells an unset variable from one set to empty text, which saved_ alone could not.
    bool had_ = false;
    std::string saved_;
};

TEST_F(ThreadsVariable, SetsTheThreadCount) {
    unsetenv("LUMITINT_THREADS");
    // The count with the variable unset is what every refused value below must fall back to.
    const unsigned processors = thread_count();
    EXPECT_GE(processors, 1u);
    EXPECT_LE(processors, kMaxThreads);
    const struct {
        const char* value;
        unsigned want;
    } cases[] = {{"1", 1},          {"3", 3},          {"7", 7},
                 {"1024", 1024},    {"0", processors}, {"-4", processors},
                 {"x", processors}, {"", processors},  {"5000", processors}};
    for (const auto& c : cases) {
        setenv("LUMITINT_THREADS", c.value, 1);
        EXPECT_EQ(thread_count(), c.want) << "LUMITINT_THREADS=\"" << c.value << "\"";
    }
}

}  // namespace
}  // namespace lt::test
