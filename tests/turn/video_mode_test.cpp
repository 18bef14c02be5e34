/*
 * Drives the video turn from the first status to the stored reply, with a fake cloud answering the
 * generate, status and download requests. The fixture installs settings that point at that cloud,
 * creates a user and a conversation, and puts a fixed clock and a recording sleep into the hooks.
 * Most tests script the cloud's replies, call run() and compare the events it returns with the
 * files saved, the messages stored, the requests recorded and the lines printed. Tests in which
 * the conversation disappears call run_video_mode themselves, because run() expects a closing done
 * event and a deleted conversation ends in ConversationGone instead. One test goes through
 * run_turn with a client that leaves, so there the hooks of the fixture play no part.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tarvel/turn/turn.h"
#include "tarvel/turn/turn_internal.h"
#include "tarvel/turn/video_mode.h"
#include "common/base64/base64.h"
#include "common/http/stream.h"
#include "common/regex/regex.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/turn/leaving_client.h"

namespace irvo::turn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeReply;
using Event = std::pair<std::string, Json>;

// Builds an event exactly as the road emits it, so that tests can compare whole event lists with
// == and catch a missing, extra or reordered event as well as a wrong text.
Event status_event(const std::string& text) {
    return {"status", Json{{"text", text}}};
}
Event message_event(const std::string& text) {
    return {"message", Json{{"delta", text}}};
}
// Besides being the expected first event, this is the moment at which one of the deletion tests
// removes the conversation, so a changed text here would keep that step from being reached.
const Event kStart = status_event("🎬 Starting video generation...");
const Event kDone = {"done", Json::object()};

// A video turn of the local user in a fresh database, against the fake cloud, with the waits
// recorded instead of slept.
class VideoMode : public ::testing::Test {
protected:
    // The order matters: the settings go in before the database is prepared, the user must exist
    // before its settings and conversation, and the conversation watch needs both ids. A test that
    // replaces the conversation has to make a new watch as well.
    void SetUp() override {
        use_cloud(cloud_.base_url());
        // Run inside printed_lines so that what the preparation prints is taken there and does not
        // mix with the lines a test examines later.
        storage::test::printed_lines(storage::init_db);
        inputs_.user_id = storage::ensure_local_user_id();
        storage::upsert_local_settings(inputs_.user_id, "cloud-key");
        inputs_.conversation_id = storage::create_conversation(inputs_.user_id, "video chat");
        inputs_.message_text = "A lighthouse in a storm";
        inputs_.conversation_watch =
            std::make_shared<storage::ConversationWatch>(inputs_.user_id, inputs_.conversation_id);
        // A fixed clock makes the time part of a saved video's name predictable: 1700000000
        // appears in irvo_video_1700000000_ followed by eight hex digits.
        hooks_.now_seconds = [] { return std::int64_t{1700000000}; };
        // Returns at once, so forty waits of 15 seconds cost no time, while the recorded numbers
        // still show how often and how long the road meant to wait.
        hooks_.sleep = [this](std::chrono::seconds wait) { sleeps_.push_back(static_cast<int>(wait.count())); };
        // The default start of a job. Tests about polling, downloading or storing rely on it and
        // script only the later steps; tests about the start itself register another reply for the
        // same path.
        cloud_.on("POST", "/api/local/kling/generate",
                  fakes::json_reply(200, R"({"task_id": "job-7", "status": "submitted"})"));
    }

    // Installs a complete new set of settings, not just the address, so it can be called again in
    // the middle of a test to move the road to another server. The pictures folder lies below
    // home_, which keeps saved videos in this test's own folder.
    void use_cloud(const std::string& base_url) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = "general";
        settings.ACTIVE_PACK = *launcher::find_pack("general");
        settings.CLOUD_BASE_URL = base_url;
        settings.PICTURES_DIR = home_.path() / "Pictures" / "Irvo";
        core::install_settings(settings);
    }

    // Runs the road and answers its events and printed lines.
    std::vector<Event> run() {
        std::vector<Event> events;
        lines_ = storage::test::printed_lines([&] {
            run_video_mode(
                inputs_, [&](std::string_view event, const Json& data) { events.emplace_back(event, data); }, hooks_);
        });
        // Each run that reaches its end must send done exactly once and as the last event. The
        // checks sit here so that every caller gets them, even one that ignores the returned
        // events.
        EXPECT_EQ(std::count(events.begin(), events.end(), kDone), 1);
        EXPECT_EQ(events.back(), kDone);
        return events;
    }

    fs::path videos() const { return core::settings().PICTURES_DIR / "videos"; }
    // The folder need not exist when no video was saved, and iterating a missing folder would
    // throw, so that case answers an empty list. The order of directory entries is unspecified;
    // callers therefore look at the count or at a single name.
    std::vector<std::string> saved_videos() const {
        std::vector<std::string> names;
        if (fs::is_directory(videos())) {
            for (const auto& entry : fs::directory_iterator(videos()))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // Lists all messages of the conversation. The fixture stores no user message, so whatever is
    // found here was put there by the road.
    Json stored_replies() const { return storage::list_messages(inputs_.conversation_id.value()); }
    // Compares only the beginning of the path, so the download request is found although its path
    // carries a query, and the status prefix without a job id finds the polls of any job.
    std::vector<fakes::RecordedRequest> requests_to(const std::string& prefix) const {
        std::vector<fakes::RecordedRequest> found;
        for (const auto& request : cloud_.requests()) {
            if (request.path.starts_with(prefix)) found.push_back(request);
        }
        return found;
    }

    // Declared first and so destroyed last: members go in reverse order, and the database outlives
    // the conversation watch held by inputs_.
    irvo::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    irvo::test::TempFolder home_;
    VideoTurnInputs inputs_;
    VideoModeHooks hooks_;
    std::vector<int> sleeps_;
    std::vector<std::string> lines_;
};

// Three polls give two waits, since the third poll already reports the finished video. The first
// reply has no progress and is shown as 0%; the time shown is the sum of the waits so far, hence
// 0s, 15s and 30s.
TEST_F(VideoMode, AVideoIsMadeSavedShownAndStored) {
    cloud_.on_sequence("GET", "/api/local/kling/status/job-7",
                       {fakes::json_reply(200, R"({"status": "submitted"})"),
                        fakes::json_reply(200, R"({"status": "processing", "progress": 40})"),
                        fakes::json_reply(200, R"({"status": "completed", "progress": 100,
                                        "video_url": "https://cdn.example/v.mp4?a=1&b=x:y"})")});
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
    const std::vector<Event> events = run();

    ASSERT_EQ(saved_videos().size(), 1u);
    const std::string name = saved_videos()[0];
    // The hex part changes from run to run, so the name is checked by its shape and then taken
    // from disk to build the expected event and attachment.
    EXPECT_TRUE(Regex(R"(irvo_video_1700000000_[0-9a-f]{8}\.mp4)").is_full_match(name)) << name;
    const fs::path file = videos() / name;
    EXPECT_EQ(irvo::test::read_file(file), "the video bytes");
    const Json reference = {{"filename", name}, {"path", "/pictures/videos/" + name}, {"type", "video/mp4"}};
    EXPECT_EQ(events,
              (std::vector<Event>{kStart,
                                  status_event("🎬 Generating video... 0% (0s)"),
                                  status_event("🎬 Generating video... 40% (15s)"),
                                  status_event("🎬 Generating video... 100% (30s)"),
                                  message_event("✅ Video generated!\n\n📁 Saved to: `" + file.string() + "`\n\n"),
                                  {"file", Json{{"files", {reference}}}},
                                  kDone}));
    EXPECT_EQ(sleeps_, (std::vector<int>{15, 15}));

    const Json stored = stored_replies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["role"], "assistant");
    // The stored text is the shown message without its two closing line feeds.
    EXPECT_EQ(stored[0]["content"], "✅ Video generated!\n\n📁 Saved to: `" + file.string() + "`");
    EXPECT_EQ(storage::test::unordered(stored[0]["attachments"]), storage::test::unordered(Json::array({reference})));

    const auto started = requests_to("/api/local/kling/generate").at(0);
    EXPECT_EQ(started.header("Authorization"), "Bearer cloud-key");
    // Compared as text, not as parsed JSON, so the order of the keys and the spacing count too.
    EXPECT_EQ(started.body, R"({"prompt": "A lighthouse in a storm", "duration": 10, "mode": "pro", )"
                            R"("aspect_ratio": "16:9", "version": "3.0", "enable_audio": true})");
    EXPECT_EQ(requests_to("/api/local/kling/status/job-7").size(), 3u);
    // The video's address has its own ? and &. Unless they are percent-encoded, "&b=x:y" would be
    // read as a second parameter of the download request and the address would arrive cut off
    // after "a=1".
    EXPECT_EQ(requests_to("/api/local/kling/download").at(0).path,
              "/api/local/kling/download?url=https%3A%2F%2Fcdn.example%2Fv.mp4%3Fa%3D1%26b%3Dx%3Ay");
    EXPECT_EQ(lines_.front(), "[VIDEO MODE] Starting Kling generation: A lighthouse in a storm");
    // "the video bytes" is 15 characters long, which is the size the log line has to give.
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "[VIDEO MODE] Saved: " + file.string() + " (15 bytes)"),
              lines_.end());
}

// The conversation deleted while the video is made: neither the reply nor the video is kept, and
// the road ends refused as a turn of a deleted conversation does, not with its end.
TEST_F(VideoMode, AConversationDeletedWhileTheVideoIsMadeKeepsNeitherReplyNorVideo) {
    cloud_.on_sequence("GET", "/api/local/kling/status/job-7",
                       {fakes::json_reply(200, R"({"status": "processing"})"),
                        fakes::json_reply(200, R"({"status": "completed", "video_url": "https://cdn.example/v"})")});
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
    // Deleted during the wait between two polls.
    hooks_.sleep = [this](std::chrono::seconds) {
        // The row is removed with plain SQL and not through the delete endpoint. The road still
        // downloads once, as checked below, and learns of the deletion only when it comes to store
        // the reply.
        storage::test::run("DELETE FROM conversations WHERE id = $1", inputs_.conversation_id.value());
    };
    std::vector<Event> events;
    bool refused = false;
    lines_ = storage::test::printed_lines([&] {
        // Caught inside the capturing lambda: an exception that left it would skip the assignment
        // to lines_, and the log line checked below would be lost.
        try {
            run_video_mode(
                inputs_, [&](std::string_view event, const Json& data) { events.emplace_back(event, data); }, hooks_);
        } catch (const ConversationGone&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(std::count(events.begin(), events.end(), kDone), 0);
    // Nothing of the video is shown or kept.
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const Event& event) { return event.first == "file"; }));
    EXPECT_EQ(requests_to("/api/local/kling/download").size(), 1u);
    EXPECT_TRUE(saved_videos().empty());
    const std::string not_stored = "[VIDEO MODE] The conversation was deleted: the reply is not stored";
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), not_stored), lines_.end());
    EXPECT_EQ(storage::test::run("SELECT count(*) FROM messages WHERE conversation_id = $1",
                                 inputs_.conversation_id.value())[0][0].as<int>(),
              0);
}

// The conversation deleted by this server at each step of the road: before the job is asked for
// (once the road has said it starts), while the cloud starts the job, between two polls, and while
// the last poll answers (before the download). From the delete on the cloud gets no request, no
// video is saved, nothing is stored, and the road ends refused instead of with its end.
TEST_F(VideoMode, AConversationDeletedAtAnyStepGetsNoFurtherRequest) {
    enum class Step { before_generate, during_generate, between_polls, before_download };
    const struct {
        Step step;
        const char* name;
    } steps[] = {{Step::before_generate, "before the job is asked for"},
                 {Step::during_generate, "while the cloud starts the job"},
                 {Step::between_polls, "between two polls"},
                 {Step::before_download, "while the last poll answers"}};
    const std::string png = base64_encode(irvo::test::png_image());
    for (const auto& at : steps) {
        SCOPED_TRACE(at.name);
        // The pass before deleted its conversation, so each pass needs a fresh one and a watch
        // bound to the new id.
        inputs_.conversation_id = storage::create_conversation(inputs_.user_id, "video chat");
        inputs_.conversation_watch =
            std::make_shared<storage::ConversationWatch>(inputs_.user_id, inputs_.conversation_id);
        inputs_.raw_attachments = {{{"name", "a.png"}, {"data_url", "data:image/png;base64," + png}}};
        // Requests of the earlier passes must go, because sent_by_then is used as an index into
        // the recorded list.
        cloud_.clear_requests();
        std::optional<std::size_t> sent_by_then;
        // Notes how many requests had been recorded once the delete was through. That number is
        // also the index of the first request that would come too late: with 2 recorded, entries 0
        // and 1 are allowed and entry 2 is a failure.
        const auto delete_it = [&] {
            storage::delete_conversation_endpoint(inputs_.conversation_id.value(), {});
            sent_by_then = cloud_.requests().size();
        };
        const auto deleting_at = [&](Step step, fakes::FakeReply reply) {
            // step and reply are copied, since they are parameters that end when deleting_at
            // returns, while the handler is called later. The rest is held by reference and lives
            // only for this pass, which is why each pass registers its handlers anew.
            return [&, step, reply](const fakes::RecordedRequest&) {
                if (at.step == step) delete_it();
                return reply;
            };
        };
        cloud_.on_request("POST", "/api/local/kling/generate",
                          deleting_at(Step::during_generate,
                                      fakes::json_reply(200, R"({"task_id": "job-7", "status": "submitted"})")));
        int polls = 0;
        cloud_.on_request("GET", "/api/local/kling/status/job-7", [&](const fakes::RecordedRequest&) {
            // Polls 1 and 2 answer processing and poll 3 completed, so an undisturbed road has two
            // waits, and the delete before the download happens while poll 3 is being answered.
            if (++polls < 3) return fakes::json_reply(200, R"({"status": "processing"})");
            if (at.step == Step::before_download) delete_it();
            return fakes::json_reply(200, R"({"status": "completed", "video_url": "https://cdn.example/v"})");
        });
        cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
        hooks_.sleep = [&](std::chrono::seconds) {
            // Only the first wait deletes. If a road that went on could delete again at the second
            // wait, sent_by_then would move up and hide the poll sent in between.
            if (at.step == Step::between_polls && polls == 1) delete_it();
        };
        std::vector<Event> events;
        bool refused = false;
        lines_ = storage::test::printed_lines([&] {
            try {
                run_video_mode(
                    inputs_,
                    [&](std::string_view event, const Json& data) {
                        events.emplace_back(event, data);
                        // The delete runs inside the event callback, before the road gets control
                        // back, so the request for the job itself would already be one too many.
                        if (at.step == Step::before_generate && events.back() == kStart) delete_it();
                    },
                    hooks_);
            } catch (const ConversationGone&) {
                refused = true;
            }
        });
        EXPECT_TRUE(refused);
        // An empty value means the step was never reached, and the pass would prove nothing.
        // ASSERT ends the test here, before the value is dereferenced below.
        ASSERT_TRUE(sent_by_then.has_value());
        const std::vector<fakes::RecordedRequest> requests = cloud_.requests();
        // Reports each late request by method and path, which tells more about the step that went
        // on than a wrong count would.
        for (std::size_t i = *sent_by_then; i < requests.size(); ++i) {
            ADD_FAILURE() << "sent after the delete: " << requests[i].method << " " << requests[i].path;
        }
        EXPECT_EQ(std::count(events.begin(), events.end(), kDone), 0);
        EXPECT_TRUE(saved_videos().empty());
        EXPECT_TRUE(stored_replies().empty());
    }
}

TEST_F(VideoMode, TheFirstImageAttachmentIsSentInTheMediaTypeItsBytesShow) {
    const std::string png = base64_encode(irvo::test::png_image());
    // The first attachment whose bytes are a picture: not the one that only claims to be one.
    inputs_.raw_attachments = {{{"name", "a.pdf"}, {"data_url", "data:application/pdf;base64,UERG"}},
                               {{"name", "fake.png"}, {"data_url", "data:image/png;base64,UE5H"}},
                               {{"name", "b.png"}, {"data_url", "data:image/png;base64," + png}},
                               {{"name", "c.jpg"}, {"data_url", "data:image/jpeg;base64,/9j/4AAQ"}}};
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "failed", "error": "blocked prompt"})"));
    // A status event is sent for the poll that reports the failure too, so the 0% line comes
    // before the error message.
    EXPECT_EQ(run(), (std::vector<Event>{kStart, status_event("🎬 Generating video... 0% (0s)"),
                                         message_event("❌ Video generation failed: blocked prompt\n"), kDone}));
    const Json job = parse_json(requests_to("/api/local/kling/generate").at(0).body);
    EXPECT_EQ(job["image_url"], "data:image/png;base64," + png);

    // A JPEG is sent as one, whatever its data URL claims.
    inputs_.raw_attachments = {{{"name", "c.png"}, {"data_url", "data:image/png;base64,/9j/4AAQ"}}};
    // Without this, at(0) below would find the job request of the first run and compare the PNG
    // again.
    cloud_.clear_requests();
    run();
    EXPECT_EQ(parse_json(requests_to("/api/local/kling/generate").at(0).body)["image_url"],
              "data:image/jpeg;base64,/9j/4AAQ");
}

TEST_F(VideoMode, EveryEndingSaysWhatHappened) {
    struct Case {
        std::string name;
        std::vector<FakeReply> statuses;
        // The expected beginning of the message just before done. A prefix is enough because "❌
        // Error: " is followed by the text of the parse error, which is not fixed here.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"failed without error",
         {fakes::json_reply(200, R"({"status": "failed"})")},
         "❌ Video generation failed: Unknown error\n"},
        {"no url",
         {fakes::json_reply(200, R"({"status": "completed", "video_url": ""})")},
         "❌ No video URL in response\n"},
        {"status refused",
         {fakes::json_reply(500, "oops")},
         "❌ Video generation failed: the status check answered 500\n"},
        {"status not json", {fakes::json_reply(200, "<html>", "text/html")}, "❌ Error: "},
    };
    for (const Case& c : cases) {
        cloud_.on_sequence("GET", "/api/local/kling/status/job-7", c.statuses);
        const std::vector<Event> events = run();
        // The shortest road is start, message and done. The assertion also keeps the index size()
        // - 2 below within the list.
        ASSERT_GE(events.size(), 3u) << c.name;
        EXPECT_EQ(events.front(), kStart) << c.name;
        EXPECT_TRUE(events[events.size() - 2].second.value("delta", "").starts_with(c.message)) << c.name;
        EXPECT_EQ(events[events.size() - 2].first, "message") << c.name;
    }
    // Checked once after the loop: all cases share one conversation and one folder, so a reply or
    // video left by any of them would show up here.
    EXPECT_TRUE(stored_replies().empty());
    EXPECT_TRUE(saved_videos().empty());
}

TEST_F(VideoMode, AJobThatNeverEndsTimesOutAfterFortyPolls) {
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "processing", "progress": 5})"));
    const std::vector<Event> events = run();
    // One start, 40 status events, the time-out message and done make 43. The last status stands
    // at index 40 and comes after 39 waits: 39 * 15 = 585 seconds.
    ASSERT_EQ(events.size(), 43u);
    EXPECT_EQ(events[40], status_event("🎬 Generating video... 5% (585s)"));
    EXPECT_EQ(events[41], message_event("❌ Video generation timed out\n"));
    // One wait for each poll, so the road also waits after the fortieth before it gives up.
    EXPECT_EQ(sleeps_.size(), 40u);
}

TEST_F(VideoMode, StartAndDownloadFailures) {
    cloud_.on("POST", "/api/local/kling/generate", fakes::json_reply(402, R"({"detail": "no credits"})"));
    // For a refused start the body of the cloud's reply is shown as it came, braces and quotes
    // included, and not just its detail.
    EXPECT_EQ(run(), (std::vector<Event>{
                         kStart, message_event("❌ Video generation failed: {\"detail\": \"no credits\"}\n"), kDone}));
    EXPECT_TRUE(requests_to("/api/local/kling/status/").empty());

    // A job id that would change the status path is never used.
    for (const std::string job :
         {R"({"status": "ok"})", R"({"task_id": "../../gmail/send"})", R"({"task_id": null})"}) {
        cloud_.on("POST", "/api/local/kling/generate", fakes::json_reply(200, job));
        // The message directly follows the start event: with a missing, path-like or null id the
        // road stops before the first poll.
        EXPECT_EQ(run()[1], message_event("❌ Video generation failed: the cloud answered without a valid job id\n"))
            << job;
    }
    EXPECT_TRUE(requests_to("/api/local/kling/status/").empty());

    // A number is accepted as a job id as well and is written into the status path as its digits.
    cloud_.on("POST", "/api/local/kling/generate", fakes::json_reply(200, R"({"task_id": 12345})"));
    cloud_.on("GET", "/api/local/kling/status/12345",
              fakes::json_reply(200, R"({"status": "completed", "video_url": "u"})"));
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(404, "gone"));
    // Index 2, because the one poll has added a status event between the start and the message.
    EXPECT_EQ(run().at(2), message_event("❌ Failed to download video\n"));

    // A video larger than the limit is refused and nothing of it stays.
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, std::string(5000, 'v'), "video/mp4"));
    // The body of 5000 bytes is larger than this limit of 4096, so the refusal comes from its size
    // alone; status and media type are those of a good download.
    hooks_.max_video_bytes = 4096;
    const std::vector<Event> too_large = run();
    EXPECT_TRUE(too_large.at(2).second["delta"].get<std::string>().starts_with("❌ Error: ")) << too_large.at(2).second;
    EXPECT_TRUE(saved_videos().empty());
    EXPECT_TRUE(stored_replies().empty());

    // Nothing answers at this address, so the very first request fails. That leaves three events:
    // start, the error and done.
    use_cloud(irvo::test::unserved_base_url());
    const std::vector<Event> unreachable = run();
    EXPECT_EQ(unreachable.size(), 3u);
    EXPECT_TRUE(unreachable[1].second["delta"].get<std::string>().starts_with("❌ Error: "));
    EXPECT_NE(std::find_if(lines_.begin(), lines_.end(),
                           [](const std::string& line) { return line.starts_with("[VIDEO MODE] Error: "); }),
              lines_.end());
}

TEST_F(VideoMode, AStoreFailureIsLoggedAndTheTurnEnds) {
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "completed", "video_url": "u"})"));
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "bytes", "video/mp4"));
    // The conversation row stays, only the table for its messages is gone. Storing therefore fails
    // with a database error and not as a deleted conversation, and the turn ends normally with
    // done.
    storage::test::run("ALTER TABLE messages RENAME TO messages_gone");
    const std::vector<Event> events = run();
    // Start, one status, the message, the file and done. The client gets the file although the
    // reply could not be stored, and the video stays on disk.
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3].first, "file");
    EXPECT_NE(std::find_if(lines_.begin(), lines_.end(),
                           [](const std::string& line) { return line.starts_with("[VIDEO MODE] Persist failed: "); }),
              lines_.end());
    EXPECT_EQ(saved_videos().size(), 1u);
}

TEST_F(VideoMode, AVideoTurnWhoseClientLeavesStillSavesAndStoresTheVideo) {
    // run_turn is not given the hooks of the fixture, so the recording sleep does not apply. The
    // first poll already answers completed, which spares the test a real wait.
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "completed", "video_url": "u"})"));
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "bytes", "video/mp4"));
    irvo::test::ScopedEnv env;
    env.set("HOME", home_.path().string());
    // Leaving at the first status, while the road tells of the saved video, or at its file.
    const std::vector<std::string> leaving_points = {"event: status\n", "event: message\n", "event: file\n"};
    for (const std::string& at : leaving_points) {
        TurnContext context;
        context.user_id = inputs_.user_id;
        context.conversation_id = inputs_.conversation_id;
        context.message_text = inputs_.message_text;
        context.mode_tag = "video";
        context.conversation_watch = inputs_.conversation_watch;
        LeavesAt out(at);
        TurnOutcome outcome;
        EXPECT_NO_THROW(storage::test::printed_lines([&] { outcome = run_turn(context, out); })) << at;
        EXPECT_FALSE(outcome.failure) << at;
        // One write after leaving is expected, the one in which the turn meets the closed
        // connection; a second would mean that it keeps writing.
        EXPECT_EQ(out.after_leaving, 1) << at << ": the turn went on writing to a client that had gone";
    }
    // The passes share one conversation and one folder, so three videos and three replies together
    // mean that none of the leaving points lost its result.
    EXPECT_EQ(saved_videos().size(), leaving_points.size());
    const Json stored = stored_replies();
    ASSERT_EQ(stored.size(), leaving_points.size());
    for (const Json& row : stored) {
        EXPECT_EQ(row["role"], "assistant");
        EXPECT_TRUE(row["content"].get<std::string>().starts_with("✅ Video generated!")) << row;
        EXPECT_EQ(row["attachments"].size(), 1u) << row;
    }
}

TEST_F(VideoMode, ADownloadThatTricklesPastItsTimeOutFails) {
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "completed", "video_url": "u"})"));
    // Each piece comes well within the time-out, the whole video well after it.
    fakes::FakeReply trickle = fakes::json_reply(200, "", "video/mp4");
    // 40 pieces at 100 ms take about 4 seconds against a limit of 1 second. A limit that started
    // again with each piece would never be reached, so this shows that it covers the whole
    // transfer.
    trickle.chunks.assign(40, fakes::FakeChunk{100ms, "v"});
    cloud_.on("GET", "/api/local/kling/download", trickle);
    hooks_.download_timeout = 1s;
    const std::vector<Event> events = run();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].first, "message");
    const std::string text = events[2].second["delta"];
    EXPECT_TRUE(text.starts_with("❌ Error: ") && text.ends_with(": timed out\n")) << text;
    EXPECT_TRUE(saved_videos().empty());
    // The pieces that arrived before the time-out leave neither a file in the videos folder nor a
    // message.
    EXPECT_TRUE(stored_replies().empty());
}

}  // namespace
}  // namespace irvo::turn::test
