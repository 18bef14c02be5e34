#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/printed_lines.h"

namespace irvo::test {

// Standard output of the whole process (every thread) goes to a file for the life of the
// object; the lines printed so far can be read at any time. At the end everything captured is
// written on to the real standard output, so that nothing printed meanwhile (test failures
// included) is lost.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        char name[] = "/tmp/irvo-stdout-XXXXXX";
        const int file = ::mkstemp(name);
        path_ = name;
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        std::fwrite(text.str().data(), 1, text.str().size(), stdout);
        std::fflush(stdout);
        ::unlink(path_.c_str());
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::vector<std::string> lines() const {
        std::fflush(stdout);
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return split_lines(text.str());
    }

    // The printed lines that begin with `prefix`.
    std::vector<std::string> lines_starting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.starts_with(prefix)) found.push_back(line);
        }
        return found;
    }

    // Waits until `count` lines beginning with `prefix` have been printed; false on time-out.
    bool wait_for(std::string_view prefix, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return eventually([&] { return lines_starting(prefix).size() >= count; }, timeout,
                          std::chrono::milliseconds(5));
    }

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace irvo::test
