#include "tests/fakes/turn_script.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace irvo::fakes {

FakeResponder turn_script(std::vector<TurnStep> steps, std::string summary, std::string title) {
    struct Script {
        std::vector<TurnStep> steps;
        std::size_t next = 0;
        std::mutex mutex;  // guards next
    };
    auto script = std::make_shared<Script>();
    script->steps = std::move(steps);
    return [script, summary, title](const RecordedRequest& request) {
        const std::string kind = chat_request_kind(request);
        if (kind == "summary") return chat_reply(summary);
        if (kind == "title") return chat_reply(title);
        std::size_t index = 0;
        {
            std::lock_guard lock(script->mutex);
            index = std::min(script->next++, script->steps.size() - 1);
        }
        return script->steps[index](parse_json(request.body));
    };
}

TurnStep replies(std::string reply) {
    return [reply](const Json&) { return chat_reply(reply); };
}

}  // namespace irvo::fakes
