// Compiles translated patterns with PCRE2 and runs them over UTF-8 subjects. The public calls
// first wrap plain text in a CheckedSubject, then check the start offset where one is given, and
// end in Regex::run, which copies the result into a Match. That order matters because run switches
// off PCRE2's own UTF check. The compiled code is only read after construction, while match data
// is made for each run and the match context belongs to the thread, so concurrent matches share no
// writable state.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"

#include <pcre2.h>

#include <map>

namespace irvo {

namespace {

// Backtracking budget of one match attempt. Linear patterns on megabyte subjects stay far
// below it; catastrophic backtracking hits it within a fraction of a second.
constexpr uint32_t kMatchLimit = 50'000'000;

// Heap for the interpreter's backtracking points, in KiB.
constexpr uint32_t kHeapLimitKib = 512 * 1024;

// The stack of a thread's compiled matches: its first size, and the most it grows to.
constexpr std::size_t kJitStackStartBytes = 32 * 1024;
constexpr std::size_t kJitStackMaxBytes = 8 * 1024 * 1024;

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    // A negative result means PCRE2 has no complete message for the code, so the bare number is
    // reported instead, such as "error 7".
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buf);
}

// Per-thread match context with the match limit and a JIT stack that may grow to 8 MiB.
class ThreadMatchContext {
public:
    ThreadMatchContext()
        : context_(pcre2_match_context_create(nullptr)),
          jit_stack_(pcre2_jit_stack_create(kJitStackStartBytes, kJitStackMaxBytes, nullptr)) {
        if (context_ == nullptr) throw std::bad_alloc();
        pcre2_set_match_limit(context_, kMatchLimit);
        pcre2_set_heap_limit(context_, kHeapLimitKib);
        // The JIT stack is optional: when its creation fails, compiled matches run on PCRE2's
        // small default stack, and run() can still fall back to the interpreter.
        if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
    ~ThreadMatchContext() {
        pcre2_match_context_free(context_);
        if (jit_stack_ != nullptr) pcre2_jit_stack_free(jit_stack_);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;

    pcre2_match_context* get() const { return context_; }

private:
    pcre2_match_context* context_;
    pcre2_jit_stack* jit_stack_;
};

// Created on a thread's first match and freed when the thread ends. A JIT stack must not serve two
// matches at the same time, so a context shared between threads would break concurrent use of a
// Regex.
pcre2_match_context* match_context() {
    thread_local ThreadMatchContext context;
    return context.get();
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

void check_offset(std::string_view subject, std::size_t pos) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them.
    // For a subject holding one two-byte character, offset 1 throws, while 0 and 2 pass; the end
    // itself is allowed because an empty match can lie there. PCRE2 would not catch a bad offset,
    // as run() disables its check.
    if (pos > subject.size() || (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)) {
        throw RegexError("regex start offset " + std::to_string(pos) + " is not at a character boundary");
    }
}

}  // namespace

CheckedSubject::CheckedSubject(std::string_view text) : text_(text) {
    const std::size_t bad = find_invalid_utf8(text);
    if (bad != std::string_view::npos) {
        throw RegexError("invalid UTF-8 in regex subject at byte " + std::to_string(bad));
    }
}

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    std::map<std::string, std::size_t, std::less<>> names;  // the group names and their indices
    // Also runs when the Regex constructor throws after this object was made, with code still null
    // if compilation failed; pcre2_code_free accepts null.
    ~Compiled() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    const std::string translated = translate_python_pattern(pattern);
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;

    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) throw std::bad_alloc();
    // The default newline is chosen when PCRE2 is built. Fixing it to LF keeps ".", "^" and "$"
    // the same everywhere, with "\r" as an ordinary character.
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &error,
                                    &error_offset, context);
    // Freed before the result is tested, so the throw below does not leak it.
    pcre2_compile_context_free(context);
    if (compiled_->code == nullptr) {
        // The offset counts bytes of the translated pattern, so it can differ from the position in
        // the pattern_ text shown here.
        throw RegexError("invalid regular expression '" + pattern_ + "': " + pcre2_message(error) + " at offset " +
                         std::to_string(error_offset));
    }
    // JIT is an optimisation only: without it the interpreter runs the same pattern.
    (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);

    uint32_t capture_count = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    group_count_ = capture_count;

    uint32_t name_count = 0;
    uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t n = 0; n < name_count; ++n) {
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(n) * entry_size;
        // A table entry starts with the group number as two bytes, high byte first, followed by
        // the zero-terminated name. Bytes 0x01 0x02 give group 258.
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        compiled_->names.emplace(reinterpret_cast<const char*>(entry + 2), number);
    }
}

