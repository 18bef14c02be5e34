#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/split_join.h"
#include "common/text/white_space.h"
#include "tests/support/file_text.h"
#include "tests/support/guide_table.h"

namespace irvo::app::limits_test {
namespace {

namespace fs = std::filesystem;
using irvo::test::read_file;

const fs::path kSourceRoot = IRVO_SOURCE_DIR;

// ---- The definitions of numbers and durations in live code
//
// A limit is a definition of a number or a duration (std::chrono, timeval, timespec) made of numbers,
// other limits' names and + - * / << >>, its qualifiers before or after its type (`int const`):
// every constexpr one, wherever it is; at namespace scope
// every const or constinit one; in a function's body (a lambda's too) every const, constinit, static
// or thread_local one whose value is worked out from such an initializer; and every data member's
// default above zero (a member's 0 or -1, as a local's, is a start value or says "none"). A default
// that only names another constant is that constant's limit, not one of its own. A file defines a
// limit's name once. What is no limit at all is listed in kNotLimits, with the reason.

struct Definition {
    std::string file;         // from the checkout root
    std::string name;         // a class member's with its class: "ServerOptions::send_timeout"
    std::string type;         // as written
    std::string initializer;  // as written, white space squeezed
    bool is_constexpr = false;
    bool in_function = false;  // a local of a function body (a lambda's too)
};

// A number, or a duration in nanoseconds.
struct Amount {
    long double value = 0;
    bool integral = true;
    bool duration = false;
};

// Live code: common/, embrix/, tarvel/ and tools/, without the `uncalled/` folders.
std::vector<std::string> live_sources() {
    std::vector<std::string> files;
    for (const char* area : {"common", "embrix", "tarvel", "tools"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSourceRoot / area)) {
            const std::string path = fs::relative(entry.path(), kSourceRoot).string();
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp") &&
                path.find("/uncalled/") == std::string::npos) {
                files.push_back(path);
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// `text` without comments, preprocessor lines and the contents of string and character literals
// (their quotes kept); digit separators (10'000) left out.
std::string code_only(const std::string& text) {
    std::string out;
    const std::size_t n = text.size();
    bool line_start = true;
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        const auto skip_to = [&](std::size_t end) {
            i = std::min(end, n);
            out += ' ';
        };
        if (line_start && c == '#') {
            while (i < n && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < n && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            skip_to(end == std::string::npos ? n : end + 2);
        } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !is_word_char(text[i - 1]))) {
            const std::size_t open = text.find('(', i);
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            skip_to(end == std::string::npos ? n : end + close.size());
            out += "\"\"";
        } else if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) && i + 1 < n &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;  // a digit separator
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            i = j + 1;
            out += c;
            out += c;
            line_start = false;
        } else {
            out += c;
            line_start = c == '\n' || (line_start && std::isspace(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    return out;
}

std::string squeezed(const std::string& text) { return join(split_whitespace(text), " "); }

// The definitions of numbers and durations in one file that may be limits: the constexpr ones, the
// const ones at namespace scope and the data members with a default (is_limit then decides).
std::vector<Definition> number_definitions(const std::string& file) {
    static const std::string type =
        R"((?:std::)?(?:size_t|u?int(?:8|16|32|64)_t)|(?:unsigned |signed )?(?:long long|long|short)(?: int)?|)"
        R"((?:unsigned |signed )?int|unsigned|)"
        R"((?:std::)?(?:ptrdiff_t|ssize_t|off_t|streamsize)|long double|double|float|char32_t|rlim_t|auto|)"
        R"((?:struct )?(?:timeval|timespec)|(?:std::)?(?:chrono::)?(?:duration ?<[\w:, ]*(?:<[\d, ]*> ?)?>|)"
        R"((?:steady_clock|system_clock)::duration|nanoseconds|microseconds|milliseconds|seconds|minutes|hours))";
    static const std::regex definition(
        "^(?:(?:public|private|protected) ?: ?)?((?:(?:\\[\\[[^\\]]*\\]\\]|static|thread_local|inline|constexpr|"
        "constinit|const|mutable) )*)(" +
        type + R"()((?: (?:const|constexpr|constinit))*) (\w+) ?(?:= ?(.+)|\{(.*)\})$)");
    static const std::regex class_head(R"(^(?:template ?<.*> ?)?(?:struct|class|union) (\w+)[^()]*$)");
    static const std::regex declarator_head(R"(^[\w:<>, *&]+ \w+$)");
    // An `operator=` (or `+=` ...) is a function's head, not an assignment's.
    static const std::regex assignment_head(R"(^(?:(?!operator\b)[^()])*[^=!<>]=(?!=))");
    static const std::regex lambda_head(R"(^[^()]*[^=!<>]= ?\[)");
    enum class Scope { name_space, type, block };
    std::vector<std::pair<Scope, std::string>> open;
    std::vector<Definition> found;
    std::string statement;
    const auto finish = [&] {
        const std::string text = squeezed(statement);
        statement.clear();
        std::smatch m;
        if (text.size() > 500 || !std::regex_match(text, m, definition)) return;  // no number takes more
        // The qualifiers before the type and after it (`int const`, `constexpr long const`).
        const auto has = [&](const std::string& word) {
            return (" " + m[1].str() + m[3].str() + " ").find(" " + word + " ") != std::string::npos;
        };
        const bool is_constexpr = has("constexpr");
        const bool is_const = has("const") || has("constinit");
        const bool is_static = has("static") || has("thread_local");
        const Scope scope = open.empty() ? Scope::name_space : open.back().first;
        if (scope != Scope::type && !is_constexpr && !is_const && !(is_static && scope == Scope::block)) return;
        found.push_back({file, (scope == Scope::type ? open.back().second + "::" : "") + m[4].str(), m[2],
                         m[5].matched ? m[5].str() : m[6].str(), is_constexpr, scope == Scope::block});
    };
    const std::string code = code_only(read_file(kSourceRoot / file));
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') {
            finish();
        } else if (c == '}') {
            if (!open.empty()) open.pop_back();
            statement.clear();
        } else if (c != '{') {
            statement += c;
        } else {
            const std::string head = squeezed(statement);
            std::smatch m;
            if (std::regex_match(head, m, class_head)) {
                open.emplace_back(Scope::type, m[1]);
            } else if (head.starts_with("namespace") || head.starts_with("extern \"\"")) {
                open.emplace_back(Scope::name_space, "");
            } else if (std::regex_search(head, lambda_head)) {
                open.emplace_back(Scope::block, "");  // a lambda's body: its locals are seen
            } else if (std::regex_search(head, assignment_head) ||
                       (std::regex_match(head, declarator_head) && !head.starts_with("else") &&
                        !head.starts_with("enum"))) {
                // A braced initializer: kept in the statement whole.
                for (int depth = 0; i < code.size(); ++i) {
                    statement += code[i];
                    if (code[i] == '{') ++depth;
                    if (code[i] == '}' && --depth == 0) break;
                }
                continue;
            } else {
                open.emplace_back(Scope::block, "");
            }
            statement.clear();
        }
    }
    return found;
}

const std::map<std::string, long double> kNanosecondsPer = {{"nanoseconds", 1},     {"microseconds", 1e3L},
                                                            {"milliseconds", 1e6L}, {"seconds", 1e9L},
                                                            {"minutes", 60e9L},     {"hours", 3600e9L}};

std::string last_part(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Works out an initializer: numbers, names of other definitions (`lookup`), a type's value of
// one expression (std::size_t{1}, std::chrono::minutes(10)), + - * / << >> and brackets.
class Evaluator {
public:
    using Lookup = std::function<std::optional<Amount>(const std::string& name)>;
    Evaluator(const std::string& text, Lookup lookup) : text_(text), lookup_(std::move(lookup)) {}

    std::optional<Amount> run() {
        try {
            const Amount a = expression();
            skip();
            return at_ == text_.size() ? std::optional<Amount>(a) : std::nullopt;
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
    }

private:
    void skip() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    bool take(const std::string& token) {
        skip();
        if (text_.compare(at_, token.size(), token) != 0) return false;
        at_ += token.size();
        return true;
    }
    // Two operands joined by `op`.
    static Amount joined(const Amount& a, const std::string& op, const Amount& b) {
        long double value = 0;
        if (op == "<<") value = std::ldexp(a.value, static_cast<int>(b.value));
        if (op == ">>") value = std::floor(std::ldexp(a.value, -static_cast<int>(b.value)));
        if (op == "+") value = a.value + b.value;
        if (op == "-") value = a.value - b.value;
        if (op == "*") value = a.value * b.value;
        if (op == "/") value = a.integral && b.integral ? std::trunc(a.value / b.value) : a.value / b.value;
        // A duration divided by a duration is a count.
        const bool duration = op == "/" && a.duration && b.duration ? false : a.duration || b.duration;
        return {value, a.integral && b.integral, duration};
    }
    // The operands of one binding level (0: << >>, 1: + -, 2: * /) and their operators, left to right.
    Amount expression(std::size_t level = 0) {
        static const std::vector<std::vector<std::string>> kLevels = {{"<<", ">>"}, {"+", "-"}, {"*", "/"}};
        if (level == kLevels.size()) return operand();
        Amount a = expression(level + 1);
        for (;;) {
            const auto op = std::find_if(kLevels[level].begin(), kLevels[level].end(),
                                         [&](const std::string& candidate) { return take(candidate); });
            if (op == kLevels[level].end()) return a;
            a = joined(a, *op, expression(level + 1));
        }
    }
    Amount operand() {
        if (take("-")) {
            Amount a = operand();
            a.value = -a.value;
            return a;
        }
        if (take("(")) {
            const Amount a = expression();
            if (!take(")")) throw std::invalid_argument("no )");
            return a;
        }
        static const std::regex number(R"(^(0[xX][0-9a-fA-F]+|\d+\.\d*(?:[eE][-+]?\d+)?|\d+)[uUlLfF]*)");
        static const std::regex name(R"(^[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)");
        skip();
        const std::string rest = text_.substr(at_);
        std::smatch m;
        if (std::regex_search(rest, m, number)) {
            at_ += m.length(0);
            const std::string digits = m[1];
            const bool fraction = digits.find('.') != std::string::npos;
            return {fraction ? std::stold(digits) : static_cast<long double>(std::stoull(digits, nullptr, 0)),
                    !fraction, false};
        }
        if (!std::regex_search(rest, m, name)) throw std::invalid_argument("no operand");
        at_ += m.length(0);
        const std::string word = last_part(m[0]);
        skip();
        // Only a number's or a duration's type takes its value so; any other name so followed is a
        // call (read_hex(4)), whose value is not known here.
        static const std::regex number_type(
            R"(^(?:u?int(?:8|16|32|64)_t|size_t|ssize_t|ptrdiff_t|off_t|streamsize|rlim_t|char32_t|int|long|)"
            R"(unsigned|short|double|float|nanoseconds|microseconds|milliseconds|seconds|minutes|hours)$)");
        if (at_ < text_.size() && (text_[at_] == '(' || text_[at_] == '{') && !std::regex_match(word, number_type)) {
            throw std::invalid_argument("a call of " + word);
        }
        if (at_ < text_.size() && (text_[at_] == '(' || text_[at_] == '{')) {
            const std::string close = text_[at_++] == '(' ? ")" : "}";
            Amount a = expression();
            if (!take(close)) throw std::invalid_argument("no " + close);
            if (const auto unit = kNanosecondsPer.find(word); unit != kNanosecondsPer.end() && !a.duration) {
                a.value *= unit->second;
                a.duration = true;
            }
            return a;
        }
        if (const std::optional<Amount> known = lookup_(word)) return *known;
        throw std::invalid_argument("no value for " + word);
    }

    std::string text_;
    Lookup lookup_;
    std::size_t at_ = 0;
};

// The nanoseconds one count of a duration type stands for (std::chrono::seconds: 1e9; a
// std::chrono::duration counts seconds unless its period says otherwise); none for other types.
std::optional<long double> nanoseconds_per_count(const std::string& type) {
    static const std::regex duration(
        R"((?:^|:)duration ?<[^,<>]*(?:, ?(?:std::)?(\w+)(?: ?< ?(\d+)(?: ?, ?(\d+))? ?>)?)? ?>$)");
    static const std::map<std::string, long double> kPeriods = {{"nano", 1}, {"micro", 1e3L}, {"milli", 1e6L}};
    std::smatch m;
    if (!std::regex_search(type, m, duration)) {
        const auto unit = kNanosecondsPer.find(last_part(type));
        return unit == kNanosecondsPer.end() ? std::nullopt : std::optional<long double>(unit->second);
    }
    if (!m[1].matched) return 1e9L;
    if (m[1] == "ratio" && m[2].matched) return 1e9L * std::stold(m[2]) / (m[3].matched ? std::stold(m[3]) : 1);
    const auto period = kPeriods.find(m[1]);
    return period == kPeriods.end() ? std::nullopt : std::optional<long double>(period->second);
}

// A timeval's or a timespec's value, in nanoseconds, from its two members' initializers ("0, 1000").
std::optional<Amount> time_struct_value(const Definition& d, const Evaluator::Lookup& lookup) {
    static const std::regex time_struct(R"(^(?:struct )?(timeval|timespec)$)");
    std::smatch m;
    if (!std::regex_match(d.type, m, time_struct)) return std::nullopt;
    std::string members = d.initializer;
    if (members.starts_with("{") && members.ends_with("}")) members = members.substr(1, members.size() - 2);
    const std::vector<std::string_view> parts = split_on(members, ",");
    if (parts.size() != 2) return std::nullopt;
    const std::optional<Amount> seconds = Evaluator(std::string(parts[0]), lookup).run();
    const std::optional<Amount> fraction = Evaluator(std::string(parts[1]), lookup).run();
    if (!seconds || !fraction || seconds->duration || fraction->duration) return std::nullopt;
    return Amount{seconds->value * 1e9L + fraction->value * (m[1] == "timeval" ? 1e3L : 1), true, true};
}

// The value of each definition that can be worked out, by its index; a name stands for the
// definition of that name in the same file, else for the only one of that name.
std::map<std::size_t, Amount> values_of(const std::vector<Definition>& all) {
    std::map<std::size_t, Amount> known;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (known.contains(i)) continue;
            const auto lookup = [&](const std::string& name) -> std::optional<Amount> {
                std::vector<std::size_t> same_file;
                std::vector<std::size_t> anywhere;
                for (std::size_t j = 0; j < all.size(); ++j) {
                    if (last_part(all[j].name) != name) continue;
                    anywhere.push_back(j);
                    if (all[j].file == all[i].file) same_file.push_back(j);
                }
                const std::vector<std::size_t>& pick = same_file.empty() ? anywhere : same_file;
                if (pick.size() != 1 || !known.contains(pick[0])) return std::nullopt;
                return known.at(pick[0]);
            };
            std::optional<Amount> value = time_struct_value(all[i], lookup);
            if (!value) value = Evaluator(all[i].initializer, lookup).run();
            if (!value) continue;
            if (const std::optional<long double> unit = nanoseconds_per_count(all[i].type); unit && !value->duration) {
                value->value *= *unit;
                value->duration = true;
            }
            known[i] = *value;
            grew = true;
        }
    }
    return known;
}

struct LiveCode {
    std::vector<Definition> definitions;
    std::map<std::size_t, Amount> values;
};

const LiveCode& live_code() {
    static const LiveCode code = [] {
        LiveCode made;
        for (const std::string& file : live_sources()) {
            for (Definition& d : number_definitions(file)) made.definitions.push_back(std::move(d));
        }
        made.values = values_of(made.definitions);
        return made;
    }();
    return code;
}

// Whether the rule takes the definition as a limit (the one at `index` of live_code()).
bool is_limit(std::size_t index) {
    static const std::regex only_a_name(R"(^[A-Za-z_][\w:]*$)");
    const Definition& d = live_code().definitions[index];
    if (std::regex_match(d.initializer, only_a_name)) return false;  // that constant's limit
    // A default whose value cannot be worked out is taken as one too: its row (or its entry in
    // kNotLimits) says what it is.
    const auto value = live_code().values.find(index);
    if (value == live_code().values.end()) return d.is_constexpr || !d.in_function;
    return d.is_constexpr || value->second.value > 0;
}

// Numbers of live code that bound nothing.
struct NotALimit {
    const char* why;
    std::vector<std::pair<std::string, std::string>> definitions;  // file, name
};

// Whether `groups` list the definition of `name` in `file`.
bool is_listed(const std::vector<NotALimit>& groups, const std::string& file, const std::string& name) {
    return std::any_of(groups.begin(), groups.end(), [&](const NotALimit& group) {
        return std::find(group.definitions.begin(), group.definitions.end(), std::pair(file, name)) !=
               group.definitions.end();
    });
}

const std::vector<NotALimit> kNotLimits = {
    {"bit patterns, hash multipliers and markers",
     {{"common/base64/base64.cpp", "kNotInAlphabet"},
      {"common/json/parse_json.cpp", "kOnes"},
      {"common/json/parse_json.cpp", "kHighs"},
      {"common/json/parse_json.cpp", "ValueBuilder::kNone"},
      {"common/regex/regex.h", "Match::npos"},
      {"tarvel/memory/bpe_ranks.h", "kMul"},
      {"tarvel/memory/bpe_ranks.h", "BpeRanks::kNone"},
      {"tarvel/memory/bpe_ranks.h", "BpeRanks::kTagMask"},
      {"tarvel/memory/byte_pair_merge.cpp", "HeapMerge::kAbsent"}}},
    {"the count one wake adds to an eventfd", {{"common/files/wake_event.cpp", "one"}}},
    {"the largest number its type holds: the type's own bound, no limit of the server's",
     {{"common/http/body_framing.cpp", "kLargest"},
      {"common/http/body_reader.cpp", "kLargest"},
      {"tarvel/memory/memory.h", "EmbeddingBatchLimits::bytes"}}},
    {"flags",
     {{"common/http/stream_sender.cpp", "kStreamSendFlags"},
      {"common/regex/regex.h", "Regex::kIgnoreCase"},
      {"common/regex/regex.h", "Regex::kMultiline"},
      {"common/regex/regex.h", "Regex::kDotAll"},
      {"tarvel/messaging/relay_socket.cpp", "kFin"},
      {"tarvel/messaging/relay_socket.cpp", "kPingFrame"},
      {"tarvel/messaging/relay_socket.cpp", "kPongFrame"},
      {"tarvel/messaging/relay_socket.cpp", "kCloseFrame"},
      {"tarvel/workspaces/walk_folders.cpp", "kFolderFlags"}}},
    {"codes, descriptors and lock keys",
     {{"common/http/router.h", "Route::status"},
      {"common/http/request_head.h", "RequestHead::minor_version"},
      {"common/process/run_process.cpp", "kStageChdir"},
      {"common/process/run_process.cpp", "kStageExec"},
      {"common/process/run_process.cpp", "kStageLimit"},
      {"common/process/run_process.cpp", "kChildLiftedFd"},
      {"embrix/launcher/launcher.h", "kStoppedByInterrupt"},
      {"tarvel/messaging/run_watched_for_keychain.cpp", "kMarkFd"},
      {"tarvel/storage/storage_internal.h", "kStoreLockClass"},
      {"tarvel/storage/storage_internal.h", "kSchemaLockKey"},
      {"tarvel/storage/storage_internal.h", "kTrigramBuildLockKey"},
      {"tarvel/storage/ensure_local_user_id.cpp", "kLocalUserLockKey"}}},
    {"units",
     {{"common/http/http_error.cpp", "kKib"},
      {"common/http/http_error.cpp", "kMib"},
      {"common/http/http_error.cpp", "kGib"},
      {"embrix/services/docx/serial_date_text.cpp", "kSecondsPerDay"}}},
    {"sizes that formats and tables fix: the model's vectors, the pack table, an image signature, TCP's ports",
     {{"tarvel/memory/memory.h", "kEmbeddingDimensions"},
      {"embrix/launcher/pack_table.h", "kPackCount"},
      {"common/env/port_setting.cpp", "kHighestPort"},
      {"tarvel/projects/projects.h", "kImageSignatureBytes"}}},
    {"estimates of the memory a parsed JSON value takes, which the JSON body limit weighs",
     {{"common/json/parsed_json_bytes.cpp", "kSlot"},
      {"common/json/parsed_json_bytes.cpp", "kContainer"},
      {"common/json/parsed_json_bytes.cpp", "kString"},
      {"common/json/parsed_json_bytes.cpp", "kKey"}}},
    {"the layout of a written PDF page, in points",
     {{"embrix/services/pdf/pdf_writer.h", "kInch"},
      {"embrix/services/pdf/pdf_writer.h", "TextStyle::size"},
      {"embrix/services/pdf/pdf_writer.h", "TextStyle::leading"},
      {"embrix/services/pdf/pdf_writer.h", "Rule::width_fraction"},
      {"embrix/services/pdf/pdf_writer.h", "Rule::thickness"},
      {"embrix/services/pdf/pdf_writer.h", "PageSetup::width"},
      {"embrix/services/pdf/pdf_writer.h", "PageSetup::height"},
      {"embrix/services/pdf/pdf_writer.h", "LineLayout::width"},
      {"embrix/services/pdf/pdf_writer.h", "LineLayout::height"},
      {"embrix/services/pdf/pdf_writer.h", "LineLayout::first_baseline"},
      {"embrix/services/pdf/pdf_writer.h", "LineLayout::line_step"},
      {"embrix/services/pdf/pdf_writer.h", "LineLayout::lowest_baseline"}}},
    {"characters and a Unicode property value that a text rule names",
     {{"common/text/is_invisible.cpp", "kBraillePatternBlank"},
      {"common/text/unseen_characters_escaped.cpp", "kZeroWidthNonJoiner"},
      {"common/text/unseen_characters_escaped.cpp", "kZeroWidthJoiner"},
      {"common/text/unseen_characters_escaped.cpp", "kTextPresentationSelector"},
      {"common/text/unseen_characters_escaped.cpp", "kEmojiPresentationSelector"},
      {"common/text/unseen_characters_escaped.cpp", "kViramaClass"}}},
    {"start values: a request's first line, a content's first character",
     {{"tarvel/routing/routing.h", "ProjectReadIn::start_line"},
      {"tarvel/routing/routing.h", "ProjectReadIn::end_line"},
      {"tarvel/storage/message_list_body.h", "MessageListBody::next_char_"}}},
};

// ---- The scripts' numbers
//
// A limit of the scripts (scripts/*.sh and .ci/run) is a shell variable assigned a whole number
// above zero: a word `name=60`, or `name=${SETTING:-60}` (a setting's default), outside comments
// and quoted text. A number that bounds something is given such a variable, assigned once in its
// script and used where the bound applies. What bounds nothing (flags, codes, a default port) is
// listed in kNotScriptLimits, with the reason.

struct Assignment {
    std::string file;   // from the checkout root
    std::string name;
    std::string value;  // as written up to the word's end, quoted text left out
    std::optional<long double> number;  // the whole number it assigns, when it is one
};

std::vector<std::string> script_files() {
    std::vector<std::string> files = {".ci/run"};
    for (const fs::directory_entry& entry : fs::directory_iterator(kSourceRoot / "scripts")) {
        if (entry.is_regular_file() && entry.path().extension() == ".sh") {
            files.push_back(fs::relative(entry.path(), kSourceRoot).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool is_script(const std::string& file) { return file.starts_with("scripts/") || file.starts_with(".ci/"); }

// A shell script without its comments, its heredocs' bodies and the contents of its quoted text (the
// quotes kept); an escaped character outside quotes is left out with its backslash.
std::string shell_code_only(const std::string& text) {
    static const std::regex heredoc(R"re(^<<(-?) *(?:'(\w+)'|"(\w+)"|\\?(\w+)))re");
    struct Heredoc {
        std::string word;   // the line that ends its body
        bool tabs = false;  // <<-: tabs before that line's word
    };
    std::vector<Heredoc> bodies;  // the heredocs whose bodies begin on the next line
    std::string out;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        std::smatch m;
        if (c == '<' && std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(i), text.cend(), m, heredoc,
                                          std::regex_constants::match_continuous)) {
            bodies.push_back({m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[4].str(), m[1].length() > 0});
            i += static_cast<std::size_t>(m.length(0));
            out += "<< ";
        } else if (c == '\n' && !bodies.empty()) {
            out += c;
            ++i;
            // Each body runs to the line that is only its word; without that line (`$(( a << b ))`) there
            // was no heredoc.
            for (const Heredoc& body : bodies) {
                for (std::size_t line = i; line < n;) {
                    const std::size_t end = std::min(text.find('\n', line), n);
                    std::size_t start = line;
                    while (body.tabs && start < end && text[start] == '\t') ++start;
                    if (text.compare(start, end - start, body.word) == 0) {
                        i = std::min(end + 1, n);
                        break;
                    }
                    line = end + 1;
                }
            }
            bodies.clear();
        } else if (c == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])))) {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '\\') {
            i += 2;
            out += ' ';
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            i = end == std::string::npos ? n : end + 1;
            out += "''";
        } else if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            i = j + 1;
            out += "\"\"";
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::vector<Assignment> script_assignments(const std::string& file) {
    static const std::regex assignment(R"((?:^|[\s;&|({])([A-Za-z_]\w*)=([^\s;&|)]*))");
    static const std::regex whole_number(R"(^(?:(\d+)|\$\{\w+:-(\d+)\})$)");
    const std::string code = shell_code_only(read_file(kSourceRoot / file));
    std::vector<Assignment> found;
    for (std::sregex_iterator m(code.begin(), code.end(), assignment), end; m != end; ++m) {
        Assignment a{file, (*m)[1], (*m)[2], std::nullopt};
        std::smatch number;
        if (std::regex_match(a.value, number, whole_number)) {
            a.number = std::stold(number[1].matched ? number[1].str() : number[2].str());
        }
        found.push_back(std::move(a));
    }
    return found;
}

const std::vector<Assignment>& scripts_assignments() {
    static const std::vector<Assignment> all = [] {
        std::vector<Assignment> made;
        for (const std::string& file : script_files()) {
            for (Assignment& a : script_assignments(file)) made.push_back(std::move(a));
        }
        return made;
    }();
    return all;
}

bool is_script_limit(const Assignment& a) { return a.number && *a.number > 0; }

// The scripts' variables assigned numbers that bound nothing.
const std::vector<NotALimit> kNotScriptLimits = {
    {"flags: 1 says yes (to the script, ccache or psql)",
     {{"scripts/build.sh", "CCACHE_NOHASHDIR"},
      {"scripts/fuzz.sh", "CCACHE_NOHASHDIR"},
      {"scripts/common.sh", "ON_ERROR_STOP"},
      {"scripts/build.sh", "started"},
      {"scripts/build.sh", "terminal"},
      {"scripts/check-include-layers.sh", "allowed"},
      {"scripts/check-include-layers.sh", "is_sql"},
      {"scripts/embedded-db.sh", "EMBEDDED_DB_STARTED"},
      {"scripts/embedded-db.sh", "EMBEDDED_DB_IN_USE"},
      {"scripts/embedded-db.sh", "EMBEDDED_DB_FOR_USER"},
      {"scripts/embedded-db.sh", "keeps_rights"}}},
    {"exit statuses",
     {{"scripts/embedded-db.sh", "status"}, {"scripts/fuzz.sh", "status"}}},
};

// ---- The guide's limits table (guide/limits.md)

struct Row {
    std::string value;
    std::string constant;  // between its backticks
    std::string file;
    std::string text;  // the whole row, for messages
};

std::vector<Row> guide_limit_rows() {
    std::vector<Row> rows;
    for (const std::vector<std::string>& cells : irvo::test::guide_table_rows("guide/limits.md", "# The limits")) {
        std::string text = "|";
        for (const std::string& cell : cells) text += " " + cell + " |";
        const std::string constant = cells.size() == 5 ? cells[3] : "";
        const bool quoted = constant.size() > 2 && constant.front() == '`' && constant.back() == '`';
        rows.push_back({quoted ? cells[2] : "", quoted ? constant.substr(1, constant.size() - 2) : "",
                        quoted ? cells[4] : "", text});
    }
    return rows;
}

// A value cell's first number (thousands may be set apart by commas) and the word after it.
struct Stated {
    long double number = 0;
    std::string unit;
};

std::optional<Stated> stated_value(const std::string& cell) {
    static const std::regex leading(R"(^(-?\d[\d,]*(?:\.\d+)?)(?: ([A-Za-z]+))?)");
    std::smatch m;
    if (!std::regex_search(cell, m, leading)) return std::nullopt;
    std::string digits = m[1];
    std::erase(digits, ',');
    return Stated{std::stold(digits), m[2]};
}

// What the cell states in the code's terms: a duration in nanoseconds, its unit one of ms, s, min
// and h (nothing without one); a number as it is, or in bytes after KiB, MiB or GiB (any other
// word after it is the number's own: "4 times", "120 s" of a plain count of seconds).
const std::map<std::string, long double> kTimeUnits = {{"ms", 1e6L}, {"s", 1e9L}, {"min", 60e9L}, {"h", 3600e9L}};

std::optional<Amount> stated_amount(const Stated& stated, bool duration) {
    static const std::map<std::string, long double> kByteUnits = {
        {"KiB", 1024.0L}, {"MiB", 1024.0L * 1024}, {"GiB", 1024.0L * 1024 * 1024}};
    if (duration) {
        const auto unit = kTimeUnits.find(stated.unit);
        if (unit == kTimeUnits.end()) return std::nullopt;
        return Amount{stated.number * unit->second, false, true};
    }
    const auto unit = kByteUnits.find(stated.unit);
    return Amount{stated.number * (unit == kByteUnits.end() ? 1.0L : unit->second), false, false};
}

// The unit of time a plain number's name says it counts ("ms" for kLongestPollMs or timeout_ms,
// "s" for kOcrTimeoutSeconds, timeout_s or IRVO_PG_START_TIMEOUT_S), from the last word of the name
// that is one, its words parted at `_` and where a small letter meets a capital; none when no word is.
std::optional<std::string> named_time_unit(const std::string& name) {
    static const std::map<std::string, std::string> kWords = {
        {"ms", "ms"},  {"millis", "ms"}, {"milliseconds", "ms"}, {"s", "s"},     {"sec", "s"},
        {"secs", "s"}, {"seconds", "s"}, {"min", "min"},         {"mins", "min"}, {"minutes", "min"},
        {"h", "h"},    {"hours", "h"}};
    std::vector<std::string> words(1);
    const std::string own = last_part(name);
    for (std::size_t i = 0; i < own.size(); ++i) {
        const auto c = static_cast<unsigned char>(own[i]);
        if (c == '_' || (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(own[i - 1])))) {
            words.emplace_back();
        }
        if (c != '_') words.back() += static_cast<char>(std::tolower(c));
    }
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (const auto unit = kWords.find(*word); unit != kWords.end()) return unit->second;
    }
    return std::nullopt;
}

