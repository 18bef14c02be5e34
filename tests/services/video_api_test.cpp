/*
 * Runs the video client against a fake HTTP service and checks both ends of each call: the request
 * that arrived and the JSON record that came back. A test registers replies by method and path,
 * calls the client, then reads the recorded requests. The client finds the fake through an
 * environment variable set in the fixture's constructor, so that must happen before the first
 * call. Trouble at the service is expected as a record with ok false; an exception is expected
 * just where the progress callback throws one.
 */
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "embrix/services/video_api/uncalled/uncalled.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"

namespace irvo::video_test {
namespace {

using namespace services;
using fakes::FakeCloud;
using fakes::FakeReply;

// The video API played by the fake cloud service.
class VideoApi : public ::testing::Test {
protected:
    // The base address gets an extra trailing slash, while replies are registered under paths such
    // as /v1/videos, so the client has to join the two in a way that still matches.
    VideoApi() { env_.set("IRVO_SORA_BASE_URL", cloud_.base_url() + "/"); }

    // Members are destroyed in reverse order of declaration, so env_ goes before the service whose
    // address it holds.
    FakeCloud cloud_;
    irvo::test::ScopedEnv env_;
};

TEST_F(VideoApi, CreateSendsJsonOrAMultipartForm) {
    cloud_.on("POST", "/v1/videos", fakes::json_reply(200, R"({"id": "video_1", "status": "in_progress"})"));
    EXPECT_EQ(create_video("key-1", "a calm sea"),
              (Json{{"ok", true}, {"video_id", "video_1"}, {"status", "in_progress"}, {"progress", 0}}));
    const auto plain = cloud_.requests().at(0);
    EXPECT_EQ(plain.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    // Only a key and a prompt were passed, so the model, size and seconds are defaults. Seconds
    // travels as the text "8", not as a number.
    EXPECT_EQ(parse_json(plain.body),
              (Json{{"prompt", "a calm sea"}, {"model", "sora-2-pro"}, {"size", "1280x720"}, {"seconds", "8"}}));

    // Without this, at(0) below would still be the JSON request from the first call.
    cloud_.clear_requests();
    cloud_.on("POST", "/v1/videos", fakes::json_reply(200, R"({"id": "video_2"})"));
    // The explicit length of 17 keeps the zero byte and the "!" after it. Built from the literal
    // alone, the string would end after 15 bytes and a body cut at the zero would go unnoticed.
    const std::string image("\xff\xd8\xff\xe0 jpeg bytes\0!", 17);
    // Passing an image switches the request from JSON to a form. The reply has no status, which is
    // read as "queued".
    EXPECT_EQ(create_video("key-1", "from a photo", "sora-2", "720x1280", 4, image)["status"], "queued");
    const auto form = cloud_.requests().at(0);
    EXPECT_TRUE(form.header("Content-Type").starts_with("multipart/form-data; boundary="))
        << form.header("Content-Type");
    // Text fields are matched together with the blank line between header and value, so a value
    // under the wrong name fails. The picture is matched whole, zero byte included.
    for (const std::string& part : std::vector<std::string>{
             "name=\"prompt\"\r\n\r\nfrom a photo\r\n", "name=\"model\"\r\n\r\nsora-2\r\n",
             "name=\"size\"\r\n\r\n720x1280\r\n", "name=\"seconds\"\r\n\r\n4\r\n",
             "name=\"input_reference\"; filename=\"image.jpg\"", "Content-Type: image/jpeg", image}) {
        EXPECT_NE(form.body.find(part), std::string::npos) << part;
    }
}

TEST_F(VideoApi, FailuresBecomeRecords) {
    cloud_.on("POST", "/v1/videos", fakes::json_reply(401, R"({"error": "bad key"})"));
    // A failed create quotes the status and the raw body; the status and download errors below
    // give the number alone.
    EXPECT_EQ(create_video("k", "p"), (Json{{"ok", false}, {"error", R"(Sora API error 401: {"error": "bad key"})"}}));
    // A 200 reply whose body is not JSON counts as a failure too.
    cloud_.on("POST", "/v1/videos", fakes::json_reply(200, "<html>busy</html>", "text/html"));
    EXPECT_EQ(create_video("k", "p")["ok"], false);
    cloud_.on("GET", "/v1/videos/video_1", fakes::json_reply(503, "down"));
    EXPECT_EQ(get_video_status("k", "video_1"), (Json{{"ok", false}, {"error", "Status check failed: 503"}}));
    cloud_.on("GET", "/v1/videos/video_1/download", fakes::json_reply(404, "{}"));
    EXPECT_EQ(download_video("k", "video_1"), (Json{{"ok", false}, {"error", "Download failed: 404"}}));

    // Ids that would change the path are never sent.
    cloud_.clear_requests();
    // An empty id, a leading dot, a slash, a question mark and a space are each refused; ".hidden"
    // shows that one leading dot is enough.
    for (const std::string id : {"", "..", "../other", "a/b", "a?x=1", "a b", ".hidden"}) {
        EXPECT_EQ(get_video_status("k", id)["error"], "Invalid video id") << id;
        EXPECT_EQ(download_video("k", id)["error"], "Invalid video id") << id;
    }
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(VideoApi, AClosedPortIsAFailureRecord) {
    const std::string closed = irvo::test::unserved_base_url();
    // Replaces the address set by the constructor, so the client must not hold on to one it read
    // earlier.
    env_.set("IRVO_SORA_BASE_URL", closed);
    const Json created = create_video("k", "p");
    EXPECT_EQ(created["ok"], false);
    EXPECT_NE(created["error"].get<std::string>().find("connection refused"), std::string::npos) << created.dump();
}

TEST_F(VideoApi, StatusAndDownload) {
    cloud_.on("GET", "/v1/videos/video_1", fakes::json_reply(200, R"({"status": "in_progress", "progress": 40})"));
    // The service's reply names no id, so video_id comes from the argument. On success the error
    // key is present and null.
    EXPECT_EQ(
        get_video_status("k", "video_1"),
        (Json{{"ok", true}, {"video_id", "video_1"}, {"status", "in_progress"}, {"progress", 40}, {"error", nullptr}}));
    // The literal is split because the "f" of "ftyp" would otherwise be read as a further hex
    // digit of \x18. The length, 4 + 8 = 12, is needed because the first byte is zero.
    const std::string bytes(
        "\0\0\0\x18"
        "ftypmp42",
        12);
    cloud_.on("GET", "/v1/videos/video_1/download", fakes::json_reply(200, bytes, "video/quicktime"));
    const Json video = download_video("k", "video_1");
    EXPECT_EQ(video["ok"], true);
    const auto& kept = video["video_bytes"].get_binary();
    EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes);
    EXPECT_EQ(video["content_type"], "video/quicktime");
    EXPECT_EQ(video["size_bytes"], 12);
}

TEST_F(VideoApi, GenerateCreatesPollsAndDownloads) {
    cloud_.on("POST", "/v1/videos", fakes::json_reply(200, R"({"id": "video_9"})"));
    cloud_.on_sequence("GET", "/v1/videos/video_9",
                       {fakes::json_reply(200, R"({"status": "queued"})"),
                        fakes::json_reply(200, R"({"status": "in_progress", "progress": 50})"),
                        fakes::json_reply(200, R"({"status": "completed", "progress": 100})")});
    cloud_.on("GET", "/v1/videos/video_9/download", fakes::json_reply(200, "movie", ""));
    std::vector<double> sleeps;
    std::vector<Json> progress;
    // The limit is 300 seconds with 10 between checks. The last argument replaces the real sleep,
    // so the waits are recorded and take no time.
    const Json done = generate_video_sync(
        "k", "p", "sora-2-pro", "1792x1024", 4, 300, 10,
        [&](const Json& status, const Json& percent) {
            progress.push_back(Json::array({status, percent}));
        },
        std::nullopt, [&](std::chrono::duration<double> wait) { sleeps.push_back(wait.count()); });
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["size_bytes"], 5);
    // The download reply had an empty content type, so the record falls back to video/mp4.
    EXPECT_EQ(done["content_type"], "video/mp4");
    // Three checks need two waits: the first check follows the create at once, and "completed"
    // ends the loop.
    EXPECT_EQ(sleeps, (std::vector<double>{10, 10}));
    EXPECT_EQ(progress, (std::vector<Json>{{"queued", 0}, {"in_progress", 50}, {"completed", 100}}));
    EXPECT_EQ(parse_json(cloud_.requests().at(0).body)["size"], "1792x1024");
    EXPECT_EQ(parse_json(cloud_.requests().at(0).body)["seconds"], "4");
}

TEST_F(VideoApi, GenerateEndsOnFailureOrTimeOut) {
    cloud_.on("POST", "/v1/videos", fakes::json_reply(200, R"({"id": "video_9"})"));
    const auto no_sleep = [](std::chrono::duration<double>) {};
    cloud_.on("GET", "/v1/videos/video_9",
              fakes::json_reply(200, R"({"status": "failed", "error": {"code": "blocked"}})"));
    // The service's error value is passed on as it is, here an object; a failure without one gets
    // the fixed text checked below.
    EXPECT_EQ(generate_video_sync("k", "p", "m", "s", 4, 300, 10, {}, std::nullopt, no_sleep),
              (Json{{"ok", false}, {"error", {{"code", "blocked"}}}}));
    cloud_.on("GET", "/v1/videos/video_9", fakes::json_reply(200, R"({"status": "failed"})"));
    EXPECT_EQ(generate_video_sync("k", "p", "m", "s", 4, 300, 10, {}, std::nullopt, no_sleep)["error"],
              "Generation failed");

    cloud_.clear_requests();
    cloud_.on("GET", "/v1/videos/video_9", fakes::json_reply(200, R"({"status": "in_progress"})"));
    std::vector<double> sleeps;
    // A limit of 30 with steps of 10 gives check and wait three times, then the timeout. The fake
    // sleep takes no time, so the limit must be counted from the waits asked for and not from a
    // clock.
    EXPECT_EQ(generate_video_sync("k", "p", "m", "s", 4, 30, 10, {}, std::nullopt,
                                  [&](std::chrono::duration<double> wait) { sleeps.push_back(wait.count()); }),
              (Json{{"ok", false}, {"error", "Timeout after 30s"}}));
    EXPECT_EQ(sleeps, (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(cloud_.requests().size(), 4u);  // the create and three status checks

    // The callback's own failure ends the call; a wait that cannot grow is refused first.
    EXPECT_THROW(generate_video_sync(
                     "k", "p", "m", "s", 4, 30, 10, [](const Json&, const Json&) { throw std::runtime_error("stop"); },
                     std::nullopt, no_sleep),
                 std::runtime_error);
    cloud_.clear_requests();
    // With an interval of 0 the waited time would stay below 30 for good. The refusal comes before
    // the create request, so no sleep function is needed here.
    EXPECT_EQ(generate_video_sync("k", "p", "m", "s", 4, 30, 0)["ok"], false);
    EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace irvo::video_test
