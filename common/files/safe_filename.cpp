#include "common/files/files.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo {

namespace {

bool allowed_in_name(char32_t c) {
    return is_file_name_letter(c) || c == '.' || c == '_' || c == ' ' || c == '-';
}

}  // namespace

bool is_file_name_letter(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    // Letters and digits of every script are kept, with the marks that belong to them; symbols,
    // punctuation, white space, format and control characters are not.
    return c != 0xFFFD && (is_alnum(c) || is_combining_mark(c));
}

std::string upload_base_name(std::string_view name) {
    std::string text = trim(name);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) text.erase(0, slash + 1);
    std::string storable;
    storable.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const bool well_formed = utf8_sequence_length(text, pos) != 0;
        const char32_t c = next_code_point(text, pos);
        if (well_formed && c != 0) {
            storable.append(text, start, pos - start);
        } else {
            append_utf8(storable, 0xFFFD);
        }
    }
    return storable;
}

bool is_nameless(std::string_view name) {
    return trim_chars(upload_base_name(name), " .").empty();
}

std::string safe_filename(std::string_view name) {
    const std::string text = upload_base_name(name);

    // Every run of characters that are not allowed (NUL and bytes that are not UTF-8 are U+FFFD
    // by now) becomes one "_".
    std::string replaced;
    replaced.reserve(text.size());
    bool in_run = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (allowed_in_name(c)) {
            replaced.append(text, start, pos - start);
            in_run = false;
        } else if (!in_run) {
            replaced.push_back('_');
            in_run = true;
        }
    }
    const std::string result = trim_chars(replaced, " .");
    return result.empty() ? "upload.bin" : fit_file_name(result);
}

}  // namespace irvo