std::string amount_text(const Amount& amount) {
    std::ostringstream text;
    text.precision(15);
    if (amount.duration) {
        text << amount.value / 1e6L << " ms";
    } else {
        text << amount.value;
    }
    return text.str();
}

bool same_amount(const Amount& a, const Amount& b) {
    const long double scale = std::max({1.0L, std::fabs(a.value), std::fabs(b.value)});
    return a.duration == b.duration && std::fabs(a.value - b.value) <= 1e-9L * scale;
}

// What is wrong with the row's value cell for the definition of `name`, written `written`, whose
// value is `value`; empty when nothing is.
std::string value_fault(const Row& row, const std::string& name, const std::string& written, const Amount& value) {
    const std::optional<Stated> stated = stated_value(row.value);
    const std::optional<Amount> amount = stated ? stated_amount(*stated, value.duration) : std::nullopt;
    std::ostringstream fault;
    if (!stated) {
        fault << "the value cell \"" << row.value << "\" starts with no number";
    } else if (!amount) {
        fault << "`" << written << "` is a duration, and the value cell \"" << row.value
              << "\" names no unit of time after its number (ms, s, min or h)";
    } else if (const std::optional<std::string> counts = named_time_unit(name);
               !value.duration && counts && kTimeUnits.contains(stated->unit) && stated->unit != *counts) {
        fault << "the value cell says \"" << row.value << "\", while the name counts " << *counts;
    } else if (!same_amount(*amount, value)) {
        fault << "the value cell says \"" << row.value << "\" (" << amount_text(*amount) << "), the code says `"
              << written << "` (" << amount_text(value) << ")";
    }
    return fault.str();
}

