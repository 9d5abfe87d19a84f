// The pool: n - 1 threads that sleep on a condition variable between loops. A loop publishes
// its job under the mutex and wakes them all; every thread, the caller included, then takes
// the next block number from one atomic counter until none is left, so a slow thread holds
// up nothing but its own block. The caller returns once every woken thread has reported back,
// which is also what makes the blocks' writes visible to it.

#include "common/threads.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace lt {

namespace {

// Processors in the affinity mask; 0 when it cannot be read.
unsigned affinity_count() noexcept {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    // More processors than a cpu_set_t holds: ask again with larger masks.
    for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* big = CPU_ALLOC(cpus);
        if (big == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const int ok = sched_getaffinity(0, bytes, big);
        const int n = ok == 0 ? CPU_COUNT_S(bytes, big) : 0;
        CPU_FREE(big);
        if (ok == 0) return static_cast<unsigned>(n);
    }
    return 0;
}

}  // namespace

unsigned parse_thread_count(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return 0;
    unsigned n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = 10 * n + static_cast<unsigned>(*p - '0');
        if (n > kMaxThreads) return 0;  // checked before the next digit, so it cannot wrap
    }
    return n;
}

unsigned thread_count() noexcept {
    const unsigned wanted = parse_thread_count(std::getenv("LUMITINT_THREADS"));
    if (wanted != 0) return wanted;
    unsigned n = affinity_count();
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return n > kMaxThreads ? kMaxThreads : n;
}

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;      // the threads wait here for a job or the end
    std::condition_variable finished;  // the caller waits here for the threads
    std::vector<std::thread> threads;
    std::uint64_t job = 0;  // counts the loops started; a thread runs each once
    bool stop = false;
    unsigned busy = 0;  // threads not yet done with the current loop

    BlockFunction body = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::size_t block = 1;
    std::size_t blocks = 0;
    std::atomic<std::size_t> next{0};

    void take_blocks() noexcept {
        for (;;) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= blocks) return;
            const std::size_t begin = k * block;
            const std::size_t end = count - begin < block ? count : begin + block;
            body(context, begin, end);
        }
    }

    void serve() noexcept {
        std::unique_lock<std::mutex> lock(mutex);
        std::uint64_t done = 0;
        for (;;) {
            wake.wait(lock, [&] { return stop || job != done; });
            if (stop) return;
            done = job;
            lock.unlock();
            take_blocks();
            lock.lock();
            if (--busy == 0) finished.notify_one();
        }
    }
};

ThreadPool::ThreadPool(unsigned threads) noexcept {
    if (threads > kMaxThreads) threads = kMaxThreads;
    if (threads <= 1) return;
    try {
        state_ = new State;
        state_->threads.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) {
            state_->threads.emplace_back([s = state_] { s->serve(); });
        }
    } catch (...) {
        // The system refused a thread or the memory for one: go on with those already started.
    }
    if (state_ != nullptr && state_->threads.empty()) {
        delete state_;
        state_ = nullptr;
    }
}

ThreadPool::~ThreadPool() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    for (std::thread& t : state_->threads) t.join();
    delete state_;
}

unsigned ThreadPool::size() const noexcept {
    return state_ == nullptr ? 1 : static_cast<unsigned>(state_->threads.size()) + 1;
}

void ThreadPool::for_blocks(std::size_t count, std::size_t block, BlockFunction body,
                            void* context) noexcept {
    if (block == 0) block = 1;
    const std::size_t blocks = count / block + (count % block != 0 ? 1 : 0);
    if (state_ == nullptr || blocks <= 1) {
        for (std::size_t begin = 0; begin < count; begin += block) {
            body(context, begin, count - begin < block ? count : begin + block);
        }
        return;
    }
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.body = body;
        s.context = context;
        s.count = count;
        s.block = block;
        s.blocks = blocks;
        s.next.store(0, std::memory_order_relaxed);
        s.busy = static_cast<unsigned>(s.threads.size());
        ++s.job;
    }
    s.wake.notify_all();
    s.take_blocks();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.finished.wait(lock, [&] { return s.busy == 0; });
}

}  // namespace lt
