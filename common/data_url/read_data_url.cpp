#include "common/data_url/data_url.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/base64/base64.h"
#include "common/http/ascii.h"
#include "common/text/char_classes.h"
#include "common/text/white_space.h"

namespace irvo {
namespace {

constexpr std::size_t kWholeData = std::string_view::npos;

// Whether the header ends in the Base64 marker, in any capitals, white space around it aside.
bool marked_base64(std::string_view header) {
    constexpr std::string_view kMarker = ";base64";
    const std::string_view kept = trim_view(header);
    return kept.size() >= kMarker.size() && ascii_iequals(kept.substr(kept.size() - kMarker.size()), kMarker);
}

// The data with each "%" and the two hexadecimal digits after it turned into that byte, as far
// as `max_bytes` bytes; nullopt at a "%" that two such digits do not follow.
std::optional<std::string> percent_decoded(std::string_view data, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(data.size(), max_bytes));
    std::size_t at = 0;
    while (at < data.size() && out.size() < max_bytes) {
        const std::size_t escape = std::min(data.find('%', at), data.size());
        out.append(data.substr(at, std::min(escape - at, max_bytes - out.size())));
        if (escape == data.size() || out.size() >= max_bytes) break;
        const int high = escape + 1 < data.size() ? hex_value(data[escape + 1]) : -1;
        const int low = escape + 2 < data.size() ? hex_value(data[escape + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        at = escape + 3;
    }
    return out;
}

DataUrl read_data(std::string_view url, std::size_t max_bytes) {
    DataUrl out;
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) {
        out.fault = DataUrlFault::kNoComma;
        return out;
    }
    out.header = url.substr(0, comma);
    std::string_view data = url.substr(comma + 1);
    if (!marked_base64(out.header)) {
        std::optional<std::string> text = percent_decoded(data, max_bytes);
        if (!text) {
            out.fault = DataUrlFault::kBadEscape;
        } else {
            out.bytes = std::move(*text);
        }
        return out;
    }
    // Base64 holds no "%" of its own: only data with escapes is copied to undo them.
    std::string unescaped;
    if (data.find('%') != std::string_view::npos) {
        std::optional<std::string> whole = percent_decoded(data, kWholeData);
        if (!whole) {
            out.fault = DataUrlFault::kBadEscape;
            return out;
        }
        unescaped = std::move(*whole);
        data = unescaped;
    }
    std::optional<std::string> bytes =
        max_bytes == kWholeData ? base64_decode_lenient(data) : base64_decode_lenient_head(data, max_bytes);
    if (!bytes) {
        out.fault = DataUrlFault::kNotBase64;
        return out;
    }
    out.bytes = std::move(*bytes);
    return out;
}

}  // namespace

DataUrl read_data_url(std::string_view url) {
    return read_data(url, kWholeData);
}

DataUrl read_data_url_head(std::string_view url, std::size_t max_bytes) {
    return read_data(url, max_bytes);
}

}  // namespace irvo