// A script's row: its variable is assigned once in its script, a whole number, the row's value.
void check_script_row(const Row& row, const std::string& named) {
    std::vector<const Assignment*> assigned;
    for (const Assignment& a : scripts_assignments()) {
        if (a.file == row.file && a.name == row.constant) assigned.push_back(&a);
    }
    if (assigned.empty()) {
        ADD_FAILURE() << named << ": " << row.file << " assigns no variable of that name"
                      << (std::find(script_files().begin(), script_files().end(), row.file) == script_files().end()
                              ? " (and is none of the scripts the test reads: scripts/*.sh and .ci/run)"
                              : "");
    } else if (assigned.size() > 1) {
        ADD_FAILURE() << named << ": assigned " << assigned.size() << " times in " << row.file
                      << "; a bound is assigned once and used where it applies";
    } else if (!assigned[0]->number) {
        ADD_FAILURE() << named << ": `" << row.constant << "=" << assigned[0]->value
                      << "` assigns no whole number (name=60 or name=${SETTING:-60})";
    } else if (const std::string fault =
                   value_fault(row, row.constant, assigned[0]->value, Amount{*assigned[0]->number, true, false});
               !fault.empty()) {
        ADD_FAILURE() << named << ": " << fault;
    }
}

// Each row names a constant defined in its file (a definition the rule takes, not a mention) and
// states that constant's value; no row comes twice.
TEST(LimitsTable, EachRowStatesTheValueOfAConstantDefinedInItsFile) {
    const LiveCode& code = live_code();
    const std::vector<Row> rows = guide_limit_rows();
    ASSERT_FALSE(rows.empty()) << "guide/limits.md has no table under \"# The limits\"";
    std::set<std::pair<std::string, std::string>> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.constant.empty()) {
            ADD_FAILURE() << "a row of the limits table without five cells and a `constant` in the fourth";
            continue;
        }
        const std::string named = "`" + row.constant + "` (" + row.file + ")";
        EXPECT_TRUE(seen.emplace(row.file, row.constant).second) << named << ": its row is repeated";
        if (!fs::is_regular_file(kSourceRoot / row.file)) {
            ADD_FAILURE() << named << ": no file " << row.file;
            continue;
        }
        if (is_script(row.file)) {
            check_script_row(row, named);
            continue;
        }
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < code.definitions.size(); ++i) {
            if (code.definitions[i].file == row.file && code.definitions[i].name == row.constant) index = i;
        }
        if (!index) {
            ADD_FAILURE() << named << ": " << row.file << " defines no number or duration of that name"
                          << " (a class member is named with its class: Class::member)";
            continue;
        }
        const Definition& d = code.definitions[*index];
        const auto value = code.values.find(*index);
        if (value == code.values.end()) {
            ADD_FAILURE() << named << ": its value cannot be worked out from `" << d.initializer << "`";
            continue;
        }
        if (const std::string fault = value_fault(row, d.name, d.initializer, value->second); !fault.empty()) {
            ADD_FAILURE() << named << ": " << fault;
        }
    }
}

