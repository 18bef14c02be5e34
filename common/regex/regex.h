#pragma once

// Regular expressions on PCRE2 (8-bit, UTF + UCP always, JIT when available) with the
// semantics of Python's `re` module on str patterns.
//
// Build a Regex once and keep it, typically in a function-local static:
//     static const irvo::Regex kWord(R"(\b\w+\b)", irvo::Regex::kIgnoreCase);
// A Regex is immutable after construction and may be used from any number of threads.
//
// Pattern dialect: Python's. At compile time `\s` / `\S` (also inside character classes) are
// rewritten to the exact white-space set of irvo::is_space, `\Z` to PCRE2's `\z`, `\v` to
// U+000B, and `\uXXXX` / `\UXXXXXXXX` to `\x{...}`. `\d` is Unicode Nd and `\w`/`\b` are
// Unicode-aware, as in Python. `(?P<name>...)` and `(?P=name)` work.
//
// Subjects must be valid UTF-8: every operation checks once and throws RegexError
// ("invalid UTF-8 in regex subject at byte N") otherwise; decode outside bytes first
// (decode_utf8_replace). Offsets are byte offsets into the subject. That check is one pass over
// the whole subject, so a caller that calls match/search many times on one long text checks it
// once with CheckedSubject and passes that instead.
//
// A match that exceeds the backtracking limit throws RegexError instead of running on.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// Bad pattern, invalid UTF-8 subject, bad replacement template, or match limit reached.
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Regex;

// A subject whose UTF-8 has been checked once, for loops of match / search calls over one long
// text. It views the text: the text must outlive it and stay unchanged.
class CheckedSubject {
public:
    // Throws RegexError ("invalid UTF-8 in regex subject at byte N") for invalid UTF-8.
    explicit CheckedSubject(std::string_view text);

    std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
};

// One match: group 0 is the whole match, 1..group_count() the capturing groups (a named group by
// its index, Regex::named_group). A Match holds copies of its group texts, so it may outlive both
// the subject and the Regex.
class Match {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Whether the group took part in the match.
    bool matched(std::size_t group = 0) const;

    // Text of the group; "" when the group did not take part (as Python's re.sub sees it).
    std::string str(std::size_t group = 0) const;

    // Byte offsets of the group in the subject; npos when the group did not take part.
    std::size_t start(std::size_t group = 0) const;
    std::size_t end(std::size_t group = 0) const;

private:
    friend class Regex;
    struct Span {
        std::size_t begin = npos;
        std::size_t end = npos;
    };
    std::vector<Span> spans_;
    std::vector<std::string> texts_;  // "" for groups that did not take part
};

class Regex {
public:
    // Flags (combine with |).
    static constexpr unsigned kIgnoreCase = 1u;  // re.IGNORECASE (Unicode case folding)
    static constexpr unsigned kMultiline = 2u;   // re.MULTILINE: ^ and $ at every "\n"
    static constexpr unsigned kDotAll = 4u;      // re.DOTALL: . matches "\n" too

    // Compiles the pattern; throws RegexError with PCRE2's message and offset when invalid.
    explicit Regex(std::string_view pattern, unsigned flags = 0);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    std::size_t group_count() const noexcept { return group_count_; }
    // Index of a named group, or nullopt.
    std::optional<std::size_t> named_group(std::string_view name) const;

    // re.fullmatch: the whole subject must match.
    std::optional<Match> full_match(std::string_view subject) const;
    std::optional<Match> full_match(const CheckedSubject& subject) const;
    bool is_full_match(std::string_view subject) const { return full_match(subject).has_value(); }

    // re.match: a match anchored at byte offset `pos` (default: the subject's start).
    std::optional<Match> match(std::string_view subject, std::size_t pos = 0) const;
    std::optional<Match> match(const CheckedSubject& subject, std::size_t pos = 0) const;

    // re.search: the first match at or after byte offset `pos`.
    std::optional<Match> search(std::string_view subject, std::size_t pos = 0) const;
    std::optional<Match> search(const CheckedSubject& subject, std::size_t pos = 0) const;
    bool contains_match(std::string_view subject) const { return search(subject).has_value(); }

    // re.finditer: every non-overlapping match, Python 3.7+ rules for empty matches.
    std::vector<Match> find_iter(std::string_view subject) const;

    // re.sub(pattern, template, subject, count): the template knows \1..\99, \g<n>, \g<name>,
    // \\, \n, \t, \r, \f, \v, \a, \b (backspace); an unmatched group gives "". count 0 = all.
    // Throws RegexError for a bad template (unknown group, unknown escape of a letter).
    std::string replace_all(std::string_view subject, std::string_view replacement, std::size_t count = 0) const;

    // re.sub with a function computing each replacement.
    std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& replacer,
                            std::size_t count = 0) const;

    // re.split(pattern, subject, maxsplit): pieces between matches, with every captured group
    // inserted between them ("" for a group that did not take part; Python gives None).
    std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

private:
    friend class Match;
    struct Compiled;
    // Runs one match attempt; false when there is no match. options are PCRE2 match options.
    bool run(std::string_view subject, std::size_t pos, unsigned options, Match& out) const;
    // Calls fn for each match as re.finditer finds them, at most `limit` (0 = all).
    void for_each_match(const CheckedSubject& subject, std::size_t limit,
                        const std::function<void(const Match&)>& fn) const;

    std::string pattern_;
    std::size_t group_count_ = 0;
    std::unique_ptr<Compiled> compiled_;
};

// Rewrites a pattern in Python's dialect into PCRE2 syntax (\s, \S, \Z, \v, \uXXXX,
// \UXXXXXXXX, "{,n}" and literal "[" inside classes, as described above). Regex applies it
// to every pattern; exposed for tests and diagnostics.
std::string translate_python_pattern(std::string_view pattern);

}  // namespace irvo
