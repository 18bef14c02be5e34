/*
 * Builds the responder that plays the fake model. One form sorts calls by kind, and the step form
 * wraps its list in a TurnReply and hands it to that first form, so summary and title calls use up
 * no step.
 */
#include "tests/fakes/turn_script.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace irvo::fakes {

FakeResponder turn_script(TurnReply turn_reply, std::string summary, std::string title) {
    return [turn_reply = std::move(turn_reply), summary = std::move(summary),
            title = std::move(title)](const RecordedRequest& request) {
        const std::string kind = chat_request_kind(request);
        if (kind == "summary") return chat_reply(summary);
        if (kind == "title") return chat_reply(title);
        return turn_reply(request);
    };
}

FakeResponder turn_script(std::vector<TurnStep> steps, std::string summary, std::string title) {
    if (steps.empty()) {
        throw std::invalid_argument("turn_script needs at least one step: the last one answers every further call");
    }
    struct Script {
        std::vector<TurnStep> steps;
        std::size_t next = 0;
        std::mutex mutex;  // guards next
    };
    // Held by shared_ptr because std::function copies its callable and a mutex cannot be copied;
    // copies of the responder therefore share one position.
    auto script = std::make_shared<Script>();
    script->steps = std::move(steps);
    TurnReply in_order = [script](const RecordedRequest& request) {
        std::size_t index = 0;
        {
            std::lock_guard lock(script->mutex);
            // next keeps counting past the end and min holds the index at the last step: two steps
            // give 0, 1, 1, 1.
            index = std::min(script->next++, script->steps.size() - 1);
        }
        return script->steps[index](parse_json(request.body));
    };
    return turn_script(std::move(in_order), std::move(summary), std::move(title));
}

TurnStep replies(std::string reply) {
    return [reply](const Json&) { return chat_reply(reply); };
}

}  // namespace irvo::fakes