// Every limit of live code has its row, and every entry of kNotLimits is still defined: a new
// limit cannot come without its row, nor a listed non-limit outlive its definition.
TEST(LimitsTable, EveryLimitInLiveCodeHasARow) {
    const LiveCode& code = live_code();
    std::set<std::pair<std::string, std::string>> listed;
    for (const Row& row : guide_limit_rows()) listed.emplace(row.file, row.constant);
    std::string missing;
    for (std::size_t i = 0; i < code.definitions.size(); ++i) {
        const Definition& d = code.definitions[i];
        if (!is_limit(i) || is_listed(kNotLimits, d.file, d.name) || listed.contains({d.file, d.name})) continue;
        const auto value = code.values.find(i);
        missing += "\n  | <area> | <what it bounds; what happens past it> | " +
                   (value == code.values.end() ? "<value>" : amount_text(value->second)) + " | `" + d.name + "` | " +
                   d.file + " |";
    }
    EXPECT_TRUE(missing.empty()) << "limits of live code without a row in guide/limits.md's table "
                                    "(or, if one bounds nothing, an entry in kNotLimits with the reason):"
                                 << missing;
    for (const NotALimit& group : kNotLimits) {
        for (const auto& [file, name] : group.definitions) {
            const bool defined =
                std::any_of(code.definitions.begin(), code.definitions.end(),
                            [&](const Definition& d) { return d.file == file && d.name == name; });
            EXPECT_TRUE(defined) << "kNotLimits lists `" << name << "` (" << file << ", " << group.why
                                 << "), which is no longer defined there: take it out";
        }
    }
}