// Defaulted here and not in the header, because unique_ptr needs the complete Compiled type to
// delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<std::size_t> Regex::named_group(std::string_view name) const {
    const auto it = compiled_->names.find(name);
    if (it == compiled_->names.end()) return std::nullopt;
    return it->second;
}

// Expects a checked subject and a pos on a character boundary. It leaves out untouched when there
// is no match and replaces its contents when there is one.
bool Regex::run(std::string_view subject, std::size_t pos, unsigned options, Match& out) const {
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
    if (!data) throw std::bad_alloc();
    const auto attempt = [&](uint32_t extra) {
        return pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                           options | extra | PCRE2_NO_UTF_CHECK, data.get(), match_context());
    };
    int rc = attempt(0);
    // The JIT keeps backtracking points on a fixed stack; the interpreter keeps them on the
    // heap (bounded by kHeapLimitKib), so deep but finite backtracking still completes.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = attempt(PCRE2_NO_JIT);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
        // An exhausted limit throws and does not return false, so callers cannot mistake "gave up"
        // for "no match".
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            throw RegexError("regular expression '" + pattern_ + "' is too costly on this input: " + pcre2_message(rc));
        }
        throw RegexError("regular expression '" + pattern_ + "' failed: " + pcre2_message(rc));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    // Each group gets an entry, used or not, so Match::matched throws only for numbers the pattern
    // does not have.
    out.spans_.assign(group_count_ + 1, Match::Span{});
    out.texts_.assign(group_count_ + 1, std::string());
    // A positive rc is the highest group that was set, plus one. For (a)|(b)|(c) on "b" rc is 3:
    // group 1 is PCRE2_UNSET and skipped, group 2 is stored, and group 3 is never visited and
    // keeps npos.
    const auto set = static_cast<std::size_t>(rc);
    for (std::size_t g = 0; g < set && g <= group_count_; ++g) {
        if (ovector[2 * g] == PCRE2_UNSET) continue;
        const std::size_t begin = ovector[2 * g];
        const std::size_t end = ovector[2 * g + 1];
        out.spans_[g] = {begin, end};
        // \K in a lookahead can report an end before the start: such a group's text is empty.
        if (end > begin) out.texts_[g].assign(subject.substr(begin, end - begin));
    }
    return true;
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
    return full_match(CheckedSubject(subject));
}

std::optional<Match> Regex::full_match(const CheckedSubject& subject) const {
    Match m;
    // Anchoring the end inside PCRE2 lets it backtrack to a longer alternative: a|ab matches all
    // of "ab", where comparing the end of an ordinary match would see only "a".
    if (!run(subject.text(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m)) return std::nullopt;
    return m;
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t pos) const {
    return match(CheckedSubject(subject), pos);
}

std::optional<Match> Regex::match(const CheckedSubject& subject, std::size_t pos) const {
    check_offset(subject.text(), pos);
    Match m;
    // The whole subject is passed along with pos, not a substring, so a lookbehind sees the text
    // before pos, "^" does not match there merely because the attempt starts there, and offsets
    // count from the subject's start.
    if (!run(subject.text(), pos, PCRE2_ANCHORED, m)) return std::nullopt;
    return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t pos) const {
    return search(CheckedSubject(subject), pos);
}

std::optional<Match> Regex::search(const CheckedSubject& subject, std::size_t pos) const {
    check_offset(subject.text(), pos);
    Match m;
    if (!run(subject.text(), pos, 0, m)) return std::nullopt;
    return m;
}

void Regex::for_each_match(const CheckedSubject& checked, std::size_t limit,
                           const std::function<void(const Match&)>& fn) const {
    const std::string_view subject = checked.text();
    std::size_t pos = 0;
    std::size_t found = 0;
    bool must_advance = false;  // the previous match was empty: none may be empty at pos again
    // pos may equal the size, so that an empty match at the very end is still found.
    while (pos <= subject.size() && (limit == 0 || found < limit)) {
        Match m;
        // After an empty match the search restarts at the same pos with only an empty match there
        // forbidden. For a* on "baac" this gives "" at 0, "aa" at 1 to 3, "" at 3 and "" at 4; the
        // next run at 4 finds nothing and ends the loop. PCRE2 does the stepping itself, so pos
        // never lands inside a multi-byte character.
        if (!run(subject, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, m)) break;
        ++found;
        fn(m);
        const std::size_t end = m.end(0);
        must_advance = end <= m.start(0);
        // \K inside a lookahead can report an end before pos; never step backwards.
        pos = end > pos ? end : pos;
    }
}

}  // namespace irvo
