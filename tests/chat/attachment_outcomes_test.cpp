// Every attachment of a chat turn says what became of it: its text or a note naming it reaches
// the model, data that cannot be read is refused by name, and a full disk is told before the
// turn runs, on both routes and the front-end socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/base64/base64.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/small_disk.h"

namespace irvo::chat::test {
namespace {

namespace fs = std::filesystem;

Json attachment(const std::string& name, const std::string& bytes, const std::string& type = "text/plain") {
    return Json{{"name", name}, {"data_url", "data:" + type + ";base64," + base64_encode(bytes)}};
}

std::string unreadable(const std::string& name) {
    return "[The attachment " + name + " could not be read: it is damaged or is not the kind of file its name says.]";
}
std::string empty(const std::string& name) {
    return "[The attachment " + name + " is empty: it holds no text.]";
}

// The user's text the model was sent in the turn's one chat call.
std::string user_text_sent(const std::vector<fakes::RecordedRequest>& calls) {
    if (calls.size() != 1) return "<" + std::to_string(calls.size()) + " turn calls>";
    const Json messages = parse_json(calls[0].body).at("messages");
    return messages.back().at("content").get<std::string>();
}

// The files under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) found.insert(entry.path().lexically_relative(root).string());
    }
    return found;
}

std::string chat_frame(const Json& body) {
    return dumps_compact(Json{{"type", "chat_request"}, {"body", body}});
}

// What the three roads answered one chat message: the stream route, the message route (the same
// attachments under the content "x") and the front-end socket (its one reply frame).
struct RoadAnswers {
    StreamReply streamed;
    http_test::Reply added;
    std::optional<std::string> frame;
};

class AttachmentOutcomes : public EmbrixChat {
protected:
    fs::path uploads() const { return home_.path() / "Library" / "Application Support" / "Irvo" / "uploads"; }

    // `body` sent on every road, the socket's through `socket`.
    RoadAnswers send_on_every_road(FrontendSocket& socket, const Json& body) {
        RoadAnswers answers;
        answers.streamed = chat(body);
        answers.added = http_test::call(
            port_, "POST", "/api/conversations/" + std::to_string(body.at("conversation_id").get<std::int64_t>()) + "/messages",
            dumps_compact(Json{{"role", "user"}, {"content", "x"}, {"attachments", body.at("attachments")}}));
        socket.send(chat_frame(body));
        answers.frame = socket.receive();
        return answers;
    }
};

