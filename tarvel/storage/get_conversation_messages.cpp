#include <memory>
#include <string>
#include <string_view>

#include "tarvel/storage/message_rows.h"
#include "tarvel/storage/route_inputs.h"
#include "common/text/text.h"

namespace irvo::storage {
namespace {

// Bytes the answer gathers before it sends them as one chunk, and bytes of a content escaped at
// a time: a request holds its rows as read plus about this much, whatever a message's size.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Writes {"messages": [...]} of `rows` in the compact JSON form, each content escaped piece by
// piece straight from the rows. Every chunk sent first checks the client, so a client that has
// left ends the writing (ClientDisconnected) within one chunk.
class MessagesAnswer {
public:
    MessagesAnswer(const pqxx::result& rows, StreamWriter& out) : rows_(rows), out_(out) {}

    void write() {
        text_ = "{\"messages\":[";
        bool first = true;
        for (const pqxx::row& row : rows_) {
            if (!first) text_ += ',';
            first = false;
            write_row(row);
        }
        text_ += "]}";
        send();
    }

private:
    void write_row(const pqxx::row& row) {
        const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
        text_ += "{\"id\":";
        text_ += dumps_compact(Json(row["id"].as<std::int64_t>()));
        text_ += ",\"role\":";
        text_ += dumps_compact(Json(row["role"].as<std::string>()));
        text_ += ",\"content\":\"";
        write_content(std::string_view(row["content"].c_str(), row["content"].size()));
        text_ += "\",\"created_at\":";
        text_ += dumps_compact(created_at ? Json(*created_at) : Json());
        text_ += ",\"attachments\":";
        text_ += dumps_compact(json_list_column(row["attachments"]));
        text_ += ",\"citations\":";
        text_ += dumps_compact(json_list_column(row["citations"]));
        text_ += '}';
        if (text_.size() >= kChunkBytes) send();
    }

    // The content's JSON string without its quotes. Pieces end between characters, so each
    // escapes as it would within the whole text.
    void write_content(std::string_view content) {
        while (!content.empty()) {
            std::string_view piece = utf8_prefix_within(content, kChunkBytes);
            if (piece.empty()) piece = content.substr(0, kChunkBytes);
            const std::string escaped = dumps_compact(Json(std::string(piece)));
            text_.append(escaped, 1, escaped.size() - 2);
            content.remove_prefix(piece.size());
            if (text_.size() >= kChunkBytes) send();
        }
    }

    void send() {
        out_.write(text_);
        text_.clear();
    }

    const pqxx::result& rows_;
    StreamWriter& out_;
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
    // Read before the answer starts, so that a failing read answers as any failed request, and
    // the connection goes back before the client reads (however slowly).
    auto rows = std::make_shared<const pqxx::result>(read_message_rows(cid));
    return Response::stream("application/json", [rows](StreamWriter& out) { MessagesAnswer(*rows, out).write(); });
}

}  // namespace irvo::storage
