#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/storage/message_rows.h"
#include "tarvel/storage/route_inputs.h"
#include "common/db/iso_timestamp.h"
#include "common/http/response.h"
#include "common/text/code_points.h"

namespace irvo::storage {
namespace {

// Bytes the answer gathers into one piece, and bytes of a content escaped at a time: a request
// holds its rows as read plus about this much, whatever a message's size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Makes {"messages": [...]} of a conversation's rows in the compact JSON form, piece by piece as
// the client takes them, each content escaped a piece at a time straight from the rows. The rows
// are read by the first piece.
class MessagesBody {
public:
    explicit MessagesBody(std::int64_t conversation_id) : conversation_id_(conversation_id) {}

    std::optional<std::string> next() {
        if (!rows_) {
            rows_ = read_message_rows(conversation_id_);
            text_ = "{\"messages\":[";
        }
        while (!ended_ && text_.size() < kPieceBytes) {
            advance();
        }
        if (text_.empty()) {
            return std::nullopt;
        }
        return std::exchange(text_, std::string());
    }

private:
    // Writes the next part of the answer: a row's fields before its content, a piece of its
    // content, its fields after, or the list's end.
    void advance() {
        if (row_ == rows_->size()) {
            text_ += "]}";
            ended_ = true;
            return;
        }
        const pqxx::row row = (*rows_)[row_];
        if (!in_content_) {
            if (row_ > 0) text_ += ',';
            text_ += "{\"id\":";
            text_ += dumps_compact(Json(row["id"].as<std::int64_t>()));
            text_ += ",\"role\":";
            text_ += dumps_compact(Json(row["role"].as<std::string>()));
            text_ += ",\"content\":\"";
            in_content_ = true;
            content_at_ = 0;
            return;
        }
        const std::string_view content =
            std::string_view(row["content"].c_str(), row["content"].size()).substr(content_at_);
        if (!content.empty()) {
            // The content's JSON string without its quotes. Pieces end between characters, so each
            // escapes as it would within the whole text.
            std::string_view piece = utf8_prefix_within(content, kPieceBytes);
            if (piece.empty()) piece = content.substr(0, kPieceBytes);
            const std::string escaped = dumps_compact(Json(std::string(piece)));
            text_.append(escaped, 1, escaped.size() - 2);
            content_at_ += piece.size();
            return;
        }
        const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
        text_ += "\",\"created_at\":";
        text_ += dumps_compact(created_at ? Json(*created_at) : Json());
        text_ += ",\"attachments\":";
        text_ += dumps_compact(json_list_column(row["attachments"]));
        text_ += ",\"citations\":";
        text_ += dumps_compact(json_list_column(row["citations"]));
        text_ += '}';
        in_content_ = false;
        ++row_;
    }

    const std::int64_t conversation_id_;
    std::optional<pqxx::result> rows_;
    pqxx::result::size_type row_ = 0;
    bool in_content_ = false;     // the current row's content is being written
    std::size_t content_at_ = 0;  // of the current row's content, the bytes written
    bool ended_ = false;
    std::string text_;
};

}  // namespace

Response get_conversation_messages(std::int64_t cid) {
    const UserId user_id = ensure_local_user_id();
    bool owned = false;
    {
        DbScope scope = db();
        owned = owns_conversation(scope, user_id, ConversationId{cid});
    }
    if (!owned) {
        return Json{{"messages", Json::array()}};
    }
    // The first piece, read on the worker before the answer starts, reads the rows: a failing read
    // answers as any failed request, and the connection goes back before the client reads.
    auto body = std::make_shared<MessagesBody>(cid);
    return Response::paced_stream("application/json", [body] { return body->next(); });
}

}  // namespace irvo::storage
