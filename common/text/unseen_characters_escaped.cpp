#include "common/text/unseen_characters.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/text/code_points.h"

namespace irvo {
namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentationSelector = 0xFE0E;
constexpr char32_t kEmojiPresentationSelector = 0xFE0F;
constexpr std::uint8_t kViramaClass = 9;

bool has(char32_t cp, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), property);
}

int joining_type(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_JOINING_TYPE);
}

bool is_virama(char32_t cp) {
    return u_getCombiningClass(static_cast<UChar32>(cp)) == kViramaClass;
}

// Of the characters that show nothing, those that show as room and so are seen: white space that is
// no control character, tab and line feed, and U+2800. What is left (controls, format characters,
// the other default-ignorables) takes no room.
bool shows_as_room(char32_t cp) {
    if (cp == '\t' || cp == '\n') return true;
    const auto c = static_cast<UChar32>(cp);
    const std::int8_t category = u_charType(c);
    return category != U_CONTROL_CHAR && category != U_FORMAT_CHAR &&
           !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// What a joiner or a presentation selector needs to know of the characters before it.
struct Before {
    char32_t character = 0;          // the character right before (0 at the start)
    bool ends_emoji = false;         // it ends an emoji that U+200D may join on from
    int joining = U_JT_NON_JOINING;  // the joining type of the last character that is not transparent
};

// Whether the joiner or selector `cp` changes how the characters beside it show, and so is seen.
// `after` is where the text after it starts.
bool changes_its_neighbours(char32_t cp, const Before& before, std::string_view text, std::size_t after) {
    if (cp == kTextPresentationSelector || cp == kEmojiPresentationSelector) {
        return has(before.character, UCHAR_EMOJI);
    }
    if (cp != kZeroWidthJoiner && cp != kZeroWidthNonJoiner) {
        return false;
    }
    if (is_virama(before.character)) {
        return true;
    }
    if (after >= text.size()) {
        return false;
    }
    if (cp == kZeroWidthJoiner) {
        return before.ends_emoji && has(next_code_point(text, after), UCHAR_EXTENDED_PICTOGRAPHIC);
    }
    if (before.joining != U_JT_LEFT_JOINING && before.joining != U_JT_DUAL_JOINING) {
        return false;
    }
    // The first character after it that is not transparent must join on its right. The walk stops
    // at the next character that is not transparent, so no text is walked twice.
    while (after < text.size()) {
        const int joining = joining_type(next_code_point(text, after));
        if (joining != U_JT_TRANSPARENT) {
            return joining == U_JT_RIGHT_JOINING || joining == U_JT_DUAL_JOINING;
        }
    }
    return false;
}

}  // namespace

void for_each_shown_piece(std::string_view text, const std::function<void(std::string_view, bool)>& piece) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    Before before;
    std::size_t run = 0;  // where the bytes kept and not yet given start
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(text, pos);
        // Printable ASCII always shows, joins nothing and is no emoji that a joiner continues.
        if (cp >= 0x20 && cp < 0x7F) {
            before = Before{cp, false, U_JT_NON_JOINING};
            continue;
        }
        // A carriage return right before a line feed is part of that line break (mail's own line end).
        const bool line_end = cp == '\r' && pos < text.size() && text[pos] == '\n';
        const bool escaped =
            is_invisible(cp) && !line_end && !shows_as_room(cp) && !changes_its_neighbours(cp, before, text, pos);
        if (escaped) {
            if (run < start) piece(text.substr(run, start - run), false);
            char escape[10] = {'\\', 'u'};
            int digits = 4;
            if (cp >= 0x10000) {
                escape[1] = 'U';
                digits = 8;
            }
            for (int i = 0; i < digits; ++i) escape[2 + i] = kHexDigits[(cp >> (4 * (digits - 1 - i))) & 0xF];
            piece(std::string_view(escape, static_cast<std::size_t>(2 + digits)), true);
            run = pos;
        }
        const int joining = joining_type(cp);
        before = Before{cp,
                        has(cp, UCHAR_EXTENDED_PICTOGRAPHIC) || has(cp, UCHAR_EMOJI_MODIFIER) ||
                            (cp == kEmojiPresentationSelector && !escaped && before.ends_emoji),
                        joining == U_JT_TRANSPARENT ? before.joining : joining};
    }
    if (run < text.size()) piece(text.substr(run), false);
}

std::string unseen_characters_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_shown_piece(text, [&out](std::string_view piece, bool) { out += piece; });
    return out;
}

}  // namespace irvo
