#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/heap/heap.h"
#include "tests/http/http_fixture.h"
#include "tests/support/eventually.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

TEST(BurstResources, ThreadsStartedForABurstEndAfterIt) {
    Application app;
    app.add_route("GET", "/slow", {}, [](Request&) {
        std::this_thread::sleep_for(300ms);
        return Response::text("done");
    });
    ServerOptions options;
    options.idle_thread_time = 1s;
    Served served(app, options);
    const std::size_t before = thread_count();

    constexpr int BURST = 40;
    std::vector<std::thread> clients;
    std::mutex mutex;
    int answered = 0;
    std::size_t peak = 0;
    for (int i = 0; i < BURST; ++i) {
        clients.emplace_back([&] {
            const Reply reply = served.call("GET", "/slow");
            const std::lock_guard lock(mutex);
            peak = std::max(peak, thread_count());
            if (reply.status == 200) ++answered;
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered, BURST);
    EXPECT_GE(peak, before + BURST / 2);  // the burst did take threads of the pool

    // The pool keeps two ready threads; the others end once they were idle for the idle time.
    EXPECT_TRUE(irvo::test::eventually([&] { return thread_count() <= before + 2; }, 30s))
        << thread_count() << " threads remain, " << before << " before the burst";
    EXPECT_EQ(served.call("GET", "/slow").body, "done");
}

TEST(BurstResources, MemoryARequestFreedGoesBackToTheSystem) {
    // Long-lived allocations made meanwhile (here: every 64th block) keep the freed memory from
    // being the heap's top, so only trimming gives it back.
    static std::vector<std::unique_ptr<char[]>> kept;
    Application app;
    app.add_route("GET", "/large", {}, [](Request&) {
        constexpr std::size_t BLOCK = 4096;
        constexpr std::size_t BLOCKS = 64 * 1024;  // 256 MiB
        std::vector<std::unique_ptr<char[]>> work;
        work.reserve(BLOCKS);
        for (std::size_t i = 0; i < BLOCKS; ++i) {
            work.emplace_back(new char[BLOCK]);
            std::fill_n(work.back().get(), BLOCK, static_cast<char>(i));
            if (i % 64 == 0) kept.push_back(std::move(work.back()));
        }
        return Response::text("done");
    });
    Served served(app);
    ASSERT_EQ(served.call("GET", "/ping-less").status, 404);  // the server's own start-up allocations
    const std::size_t before = resident_bytes();
    ASSERT_GT(before, 0u);
    ASSERT_EQ(served.call("GET", "/large").body, "done");
    // The trim follows the answer. Without it the 252 MiB freed stay resident; 64 MiB is a wide
    // margin for the 4 MiB kept.
    EXPECT_TRUE(irvo::test::eventually([&] { return resident_bytes() < before + 64 * 1024 * 1024; }, 10s))
        << "resident " << before << " -> " << resident_bytes();
    kept.clear();
}

}  // namespace
}  // namespace irvo::http_test
