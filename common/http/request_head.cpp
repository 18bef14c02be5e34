/*
 * Reads a request head line by line from a connection and turns it into a RequestHead. The request
 * line comes first, then the fields up to an empty line; the Host count and the body framing are
 * settled last, since they need all the fields and the minor version. A rule broken here ends in
 * refuse(), which throws, while a closed connection gives nullopt.
 */
#include "common/http/request_head.h"

#include <string_view>

#include "common/http/ascii.h"
#include "common/http/field_line.h"
#include "common/http/http_error.h"

namespace irvo {
namespace {

constexpr int kMaxLeadingEmptyLines = 8;
// The 10 covers two blanks and the eight characters of the version: 32 + 16384 + 10 = 16426 bytes.
constexpr std::size_t kMaxRequestLineBytes = kMaxMethodBytes + kMaxTargetBytes + 10;
constexpr std::size_t kMaxFieldLineBytes = kMaxFieldNameBytes + 1 + kMaxFieldValueBytes + 64;

[[noreturn]] void refuse(const std::string& why) {
    throw BadFrame("Invalid or oversized request head: " + why);
}

std::optional<std::string> read_head_line(ConnectionInput& input, std::size_t max, const char* what) {
    try {
        return input.read_line(max);
    } catch (const ConnectionInput::LineTooLong&) {
        refuse(std::string(what) + " too long");
    }
}

// A request target: visible characters and bytes from 0x80, nothing blank or control.
bool is_target(std::string_view target) {
    if (target.empty() || target.size() > kMaxTargetBytes) {
        return false;
    }
    for (const char c : target) {
        // Where char is signed, a byte from 0x80 would be negative and fail the test below without
        // this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

RequestHead parse_request_line(std::string_view line) {
    const std::size_t first = line.find(' ');
    // In "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target is the 2 characters from 4. A
    // doubled blank gives an empty target and a third one ends up in the version, so both are
    // refused further down.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        refuse("malformed request line");
    }
    RequestHead head;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!is_token(method) || method.size() > kMaxMethodBytes) {
        refuse("invalid method");
    }
    if (!is_target(target)) {
        refuse("invalid request target");
    }
    // The length is tested first so that version[7] exists.
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9') {
        refuse("invalid HTTP version");
    }
    head.method = method;
    head.target = target;
    head.minor_version = version[7] - '0';
    return head;
}

void check_host(const RequestHead& head) {
    int hosts = 0;
    for (const auto& [name, value] : head.fields) {
        hosts += ascii_iequals(name, "Host") ? 1 : 0;
    }
    if (hosts > 1) {
        refuse("more than one Host header");
    }
    if (hosts == 0 && head.minor_version >= 1) {
        refuse("missing Host header");
    }
}

}  // namespace

std::string RequestHead::canonical() const {
    std::string text = method + " " + target + (minor_version == 0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto& [name, value] : fields) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n";
}

std::optional<RequestHead> read_request_head(ConnectionInput& input) {
    std::optional<std::string> line;
    for (int empty = 0;; ++empty) {
        line = read_head_line(input, kMaxRequestLineBytes, "request line");
        if (!line || !line->empty()) {
            break;
        }
        // Eight empty lines pass; the ninth finds the counter at 8 and is refused.
        if (empty == kMaxLeadingEmptyLines) {
            refuse("empty lines instead of a request line");
        }
    }
    if (!line) {
        return std::nullopt;
    }
    RequestHead head = parse_request_line(*line);
    for (;;) {
        const std::optional<std::string> field = read_head_line(input, kMaxFieldLineBytes, "header line");
        if (!field) {
            return std::nullopt;
        }
        if (field->empty()) {
            break;
        }
        if (field->front() == ' ' || field->front() == '\t') {
            refuse("folded header line");
        }
        // The empty line that ends the head has already left the loop, so exactly 100 fields pass
        // and the 101st is refused.
        if (head.fields.size() == kMaxHeaderFields) {
            refuse("too many header fields");
        }
        auto parsed = parse_field_line(*field);
        if (!parsed) {
            refuse("invalid header line");
        }
        head.fields.push_back(std::move(*parsed));
    }
    check_host(head);
    head.framing = body_framing(head.fields, head.minor_version);
    return head;
}

}  // namespace irvo