TEST_F(AttachmentOutcomes, EachAttachmentReachesTheModelAsItsTextOrANoteNamingIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const struct {
        Json item;
        std::string block;  // what the model reads under the attachment's heading
    } cases[] = {
        {attachment("notes.txt", "Tide tables for May"), "Tide tables for May"},
        {attachment("corrupt.docx", "PK\x03\x04 not a zip archive"), unreadable("corrupt.docx")},
        {attachment("corrupt.xlsx", "not a spreadsheet at all"), unreadable("corrupt.xlsx")},
        {attachment("damaged.pdf", irvo::test::damaged_pdf_bytes()), unreadable("damaged.pdf")},
        {attachment("empty.txt", ""), empty("empty.txt")},
        {attachment("blank.docx", irvo::test::docx_with_body("")), empty("blank.docx")},
    };
    Json items = Json::array();
    std::string expected;
    for (const auto& c : cases) {
        items.push_back(c.item);
        expected += "\n\n--- Attachment: " + c.item.at("name").get<std::string>() + " ---\n" + c.block;
    }
    const StreamReply reply = chat({{"message", "Read these"}, {"conversation_id", conversation}, {"attachments", items}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string sent = user_text_sent(turn_calls());
    EXPECT_NE(sent.find(expected), std::string::npos) << sent;
    // Each is stored with the message, the empty one as an empty file.
    const Json stored = stored_messages(conversation).at(0).at("attachments");
    ASSERT_EQ(stored.size(), std::size(cases)) << stored;
    EXPECT_EQ(stored[4].at("size_bytes"), 0);
}

// Past the budget (50,000 characters; 112,500 in heavy mode) the one cut ends in the mark that
// names the limit and every attachment left out.
TEST_F(AttachmentOutcomes, AttachmentsPastTheBudgetAreNamedInTheCutNote) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    for (const auto& [mode, budget] : {std::pair<std::string, std::size_t>{"fast", 50000}, {"heavy", 112500}}) {
        cloud_.clear_requests();
        const Json items = Json::array({attachment("first.txt", std::string(budget - 400, 'a')),
                                        attachment("cut.txt", std::string(500, 'b')),
                                        attachment("left one.txt", "never read"), attachment("left two.md", "nor this")});
        const StreamReply reply = chat(
            {{"message", "Summarise"}, {"conversation_id", conversation}, {"mode", mode}, {"attachments", items}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        const std::string sent = user_text_sent(turn_calls());
        const std::string mark = "\n[...truncated: the text passed the limit of " + std::to_string(budget) +
                                 " characters for attachments...]\n[Attachments left out, past the limit: left one.txt, "
                                 "left two.md]";
        EXPECT_TRUE(sent.ends_with(mark)) << mode << ": " << sent.substr(sent.size() - std::min<std::size_t>(sent.size(), 300));
        EXPECT_NE(sent.find("--- Attachment: cut.txt ---\nbbb"), std::string::npos) << mode;
        EXPECT_EQ(sent.find("never read"), std::string::npos) << mode;
    }
}

// Data that does not decode is refused with 422 naming the attachment, on both routes and the
// socket, before anything is stored or asked of the cloud.
TEST_F(AttachmentOutcomes, DataThatCannotBeReadIsRefusedByNameAndStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const Json fine = attachment("fine.txt", "fine");
    const struct {
        Json item;
        std::string detail;
    } cases[] = {
        {Json{{"name", "nocomma.txt"}, {"data_url", "data:text/plain;base64"}},
         "Attachment 2 \"nocomma.txt\" cannot be read: its data_url has no \",\" before the data"},
        {Json{{"name", "bad.txt"}, {"data_url", "data:text/plain;base64,@@@@"}},
         "Attachment 2 \"bad.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "cut.pdf"}, {"data_url", "data:application/pdf;base64,JVBERi0xL"}},
         "Attachment 2 \"cut.pdf\" cannot be read: its data is not Base64"},
        {Json{{"name", "nodata.txt"}}, "Attachment 2 \"nodata.txt\" cannot be read: it has no data_url text"},
        {Json{{"name", "stray.txt"}, {"data_url", "data:text/plain;base64,SGVs!bG8="}},
         "Attachment 2 \"stray.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "over.bin"}, {"data_url", "data:application/octet-stream;base64,QQ==Q"}},
         "Attachment 2 \"over.bin\" cannot be read: its data is not Base64"},
        {Json{{"name", "pads.bin"}, {"data_url", "data:application/octet-stream;base64,Q=Q=="}},
         "Attachment 2 \"pads.bin\" cannot be read: its data is not Base64"},
        {Json{{"name", "mixed.bin"}, {"data_url", "data:application/octet-stream;base64,Zm9v+/-_"}},
         "Attachment 2 \"mixed.bin\" cannot be read: its data is not Base64"},
        {Json{{"name", "escape.txt"}, {"data_url", "data:text/plain,50%off"}},
         "Attachment 2 \"escape.txt\" cannot be read: its data has a \"%\" without two hexadecimal digits after it"},
        {Json{{"name", 7}, {"data_url", "data:text/plain;base64,aGk="}}, "Attachment 2 cannot be read: its name is not text"},
    };
    FrontendSocket socket(port_);
    for (const auto& c : cases) {
        const std::string detail = c.detail + ". Nothing of the message was stored.";
        const Json body = {{"message", "Read this"}, {"conversation_id", conversation}, {"attachments", Json::array({fine, c.item})}};
        const RoadAnswers answers = send_on_every_road(socket, body);
        EXPECT_EQ(answers.streamed.status, 422) << answers.streamed.body;
        EXPECT_EQ(answers.streamed.body, dumps_compact(Json{{"detail", detail}}));
        EXPECT_EQ(answers.added.status, 422) << answers.added.body;
        EXPECT_EQ(answers.added.body, dumps_compact(Json{{"detail", detail}}));
        EXPECT_EQ(answers.frame,
                  dumps_spaced(Json{{"event", "chat_response"}, {"data", Json{{"reply", "Error: 422: " + detail}}}}));
    }
    EXPECT_EQ(stored_messages(conversation), Json::array());
    EXPECT_TRUE(turn_calls().empty());
    EXPECT_EQ(files_under(uploads()), std::set<std::string>{});
}

// Each data URL is stored as the bytes it stands for, on both routes and the socket: Base64 in the
// URL-safe alphabet keeps every byte its "-" and "_" stand for, padded groups inside the data and
// payloads written one after another keep every group, unpadded data keeps the bytes its length
// says, and data without the Base64 marker is read as the percent-encoded text it is.
TEST_F(AttachmentOutcomes, EachDataUrlIsStoredAsTheBytesItStandsForOnEveryRoad) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    std::string sent(300, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 151 + 7);
    ASSERT_EQ(sent.size() % 3, 0u);
    const std::string standard = base64_encode(sent);
    std::string url_safe = standard;
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    ASSERT_NE(standard.find('+'), std::string::npos);
    ASSERT_NE(standard.find('/'), std::string::npos);
    std::string lines;
    for (std::size_t at = 0; at < url_safe.size(); at += 60) lines += url_safe.substr(at, 60) + "\r\n";
    std::string chunks;  // encoded 7 bytes at a time, each chunk padded
    for (std::size_t at = 0; at < sent.size(); at += 7) chunks += base64_encode(sent.substr(at, 7)) + "\n";
    const auto unpadded = [](std::string text) { return text.substr(0, text.find('=')); };
    const std::string octets = "data:application/octet-stream;base64,";
    const std::vector<std::pair<std::string, std::string>> cases = {  // data URL, bytes meant
        {octets + url_safe, sent},
        {octets + standard, sent},
        {octets + lines, sent},
        {octets + chunks, sent},
        {octets + "QQ==QkM=", "ABC"},
        {octets + unpadded(base64_encode(sent.substr(0, 299))), sent.substr(0, 299)},
        {octets + unpadded(base64_encode(sent.substr(0, 298))), sent.substr(0, 298)},
        {"data:text/plain;base64,QUJDRA", "ABCD"},
        {"data:text/plain,Hello%20World", "Hello World"},
        {"data:text/plain;charset=utf-8;name=a.txt,caf%C3%A9 au lait+1", "caf\xc3\xa9 au lait+1"},
        {"data:text/plain;charset=utf-8;base64,aGk=", "hi"},
        {"data:text/plain;BASE64,aGk%3D", "hi"},
    };
    Json items = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        items.push_back(Json{{"name", "case" + std::to_string(i) + ".bin"}, {"data_url", cases[i].first}});
    }
    // The stored files of a message's records, each checked against the bytes meant.
    const auto check_stored = [&](const Json& records, const std::string& road) {
        ASSERT_EQ(records.size(), cases.size()) << road << ": " << records;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string url = records[i].at("url");
            EXPECT_EQ(irvo::test::read_file(uploads() / url.substr(std::string("/uploads/").size())), cases[i].second)
                << road << ": " << cases[i].first.substr(0, 60);
        }
    };
    const Json body = {{"message", "Keep these"}, {"conversation_id", conversation}, {"attachments", items}};
    FrontendSocket socket(port_);
    const RoadAnswers answers = send_on_every_road(socket, body);
    ASSERT_EQ(answers.streamed.status, 200) << answers.streamed.body;
    ASSERT_EQ(answers.added.status, 200) << answers.added.body;
    ASSERT_TRUE(answers.frame.has_value());

    const Json stored = stored_messages(conversation);
    std::vector<Json> users;
    for (const Json& message : stored) {
        if (message.at("role") == "user") users.push_back(message.at("attachments"));
    }
    ASSERT_EQ(users.size(), 3u) << stored;
    check_stored(users[0], "chat route");
    check_stored(parse_json(answers.added.body).at("attachments"), "message route");
    check_stored(users[1], "message route");
    check_stored(users[2], "socket");
}

