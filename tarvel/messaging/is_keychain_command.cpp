#include <string>
#include <vector>

#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The words of a shell command much as the shell reads them: split at white space and at the
// shell's operators, with quotes and backslashes taken away. Substitutions are not expanded.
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
                word += command[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            if (command[i + 1] != '\n') word += command[i + 1];
            ++i;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ';' ||
                   c == '|' || c == '&' || c == '(' || c == ')' || c == '<' || c == '>' || c == '`' || c == '{' ||
                   c == '}' || c == '$') {
            end_word();
        } else {
            word += ascii_lower(c);
            in_word = true;
        }
    }
    end_word();
    return words;
}

}  // namespace

bool is_keychain_command(std::string_view shell_command) {
    for (const std::string& word : shell_words(shell_command)) {
        std::string lowered;
        for (const char c : word) lowered += ascii_lower(c);
        const std::size_t slash = lowered.rfind('/');
        const std::string_view program = std::string_view(lowered).substr(slash == std::string::npos ? 0 : slash + 1);
        if (program == "security" || lowered.find("keychain") != std::string::npos ||
            lowered == "find-generic-password" || lowered == "find-internet-password") {
            return true;
        }
    }
    return false;
}

}  // namespace irvo::messaging
