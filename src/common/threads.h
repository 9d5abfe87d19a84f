// A small pool of threads and a parallel loop over fixed blocks.
//
// Work is cut into blocks [k * block, (k + 1) * block) of an index range; the cut depends on the
// range and the block size alone, never on the number of threads, so a routine that writes each
// block's result to its own place gives the same bytes on any number of threads. The calling
// thread takes blocks too: a pool of n threads starts n - 1 of its own, and a pool of one starts
// none and runs every block on the caller, in order.
//
// Nothing here throws or ends the process: when the system refuses a thread, the pool goes on
// with the threads it has (at the least the caller alone).
#pragma once

#include <cstddef>
#include <type_traits>

namespace lt {

// The largest thread count the pool takes: far beyond any machine this runs on, low enough that
// a stray LUMITINT_THREADS value cannot ask for a thread per pixel.
inline constexpr unsigned kMaxThreads = 1024;

// The thread count LUMITINT_THREADS names: a decimal number from 1 to kMaxThreads, nothing
// else (no sign, no blanks). 0 for any other text, and for a null one.
[[nodiscard]] unsigned parse_thread_count(const char* text) noexcept;

// The number of threads to work on: LUMITINT_THREADS when it holds a valid count (see
// parse_thread_count), otherwise the number of processors this process may run on
// (sched_getaffinity), at least 1 and at most kMaxThreads. An invalid LUMITINT_THREADS is
// ignored without a message. Reads the environment on every call.
[[nodiscard]] unsigned thread_count() noexcept;

// The body of a parallel loop: handles the indices [begin, end) of one block. Called from
// several threads at once for different blocks, so it must not throw and must write only to
// places of its own block.
using BlockFunction = void (*)(void* context, std::size_t begin, std::size_t end);

class ThreadPool {
  public:
    // A pool of up to threads threads, the caller included (0 counts as 1, more than
    // kMaxThreads as kMaxThreads). size() tells how many it got.
    explicit ThreadPool(unsigned threads) noexcept;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The threads that take blocks, the caller included: 1 to kMaxThreads.
    [[nodiscard]] unsigned size() const noexcept;

    // Calls body(context, begin, end) once for every block of [0, count) cut at multiples of
    // block (0 counts as 1), the last block ending at count, and returns when all are done.
    // Blocks run on any of the pool's threads in any order. Not reentrant: one loop at a time
    // per pool, and a body must not start another loop on the same pool.
    void for_blocks(std::size_t count, std::size_t block, BlockFunction body,
                    void* context) noexcept;

    // The same with any callable f(begin, end); f must not throw.
    template <class F>
    void for_blocks(std::size_t count, std::size_t block, F&& f) noexcept {
        using Body = std::remove_reference_t<F>;
        for_blocks(
            count, block,
            [](void* c, std::size_t begin, std::size_t end) {
                (*static_cast<Body*>(c))(begin, end);
            },
            const_cast<void*>(static_cast<const void*>(&f)));
    }

    struct State;  // the shared job and the threads, in threads.cpp

  private:
    State* state_ = nullptr;  // null when the pool runs on the caller alone
};

// Batches made on the pool while the batch before is written, for writers whose output is cut
// into batches of bytes made apart and written in order. Step j, for j from 0 to batches, is one
// loop on the pool: write(j - 1) as one task, taken first (for j > 0), so that one thread writes
// while the others make, beside make(j, t) for every task t of batch j (for j < batches), whose
// count start(j) gives. start(j) runs on the caller before the loop and may run loops of its own
// on the pool; after(j) runs on the caller once the step is done, when batch j is made and batch
// j - 1 written, and returns false to stop there. On a pool of one thread every task runs on the
// caller, the write before the making.
//
// The batches, and which of two buffers each is made in (j % 2), are the caller's: they depend on
// the data alone, so the bytes written do not depend on the number of threads. write and make run
// on any thread and must not throw nor end the process: a failure is recorded for after() to
// report, from the caller.
template <class Start, class Make, class Write, class After>
void pipeline_batches(ThreadPool& pool, std::size_t batches, Start&& start, Make&& make,
                      Write&& write, After&& after) noexcept {
    for (std::size_t j = 0; j <= batches; ++j) {
        const std::size_t making = j < batches ? start(j) : 0;
        const std::size_t writing = j > 0 ? 1 : 0;
        pool.for_blocks(writing + making, 1, [&](std::size_t task, std::size_t) {
            if (task < writing) {
                write(j - 1);
            } else {
                make(j, task - writing);
            }
        });
        if (!after(j)) return;
    }
}

}  // namespace lt
