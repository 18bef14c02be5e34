#include <gtest/gtest.h>

#include <malloc.h>

#include <Poco/Net/PartSource.h>
#include <Poco/Net/StringPartSource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/files/files.h"
#include "common/heap/heap.h"
#include "tests/http/http_fixture.h"
#include "tests/support/eventually.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// The server's worker threads (the clients' threads are not among them).
std::size_t worker_count() {
    std::size_t workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "http-worker") ++workers;
    }
    return workers;
}

TEST(BurstResources, ThreadsStartedForABurstEndAfterIt) {
    Application app;
    app.add_route("GET", "/slow", {}, [](Request&) {
        std::this_thread::sleep_for(300ms);
        return Response::text("done");
    });
    ServerOptions options;
    options.ready_threads = 2;
    options.idle_thread_time = 1s;
    Served served(app, options);
    const std::size_t before = thread_count();

    constexpr int BURST = 40;
    std::vector<std::thread> clients;
    std::mutex mutex;
    int answered = 0;
    std::size_t peak_workers = 0;
    for (int i = 0; i < BURST; ++i) {
        clients.emplace_back([&] {
            const Reply reply = served.call("GET", "/slow");
            const std::size_t workers = worker_count();
            const std::lock_guard lock(mutex);
            peak_workers = std::max(peak_workers, workers);
            if (reply.status == 200) ++answered;
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered, BURST);
    // The burst was served side by side: each request sleeps, so one worker per request at a time
    // would not leave half of them running together.
    EXPECT_GE(peak_workers, static_cast<std::size_t>(BURST / 2));

    // The pool keeps two ready threads; the others end once they were idle for the idle time.
    EXPECT_TRUE(irvo::test::eventually([&] { return thread_count() <= before + 2 && worker_count() <= 2; }, 30s))
        << thread_count() << " threads remain, " << before << " before the burst";
    EXPECT_LE(worker_count(), 2u);
    EXPECT_EQ(served.call("GET", "/slow").body, "done");
}

TEST(BurstResources, ReadyThreadsAwaitTheFirstBurstAndStayAfterIt) {
    Application app;
    app.add_route("GET", "/slow", {}, [](Request&) {
        std::this_thread::sleep_for(300ms);
        return Response::text("done");
    });
    ServerOptions options;
    options.ready_threads = 8;
    options.idle_thread_time = 1s;
    Served served(app, options);
    // Started with the server, before any client came.
    EXPECT_TRUE(irvo::test::eventually([&] { return worker_count() == 8; }, 10s)) << worker_count();

    constexpr int BURST = 24;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < BURST; ++i) {
        clients.emplace_back([&] {
            if (served.call("GET", "/slow").body == "done") ++answered;
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), BURST);
    // The threads started beyond the ready ones end; the ready ones stay, however long they rest.
    EXPECT_TRUE(irvo::test::eventually([&] { return worker_count() == 8; }, 30s)) << worker_count();
    std::this_thread::sleep_for(2 * options.idle_thread_time);
    EXPECT_EQ(worker_count(), 8u);
    EXPECT_EQ(served.call("GET", "/slow").body, "done");
}

TEST(BurstResources, MemoryARequestFreedGoesBackToTheSystem) {
    // Long-lived allocations made meanwhile (here: every 64th block) keep the freed memory from
    // being the heap's top, so only trimming gives it back.
    static std::vector<std::unique_ptr<char[]>> kept;
    Application app;
    app.add_route("GET", "/large", {}, [](Request&) {
        constexpr std::size_t BLOCK = 4096;
        // 96 MiB: three times the growth that makes the server trim, yet quick on a busy machine.
        constexpr std::size_t BLOCKS = 24 * 1024;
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
    // The trim follows the answer. Without it the 94 MiB freed stay resident; 32 MiB is a wide
    // margin for the 1.5 MiB kept.
    static_assert(kHeapTrimGrowthBytes <= 32 * 1024 * 1024);
    EXPECT_TRUE(irvo::test::eventually([&] { return resident_bytes() < before + 32 * 1024 * 1024; }, 10s))
        << "resident " << before << " -> " << resident_bytes();
    kept.clear();
}

TEST(BurstResources, MemoryOfTheWorkALargeUploadStartedGoesBackAfterIt) {
    constexpr std::size_t UPLOAD = 64ULL << 20;
    // Long-lived allocations made meanwhile (every 64th piece) keep the freed memory from being
    // the heap's top, so only trimming gives it back.
    std::vector<std::unique_ptr<char[]>> kept;  // only the background work touches it until it is joined
    std::atomic<bool> done{false};
    std::jthread background;  // outlives the server, whose handler starts it
    Application app;
    app.add_route("POST", "/upload", {upload_param("file")}, [&](Request& request) {
        std::string bytes = read_file_bytes(request.upload("file").path());
        // The upload is worked on after the answer, in small pieces, as ingestion does.
        background = std::jthread([&kept, &done, bytes = std::move(bytes)] {
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < bytes.size(); at += 1024) {
                pieces.push_back(bytes.substr(at, 1024));
                if (pieces.size() % 64 == 0) kept.push_back(std::make_unique<char[]>(64));
            }
            std::this_thread::sleep_for(500ms);  // still held well after the answer
            done = true;
        });
        return Json{{"ok", true}};
    });
    Served served(app);
    ASSERT_EQ(served.call("GET", "/ping-less").status, 404);  // the server's own start-up allocations
    {
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        form.addPart("file", new Poco::Net::StringPartSource(std::string(UPLOAD, 'c'), "text/csv", "big.csv"));
        const std::size_t before = resident_bytes();
        ASSERT_GT(before, 0u);
        ASSERT_EQ(post_form(served.port(), "/upload", form).status, 200);
        ASSERT_TRUE(irvo::test::eventually([&] { return done.load(); }, 60s));
        background.join();
        // Without a trim after the work the pieces freed (over 64 MiB) stay resident: some 32 MiB
        // above the start, while a trim gives back all but a few MiB. Memory that a trim cannot
        // give back (what the process keeps meanwhile) is no fault of the server: the reference is
        // a trim by hand afterwards, with a wide margin.
        irvo::test::eventually([&] { return resident_bytes() < before + 16 * 1024 * 1024; }, 60s);
        const std::size_t after = resident_bytes();
        ::malloc_trim(0);
        const std::size_t trimmed = resident_bytes();
        EXPECT_LT(after, trimmed + 24 * 1024 * 1024)
            << "resident " << before << " -> " << after << ", " << trimmed << " after a trim by hand";
    }
}

}  // namespace
}  // namespace irvo::http_test
