#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"

namespace irvo::fakes {

// One step of a scripted turn: the reply to one chat call, made from the call's JSON body.
using TurnStep = std::function<FakeReply(const Json& body)>;

// A responder for the chat path that answers a turn's calls (its first call and each follow-up)
// with the steps in order, the last step answering every further call; summary and title calls
// (chat_request_kind) get {"reply": summary} and {"reply": title}.
FakeResponder turn_script(std::vector<TurnStep> steps, std::string summary = "A summary.", std::string title = "A Title");

// A step that answers {"reply": reply} with status 200.
TurnStep replies(std::string reply);

}  // namespace irvo::fakes
