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

bool is_consonant(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_CONSONANT;
}

// Whether a letter of this joining type has a form joined to the character after it (dual- or
// left-joining), or to the one before it (dual- or right-joining).
bool joins_after(int joining) {
    return joining == U_JT_DUAL_JOINING || joining == U_JT_LEFT_JOINING;
}
bool joins_before(int joining) {
    return joining == U_JT_DUAL_JOINING || joining == U_JT_RIGHT_JOINING;
}

// The joining type of the first character from `pos` that is not a transparent mark: non-joining
// at the end of the text and for a character that shows as its escape (a transparent format
// character such as U+200B). The walk stops at that character, so no text is walked twice.
int joining_from(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos);
        const int joining = joining_type(cp);
        if (joining != U_JT_TRANSPARENT) {
            return joining;
        }
        if (is_invisible(cp)) {
            return U_JT_NON_JOINING;
        }
    }
    return U_JT_NON_JOINING;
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
    char32_t character = 0;   // the character right before (0 at the start)
    bool ends_emoji = false;  // it ends an emoji that U+200D may join on from
    // The joining type of the last character that is not transparent, non-joining after one shown
    // as its escape.
    int joining = U_JT_NON_JOINING;
};

// Whether the joiner or selector `cp` changes how the characters beside it show, and so is seen.
// `after` is where the text after it starts. A joiner right after another changes nothing more.
bool changes_its_neighbours(char32_t cp, const Before& before, std::string_view text, std::size_t after) {
    if (cp == kTextPresentationSelector || cp == kEmojiPresentationSelector) {
        return has(before.character, UCHAR_EMOJI);
    }
    const auto is_joiner = [](char32_t c) { return c == kZeroWidthJoiner || c == kZeroWidthNonJoiner; };
    if (!is_joiner(cp) || is_joiner(before.character)) {
        return false;
    }
    // After a virama: a half form or a chillu (क्‍ष, ന്‍), or the virama shown (क्‌ष).
    if (is_virama(before.character)) {
        return true;
    }
    const int next_joining = joining_from(text, after);
    if (cp == kZeroWidthNonJoiner) {
        // Between two letters that would otherwise join (می‌خواهم).
        return joins_after(before.joining) && joins_before(next_joining);
    }
    // U+200D between two emoji makes one of them (👩‍💻), and between a consonant and a virama it
    // asks for another form of the conjunct (Bengali র‍্য, ra with ya-phala).
    const char32_t next = after < text.size() ? next_code_point(text, after) : 0;
    if ((before.ends_emoji && has(next, UCHAR_EXTENDED_PICTOGRAPHIC)) ||
        (is_consonant(before.character) && is_virama(next))) {
        return true;
    }
    // Beside a letter of a joining script it shows that letter joined towards it (Persian ه‍ in
    // ۱۴۰۲ ه‍.ش), unless the characters on both sides join each other anyway (a join-causing one,
    // U+0640 TATWEEL, joins on both sides).
    const bool joined_anyway = (joins_after(before.joining) || before.joining == U_JT_JOIN_CAUSING) &&
                               (joins_before(next_joining) || next_joining == U_JT_JOIN_CAUSING);
    return (joins_after(before.joining) || joins_before(next_joining)) && !joined_anyway;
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
                        escaped                       ? U_JT_NON_JOINING
                        : joining == U_JT_TRANSPARENT ? before.joining
                                                      : joining};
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
