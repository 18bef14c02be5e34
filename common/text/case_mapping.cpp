#include "common/text/case_mapping.h"
#include "common/text/code_points.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace irvo {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root-locale case map: no language-specific rules (no Turkish dotless i), as Python's
// str.lower() / str.upper().
const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU case map unavailable");
        return opened;
    }();
    return map.get();
}

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Maps one well-formed stretch of UTF-8 with ICU.
void map_valid(std::string& out, std::string_view text, MapFn fn) {
    if (text.empty()) return;
    const std::size_t old_size = out.size();
    std::size_t capacity = text.size() + text.size() / 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(old_size + capacity);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = fn(root_case_map(), out.data() + old_size, static_cast<int32_t>(capacity), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(written);
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case mapping failed: ") + u_errorName(status));
        out.resize(old_size + static_cast<std::size_t>(written));
        return;
    }
    throw std::runtime_error("ICU case mapping failed: output size changed");
}

// Appends ASCII text mapped byte by byte.
void append_ascii(std::string& out, std::string_view text, bool lower) {
    const std::size_t from = out.size();
    out.append(text);
    for (std::size_t i = from; i < out.size(); ++i) {
        char& c = out[i];
        if (lower ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')) c = static_cast<char>(c ^ 0x20);
    }
}

bool is_ascii_blank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Maps one well-formed stretch: its words of ASCII alone byte by byte, the rest with ICU. A
// blank, tab or line break is neither cased nor ignored by the case rules that look at the
// characters around one (the final sigma), so the words between them map alike either way.
void map_words(std::string& out, std::string_view text, MapFn fn, bool lower) {
    if (ascii_run_end(text, 0) == text.size()) {
        append_ascii(out, text, lower);
        return;
    }
    std::size_t pending = 0;  // start of the words not yet mapped that need ICU
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t word_end = pos;
        bool ascii = true;
        while (word_end < text.size() && !is_ascii_blank(static_cast<unsigned char>(text[word_end]))) {
            ascii = ascii && static_cast<unsigned char>(text[word_end]) < 0x80;
            ++word_end;
        }
        while (word_end < text.size() && is_ascii_blank(static_cast<unsigned char>(text[word_end]))) ++word_end;
        if (ascii) {
            map_valid(out, text.substr(pending, pos - pending), fn);
            append_ascii(out, text.substr(pos, word_end - pos), lower);
            pending = word_end;
        }
        pos = word_end;
    }
    map_valid(out, text.substr(pending), fn);
}

// Maps the text stretch by stretch, copying malformed bytes unchanged.
std::string map_text(std::string_view text, MapFn fn, bool lower) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::size_t valid_start = 0;
    while (pos < text.size()) {
        pos = ascii_run_end(text, pos);
        if (pos >= text.size()) break;
        const std::size_t len = utf8_sequence_length(text, pos);
        if (len != 0) {
            pos += len;
            continue;
        }
        map_words(out, text.substr(valid_start, pos - valid_start), fn, lower);
        out.push_back(text[pos]);
        ++pos;
        valid_start = pos;
    }
    map_words(out, text.substr(valid_start), fn, lower);
    return out;
}

// Full title-case mapping of one code point ("ß" -> "Ss").
void append_title(std::string& out, char32_t cp) {
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, cp);
    UChar dest[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToTitle(dest, 16, src, src_len, nullptr, "", &status);
    if (U_FAILURE(status)) {
        append_utf8(out, cp);
        return;
    }
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U16_NEXT(dest, i, len, c);
        append_utf8(out, static_cast<char32_t>(c));
    }
}

}  // namespace

std::string to_lower(std::string_view text) {
    return map_text(text, ucasemap_utf8ToLower, true);
}

void for_each_lowered_piece(std::string_view text, std::size_t overlap,
                            const std::function<bool(std::string_view)>& visit) {
    constexpr std::size_t kPiece = 256 * 1024;  // of the text; its lower-case form stays in the cache
    if (text.size() <= kPiece) {
        visit(to_lower(text));
        return;
    }
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + kPiece);
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        // The end of the piece before, from a character's first byte on.
        std::size_t kept = piece.size() - std::min(piece.size(), overlap);
        while (kept < piece.size() && (static_cast<unsigned char>(piece[kept]) & 0xC0) == 0x80) ++kept;
        piece.erase(0, kept);
        piece += map_text(text.substr(at, end - at), ucasemap_utf8ToLower, true);
        if (!visit(piece)) return;
        at = end;
    }
}

std::string to_upper(std::string_view text) {
    return map_text(text, ucasemap_utf8ToUpper, false);
}

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_cased = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = next_code_point(text, pos);
        const bool cased = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
        if (utf8_sequence_length(text, at) == 0) {
            out.push_back(text[at]);
        } else if (!cased) {
            out.append(text.substr(at, pos - at));
        } else if (previous_cased) {
            out += to_lower(text.substr(at, pos - at));
        } else {
            append_title(out, cp);
        }
        previous_cased = cased;
    }
    return out;
}

}  // namespace irvo
