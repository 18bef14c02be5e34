#include <string>
#include <vector>

#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

// Commands nested deeper than this are taken for keychain commands: nobody writes them by hand.
constexpr int kMaxNesting = 16;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_shell_break(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ';' || c == '|' ||
           c == '&' || c == '(' || c == ')' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c == '$';
}

// The words of a shell command much as the shell reads them: split at white space and at the
// shell's operators, with quotes and backslashes taken away, lower-cased. Substitutions are not
// expanded.
std::vector<std::string> shell_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    const auto end_word = [&] {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < command.size()) {
                word += ascii_lower(command[++i]);
            } else {
                word += ascii_lower(c);
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            if (command[i + 1] != '\n') word += ascii_lower(command[i + 1]);
            ++i;
            in_word = true;
        } else if (is_shell_break(c)) {
            end_word();
        } else {
            word += ascii_lower(c);
            in_word = true;
        }
    }
    end_word();
    return words;
}

// The texts that the shell may run as commands of their own: the inside of every quoted word
// ("bash -c '...'"), of every "$( )" and of every pair of backticks, also where one stands inside
// double quotes. An unclosed one runs to the end of the command.
std::vector<std::string_view> nested_commands(std::string_view command) {
    std::vector<std::string_view> nested;
    std::size_t i = 0;
    const auto until = [&](char closing) {
        const std::size_t start = i;
        while (i < command.size() && command[i] != closing) {
            if (command[i] == '\\' && closing != '\'') ++i;
            ++i;
        }
        nested.push_back(command.substr(start, std::min(i, command.size()) - start));
        ++i;
    };
    while (i < command.size()) {
        const char c = command[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            ++i;
            until(c);
        } else if (c == '$' && i + 1 < command.size() && command[i + 1] == '(') {
            i += 2;
            const std::size_t start = i;
            int depth = 1;
            for (; i < command.size(); ++i) {
                if (command[i] == '(') ++depth;
                if (command[i] == ')' && --depth == 0) break;
            }
            nested.push_back(command.substr(start, std::min(i, command.size()) - start));
            ++i;
        } else {
            ++i;
        }
    }
    return nested;
}

// Whether one of the command's words, or of the commands nested in it, names the keychain tool
// ("security", with or without a path), a keychain query or a keychain file.
bool has_keychain_word(std::string_view command, int depth) {
    if (depth > kMaxNesting) return true;
    for (const std::string& word : shell_words(command)) {
        const std::size_t slash = word.rfind('/');
        const std::string_view name = std::string_view(word).substr(slash == std::string::npos ? 0 : slash + 1);
        if (name == "security" || name == "find-generic-password" || name == "find-internet-password" ||
            name == "dump-keychain" || name.ends_with(".keychain") || name.ends_with(".keychain-db")) {
            return true;
        }
    }
    for (const std::string_view inner : nested_commands(command)) {
        if (has_keychain_word(inner, depth + 1)) return true;
    }
    return false;
}

}  // namespace

bool is_keychain_command(std::string_view shell_command) {
    // The plain text test first: any "security " or "dump-keychain" in the command counts, quoted
    // or not.
    if (shell_command.find("security ") != std::string_view::npos ||
        shell_command.find("dump-keychain") != std::string_view::npos) {
        return true;
    }
    return has_keychain_word(shell_command, 0);
}

}  // namespace irvo::messaging