// An attachment list that holds anything but objects is refused alike on every road, and nothing
// is stored: neither the message nor any of its attachments.
TEST_F(AttachmentOutcomes, AListItemThatIsNoObjectIsRefusedAlikeOnEveryRoad) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::string detail = "each attachment must be an object with name and data_url";
    const Json items = Json::array({attachment("fine.txt", "fine"), "data:text/plain;base64,aGk="});
    const Json body = {{"message", "Read this"}, {"conversation_id", conversation}, {"attachments", items}};

    FrontendSocket socket(port_);
    const RoadAnswers answers = send_on_every_road(socket, body);
    EXPECT_EQ(answers.streamed.status, 400) << answers.streamed.body;
    EXPECT_EQ(answers.streamed.body, dumps_compact(Json{{"detail", detail}}));
    EXPECT_EQ(answers.added.status, 400) << answers.added.body;
    EXPECT_EQ(answers.added.body, dumps_compact(Json{{"detail", detail}}));
    EXPECT_EQ(answers.frame,
              dumps_spaced(Json{{"event", "chat_response"}, {"data", Json{{"reply", "Error: 400: " + detail}}}}));

    EXPECT_EQ(stored_messages(conversation), Json::array());
    EXPECT_TRUE(turn_calls().empty());
    EXPECT_EQ(files_under(uploads()), std::set<std::string>{});
}

