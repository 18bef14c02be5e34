// Uploads that reach one project at the same moment, through the running server: each round sends
// 20 uploads at once, and the latency of each upload (request to answer) is gathered over the
// rounds as median and p95, beside the latency of one such upload sent alone:
//   1. 20 small texts under distinct names;
//   2. 20 small texts whose names clean to the same one ("r?.txt", "r:.txt", ...), so each needs
//      a numbered name;
//   3. 19 small texts sent while one large text (--large-mb) of the same project is being read.
//
//   project_upload_burst_bench [--rounds 5] [--kb 20] [--large-mb 60] [--embrix <another build's embrix>]
//
// Starts the embrix of this build (or the one named) against a loopback fake cloud, in a database
// of its own ("irvo_upload_burst_bench", dropped at the end); bench/project_upload_burst_bench.sh
// starts a throwaway cluster first.

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/core/core.h"
#include "bench/bench_support.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "embrix/launcher/pack_table.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/running_program.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
using irvo::bench::sample_text;
const std::string kDatabase = "irvo_upload_burst_bench";
constexpr int kBurst = 20;

struct Options {
    int rounds = 5;
    int kb = 20;
    int large_mb = 60;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
};

struct Answer {
    int status = 0;
    std::string body;
};

Answer send(int port, Poco::Net::HTTPRequest& request, const std::function<void(std::ostream&)>& write_body) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(300, 0));
    std::ostream& out = session.sendRequest(request);
    if (write_body) write_body(out);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Answer answer;
    answer.status = static_cast<int>(response.getStatus());
    std::ostringstream body;
    Poco::StreamCopier::copyStream(in, body);
    answer.body = body.str();
    return answer;
}

Answer post_file(int port, std::int64_t project, const std::string& filename, const std::string& bytes) {
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    form.addPart("file", new Poco::Net::StringPartSource(bytes, "text/plain", filename));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                   "/api/projects/" + std::to_string(project) + "/files",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    form.prepareSubmit(request);
    return send(port, request, [&](std::ostream& out) { form.write(out); });
}

// Uploads every (name, bytes) pair at once, each from a thread of its own released together;
// answers each upload's latency in ms. Uploads named in `untimed` are sent but not timed.
std::vector<double> burst(int port, std::int64_t project,
                          const std::vector<std::pair<std::string, const std::string*>>& files, std::size_t untimed = 0,
                          std::chrono::milliseconds head_start = std::chrono::milliseconds(0)) {
    std::vector<double> ms(files.size());
    std::vector<std::string> failures(files.size());
    std::latch start(static_cast<std::ptrdiff_t>(files.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i >= untimed) std::this_thread::sleep_for(head_start);
            const Clock::time_point begin = Clock::now();
            try {
                const Answer answer = post_file(port, project, files[i].first, *files[i].second);
                if (answer.status != 200) failures[i] = files[i].first + ": " + answer.body;
            } catch (const std::exception& failure) {
                failures[i] = files[i].first + ": " + failure.what();
            }
            ms[i] = milliseconds_since(begin);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
        if (!failure.empty()) throw std::runtime_error("upload failed: " + failure);
    }
    return std::vector<double>(ms.begin() + static_cast<std::ptrdiff_t>(untimed), ms.end());
}

void print_row(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s %4zu %9.1f %9.1f %9.1f\n", what, ms.size(), irvo::bench::median(ms),
                irvo::bench::percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
}

