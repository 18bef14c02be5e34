#pragma once

// The running embrix a benchmark talks to over loopback: a fake cloud that answers embeddings, the
// general pack's settings pointed at it, a database of the benchmark's own made afresh, and the
// program serving on a free port; with the plain HTTP client the benchmark sends its requests with.

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/StreamCopier.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tarvel/core/core.h"
#include "bench/bench_support.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "bench/pack_settings.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"

namespace irvo::bench {

// One answer of the server.
struct Answer {
    int status = 0;
    std::string body;
};

class BenchServer {
public:
    // Points this process's settings at the fake cloud, makes `database` afresh (the caller drops
    // it: run_then_drop) and starts `embrix` on it in the pack `pack`; returns once it serves
    // "/api/pack/meta". Every request sent waits at most `timeout` for its answer. Throws
    // std::runtime_error with the program's log when it ends or does not serve within 60 s.
    BenchServer(const std::string& embrix, const std::string& database, std::chrono::seconds timeout,
                const std::string& pack = "general")
        : port(irvo::test::free_port()), timeout_(timeout) {
        cloud.on_request("POST", "/api/local/embeddings", irvo::fakes::embeddings_for);
        irvo::core::Settings settings = irvo::bench::pack_settings(pack);
        settings.CLOUD_BASE_URL = cloud.base_url();
        irvo::core::install_settings(settings);

        run_on_maintenance("DROP DATABASE IF EXISTS " + database);
        run_on_maintenance("CREATE DATABASE " + database);
        ::setenv("IRVO_DB_NAME", database.c_str(), 1);
        program_.emplace(
            embrix,
            std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", home_.path().string()},
                                                                            {"IRVO_PORT", std::to_string(port)},
                                                                            {"IRVO_LOCAL_PACK", pack},
                                                                            {"IRVO_CLOUD_BASE_URL", cloud.base_url()},
                                                                            {"IRVO_DB_NAME", database}},
            home_.path() / "embrix.log");
        for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);;) {
            try {
                Poco::Net::HTTPRequest probe(Poco::Net::HTTPRequest::HTTP_GET, "/api/pack/meta",
                                             Poco::Net::HTTPMessage::HTTP_1_1);
                if (send(probe, nullptr).status == 200) break;
            } catch (const std::exception&) {
            }
            if (Clock::now() > deadline || program_->exit_status())
                throw std::runtime_error("embrix did not serve:\n" + program_->log());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    irvo::test::RunningProgram& program() { return *program_; }

    // Sends the request, its body written by `write_body` when given, on a connection of its own.
    Answer send(Poco::Net::HTTPRequest& request, const std::function<void(std::ostream&)>& write_body) const {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(static_cast<long>(timeout_.count()), 0));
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

    Answer post_json(const std::string& path, const std::string& json) const {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/json");
        request.setContentLength(static_cast<std::streamsize>(json.size()));
        return send(request, [&](std::ostream& out) { out << json; });
    }

    // Uploads `bytes` as the form's "file" part, named `filename`, of type text/plain.
    Answer post_file(const std::string& path, const std::string& filename, const std::string& bytes) const {
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        form.addPart("file", new Poco::Net::StringPartSource(bytes, "text/plain", filename));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        form.prepareSubmit(request);
        return send(request, [&](std::ostream& out) { form.write(out); });
    }

    // The id of a new project named `name`. Throws std::runtime_error "project: <answer>" unless
    // the server made it.
    std::int64_t new_project(const std::string& name) const {
        const Answer answer = post_json("/api/projects", irvo::dumps_compact(irvo::Json{{"name", name}}));
        if (answer.status != 200) throw std::runtime_error("project: " + answer.body);
        return irvo::parse_json(answer.body).at("project").at("id").get<std::int64_t>();
    }

    irvo::fakes::FakeCloud cloud;
    const int port;

private:
    const std::chrono::seconds timeout_;
    irvo::TempDirectory home_;
    std::optional<irvo::test::RunningProgram> program_;
};

}  // namespace irvo::bench