// Every limit of the scripts has its row, and every entry of kNotScriptLimits is still assigned
// there.
TEST(LimitsTable, EveryLimitInTheScriptsHasARow) {
    std::set<std::pair<std::string, std::string>> listed;
    for (const Row& row : guide_limit_rows()) listed.emplace(row.file, row.constant);
    std::set<std::pair<std::string, std::string>> told;
    std::string missing;
    for (const Assignment& a : scripts_assignments()) {
        if (!is_script_limit(a) || is_listed(kNotScriptLimits, a.file, a.name) || listed.contains({a.file, a.name}) ||
            !told.emplace(a.file, a.name).second) {
            continue;
        }
        std::ostringstream value;
        value << *a.number;
        missing += "\n  | <area> | <what it bounds; what happens past it> | " + value.str() + " | `" + a.name +
                   "` | " + a.file + " |";
    }
    EXPECT_TRUE(missing.empty()) << "limits of the scripts without a row in guide/limits.md's table "
                                    "(or, if one bounds nothing, an entry in kNotScriptLimits with the reason):"
                                 << missing;
    for (const NotALimit& group : kNotScriptLimits) {
        for (const auto& [file, name] : group.definitions) {
            const bool assigned = std::any_of(
                scripts_assignments().begin(), scripts_assignments().end(),
                [&](const Assignment& a) { return a.file == file && a.name == name && is_script_limit(a); });
            EXPECT_TRUE(assigned) << "kNotScriptLimits lists `" << name << "` (" << file << ", " << group.why
                                  << "), which is no longer assigned a number there: take it out";
        }
    }
}

