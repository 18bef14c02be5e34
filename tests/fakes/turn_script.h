#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"

namespace irvo::fakes {

// How the fake model answers one of a turn's chat calls (its first call or a follow-up), made from
// the recorded request.
using TurnReply = std::function<FakeReply(const RecordedRequest& request)>;

// One step of a scripted turn: the reply to one chat call, made from the call's JSON body.
using TurnStep = std::function<FakeReply(const Json& body)>;

// The one way to script the fake model: a responder for the chat paths that answers summary and
// title calls (chat_request_kind) with chat_reply(summary) and chat_reply(title), and every other
// call of the turn with `turn_reply`.
FakeResponder turn_script(TurnReply turn_reply, std::string summary = "A summary.", std::string title = "A Title");

// The same with the turn's calls answered by the steps in order, the last step answering every
// further call. Throws std::invalid_argument for an empty list.
FakeResponder turn_script(std::vector<TurnStep> steps, std::string summary = "A summary.",
                          std::string title = "A Title");

// A step that answers chat_reply(reply).
TurnStep replies(std::string reply);

}  // namespace irvo::fakes
