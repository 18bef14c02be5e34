#pragma once

// The cloud's side of code-pack turns: the code-pack model answers with the replies a test
// scripts, in order, then with a fallback; the model that writes the workspace texts answers with
// a fixed text; any other chat call (summary and title updates) with another fixed text.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"

namespace irvo::fakes {

class CodePackModel {
public:
    static constexpr const char* kModel = "claude-opus-4-6";
    static constexpr const char* kWorkspaceText = "Haiku says: a demo app.";
    static constexpr const char* kSummary = "The user edits a demo app.";

    static FakeReply reply_text(const std::string& text, int status = 200) { return chat_reply(text, status); }

    // A compact tool call as the model writes it.
    static std::string call(const std::string& tool, const Json& parameters) {
        return dumps_ascii(Json{{"tool_name", tool}, {"parameters", parameters}});
    }

    void script(std::vector<FakeReply> replies, FakeReply fallback = reply_text("Done.")) {
        std::lock_guard lock(mutex_);
        script_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
        fallback_ = std::move(fallback);
    }

    // Holds back each answer of the workspace texts' model this long.
    void delay_workspace_texts(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        workspace_text_delay_ = delay;
    }

    // Runs on the fake's thread before the code-pack model answers a call, given the call's number
    // (0: the first since this was set): a test holds a call there.
    void before_each_answer(std::function<void(int call)> hook) {
        std::lock_guard lock(mutex_);
        before_answer_ = std::move(hook);
        answered_ = 0;
    }

    // Runs on the fake's thread before the workspace texts' model answers a call, given the
    // call's number (0: the first since this was set): a test holds a call there.
    void before_each_workspace_text(std::function<void(int call)> hook) {
        std::lock_guard lock(mutex_);
        before_workspace_text_ = std::move(hook);
        workspace_texts_answered_ = 0;
    }

    // Serves "/api/local/chat" of `cloud`; the model must outlive the cloud's use of it.
    void serve(FakeCloud& cloud) {
        cloud.on_request("POST", "/api/local/chat", [this](const RecordedRequest& request) {
            const std::string model = parse_json(request.body).value("model", "");
            if (model != kModel && !model.starts_with("claude-haiku")) return reply_text(kSummary);
            std::unique_lock lock(mutex_);
            if (model != kModel) {
                if (before_workspace_text_) {
                    const std::function<void(int)> hook = before_workspace_text_;
                    const int call = workspace_texts_answered_++;
                    lock.unlock();
                    hook(call);
                    lock.lock();
                }
                FakeReply text = reply_text(kWorkspaceText);
                text.delay = workspace_text_delay_;
                return text;
            }
            if (before_answer_) {
                const std::function<void(int)> hook = before_answer_;
                const int call = answered_++;
                lock.unlock();
                hook(call);
                lock.lock();
            }
            if (script_.empty()) return fallback_;
            FakeReply next = std::move(script_.front());
            script_.pop_front();
            return next;
        });
    }

    // The bodies the code-pack model was sent, in order.
    static std::vector<Json> model_calls(const FakeCloud& cloud) {
        std::vector<Json> bodies;
        for (const RecordedRequest& request : cloud.requests()) {
            if (request.path != "/api/local/chat") continue;
            Json body = parse_json(request.body);
            if (body.value("model", "") == kModel) bodies.push_back(std::move(body));
        }
        return bodies;
    }

private:
    // guards script_, fallback_, workspace_text_delay_, before_answer_, answered_,
    // before_workspace_text_ and workspace_texts_answered_
    std::mutex mutex_;
    std::deque<FakeReply> script_;
    std::function<void(int)> before_answer_;
    int answered_ = 0;
    std::function<void(int)> before_workspace_text_;
    int workspace_texts_answered_ = 0;
    FakeReply fallback_ = reply_text("Done.");
    std::chrono::milliseconds workspace_text_delay_{0};
};

}  // namespace irvo::fakes
