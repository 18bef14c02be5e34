/*
 * Serves the image routes on a real HTTP server, with a fake cloud behind them, and checks both
 * sides: what the caller is answered and what the cloud was sent. A test first sets the cloud's
 * answer with on(), then posts, then reads the recorded requests and the pictures folder. The
 * fixture gives each test a fresh database holding a cloud key, whose value must arrive as the
 * bearer token. Pack and cloud address come from the installed settings, so a test can change them
 * between two requests without restarting the server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tarvel/core/core.h"
#include "tarvel/filetools/filetools.h"
#include "tarvel/filetools/image_relay_internal.h"
#include "common/http/http_error.h"
#include "tarvel/storage/storage.h"
#include "common/base64/base64.h"
#include "common/regex/regex.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/http/http_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"

namespace irvo::filetools::test {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using http_test::Reply;

// The leading bytes of a real picture file followed by plain text: the start is what makes the
// relay accept them, as neither is a complete image.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "picture one";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture two";

// The relays served over HTTP for the local user of a fresh database, with the fake cloud as
// the cloud service and a pictures folder of their own.
class ImageRelays : public ::testing::Test {
protected:
    // The order matters: the database is set up before the local user and key are stored in it,
    // and the routes are registered before the application is served.
    void SetUp() override {
        use("general", cloud_.base_url());
        storage::test::printed_lines(storage::init_db);
        storage::upsert_local_settings(storage::ensure_local_user_id(), "cloud-key");
        register_image_routes(app_);
        served_ = std::make_unique<http_test::Served>(app_);
    }

    // Installs a whole new Settings, so a second call drops whatever the first one set and this
    // function does not. The pack must be an id that find_pack knows, as its result is
    // dereferenced at once.
    void use(const std::string& pack, const std::string& cloud) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack;
        settings.ACTIVE_PACK = *launcher::find_pack(pack);
        settings.CLOUD_BASE_URL = cloud;
        settings.PICTURES_DIR = pictures_.path() / "Pictures" / "Irvo";
        core::install_settings(settings);
    }

    Reply post(const std::string& path, const Json& body) const { return served_->call("POST", path, body.dump()); }

    fs::path pictures() const { return core::settings().PICTURES_DIR; }

    // Names of the files in a folder ("" for a folder), sorted.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        // A folder that does not exist gives an empty list, so a test can ask before any picture
        // was saved.
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    irvo::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    irvo::test::TempFolder pictures_;
    Application app_;
    // Declared last so that it is destroyed first, before the application it serves and the
    // database, fake cloud and folder that requests use.
    std::unique_ptr<http_test::Served> served_;
};

TEST_F(ImageRelays, GeneratedImagesAreSavedTwiceAndAnsweredAsLocalUrls) {
    // A blank item, a picture, one that does not decode and text that is no picture.
    cloud_.on("POST", "/api/local/images/generate",
              fakes::json_reply(200, Json{{"b64_images", {"", base64_encode(kPng), "%%%", base64_encode("just text")}},
                                          {"model", "image-model-2"},
                                          {"urls", {"https://cloud/x.png"}}}
                                         .dump()));
    // The prompt has outer spaces, the count is a string and one field is unknown; the request
    // sent on must have the first two cleaned and the third dropped.
    const Reply reply = post("/api/images/generate", {{"prompt", "  a red fox  "}, {"n", "2"}, {"extra", true}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json body = reply.json();
    // Of the four items one is a picture. The cloud's own address is not added once a picture has
    // been saved locally.
    ASSERT_EQ(body["urls"].size(), 1u);
    const std::string url = body["urls"][0];
    // "n" is the count asked for, not the number of pictures saved: 2 here, with one address.
    EXPECT_EQ(body, (Json{{"ok", true}, {"model", "image-model-2"}, {"n", 2}, {"urls", {url}}}));
    const std::string name = url.substr(std::string("/pictures/images/").size());
    // The number before the extension is the item's place in the cloud's list, counted from 0, so
    // the picture after the blank item gets 1. The extension is .jpeg although the bytes are a
    // PNG's.
    EXPECT_TRUE(Regex(R"(gen_\d{10}_[0-9a-f]{10}_1\.jpeg)").is_full_match(name)) << url;
    // The bytes are kept as they came, with no conversion to match the extension.
    EXPECT_EQ(irvo::test::read_file(pictures() / "images" / name), kPng);
    EXPECT_EQ(irvo::test::read_file(pictures() / name), kPng);
    // Both copies must carry the same modification time, which two separate writes would not
    // ensure.
    EXPECT_EQ(fs::last_write_time(pictures() / name), fs::last_write_time(pictures() / "images" / name));

    const auto sent = cloud_.requests().at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer cloud-key");
    // The exact text is compared: an image list is sent even when the caller gave none.
    EXPECT_EQ(sent.body, R"({"prompt": "a red fox", "n": 2, "images": []})");
}

TEST_F(ImageRelays, ImagesFromDataItemsAndAnswersWithoutImages) {
    // The other shape of answer, a "data" list with the picture under "b64_json". It names no
    // model, so the relay fills in its default.
    cloud_.on(
        "POST", "/api/local/images/generate",
        fakes::json_reply(
            200, Json{{"data", {{{"b64_json", base64_encode(kJpeg)}}, {{"url", "https://cloud/y.png"}}}}}.dump()));
    const Json saved =
        post("/api/images/generate", {{"prompt", "fox"}, {"images", {"data:image/png;base64,AA=="}}}).json();
    EXPECT_EQ(saved["model"], "gpt-image-1.5");
    EXPECT_TRUE(saved["urls"][0].get<std::string>().ends_with("_0.jpeg"));
    EXPECT_EQ(parse_json(cloud_.requests().at(0).body)["images"], Json({"data:image/png;base64,AA=="}));

    // An answer without pictures or addresses is a success with an empty list, unlike pictures
    // that were answered but could not be kept, which give 502.
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(200, "{}"));
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "fox"}}).body,
              R"({"ok":true,"model":"gpt-image-1.5","n":1,"urls":[]})");
    // With no picture data to save, the cloud's addresses are passed on as they are.
    cloud_.on("POST", "/api/local/images/generate",
              fakes::json_reply(200, R"({"model": "m", "urls": ["https://cloud/z.png"]})"));
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "fox"}}).body,
              R"({"ok":true,"model":"m","n":1,"urls":["https://cloud/z.png"]})");
    // Still the one picture of the first request; the two later answers saved nothing.
    EXPECT_EQ(names_in(pictures() / "images").size(), 1u);
}

TEST_F(ImageRelays, TheCountIsBounded) {
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(200, "{}"));
    // Pairs of requested and used count; the discarded value stands for a request without "n".
    // Counts are held between 1 and 10, so -3 becomes 1 and 25 becomes 10. A fraction is cut, 2.7
    // to 2, and null counts as 1.
    for (const auto& [n, bounded] : std::vector<std::pair<Json, int>>{
             {Json(Json::value_t::discarded), 1}, {0, 1}, {-3, 1}, {25, 10}, {"4", 4}, {2.7, 2}, {nullptr, 1}}) {
        Json body = {{"prompt", "fox"}};
        if (!n.is_discarded()) body["n"] = n;
        // Cleared so that at(0) below is this round's request and not the first round's.
        cloud_.clear_requests();
        const Reply reply = post("/api/images/generate", body);
        EXPECT_EQ(reply.json()["n"], bounded) << n.dump();
        EXPECT_EQ(parse_json(cloud_.requests().at(0).body)["n"], bounded) << n.dump();
    }
    // Text that is no number is an error, where "4" was read as 4.
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "fox"}, {"n", "many"}}).status, 500);
}

TEST_F(ImageRelays, RefusalsAndCloudFailures) {
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "   "}}).body, R"({"detail":"prompt is required"})");
    // A prompt of the wrong type fails inside the handler with 500, while a body that is no object
    // is turned away with 422.
    EXPECT_EQ(post("/api/images/generate", {{"prompt", 7}}).status, 500);
    EXPECT_EQ(post("/api/images/generate", Json::array()).status, 422);

    // Images answered, none of them a picture: nothing is kept.
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(200, R"({"b64_images": ["%%%", "aGVsbG8="]})"));
    const Reply unsaved = post("/api/images/generate", {{"prompt", "fox"}});
    EXPECT_EQ(unsaved.status, 502);
    EXPECT_EQ(unsaved.json()["detail"], "Failed to save generated images locally");
    EXPECT_EQ(names_in(pictures() / "images"), std::vector<std::string>{});

    // The cloud's status is passed on and its JSON body is put whole under "detail", which is why
    // the answer has one "detail" inside another. A plain text body becomes a string there.
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(401, R"({"detail": {"reason": "bad key"}})"));
    Reply refused = post("/api/images/generate", {{"prompt", "fox"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"detail":{"detail":{"reason":"bad key"}}})");
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(503, "busy, try later", "text/plain"));
    refused = post("/api/images/generate", {{"prompt", "fox"}});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"detail":"busy, try later"})");
    // An error page, or a JSON answer too long to show, gives only its start, on one line.
    const std::string long_json = dumps_compact(Json{{"detail", std::string(400, 'z')}});
    // The shown part is 300 characters and an ellipsis. Each line break and the spaces after it
    // become one space, so the page starts with 28 characters of markup and text, which leaves
    // room for 272 of the "p".
    const std::vector<std::pair<fakes::FakeReply, std::string>> long_answers = {
        {fakes::json_reply(502, "<html>\n <h1>Bad gateway</h1>\n" + std::string(30000, 'p') + "</html>", "text/html"),
         "<html> <h1>Bad gateway</h1> " + std::string(272, 'p') + "\u2026"},
        {fakes::json_reply(500, long_json), long_json.substr(0, 300) + "\u2026"},
    };
    for (const auto& [answer, detail] : long_answers) {
        cloud_.on("POST", "/api/local/images/generate", answer);
        refused = post("/api/images/generate", {{"prompt", "fox"}});
        EXPECT_EQ(refused.status, answer.status);
        EXPECT_EQ(refused.json(), Json({{"detail", detail}}));
    }
    // Status 200 with a body that is not JSON is no usable answer and gives 500.
    cloud_.on("POST", "/api/local/images/generate", fakes::json_reply(200, "<html>", "text/html"));
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "fox"}}).status, 500);

    // The server keeps running and just the cloud address changes, so this is the failure to
    // connect: 502 with a fixed start, the rest depending on the system's message.
    use("general", irvo::test::unserved_base_url());
    const Reply unreachable = post("/api/images/generate", {{"prompt", "fox"}});
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_TRUE(unreachable.json()["detail"].get<std::string>().starts_with("Cloud image request failed: "));

    use("code", cloud_.base_url());
    // Cleared so that the empty list below shows the refusal came before any call to the cloud.
    cloud_.clear_requests();
    EXPECT_EQ(post("/api/images/generate", {{"prompt", "fox"}}).body,
              R"({"detail":"Image generation is not available in Code Pack"})");
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ImageRelays, VisionPassesTheAnswerOn) {
    cloud_.on("POST", "/api/local/vision/rewrite_prompt",
              fakes::json_reply(200, R"({"prompt": "a fox, oil painting", "n": 1})"));
    // The text is trimmed, but the image items are passed on untouched, whether strings or
    // objects.
    const Reply reply =
        post("/api/vision/rewrite_prompt", {{"user_text", " paint it "}, {"images", {"img-1", {{"b", 2}}}}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"prompt":"a fox, oil painting","n":1})");
    const auto sent = cloud_.requests().at(0);
    EXPECT_EQ(sent.body, R"({"user_text": "paint it", "images": ["img-1", {"b": 2}]})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer cloud-key");
    // A JSON answer that is not an object is replaced by an empty object.
    cloud_.on("POST", "/api/local/vision/rewrite_prompt", fakes::json_reply(200, "[]"));
    EXPECT_EQ(post("/api/vision/rewrite_prompt", {{"user_text", "x"}, {"images", {"i"}}}).body, "{}");

    // The text is checked before the images: the empty object lacks both and the last body has
    // both wrong, yet the message is about the text.
    for (const Json& body : {Json{{"images", {"i"}}}, Json::object(), Json{{"user_text", "  "}, {"images", "i"}}}) {
        EXPECT_EQ(post("/api/vision/rewrite_prompt", body).body, R"({"detail":"user_text is required"})")
            << body.dump();
    }
    // The images must be a list with something in it; a single string is not taken as a list of
    // one.
    for (const Json& images : {Json::array(), Json("i"), Json(nullptr)}) {
        EXPECT_EQ(post("/api/vision/rewrite_prompt", {{"user_text", "x"}, {"images", images}}).body,
                  R"({"detail":"images[] is required"})");
    }
    cloud_.on("POST", "/api/local/vision/rewrite_prompt", fakes::json_reply(401, R"({"error": "no key"})"));
    EXPECT_EQ(post("/api/vision/rewrite_prompt", {{"user_text", "x"}, {"images", {"i"}}}).body,
              R"({"detail":{"error":"no key"}})");
    use("general", irvo::test::unserved_base_url());
    const Reply unreachable = post("/api/vision/rewrite_prompt", {{"user_text", "x"}, {"images", {"i"}}});
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_TRUE(unreachable.json()["detail"].get<std::string>().starts_with("Cloud vision request failed: "));
}

// A cloud that sends its answer a little at a time cannot hold the request past the call's time-out.
TEST_F(ImageRelays, AnAnswerTrickledPastTheTimeOutFails) {
    // The 40 pauses of half a second add up to 20 seconds against a time-out of 2. Each pause
    // alone is shorter than the time-out, so a limit on silence between pieces would not stop this
    // answer; the limit has to cover the whole call.
    FakeReply trickle;
    trickle.chunks.push_back({std::chrono::milliseconds(0), R"({"prompt": ")"});
    for (int i = 0; i < 40; ++i) {
        trickle.chunks.push_back({std::chrono::milliseconds(500), "a"});
    }
    trickle.chunks.push_back({std::chrono::milliseconds(0), R"("})"});
    cloud_.on("POST", "/api/local/slow", trickle);
    try {
        // Calls the relay function directly, which lets the test choose a short time-out and a
        // path that no route uses.
        const Json answer =
            relay_to_cloud("/api/local/slow", Json::object(), std::chrono::seconds(2), 1024, "Cloud request failed: ");
        // Reached only if the relay waited for the whole answer; without it the test would pass
        // when nothing is thrown.
        ADD_FAILURE() << "answered " << answer.dump();
    } catch (const HttpError& failure) {
        EXPECT_EQ(failure.status(), 502);
    }
}

}  // namespace
}  // namespace irvo::filetools::test
