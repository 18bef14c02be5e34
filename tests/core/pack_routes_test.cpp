/*
 * Sends requests to an assembled application and checks status, body, printed lines and saved file
 * together. The meta route answers for the asked pack or the running one; the switch route only
 * writes pack_config.json, so the running pack stays as assembled. A test that needs another
 * running pack therefore sets the environment before assemble().
 */
#include "tests/core/backend_fixture.h"

namespace irvo::core::test {
namespace {

class PackRoutes : public BackendTest {
protected:
    fs::path config_file() const { return home() / ".config" / "Irvo" / "pack_config.json"; }

    static std::string meta(const std::string& id, const std::string& name, bool projects) {
        // Replies are compared with this text byte for byte, so key order and the lack of spaces
        // count. Nothing is escaped: ids and names must hold no quotes.
        return R"({"id":")" + id + R"(","display_name":")" + name + R"(","supports_projects":)" +
               (projects ? "true" : "false") + "}";
    }
};

TEST_F(PackRoutes, MetaDescribesTheAskedPackTheRunningPackOrGeneral) {
    env_.set("IRVO_LOCAL_PACK", "legal");
    assemble();
    Served served(app_);

    // An absent or empty pack_id means the running pack, here legal. Other values are decoded,
    // trimmed, lower-cased and looked up: "+++" becomes three spaces, then an empty id that no
    // pack has, so the answer is general and not legal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/pack/meta", meta("legal", "Legal", false)},
        {"/api/pack/meta?pack_id=", meta("legal", "Legal", false)},
        {"/api/pack/meta?pack_id=%20Legal%20", meta("legal", "Legal", false)},
        {"/api/pack/meta?pack_id=+++", meta("general", "General", true)},  // blank is not empty
        {"/api/pack/meta?pack_id=sales", meta("general", "General", true)},
        {"/api/pack/meta?pack_id=CODE", meta("code", "Code", true)},
        {"/api/pack/meta?pack_id=fitness", meta("fitness", "Fitness", true)},
        {"/api/pack/meta?pack_id=commercial_realtor", meta("commercial_realtor", "Commercial Realtor", false)},
    };
    for (const auto& [target, body] : cases) {
        const Reply reply = served.call("GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.body, body) << target;
    }
}

TEST_F(PackRoutes, SwitchSavesTheTrimmedLowerCasedIdAndKeepsTheRunningPack) {
    assemble();
    Served served(app_);

    std::vector<std::string> lines;
    Reply reply;
    lines = printed_lines([&] { reply = served.call("POST", "/api/pack/switch", R"({"pack_id": " CODE ", "x": 1})"); });
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(
        reply.body,
        R"({"ok":true,"new_pack_id":"code","message":"Pack changed. Please restart Irvo for changes to take effect."})");
    EXPECT_EQ(read_file(config_file()), R"({"active_pack_id": "code"})");
    EXPECT_EQ(lines, std::vector<std::string>{"[PACK] Saved pack config: code"});

    // The running pack stays until the next start.
    EXPECT_EQ(served.call("GET", "/api/pack/meta").body, meta("general", "General", true));
}

TEST_F(PackRoutes, SwitchRefusesUnknownAndMistypedIdsWithoutSaving) {
    assemble();
    Served served(app_);
    // An earlier choice is put in place so that the last check can show that no refusal rewrote
    // it.
    write_file(config_file(), R"({"active_pack_id": "legal"})");

    // A missing key, null, false, 0 and [] all count as an empty id, so they get 400 with nothing
    // after the colon.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{}", "Invalid pack: "},
        {R"({"pack_id": null})", "Invalid pack: "},
        {R"({"pack_id": false})", "Invalid pack: "},
        {R"({"pack_id": 0})", "Invalid pack: "},
        {R"({"pack_id": []})", "Invalid pack: "},
        {R"({"pack_id": "   "})", "Invalid pack: "},
        {R"({"pack_id": " Sales "})", "Invalid pack: sales"},
    };
    for (const auto& [body, detail] : refused) {
        const Reply reply = served.call("POST", "/api/pack/switch", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.json(), Json({{"detail", detail}})) << body;
    }
    // These are refused for their shape: the body is not an object, or pack_id is a non-empty
    // value that is not text. Here detail is a list, not a sentence.
    for (const std::string body :
         {"[]", R"("code")", R"({"pack_id": 5})", R"({"pack_id": true})", R"({"pack_id": ["code"]})"}) {
        const Reply reply = served.call("POST", "/api/pack/switch", body);
        EXPECT_EQ(reply.status, 422) << body;
        EXPECT_TRUE(reply.json()["detail"].is_array()) << body;
    }
    EXPECT_EQ(read_file(config_file()), R"({"active_pack_id": "legal"})");
}

TEST_F(PackRoutes, SwitchFailsWhenTheChoiceCannotBeSaved) {
    assemble();
    // With a plain file at .config, the folders below it cannot be made, whatever rights the test
    // runs with.
    write_file(home() / ".config", "a file where the folder belongs");
    Served served(app_);

    Reply reply;
    const auto lines =
        printed_lines([&] { reply = served.call("POST", "/api/pack/switch", R"({"pack_id": "fitness"})"); });
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), Json({{"detail", "Could not save the pack choice"}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[PACK] Could not write config: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace irvo::core::test