// `attachments` that is not a list (one object, a string, a number, true) is refused alike on every
// road, and nothing is stored; absent, null or empty it is no attachment.
TEST_F(AttachmentOutcomes, AttachmentsThatAreNoListAreRefusedAlikeOnEveryRoad) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::string detail = "attachments must be a list";
    FrontendSocket socket(port_);
    for (const Json& value : {Json(attachment("one.txt", "one")), Json("data:text/plain;base64,aGk="), Json(7),
                              Json(1.5), Json(true)}) {
        const Json body = {{"message", "Read this"}, {"conversation_id", conversation}, {"attachments", value}};
        const RoadAnswers answers = send_on_every_road(socket, body);
        EXPECT_EQ(answers.streamed.status, 400) << value << ": " << answers.streamed.body;
        EXPECT_EQ(answers.streamed.body, dumps_compact(Json{{"detail", detail}})) << value;
        EXPECT_EQ(answers.added.status, 400) << value << ": " << answers.added.body;
        EXPECT_EQ(answers.added.body, dumps_compact(Json{{"detail", detail}})) << value;
        EXPECT_EQ(answers.frame,
                  dumps_spaced(Json{{"event", "chat_response"}, {"data", Json{{"reply", "Error: 400: " + detail}}}}))
            << value;
    }
    EXPECT_EQ(stored_messages(conversation), Json::array());
    EXPECT_TRUE(turn_calls().empty());
    EXPECT_EQ(files_under(uploads()), std::set<std::string>{});

    for (const Json& none : {Json(nullptr), Json(false), Json(0), Json(""), Json::object(), Json::array()}) {
        const Json body = {{"message", "Hello"}, {"conversation_id", conversation}, {"attachments", none}};
        const RoadAnswers answers = send_on_every_road(socket, body);
        EXPECT_EQ(answers.streamed.status, 200) << none << ": " << answers.streamed.body;
        EXPECT_EQ(answers.added.status, 200) << none << ": " << answers.added.body;
        ASSERT_TRUE(answers.frame.has_value()) << none;
        EXPECT_EQ(answers.frame->find("Error"), std::string::npos) << none << ": " << *answers.frame;
    }
    for (const Json& message : stored_messages(conversation)) {
        EXPECT_EQ(message.at("attachments"), Json::array()) << message;
    }
    EXPECT_EQ(files_under(uploads()), std::set<std::string>{});
}

