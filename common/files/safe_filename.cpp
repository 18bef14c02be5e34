#include "common/files/files.h"

#include "common/text/text.h"

namespace irvo {

namespace {

bool allowed_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == ' ' || c == '-';
}

}  // namespace

std::string safe_filename(std::string_view name) {
  std::string text = trim(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.erase(0, slash + 1);

  // Every run of disallowed bytes (a non-ASCII character is a run of bytes) becomes one "_".
  std::string replaced;
  replaced.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (allowed_in_name(c)) {
      replaced.push_back(c);
      in_run = false;
    } else if (!in_run) {
      replaced.push_back('_');
      in_run = true;
    }
  }
  std::string result = trim_chars(replaced, " .");
  return result.empty() ? "upload.bin" : result;
}

}  // namespace irvo