// Each limit's name is defined once in its file: a row (or an entry of kNotLimits) names a limit by
// its file and its name, and would hold only one of two definitions to its value.
TEST(LimitsTable, NoFileDefinesALimitsNameTwice) {
    const LiveCode& code = live_code();
    std::map<std::pair<std::string, std::string>, int> definitions;
    std::set<std::pair<std::string, std::string>> limits;
    for (std::size_t i = 0; i < code.definitions.size(); ++i) {
        const std::pair<std::string, std::string> key(code.definitions[i].file, code.definitions[i].name);
        ++definitions[key];
        if (is_limit(i)) limits.insert(key);
    }
    for (const auto& key : limits) {
        EXPECT_EQ(definitions[key], 1) << "`" << key.second << "` is defined " << definitions[key] << " times in "
                                       << key.first << ": give each its own name";
    }
}

// A script's number that must equal a constant of the code, and that constant.
struct Mirror {
    std::string script;
    std::string variable;
    std::string file;
    std::string constant;
};
const std::vector<Mirror> kMirrors = {
    // Each test program takes as many database connections as the back end's operations at once.
    {"scripts/test.sh", "test_program_connections", "tarvel/storage/storage.h", "kDbOperationsAtOnce"},
};

TEST(LimitsTable, AScriptsNumberThatMirrorsAConstantEqualsIt) {
    const LiveCode& code = live_code();
    for (const Mirror& mirror : kMirrors) {
        SCOPED_TRACE(mirror.script + " " + mirror.variable);
        const auto assigned =
            std::find_if(scripts_assignments().begin(), scripts_assignments().end(),
                         [&](const Assignment& a) { return a.file == mirror.script && a.name == mirror.variable; });
        std::optional<Amount> value;
        for (std::size_t i = 0; i < code.definitions.size(); ++i) {
            const Definition& d = code.definitions[i];
            if (d.file == mirror.file && d.name == mirror.constant && code.values.contains(i)) {
                value = code.values.at(i);
            }
        }
        ASSERT_TRUE(assigned != scripts_assignments().end() && assigned->number)
            << mirror.script << " assigns `" << mirror.variable << "` no whole number";
        ASSERT_TRUE(value) << mirror.file << " defines no `" << mirror.constant << "` whose value is known";
        EXPECT_EQ(*assigned->number, value->value)
            << "`" << mirror.variable << "=" << assigned->value << "` (" << mirror.script << ") must equal `"
            << mirror.constant << "` (" << mirror.file << ", " << amount_text(*value) << ")";
    }
}

