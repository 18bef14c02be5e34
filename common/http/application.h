#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/cors.h"
#include "common/http/http_error.h"
#include "common/http/param.h"
#include "common/http/router.h"
#include "common/http/static_mount.h"

namespace irvo {

// Largest request bodies the server reads; a larger one is refused with 413. A route's JSON body
// has its own, lower cap (Param::max_bytes), and may in no case take more memory once parsed than
// four times its size, or 16 MiB when that is more (lists of tiny values take up to 24 times their
// text): past that it is refused with 413 too.
struct BodyLimits {
    std::uint64_t body_bytes = 128ULL * 1024 * 1024;         // JSON and other plain bodies, held in memory
    std::uint64_t upload_bytes = 4ULL * 1024 * 1024 * 1024;  // what multipart uploads carry, spooled to disk
    // Room for a multipart form's own framing (boundaries, part headers) on top of upload_bytes.
    static constexpr std::uint64_t kFormFramingBytes = 64 * 1024;
};

// The one HTTP application of the process: what the back end assembles while it loads and the
// launcher serves. Routes, WebSocket routes and mounts are matched in the order they are added.
// The start-up steps run, in order, before the first request is answered; the serving steps run,
// in order, once the server listens. Everything is set while the application is assembled and
// only read once it is served.
class Application {
public:
    using StartupStep = std::function<void()>;
    using ServingStep = std::function<void(int port)>;
    // The answer for a failure that escaped a handler, when it has one of its own; otherwise it
    // is answered 500.
    using FailureAnswer = std::function<std::optional<HttpError>(const std::exception& failure)>;

    void add_startup_step(StartupStep step);
    void add_serving_step(ServingStep step);

    // Runs every start-up step in registration order. A failure passes to the caller.
    void run_startup() const;
    // Runs every serving step in registration order with the port the server listens on. A
    // failure passes to the caller.
    void run_serving(int port) const;

    // Steps that end what the application started (threads above all) while everything they use
    // still exists: the process runs them, newest first, before it exits. They must not throw.
    void add_shutdown_step(StartupStep step);
    void run_shutdown() const;

    // `method` is GET, POST, PUT, PATCH or DELETE; `status` is the success status of a plain
    // result (204 sends no body). Throws std::invalid_argument for a malformed path or a declared
    // path parameter that the path does not hold.
    void add_route(std::string method, std::string path, std::vector<Param> params, Handler handler, int status = 200);
    void add_websocket(std::string path, WebSocketHandler handler);
    // Throws std::runtime_error when the folder does not exist.
    void add_mount(std::string prefix, std::filesystem::path folder, std::string name, MountOptions options = {});

    void set_cors(CorsPolicy policy) { cors_ = std::move(policy); }
    void set_failure_answer(FailureAnswer answer) { failure_answer_ = std::move(answer); }
    void set_body_limits(BodyLimits limits) { limits_ = limits; }

    const Router& router() const { return router_; }
    const CorsPolicy& cors() const { return cors_; }
    const BodyLimits& body_limits() const { return limits_; }
    std::optional<HttpError> failure_answer(const std::exception& failure) const {
        return failure_answer_ ? failure_answer_(failure) : std::nullopt;
    }

private:
    std::vector<StartupStep> startup_steps_;
    std::vector<ServingStep> serving_steps_;
    std::vector<StartupStep> shutdown_steps_;
    Router router_;
    CorsPolicy cors_;
    BodyLimits limits_;
    FailureAnswer failure_answer_;
};

}  // namespace irvo