// Attachments the file system will not take (here the uploads' conversations folder is a file)
// are told with their cause before the turn runs, on every road, and nothing is stored: neither
// the message nor any of its attachments.
TEST_F(AttachmentOutcomes, AWriteTheFileSystemRefusesIsToldWithItsCauseAndStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    fs::create_directories(uploads());
    irvo::test::write_file(uploads() / "conversations", "in the way");
    const Json items = Json::array({attachment("a.txt", "a")});
    const Json body = {{"message", "Keep this"}, {"conversation_id", conversation}, {"attachments", items}};
    const auto check_detail = [](const std::string& detail) {
        EXPECT_TRUE(detail.starts_with("The attachments could not be written: ")) << detail;
        EXPECT_NE(detail.find("Not a directory"), std::string::npos) << detail;
        EXPECT_TRUE(detail.ends_with(". Nothing of the message was stored.")) << detail;
    };

    FrontendSocket socket(port_);
    const RoadAnswers answers = send_on_every_road(socket, body);
    EXPECT_EQ(answers.streamed.status, 500) << answers.streamed.body;
    check_detail(answers.streamed.json().at("detail"));
    EXPECT_EQ(answers.added.status, 500) << answers.added.body;
    check_detail(parse_json(answers.added.body).at("detail"));
    ASSERT_TRUE(answers.frame.has_value());
    const std::string reply = parse_json(*answers.frame).at("data").at("reply");
    ASSERT_TRUE(reply.starts_with("Error: 500: ")) << reply;
    check_detail(reply.substr(std::string("Error: 500: ").size()));

    EXPECT_EQ(stored_messages(conversation), Json::array());
    EXPECT_TRUE(turn_calls().empty());
    EXPECT_EQ(files_under(uploads()), std::set<std::string>{"conversations"});
}

// A video-mode turn sends its image in the media type its bytes show.
TEST_F(AttachmentOutcomes, VideoModeSendsTheImageInTheTypeItsBytesShow) {
    ASSERT_NO_FATAL_FAILURE(start());
    cloud_.on("POST", "/api/local/kling/generate", fakes::json_reply(200, R"({"task_id": "job-2"})"));
    cloud_.on("GET", "/api/local/kling/status/job-2",
              fakes::json_reply(200, R"({"status": "failed", "error": "blocked"})"));
    const std::int64_t conversation = new_conversation();
    const std::string png = irvo::test::png_image();
    const StreamReply reply = chat({{"message", "Animate this"},
                                    {"conversation_id", conversation},
                                    {"mode", "video"},
                                    {"attachments", Json::array({attachment("photo.jpg", png, "image/jpeg")})}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::vector<fakes::RecordedRequest> started = requests_to("/api/local/kling/generate");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(parse_json(started[0].body).at("image_url"), "data:image/png;base64," + base64_encode(png));
}

// Each attachment is read once by the turn and its bytes serve everything: images and files side
// by side are stored as the bytes sent, the images reach the model as those bytes (in the type
// they show) and the file's text as its text, in the order sent, with the list as sent beside.
TEST_F(AttachmentOutcomes, ImagesAndFilesAreStoredAndSentAsTheBytesSent) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::string png = irvo::test::png_image(40, 30);
    const std::string gif = std::string("GIF89a") + std::string(50, '\x07');
    const Json items = Json::array({attachment("first.jpg", png, "image/jpeg"),
                                    attachment("notes.txt", "Tides in May"),
                                    attachment("second.gif", gif, "image/gif")});
    const StreamReply reply =
        chat({{"message", "Look at these"}, {"conversation_id", conversation}, {"attachments", items}});
    ASSERT_EQ(reply.status, 200) << reply.body;

    const Json stored = stored_messages(conversation).at(0).at("attachments");
    ASSERT_EQ(stored.size(), 3u) << stored;
    const std::string sent_bytes[] = {png, "Tides in May", gif};
    const std::string mimes[] = {"image/jpeg", "text/plain", "image/gif"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string url = stored[i].at("url");
        EXPECT_EQ(irvo::test::read_file(uploads() / url.substr(std::string("/uploads/").size())), sent_bytes[i]) << i;
        EXPECT_EQ(stored[i].at("mime"), mimes[i]);
        EXPECT_EQ(stored[i].at("size_bytes"), sent_bytes[i].size());
    }

    const std::vector<fakes::RecordedRequest> calls = turn_calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json body = parse_json(calls[0].body);
    EXPECT_EQ(body.at("attachments"), items);
    const Json content = body.at("messages").back().at("content");
    ASSERT_TRUE(content.is_array()) << content;
    ASSERT_EQ(content.size(), 3u) << content;
    const std::string text = content[0].at("text");
    EXPECT_NE(text.find("--- Attachment: notes.txt ---\nTides in May"), std::string::npos) << text;
    EXPECT_EQ(text.find("first.jpg"), std::string::npos) << text;
    EXPECT_EQ(content[1].at("image_url").at("url"), "data:image/png;base64," + base64_encode(png));
    EXPECT_EQ(content[2].at("image_url").at("url"), "data:image/gif;base64," + base64_encode(gif));
}

// The embrix of the fixture in a mount namespace of its own, where its uploads folder is a small
// file system that fills up.
class FullUploadsDisk : public AttachmentOutcomes {
protected:
    void SetUp() override {
        AttachmentOutcomes::SetUp();
        fs::create_directories(uploads());
        embrix_program_ = irvo::test::small_disk_script(home_.path() / "small-disk-embrix.sh",
                                                        fs::path(IRVO_BINARY_DIR) / "embrix", {uploads()}, "256k");
    }

    void start_small() {
        start("general", "sk-test", irvo::test::small_disk_database_env());
    }

    std::set<std::string> uploads_seen() const {
        std::set<std::string> found;
        const fs::path root = irvo::test::seen_by(program_->pid(), uploads());
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_directory()) found.insert(entry.path().lexically_relative(root).string());
        }
        return found;
    }
};

