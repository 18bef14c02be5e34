#include <memory>
#include <optional>
#include <string>

#include "tarvel/storage/list_read.h"
#include "tarvel/storage/message_list_body.h"
#include "tarvel/storage/route_inputs.h"
#include "common/http/response.h"

namespace irvo::storage {

Response get_conversation_messages(std::int64_t cid) {
    // Refused when the lists' share of the server is taken (past the bound at once, past the
    // openings after a wait for its turn): a place is held from here until the first page is
    // read, and the reader's share of the bound until its answer ends.
    std::unique_ptr<ListReaderGate::Reader> reader = list_reader_gate().enter();
    // Looked up by the list page readers, as the pages are: the lists take no more database
    // scopes than they have threads.
    const bool owned = ListRead<bool>::start(
                           [cid](DbScope& scope) {
                               const UserId user_id = ensure_local_user_id(scope);
                               return owns_conversation(scope, user_id, ConversationId{cid});
                           },
                           nullptr, true)
                           ->wait();
    if (!owned) {
        return Json{{"messages", Json::array()}};
    }
    // The first piece, made on the worker before the answer starts, reads the first page: a
    // failing read answers as any failed request, and the connection goes back before the client
    // reads.
    auto body = std::make_shared<MessageListBody>(cid, std::move(reader));
    return Response::paced_stream("application/json",
                                  [body](const PieceReady& ready) { return body->next(ready); });
}

}  // namespace irvo::storage
