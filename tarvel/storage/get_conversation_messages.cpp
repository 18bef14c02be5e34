#include "tarvel/storage/route_inputs.h"

namespace irvo::storage {

Json get_conversation_messages(std::int64_t cid) {
    const std::int64_t user_id = ensure_local_user_id();
    bool owned = false;
    {
        DbScope scope = db();
        owned = owns_conversation(scope, user_id, cid);
    }
    return Json{{"messages", owned ? list_messages(cid) : Json::array()}};
}

}  // namespace irvo::storage