// A full disk answers as uploads do, 507 "no space left on the disk", before the turn runs: no
// message, no file and no cloud call (not even the recall of a message that calls for one), on
// both routes and the socket. What fits is stored.
TEST_F(FullUploadsDisk, AnAttachmentThatDoesNotFitIsToldBeforeTheTurnAndLeavesNothing) {
    if (!irvo::test::small_disks_possible(logs_.path())) {
        GTEST_SKIP() << "no mount namespace with a small file system on this machine";
    }
    ASSERT_NO_FATAL_FAILURE(start_small());
    const std::int64_t conversation = new_conversation();
    const Json items = Json::array(
        {attachment("small.txt", "fits"), attachment("big.bin", std::string(400 * 1024, 'x'), "application/octet-stream")});
    const std::string full = R"({"detail":"no space left on the disk"})";

    const std::string message = "Keep these notes of the harbour for later";
    FrontendSocket socket(port_);
    const RoadAnswers answers =
        send_on_every_road(socket, {{"message", message}, {"conversation_id", conversation}, {"attachments", items}});
    EXPECT_EQ(answers.streamed.status, 507) << answers.streamed.body;
    EXPECT_EQ(answers.streamed.body, full);
    EXPECT_EQ(answers.added.status, 507) << answers.added.body;
    EXPECT_EQ(answers.added.body, full);
    EXPECT_EQ(answers.frame, dumps_spaced(Json{{"event", "chat_response"},
                                               {"data", Json{{"reply", "Error: 507: no space left on the disk"}}}}));

    EXPECT_EQ(stored_messages(conversation), Json::array());
    EXPECT_TRUE(cloud_.requests().empty()) << cloud_.requests().front().path;
    EXPECT_EQ(uploads_seen(), std::set<std::string>{});

    // What fits is stored with its message, and the turn runs.
    const StreamReply fits = chat({{"message", "Keep this"},
                                   {"conversation_id", conversation},
                                   {"attachments", Json::array({attachment("small.txt", "fits")})}});
    EXPECT_EQ(fits.status, 200) << fits.body;
    EXPECT_EQ(turn_calls().size(), 1u);
    const Json stored = stored_messages(conversation);
    ASSERT_EQ(stored.size(), 2u) << stored;
    EXPECT_EQ(stored[0].at("attachments").size(), 1u);
    EXPECT_EQ(uploads_seen().size(), 1u);
}

}  // namespace
}  // namespace irvo::chat::test
