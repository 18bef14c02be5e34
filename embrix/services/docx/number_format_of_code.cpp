/*
 * Works out whether a cell's number format shows a date, a time, both or a duration, and how many
 * digits follow its seconds. A format code is scanned once from left to right: characters that
 * only look like date letters are stepped over, the others set flags, and the flags become a kind
 * at the end. Formats known by id alone get their kind from fixed id ranges, which
 * read_cell_number_formats consults when the styles part gives no code for the id.
 */
#include <algorithm>

#include "embrix/services/docx/cell_number_format.h"

namespace irvo::docx {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `code` at `at` spells `word`, in any letter case.
bool spells_at(std::string_view code, std::size_t at, std::string_view word) {
    // Needs at <= code.size(), or the unsigned subtraction wraps; `word` must be in lower case, as
    // only `code` is lowered.
    if (code.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(code[at + i]) != word[i]) return false;
    }
    return true;
}

// Whether a bracketed part ("h", "mm", "SS") names a duration's unit: one letter h, m or s, repeated.
bool is_duration_unit(std::string_view inside) {
    if (inside.empty()) return false;
    const char unit = ascii_lower(inside[0]);
    if (unit != 'h' && unit != 'm' && unit != 's') return false;
    for (const char c : inside) {
        if (ascii_lower(c) != unit) return false;
    }
    return true;
}

// The first letter at or after `at` outside quoted text, lower-cased; 0 when there is none.
char next_letter(std::string_view code, std::size_t at) {
    for (; at < code.size(); ++at) {
        const char c = ascii_lower(code[at]);
        if (c == '"') {
            at = code.find('"', at + 1);
            if (at == std::string_view::npos) return 0;
        } else if (c >= 'a' && c <= 'z') {
            return c;
        }
    }
    return 0;
}

}  // namespace

CellNumberFormat number_format_of_code(std::string_view code) {
    bool date = false;
    bool time = false;
    std::optional<char> duration;
    int second_digits = 0;
    char previous = 0;  // the last date or time token: 'h', 'm', 's', 'd', ...
    // A branch that uses several characters leaves `at` on the last of them, since the loop's own
    // step moves past it.
    for (std::size_t at = 0; at < code.size(); ++at) {
        const char c = ascii_lower(code[at]);
        if (c == ';') break;  // the first section decides
        if (c == '"') {
            const std::size_t close = code.find('"', at + 1);
            if (close == std::string_view::npos) break;
            at = close;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++at;  // an escaped character, a space as wide as one, a fill character
            continue;
        }
        // Colours, conditions and locale marks stand in brackets too; skipping them whole keeps
        // the "d" of "[Red]" from counting as a day.
        if (c == '[') {
            const std::size_t close = code.find(']', at + 1);
            if (close == std::string_view::npos) break;
            const std::string_view inside = code.substr(at + 1, close - at - 1);
            if (is_duration_unit(inside)) {
                if (!duration) duration = ascii_lower(inside[0]);
                time = true;
                previous = ascii_lower(inside[0]);
            }
            at = close;
            continue;
        }
        // Must come before the switch, where the "g" and "e" of "General" would mark a date.
        if (spells_at(code, at, "general")) {
            at += 6;
            continue;
        }
        // The marker implies a time of day; its "m" must not reach the month test below.
        if (spells_at(code, at, "am/pm") || spells_at(code, at, "a/p")) {
            time = true;
            at += spells_at(code, at, "am/pm") ? 4 : 2;
            continue;
        }
        // Without this, "0.00E+00" would read as a date through its "E".
        if (c == 'e' && at + 1 < code.size() && (code[at + 1] == '+' || code[at + 1] == '-')) {
            ++at;  // the exponent of a number in scientific form
            continue;
        }
        switch (c) {
            case 'y':
            case 'd':
            case 'e':
            case 'g':
            case 'b':
                date = true;
                previous = c;
                break;
            case 'h':
                time = true;
                previous = c;
                break;
            case 's':
                time = true;
                previous = c;
                break;
            case 'm': {
                // Minutes right after an hour or right before a second, else the month.
                std::size_t last = at;
                while (last + 1 < code.size() && ascii_lower(code[last + 1]) == 'm') ++last;
                // In "yyyy-mm-dd" the run follows "y" and the next letter is "d", so it is a
                // month; in "mm:ss" nothing precedes it but "s" comes next, so it is minutes.
                if (previous == 'h' || next_letter(code, last + 1) == 's') {
                    time = true;
                } else {
                    date = true;
                }
                previous = 'm';
                at = last;
                break;
            }
            case '.':
                // Only zeros after a seconds token are fractions: "ss.00" gives 2, "ss.0000" is
                // capped at 3, and "0.00" gives none.
                if (previous == 's') {
                    int digits = 0;
                    while (at + 1 < code.size() && code[at + 1] == '0') {
                        ++digits;
                        ++at;
                    }
                    second_digits = std::min(digits, 3);
                }
                break;
            default:
                break;
        }
    }
    CellNumberFormat format;
    format.second_digits = second_digits;
    // Tested first because a bracketed unit also sets `time`: "[h]:mm:ss" would otherwise come out
    // as a time of day.
    if (duration) {
        format.kind = CellNumberFormat::Kind::duration;
        format.duration_unit = *duration;
        return format;
    }
    if (date && time) {
        format.kind = CellNumberFormat::Kind::date_time;
    } else if (date) {
        format.kind = CellNumberFormat::Kind::date;
    } else if (time) {
        format.kind = CellNumberFormat::Kind::time;
    }
    return format;
}

CellNumberFormat builtin_number_format(std::uint32_t id) {
    CellNumberFormat format;
    using Kind = CellNumberFormat::Kind;
    // Ids 32 to 35 are times that lie between the dates 27 to 31 and 36, so these ranges cannot be
    // merged. Ids in no branch, such as 0, keep the kind a new CellNumberFormat has.
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 58)) {
        format.kind = Kind::date;
    } else if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || id == 45 || id == 47) {
        format.kind = Kind::time;
        format.second_digits = id == 47 ? 1 : 0;  // "mm:ss.0"
    } else if (id == 22) {
        format.kind = Kind::date_time;
    } else if (id == 46) {
        format.kind = Kind::duration;  // "[h]:mm:ss"
    }
    return format;
}

}  // namespace irvo::docx
