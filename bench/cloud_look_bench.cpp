// What the look for a deleted conversation costs a cloud request: the same requests to a fake
// cloud on loopback that answers at once, made outside any turn (no look: the reference) and
// within a turn's scope whose conversation is there (the look before, the cancel test while under
// way, the look after), in alternating rounds. Prints for each the median and mean wall time of a
// request and the process's CPU time (user + system) per request, the cloud's threads included.
//
//   cloud_look_bench [--requests N] [--rounds R]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"

namespace {

using Clock = std::chrono::steady_clock;

// A conversation mark that is never deleted.
class LiveMark : public irvo::core::ConversationMark {
public:
    LiveMark() : ConversationMark(irvo::UserId{1}, irvo::ConversationId{1}) {}
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    std::vector<double> wall_us;  // one per request
    double cpu_s = 0;
};

void run_round(int requests, Figures& figures) {
    const irvo::Json body = {{"messages", irvo::Json::array({{{"role", "user"}, {"content", "hello"}}})}};
    const double cpu_before = cpu_seconds();
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point start = Clock::now();
        const irvo::core::CloudAnswer answer = irvo::core::cloud_call(
            "POST", irvo::core::kCloudChatPath, body, irvo::core::CloudCallOptions(std::chrono::seconds(30), "sk"));
        if (answer.status() != 200) {
            std::fprintf(stderr, "unexpected status %d\n", answer.status());
            std::exit(1);
        }
        figures.wall_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    figures.cpu_s += cpu_seconds() - cpu_before;
}

void print(const char* name, Figures& figures) {
    std::sort(figures.wall_us.begin(), figures.wall_us.end());
    const double n = static_cast<double>(figures.wall_us.size());
    const double mean = std::accumulate(figures.wall_us.begin(), figures.wall_us.end(), 0.0) / n;
    std::printf("%-34s median %8.1f us  mean %8.1f us  cpu %7.1f us/request  (%zu requests)\n", name,
                figures.wall_us[figures.wall_us.size() / 2], mean, figures.cpu_s / n * 1e6, figures.wall_us.size());
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 500;
    int rounds = 6;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--requests") requests = std::atoi(argv[i + 1]);
        if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    irvo::fakes::FakeCloud cloud;
    cloud.on("POST", "/api/local/chat", irvo::fakes::chat_reply("hi"));
    irvo::core::Settings settings;
    settings.CLOUD_BASE_URL = cloud.base_url();
    irvo::core::install_settings(settings);

    Figures outside;
    Figures in_turn;
    const auto mark = std::make_shared<const LiveMark>();
    run_round(requests / 5, outside);  // warm-up, not counted
    outside = Figures{};
    for (int round = 0; round < rounds; ++round) {
        run_round(requests, outside);
        {
            const irvo::core::TurnCloudScope scope(mark);
            run_round(requests, in_turn);
        }
        cloud.clear_requests();
    }
    print("outside a turn (no look)", outside);
    print("in a turn's scope (looked at)", in_turn);
    return 0;
}