// ---- The values README.md and README-dev.md give
//
// A guide that gives a limit's value writes it before its constant: "100 MiB
// (`kProjectUploadLimitBytes`)", "07:00 (`kBriefingHour`)" (an hour of the day). Each such value is
// the one its row states; README.md names a row's constant only so.

// The value a guide writes, read as the table's values are (an hour of the day as that hour).
std::optional<Amount> written_amount(const std::string& text) {
    static const std::regex clock(R"(^(\d+):(\d\d)$)");
    std::smatch m;
    if (std::regex_match(text, m, clock)) return Amount{std::stold(m[1]) + std::stold(m[2]) / 60, false, false};
    const std::optional<Stated> stated = stated_value(text);
    return stated ? stated_amount(*stated, kTimeUnits.contains(stated->unit)) : std::nullopt;
}

TEST(LimitsTable, TheReadmesGiveTheValuesOfTheRows) {
    // The value may end a quoted log line that shows it: "... waiting 30s..." (`RelayTimings::no_key_wait`).
    static const std::regex beside(
        R"re(\b(\d[\d,]*(?:[.:]\d+)?(?: [A-Za-z]+)?|\d+[a-z]+\.\.\.") \(`([A-Za-z_][\w:]*)`\))re");
    static const std::regex log_form(R"re(^(\d+)([a-z]+)\.\.\."$)re");
    std::map<std::string, std::vector<Row>> rows_of;
    for (const Row& row : guide_limit_rows()) rows_of[row.constant].push_back(row);
    for (const std::string file : {"README.md", "README-dev.md"}) {
        const std::string text = squeezed(read_file(kSourceRoot / file));
        std::set<std::ptrdiff_t> given;  // where the constants beside their values stand
        for (std::sregex_iterator m(text.begin(), text.end(), beside), end; m != end; ++m) {
            std::string value = (*m)[1];
            const std::string constant = (*m)[2];
            if (std::smatch parts; std::regex_match(value, parts, log_form)) {
                value = parts[1].str() + " " + parts[2].str();
            }
            const auto rows = rows_of.find(constant);
            if (rows == rows_of.end()) continue;
            given.insert(m->position(2));
            const std::string named = file + ": \"" + m->str() + "\"";
            if (rows->second.size() != 1) {
                ADD_FAILURE() << named << ": " << rows->second.size() << " rows name `" << constant << "`";
                continue;
            }
            const Row& row = rows->second.front();
            const std::optional<Amount> written = written_amount(value);
            const std::optional<Amount> stated = written_amount(row.value);
            EXPECT_TRUE(written && stated && same_amount(*written, *stated))
                << named << ": its row (" << row.file << ") says \"" << row.value << "\"";
        }
        if (file != "README.md") continue;
        static const std::regex quoted(R"(`([A-Za-z_][\w:]*)`)");
        for (std::sregex_iterator m(text.begin(), text.end(), quoted), end; m != end; ++m) {
            EXPECT_TRUE(!rows_of.contains((*m)[1]) || given.contains(m->position(1)))
                << "README.md names `" << (*m)[1] << "` (a row of guide/limits.md) without its value before it, "
                << "as in \"100 MiB (`kProjectUploadLimitBytes`)\"";
        }
    }
}

