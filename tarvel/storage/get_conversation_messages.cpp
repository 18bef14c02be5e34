#include <memory>
#include <optional>
#include <string>

#include "tarvel/storage/list_read.h"
#include "tarvel/storage/message_list_body.h"
#include "tarvel/storage/message_rows.h"
#include "tarvel/storage/route_inputs.h"
#include "common/http/response.h"

namespace irvo::storage {

namespace {

// What a list's opening reads: whether the conversation is the local user's and, when the rows
// are asked for, their first page.
struct Opening {
    bool owned = false;
    std::optional<pqxx::result> first_page;
};

}  // namespace

Response get_conversation_messages(std::int64_t cid, bool head) {
    // Refused when the lists' share of the server is taken (past the bound at once, past the
    // openings after a wait for its turn): a place is held from here until the answer's first
    // piece is made (its first page and the reads that piece needs), and the reader's share of the
    // bound until its answer ends.
    std::unique_ptr<ListReaderGate::Reader> reader = list_reader_gate().enter();
    // Looked up by the list page readers, as the pages are, on one database scope with the first
    // page: the lists take no more database scopes than they have threads.
    Opening opening = ListRead<Opening>::start(
                          [cid, head](DbScope& scope) {
                              Opening read;
                              const UserId user_id = ensure_local_user_id(scope);
                              read.owned = owns_conversation(scope, user_id, ConversationId{cid});
                              if (read.owned && !head)
                                  read.first_page = read_message_page(scope, ConversationId{cid}, MessageId{});
                              return read;
                          },
                          nullptr, ListTurn::opening)
                          ->wait();
    if (!opening.owned) {
        return Json{{"messages", Json::array()}};
    }
    // The first piece, made on the worker before the answer starts, writes the first page (and
    // waits for what it needs beyond it): a failing read answers as any failed request, and the
    // connection goes back before the client reads. An answer to HEAD makes no piece.
    auto body = std::make_shared<MessageListBody>(cid, std::move(reader), std::move(opening.first_page));
    return Response::paced_stream("application/json",
                                  [body](const PieceReady& ready) { return body->next(ready); });
}

}  // namespace irvo::storage
