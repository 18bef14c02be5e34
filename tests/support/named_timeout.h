#pragma once

// Time-outs of the tests' own clients that say what they waited for and how long, instead of
// POCO's bare "Timeout".

#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace irvo::test {

// A socket time-out of a test client: still a Poco::TimeoutException for those that catch one,
// its what() "Timeout: <what was waited for> did not come within <n> s".
class NamedTimeout : public Poco::TimeoutException {
public:
    explicit NamedTimeout(const std::string& text) : Poco::TimeoutException(text), text_("Timeout: " + text) {}
    const char* what() const noexcept override { return text_.c_str(); }
    Poco::Exception* clone() const override { return new NamedTimeout(*this); }
    void rethrow() const override { throw *this; }

private:
    std::string text_;
};

// Runs `exchange`; a socket time-out in it becomes a NamedTimeout naming `what` and `limit`.
template <class Exchange>
decltype(auto) naming_timeout(const std::string& what, std::chrono::seconds limit, Exchange&& exchange) {
    try {
        return std::forward<Exchange>(exchange)();
    } catch (const NamedTimeout&) {
        throw;
    } catch (const Poco::TimeoutException&) {
        throw NamedTimeout(what + " did not come within " + std::to_string(limit.count()) + " s");
    }
}

// The first line of a request written by hand, for naming it ("GET /x HTTP/1.1").
inline std::string first_line(const std::string& text) {
    return text.substr(0, std::min(text.find("\r\n"), std::size_t{200}));
}

}  // namespace irvo::test
