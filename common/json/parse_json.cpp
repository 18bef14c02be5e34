#include "common/json/json.h"
#include "common/text/text.h"

namespace irvo {

namespace {

constexpr std::size_t kMaxDepth = 1000;

// Position of the first bracket nested deeper than kMaxDepth, or npos. Strings are skipped so
// brackets inside them do not count.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// The parser quotes the token it stopped in ("last read: '...'"), which may be a whole long
// string of the input: only its end is kept.
void shorten_last_read(std::string& message) {
  constexpr std::size_t kKept = 40;
  const std::string marker = "last read: '";
  const std::size_t start = message.find(marker);
  if (start == std::string::npos) return;
  const std::size_t from = start + marker.size();
  std::size_t end = message.find("'; expected", from);
  if (end == std::string::npos) end = message.rfind('\'');
  if (end == std::string::npos || end < from) return;
  const std::string_view token(message.data() + from, end - from);
  const std::size_t length = cp_length(token);
  if (length <= kKept) return;
  message.replace(from, end - from, "..." + cp_slice(token, static_cast<std::ptrdiff_t>(length - kKept)));
}

std::string clean_message(const char* what) {
  std::string message = what;
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!message.empty() && message[0] == '[') {
    const std::size_t close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  shorten_last_read(message);
  return "invalid JSON: " + message;
}

}  // namespace

JsonParseError::JsonParseError(const std::string& message, std::size_t position)
    : std::runtime_error(message), position_(position) {}

Json parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would ignore what follows it. No
  // JSON text holds a raw NUL (inside strings it must be escaped), so the first one is the error.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    throw JsonParseError("invalid JSON: unexpected NUL byte at byte " + std::to_string(nul), nul + 1);
  }
  const std::size_t deep = too_deep_at(text);
  if (deep != std::string_view::npos) {
    throw JsonParseError("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) +
                             " levels at byte " + std::to_string(deep),
                         deep);
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    throw JsonParseError(clean_message(e.what()), e.byte);
  } catch (const Json::exception& e) {
    throw JsonParseError(clean_message(e.what()), 0);
  }
}

std::optional<Json> try_parse_json(std::string_view text) noexcept {
  try {
    return parse_json(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace irvo
