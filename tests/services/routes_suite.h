#pragma once

// A test suite that serves an application holding only the routes one area registers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/http/http_fixture.h"

namespace irvo::documents_test {

class RoutesSuite : public ::testing::Test {
protected:
    // Called from a suite's SetUpTestSuite.
    static void serve(void (*register_routes)(Application&)) {
        app_ = std::make_unique<Application>();
        register_routes(*app_);
        served_ = std::make_unique<http_test::Served>(*app_);
    }
    static void TearDownTestSuite() {
        served_.reset();
        app_.reset();
    }

    static http_test::Reply post(const std::string& path, const nlohmann::ordered_json& body) {
        return served_->call("POST", path, body.dump());
    }

    static inline std::unique_ptr<Application> app_;
    static inline std::unique_ptr<http_test::Served> served_;
};

}  // namespace irvo::documents_test
