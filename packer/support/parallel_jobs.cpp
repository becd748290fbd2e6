#include "parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

void runJobs(size_t jobs, int threads, const std::function<JobRunner()>& startThread,
             const std::function<void()>& waiting) {
    size_t workers = std::max<size_t>(1, std::min<size_t>(std::max(1, threads), jobs));
    std::atomic<size_t> nextJob{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::atomic<size_t> running{workers};
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            try {
                JobRunner runner = startThread();
                for (size_t job; !failed && (job = nextJob++) < jobs;) runner(job);
            } catch (...) {
                // The first failure is the one reported; the others stop at their next job.
                if (!failed.exchange(true)) failure = std::current_exception();
            }
            --running;
        });
    }
    while (running > 0) {
        waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& worker : pool) worker.join();
    if (failure) std::rethrow_exception(failure);
}
