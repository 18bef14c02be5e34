/*
 * Decides where a request's body ends from its Transfer-Encoding and Content-Length headers. One
 * pass over the fields gathers both, then the combinations are checked, with Transfer-Encoding
 * first. Whatever is ambiguous is thrown as BadFrame, because a wrong guess would make body bytes
 * read as the next request.
 */
#include "common/http/body_framing.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/http/ascii.h"
#include "common/http/http_error.h"

namespace irvo {
namespace {

[[noreturn]] void refuse(const std::string& why, int status = 400) {
    throw BadFrame("Invalid or oversized request head: " + why, status);
}

// The elements of a comma-separated list header, blanks around them dropped, empty ones skipped.
void append_list(std::string_view value, std::vector<std::string>& items) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (!item.empty()) {
            // Lower-cased here so that the checks on codings can compare with plain ==.
            items.push_back(ascii_lower(item));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
}

std::uint64_t content_length(std::string_view text) {
    constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFFULL;
    if (text.empty()) {
        refuse("invalid Content-Length");
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            refuse("invalid Content-Length");
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot pass kLargest or wrap. After
        // 922337203685477580, a digit 7 gives exactly kLargest and is accepted, while an 8 lowers
        // the limit to 922337203685477579 and is refused.
        if (value > (kLargest - digit) / 10) {
            refuse("invalid Content-Length");
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

BodyFraming body_framing(const HeaderList& fields, int minor_version) {
    // Kept apart from codings, because a Transfer-Encoding header with an empty value adds no
    // coding yet must still be refused.
    bool has_coding = false;
    std::vector<std::string> codings;
    std::vector<std::string_view> lengths;
    for (const auto& [name, value] : fields) {
        if (ascii_iequals(name, "Transfer-Encoding")) {
            has_coding = true;
            // Repeated headers add to one list in the order they came, so the last coding of the
            // last header has to be chunked.
            append_list(value, codings);
        } else if (ascii_iequals(name, "Content-Length")) {
            lengths.emplace_back(value);
        }
    }
    if (has_coding) {
        if (minor_version == 0) {
            refuse("Transfer-Encoding in an HTTP/1.0 request");
        }
        if (!lengths.empty()) {
            refuse("Content-Length together with Transfer-Encoding");
        }
        if (codings.empty() || codings.back() != "chunked") {
            refuse("Transfer-Encoding other than a final chunked");
        }
        // Runs before the 501 check, so "chunked, chunked" is malformed and answers 400, while
        // "gzip, chunked" is well formed but unsupported and answers 501.
        for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
            if (codings[i] == "chunked") {
                refuse("chunked applied more than once");
            }
        }
        if (codings.size() > 1) {
            refuse("unsupported transfer coding", 501);
        }
        return BodyFraming{BodyFraming::Kind::chunked, 0};
    }
    if (lengths.size() > 1) {
        refuse("more than one Content-Length");
    }
    if (lengths.empty()) {
        return BodyFraming{};
    }
    const std::uint64_t length = content_length(lengths.front());
    // A length of 0 becomes Kind::none, which keeps the promise that Kind::length has bytes to
    // read.
    return length == 0 ? BodyFraming{} : BodyFraming{BodyFraming::Kind::length, length};
}

}  // namespace irvo
