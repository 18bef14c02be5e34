#include <array>

#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/lines.h"

namespace irvo::messaging {
namespace {

constexpr std::array<std::string_view, 6> kMailWords = {"email", "inbox", "mail", "gmail", "messages", "unread"};

// The newest unread mails asked of the cloud, how long it may take, and the most of each mail's
// body the block holds.
constexpr int kInboxMails = 10;
constexpr std::chrono::seconds kInboxTimeout{15};
constexpr std::size_t kMailBodyChars = 300;

// An outsider's field of the block: on one line, and with round brackets for square ones, so
// that nothing in it can end the block or start a line or a marker of its own.
std::string block_field(std::string_view text) {
    std::string field = one_line(text);
    for (char& c : field) {
        if (c == '[') c = '(';
        if (c == ']') c = ')';
    }
    return field;
}

// A mail member in its plain text form, as a field of the block; a failure when it is missing.
std::string required_text(const Json& mail, const char* key) {
    const auto found = mail.find(key);
    if (found == mail.end()) {
        throw std::runtime_error(std::string("a mail has no '") + key + "'");
    }
    return block_field(py_str(*found));
}

// The first kMailBodyChars characters of the body, or of the snippet without a body, as a field of the block.
std::string body_part(const Json& mail) {
    for (const char* key : {"body", "snippet"}) {
        const auto found = mail.find(key);
        if (found == mail.end()) {
            continue;
        }
        if (!found->is_string()) {
            throw std::runtime_error(std::string("a mail's '") + key + "' is not text");
        }
        return block_field(cp_prefix(found->get<std::string>(), kMailBodyChars));
    }
    return "";
}

std::string email_block(const std::string& key) {
    const core::CloudAnswer response =
        core::cloud_call("GET", std::string(core::kCloudGmailInboxPath) + "?max_results=" + std::to_string(kInboxMails),
                         std::nullopt, core::CloudCallOptions(kInboxTimeout, key));
    if (response.status() != 200) {
        return "";
    }
    const Json& answer = response.json();
    if (!answer.is_object()) {
        throw std::runtime_error("the inbox answer is not a JSON object");
    }
    const Json mails = answer.value("messages", Json::array());
    if (!mails.is_array()) {
        throw std::runtime_error("the inbox's 'messages' is not a list");
    }
    if (mails.empty()) {
        return "\n\n[USER'S GMAIL: No recent emails found]\n";
    }
    std::string lines;
    for (const Json& mail : mails) {
        if (!mail.is_object()) {
            throw std::runtime_error("a mail is not a JSON object");
        }
        lines += (lines.empty() ? "" : "\n") + std::string("- ID: ") + required_text(mail, "id") +
                 " | From: " + required_text(mail, "from") + " | Subject: " + required_text(mail, "subject") +
                 " | Body: " + body_part(mail);
    }
    log_line("[GMAIL] Injected " + std::to_string(mails.size()) + " emails into chat context");
    return "\n\n[USER'S RECENT EMAILS]\n" + lines + "\n[END EMAILS]\n";
}

}  // namespace

std::string maybe_inject_email_context(const std::string& message_text) {
    bool mail_word = false;
    for_each_lowered_piece(message_text, std::string_view("messages").size() - 1, [&](std::string_view piece) {
        mail_word = contains_any(piece, kMailWords);
        return !mail_word;
    });
    if (!mail_word) {
        return "";
    }
    try {
        const std::optional<std::string> key = _get_ws_token();
        if (!key) {
            return "";
        }
        return email_block(*key);
    } catch (const std::exception& failure) {
        log_line("[GMAIL] Inject error: " + failure_text(failure));
        return "";
    }
}

}  // namespace irvo::messaging