// ---- Values a row's text repeats from other rows
//
// A row's text that gives another row's value writes it before that row's constant, or before the
// constants it is worked out from with + - * / and brackets: "100 connections
// (`EMBEDDED_DB_MAX_CONNECTIONS`)", "40 polls (`kMaxWaitSeconds / kPollInterval`)". The value written
// is the one those rows state, worked out as the code would (a duration divided by a duration is a
// count); a name stands for the row of that name in the same file, else for the only row of that name.

TEST(LimitsTable, ARowsTextGivesTheValuesOfTheRowsItRepeats) {
    static const std::regex beside(R"(\b(\d[\d,]*(?:[.:]\d+)?(?: [A-Za-z]+)?) \(`([A-Za-z_(][\w:()+*/ -]*)`\))");
    const std::vector<Row> rows = guide_limit_rows();
    std::size_t references = 0;
    for (const Row& row : rows) {
        const auto lookup = [&](const std::string& name) -> std::optional<Amount> {
            std::vector<const Row*> same_file;
            std::vector<const Row*> anywhere;
            for (const Row& other : rows) {
                if (last_part(other.constant) != name) continue;
                anywhere.push_back(&other);
                if (other.file == row.file) same_file.push_back(&other);
            }
            const std::vector<const Row*>& pick = same_file.empty() ? anywhere : same_file;
            return pick.size() == 1 ? written_amount(pick[0]->value) : std::nullopt;
        };
        for (std::sregex_iterator m(row.text.begin(), row.text.end(), beside), end; m != end; ++m) {
            ++references;
            const std::optional<Amount> written = written_amount((*m)[1]);
            const std::optional<Amount> worked_out = Evaluator((*m)[2], lookup).run();
            EXPECT_TRUE(written && worked_out && same_amount(*written, *worked_out))
                << row.text << ": \"" << m->str() << "\" gives "
                << (written ? amount_text(*written) : "no value") << ", the rows it names give "
                << (worked_out ? amount_text(*worked_out) : "no value (a name without its one row?)");
        }
    }
    EXPECT_GT(references, 0u) << "the pattern no longer finds the rows' references";
}

}  // namespace
}  // namespace irvo::app::limits_test
