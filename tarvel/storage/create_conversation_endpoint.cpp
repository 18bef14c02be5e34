#include <limits>

#include "tarvel/storage/route_inputs.h"
#include "common/http/http_error.h"

namespace irvo::storage {
namespace {

// The body's `project_id`: absent or null for no project, otherwise a whole number that the
// column can hold. The project itself is not looked up.
std::optional<ProjectId> project_of(const Json& body) {
    const auto found = body.find("project_id");
    if (found == body.end() || found->is_null()) {
        return std::nullopt;
    }
    if (found->is_number_integer() &&
        !(found->is_number_unsigned() &&
          found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return ProjectId{found->get<std::int64_t>()};
    }
    throw HttpError(400, "project_id must be an integer");
}

}  // namespace

NewConversationRequest read_new_conversation_request(const Json& body) {
    NewConversationRequest request;
    request.title = conversation_title(body, "New chat");
    request.project_id = project_of(body);
    return request;
}

Json create_conversation_endpoint(const NewConversationRequest& body) {
    const UserId user_id = ensure_local_user_id();
    const std::string& title = body.title;
    const std::optional<ProjectId>& project_id = body.project_id;
    const ConversationId id = create_conversation(user_id, title, project_id);
    return Json{{"id", id}, {"title", title}};
}

}  // namespace irvo::storage