void run_bench(const Options& options) {
    irvo::fakes::FakeCloud cloud;
    cloud.on_request("POST", "/api/local/embeddings", irvo::fakes::embeddings_for);
    irvo::core::Settings settings;
    settings.ACTIVE_PACK_ID = "general";
    settings.ACTIVE_PACK = *irvo::launcher::find_pack("general");
    settings.CLOUD_BASE_URL = cloud.base_url();
    irvo::core::install_settings(settings);

    irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase);
    irvo::bench::run_on_maintenance("CREATE DATABASE " + kDatabase);
    ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);
    irvo::TempDirectory home;
    const int port = irvo::test::free_port();
    irvo::test::RunningProgram program(options.embrix,
                                       {{"HOME", home.path().string()},
                                        {"IRVO_PORT", std::to_string(port)},
                                        {"IRVO_LOCAL_PACK", "general"},
                                        {"IRVO_CLOUD_BASE_URL", cloud.base_url()},
                                        {"IRVO_DB_NAME", kDatabase}},
                                       home.path() / "embrix.log");
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);;) {
        try {
            Poco::Net::HTTPRequest probe(Poco::Net::HTTPRequest::HTTP_GET, "/api/pack/meta",
                                         Poco::Net::HTTPMessage::HTTP_1_1);
            if (send(port, probe, nullptr).status == 200) break;
        } catch (const std::exception&) {
        }
        if (Clock::now() > deadline || program.exit_status())
            throw std::runtime_error("embrix did not serve:\n" + program.log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto new_project = [&](const std::string& name) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/api/projects",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        const std::string json = irvo::dumps_compact(irvo::Json{{"name", name}});
        request.setContentType("application/json");
        request.setContentLength(static_cast<std::streamsize>(json.size()));
        const Answer answer = send(port, request, [&](std::ostream& out) { out << json; });
        if (answer.status != 200) throw std::runtime_error("project: " + answer.body);
        return irvo::parse_json(answer.body).at("project").at("id").get<std::int64_t>();
    };

    const std::string small = sample_text(static_cast<std::size_t>(options.kb) * 1024, 7);
    const std::string large = sample_text(static_cast<std::size_t>(options.large_mb) * 1000 * 1000, 8);
    // Characters that clean to "_" in a file name.
    const std::vector<std::string> odd = {"?", ":", "*", "|", "<", ">", "#", "%", "&", "+",
                                          "=", "!", "@", "$", "^", "~", ";", ",", "'", "`"};

    // The reference: one small upload at a time.
    const std::int64_t alone_project = new_project("Alone");
    std::vector<double> alone;
    for (int i = 0; i < 2 * kBurst; ++i) {
        const Clock::time_point begin = Clock::now();
        if (post_file(port, alone_project, "alone_" + std::to_string(i) + ".txt", small).status != 200) {
            throw std::runtime_error("upload failed");
        }
        alone.push_back(milliseconds_since(begin));
    }

    std::vector<double> distinct;
    std::vector<double> alike;
    std::vector<double> beside_large;
    std::vector<double> large_ms;
    for (int round = 0; round < options.rounds; ++round) {
        const std::string r = std::to_string(round);
        std::vector<std::pair<std::string, const std::string*>> files;
        for (int i = 0; i < kBurst; ++i) files.emplace_back("doc_" + r + "_" + std::to_string(i) + ".txt", &small);
        const std::vector<double> d = burst(port, new_project("Distinct " + r), files);
        distinct.insert(distinct.end(), d.begin(), d.end());

        files.clear();
        for (int i = 0; i < kBurst; ++i) files.emplace_back("r" + odd[static_cast<std::size_t>(i)] + ".txt", &small);
        const std::vector<double> a = burst(port, new_project("Alike " + r), files);
        alike.insert(alike.end(), a.begin(), a.end());

        // The large text leaves 50 ms ahead of the small ones, so they meet it being read.
        files.clear();
        files.emplace_back("large.txt", &large);
        for (int i = 1; i < kBurst; ++i) files.emplace_back("small_" + std::to_string(i) + ".txt", &small);
        const Clock::time_point begin = Clock::now();
        const std::vector<double> b = burst(port, new_project("Large " + r), files, 1, std::chrono::milliseconds(50));
        large_ms.push_back(milliseconds_since(begin));
        beside_large.insert(beside_large.end(), b.begin(), b.end());
    }

    std::printf("embrix: %s\n", options.embrix.c_str());
    std::printf("%d rounds of %d uploads at once to one project, %d KB texts; large text %d MB\n", options.rounds,
                kBurst, options.kb, options.large_mb);
    std::printf("upload latency (ms)                               count    median       p95       max\n");
    print_row("reference: one upload at a time", alone);
    print_row("20 at once, distinct names", distinct);
    print_row("20 at once, names that clean alike", alike);
    print_row("19 at once beside a large text being read", beside_large);
    std::printf("  the large text's own round (upload to last answer): median %.0f ms\n",
                irvo::bench::median(large_ms));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--embrix") {
            options.embrix = argv[i + 1];
            continue;
        }
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--rounds")
            options.rounds = value;
        else if (flag == "--kb")
            options.kb = value;
        else if (flag == "--large-mb")
            options.large_mb = value;
        else {
            std::cerr
                << "usage: project_upload_burst_bench [--rounds 5] [--kb 20] [--large-mb 60] [--embrix <program>]\n";
            return 2;
        }
    }
    if (options.rounds < 1 || options.kb < 1 || options.large_mb < 1) {
        std::cerr << "every count must be at least 1\n";
        return 2;
    }
    return irvo::bench::run_then_drop("project_upload_burst_bench", kDatabase, [&] { run_bench(options); });
}
