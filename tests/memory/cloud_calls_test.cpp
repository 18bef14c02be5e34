/*
 * Drives the cloud calls against a scripted fake server and checks both what comes back and what
 * was sent. A test first registers an answer on cloud_ or points the settings at an address nobody
 * serves, then makes the call, then compares the result with the requests the fake recorded. The
 * chat call reports trouble by throwing, whereas the embeddings call prints one ERROR line and
 * returns no vectors, so the embeddings tests capture printed output. Single-text and batch
 * embedding build on that same embeddings endpoint and are checked through the texts that reach
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/http_client/http_client.h"
#include "common/text/code_points.h"
#include "tests/memory/memory_fixture.h"

namespace irvo::memory::test {
namespace {

using fakes::FakeReply;
using fakes::RecordedRequest;

// ---------------------------------------------------------------------------------------------
// One-shot model text

class CloudLlmTextTest : public MemoryTest {
protected:
    // The key is stored after the base set-up and belongs to the user that the chat call looks up.
    // A test can overwrite it, as the one about missing keys does.
    void SetUp() override {
        MemoryTest::SetUp();
        storage::upsert_local_settings(user_id_, std::string("sk-local-1"));
    }

    // Calling this again within a test replaces the earlier answer, which the loops over cases
    // depend on.
    void answer_chat_with(int status, const std::string& body, const std::string& content_type = "application/json") {
        cloud_.on("POST", "/api/local/chat", reply(status, body, content_type));
    }

    // The arguments are fixed, so tests built on it vary only the answer, the stored key or the
    // server address.
    std::string ask() { return _cloud_llm_text(user_id_, "sys", "hi", "fast"); }

    // The text of the failure that ask() throws.
    std::string failure_of_ask() {
        try {
            ask();
        } catch (const std::exception& error) {
            return error.what();
        }
        // A marker is returned instead of failing here, so the caller's comparison shows which
        // status did not throw.
        return "<no failure>";
    }
};

TEST_F(CloudLlmTextTest, PostsTwoMessagesModeAndPackWithBearerKeyAndAccept) {
    answer_chat_with(200, R"({"reply": "  Hello there \n"})");

    // The spaces and the line break around the reply are trimmed. The prompt holds a non-ASCII
    // sign, a line break and quotes to exercise the escaping checked below.
    EXPECT_EQ(_cloud_llm_text(user_id_, "Be brief. ✓", "Line 1\n\"quoted\"", "fast"), "Hello there");

    const std::vector<RecordedRequest> requests = cloud_.requests();
    // An assertion rather than an expectation, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/local/chat");
    EXPECT_EQ(requests[0].body,
              R"({"messages": [{"role": "system", "content": "Be brief. \u2713"}, )"
              R"({"role": "user", "content": "Line 1\n\"quoted\""}], "mode": "fast", "pack_id": "general"})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-local-1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(CloudLlmTextTest, DefaultModeIsFullAndEmptyTextsAreSentEmpty) {
    answer_chat_with(200, R"({"reply": "x"})");
    // Leaving out the fourth argument selects "full". Empty texts still produce both messages, so
    // the message list keeps its two entries.
    _cloud_llm_text(user_id_, "", "");
    ASSERT_EQ(cloud_.requests().size(), 1u);
    EXPECT_EQ(cloud_.requests()[0].body,
              R"({"messages": [{"role": "system", "content": ""}, {"role": "user", "content": ""}], )"
              R"("mode": "full", "pack_id": "general"})");
}

TEST_F(CloudLlmTextTest, InvalidUtf8FromTheCallerIsSentRepaired) {
    answer_chat_with(200, R"({"reply": "x"})");
    // The first literal is split because a hex escape would otherwise take in the following "b" as
    // another digit. The second holds the first two bytes of a three-byte character; the pair
    // becomes one replacement character, not two.
    _cloud_llm_text(user_id_,
                    "a\xff"
                    "b",
                    "\xe2\x82");
    ASSERT_EQ(cloud_.requests().size(), 1u);
    const Json body = parse_json(cloud_.requests()[0].body);
    EXPECT_EQ(body["messages"][0]["content"], "a\uFFFDb");
    EXPECT_EQ(body["messages"][1]["content"], "\uFFFD");
}

TEST_F(CloudLlmTextTest, WithoutAKeyItFailsBeforeAnyRequest) {
    answer_chat_with(200, R"({"reply": "x"})");
    // An empty key counts as no key, just like a null one.
    storage::upsert_local_settings(user_id_, std::string(""));
    EXPECT_THROW(ask(), std::runtime_error);
    storage::upsert_local_settings(user_id_, std::nullopt);
    EXPECT_THROW(ask(), std::runtime_error);
    // A user without a settings row.
    EXPECT_THROW(_cloud_llm_text(UserId{user_id_.value() + 41}, "", "hi"), std::runtime_error);
    // A working answer was registered, so a request sent before the key check would have been
    // recorded here.
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudLlmTextTest, SuccessAnswers) {
    struct Case {
        int status;
        std::string body;
        std::string reply;
    };
    // Any status from 200 to 299 tried here succeeds, and a missing or null reply, a null body or
    // an empty array reads as empty text. The no-break space is trimmed like an ordinary one. A
    // leading answer label is then removed with its decoration: "**Final_Answer** -- yes" leaves
    // "yes".
    const std::vector<Case> cases = {
        {201, R"({"reply": "created"})", "created"},
        {200, R"({})", ""},
        {200, R"(null)", ""},
        {200, R"([])", ""},
        {200, R"({"reply": null, "citations": []})", ""},
        {200, R"({"reply": "\u00a0  FINAL ANSWER: The answer is 42.  "})", "The answer is 42."},
        {200, R"({"reply": "**Final_Answer** -- yes"})", "yes"},
        {299, R"({"reply": "edge of success"})", "edge of success"},
    };
    for (const Case& c : cases) {
        answer_chat_with(c.status, c.body);
        EXPECT_EQ(ask(), c.reply) << c.status << " " << c.body;
    }
}

TEST_F(CloudLlmTextTest, FailureStatusesCarryTheDetail) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    };
    const std::string html = "<html>\n<body>Bad Gateway</body>\n</html>\n";
    // The message takes a non-empty "detail" first, then a non-empty "error", and otherwise the
    // body itself. With an empty detail and "quota exceeded" as error, the error is shown. A
    // structured detail is printed in Python style with single quotes, while the fallback keeps
    // the body's JSON spelling. A redirect counts as a failure too, and its empty body leaves the
    // message ending in a space.
    const std::vector<Case> cases = {
        {404, R"({"detail": "No such model"})", "application/json", "Cloud LLM error (404): No such model"},
        {400, R"({"detail": "", "error": "quota exceeded"})", "application/json",
         "Cloud LLM error (400): quota exceeded"},
        {401, R"({"error": "bad key"})", "application/json", "Cloud LLM error (401): bad key"},
        {422, R"({"detail": [{"loc": ["body"], "msg": "x"}]})", "application/json",
         "Cloud LLM error (422): [{'loc': ['body'], 'msg': 'x'}]"},
        {500, R"({"detail": null, "error": ""})", "application/json",
         R"(Cloud LLM error (500): {"detail": null, "error": ""})"},
        // An error page shows on one line.
        {502, html, "text/html", "Cloud LLM error (502): <html> <body>Bad Gateway</body> </html>"},
        {503, R"(["busy"])", "application/json", R"(Cloud LLM error (503): ["busy"])"},
        {302, "", "text/plain", "Cloud LLM error (302): "},
    };
    for (const Case& c : cases) {
        answer_chat_with(c.status, c.body, c.content_type);
        EXPECT_EQ(failure_of_ask(), c.message) << c.status;
    }
}

TEST_F(CloudLlmTextTest, AnswersThatCannotBeReadFail) {
    // A success status is not enough. Text that is not JSON, the empty body included, gives a
    // parse error.
    answer_chat_with(200, "not json", "text/plain");
    EXPECT_THROW(ask(), JsonParseError);
    answer_chat_with(200, "", "text/plain");
    EXPECT_THROW(ask(), JsonParseError);
    // These bodies parse but have the wrong shape: a non-empty array, unlike the empty one
    // accepted above, and a reply that is an object instead of text.
    answer_chat_with(200, R"([1, 2])");
    EXPECT_THROW(ask(), std::runtime_error);
    answer_chat_with(200, R"({"reply": {"text": "x"}})");
    EXPECT_THROW(ask(), std::runtime_error);
}

TEST_F(CloudLlmTextTest, TransportFailuresReachTheCaller) {
    // Nothing listens at this address, so the connection itself fails. The client's own exception
    // type must come through unchanged, since callers can then read its kind.
    point_settings_at(irvo::test::unserved_base_url());
    try {
        ask();
        ADD_FAILURE() << "no failure";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.kind(), HttpClientError::Kind::Connect);
    }
}

// ---------------------------------------------------------------------------------------------
// Embeddings

class EmbeddingsTest : public MemoryTest {
protected:
    void answer_embeddings(int status, const std::string& body, const std::string& content_type = "application/json") {
        cloud_.on("POST", "/api/local/embeddings", reply(status, body, content_type));
    }

    // The printed lines and result of one embeddings call.
    std::pair<std::vector<std::string>, std::vector<Embedding>> call(const std::vector<std::string>& texts) {
        std::vector<Embedding> result;
        // printed_lines hands back only the captured output, so the vectors leave the lambda
        // through the captured variable.
        const std::vector<std::string> lines = printed_lines([&] { result = call_cloud_embeddings(texts); });
        return {lines, result};
    }
};

TEST_F(EmbeddingsTest, PostsTheTextsWithoutAuthorisationAndReturnsTheVectorsAsReceived) {
    // A key is stored on purpose, to show that this endpoint is called without it even when one
    // exists.
    storage::upsert_local_settings(user_id_, std::string("sk-never-sent"));
    answer_embeddings(200, R"({"ok": true, "vectors": [[0.5, -1, 2e-3], [7]], "count": 2})");

    const auto [lines, vectors] = call({"café one", "two\n\"2\""});
    EXPECT_TRUE(lines.empty());
    // Vectors of different lengths are accepted side by side, and integers and exponents are read
    // as numbers: 2e-3 becomes 0.002.
    EXPECT_EQ(vectors, (std::vector<Embedding>{{0.5, -1.0, 0.002}, {7.0}}));

    const std::vector<RecordedRequest> requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/local/embeddings");
    EXPECT_EQ(requests[0].body, R"({"texts": ["caf\u00e9 one", "two\n\"2\""]})");
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Looks through each header value, so the key would also be noticed under a name other than
    // Authorization.
    for (const auto& [name, value] : requests[0].headers) {
        EXPECT_EQ(value.find("sk-never-sent"), std::string::npos) << name;
    }
}

TEST_F(EmbeddingsTest, EveryFaultyAnswerPrintsOneErrorLineAndGivesNoVectors) {
    struct Case {
        int status;
        std::string body;
        std::string line;  // "" for no line; a trailing "*" matches any rest
    };
    const std::string long_body(700, 'e');
    // The cases follow the order of the checks: status, JSON syntax, the "ok" flag, the type of
    // "vectors", then each vector. Only 200 passes, so 201 fails even with good vectors, unlike in
    // the chat call. The status line shows at most 500 characters of the body, here 500 of 700. A
    // missing "ok" is as bad as a false one, booleans are not numbers, and one bad vector discards
    // the good ones before it. Empty, null or absent vectors are no error and print nothing.
    const std::vector<Case> cases = {
        {201, R"({"ok": true, "vectors": [[1]]})",
         R"(ERROR cloud embeddings status: 201 {"ok": true, "vectors": [[1]]})"},
        {500, long_body, "ERROR cloud embeddings status: 500 " + std::string(500, 'e')},
        {404, "", "ERROR cloud embeddings status: 404 "},
        {200, "<html>" + long_body, "ERROR parsing cloud embeddings JSON: *"},
        {200, R"({"ok": false})", "ERROR cloud embeddings payload: {'ok': False}"},
        {200, R"({"vectors": [[1, 2]]})", "ERROR cloud embeddings payload: {'vectors': [[1, 2]]}"},
        {200, R"([[1, 2]])", "ERROR cloud embeddings payload: [[1, 2]]"},
        {200, R"({"ok": true, "vectors": {"a": [1]}})", "ERROR cloud embeddings 'vectors' is not a list: dict"},
        {200, R"({"ok": true, "vectors": "abc"})", "ERROR cloud embeddings 'vectors' is not a list: str"},
        {200, R"({"ok": true, "vectors": 3})", "ERROR cloud embeddings 'vectors' is not a list: int"},
        {200, R"({"ok": true, "vectors": [[1], ["x"]]})",
         "ERROR cloud embeddings vector 1 is not a list of numbers: list"},
        {200, R"({"ok": true, "vectors": [[1], 2]})", "ERROR cloud embeddings vector 1 is not a list of numbers: int"},
        {200, R"({"ok": true, "vectors": [[true]]})", "ERROR cloud embeddings vector 0 is not a list of numbers: list"},
        {200, R"({"ok": true, "vectors": []})", ""},
        {200, R"({"ok": true, "vectors": null})", ""},
        {200, R"({"ok": true})", ""},
    };
    for (const Case& c : cases) {
        answer_embeddings(c.status, c.body);
        const auto [lines, vectors] = call({"text"});
        EXPECT_TRUE(vectors.empty()) << c.body;
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.body;
            // Cases without a line must stop here, since back() needs a non-empty string and
            // lines[0] would not exist.
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.body;
        if (c.line.back() == '*') {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // rest of the line is the parser's own wording.
            EXPECT_EQ(lines[0].rfind(c.line.substr(0, c.line.size() - 1), 0), 0u) << lines[0];
        } else {
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

TEST_F(EmbeddingsTest, TheJsonLineShowsTheFirst200CharactersOfTheBody) {
    answer_embeddings(200, "<html>" + std::string(300, 'x'), "text/html");
    const auto [lines, vectors] = call({"text"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR parsing cloud embeddings JSON: ", 0), 0u);
    // The last 201 characters are one separating space plus the 200 shown: "<html>" takes 6 of
    // them and leaves 194 of the 300 x's.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 201), " <html>" + std::string(194, 'x'));
}

TEST_F(EmbeddingsTest, ConnectionRefusedPrintsTheTransportLine) {
    point_settings_at(irvo::test::unserved_base_url());
    const auto [lines, vectors] = call({"text"});
    EXPECT_TRUE(vectors.empty());
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is compared, because the text after it comes from the transport.
    EXPECT_EQ(lines[0].rfind("ERROR calling cloud embeddings: ", 0), 0u) << lines[0];
}

TEST_F(EmbeddingsTest, ASilentServiceIsGivenUpAfterTwentySeconds) {
    FakeReply slow = reply(200, R"({"ok": true, "vectors": [[1]]})");
    slow.delay = std::chrono::seconds(300);  // cut short when the fake stops
    cloud_.on("POST", "/api/local/embeddings", slow);
    // A steady clock is used so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    const auto [lines, vectors] = call({"text"});
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(vectors.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR calling cloud embeddings: ", 0), 0u) << lines[0];
    // Half a second below the limit allows for timer inaccuracy, while a call that gave up at once
    // would still fail.
    EXPECT_GE(waited, 19.5);
    EXPECT_LT(waited, 200.0);  // a hang guard: ten times the time-out
}

// ---------------------------------------------------------------------------------------------
// Embedding of one text

TEST_F(EmbeddingsTest, OneTextIsCleanedAndTheFirstVectorReturnedWhateverItsLength) {
    answer_embeddings(200, R"({"ok": true, "vectors": [[0.25, 0.5, 1], [9]]})");
    // The explicit length keeps the NUL inside the text, where a plain C string would end; one is
    // subtracted for the terminator. Control characters and spaces at both ends go, while the tab,
    // line feed and carriage return between the letters stay.
    constexpr char kMessy[] = "\x01\x1f  a\tb\nc\rd\x7f\x0b\x0c\x00 ";
    // The server sends two vectors for one text; the second is ignored, and the first is returned
    // without a check on its size.
    EXPECT_EQ(get_embedding_for_text(std::string(kMessy, sizeof kMessy - 1)), (Embedding{0.25, 0.5, 1.0}));
    EXPECT_EQ(get_embedding_for_text("x\xff"
                                     "y"),
              (Embedding{0.25, 0.5, 1.0}));
    EXPECT_EQ(embedded_texts(), (std::vector<std::string>{"a\tb\nc\rd", "x\uFFFDy"}));
}

TEST_F(EmbeddingsTest, TextsThatCleanToNothingMakeNoRequest) {
    answer_embeddings(200, R"({"ok": true, "vectors": [[1]]})");
    // The length 6 is needed because this text begins with NUL and would otherwise be empty from
    // the start. The last text covers Unicode spaces and line separators.
    for (const std::string& text : {std::string(), std::string(" \t\n "), std::string("\x00\x01\x02\x1b \x7f", 6),
                                    std::string("\u3000\u2028 \x0b")}) {
        EXPECT_TRUE(get_embedding_for_text(text).empty()) << py_repr(text);
    }
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(EmbeddingsTest, LongTextsKeepTheirHeadAndTailAroundAMarker) {
    answer_embeddings(200, R"({"ok": true, "vectors": [[1]]})");
    // Characters of two and three bytes, so that a cut counted in bytes would show.
    std::string exact;
    for (int i = 0; i < 4000; ++i) exact += "é€";
    // 4000 pairs make 8000 characters but 20000 bytes. Exactly 8000 characters is still sent
    // whole.
    ASSERT_EQ(cp_length(exact), 8000u);
    get_embedding_for_text(exact);

    std::string longer = "H" + exact;  // 8001 characters
    // The last character is a three-byte euro sign, so three bytes are swapped for one letter and
    // the count stays at 8001. "H" and "T" then mark the two ends.
    longer.replace(longer.size() - 3, 3, "T");
    get_embedding_for_text(longer);

    const std::vector<std::string> texts = embedded_texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], exact);
    const std::string& sent = texts[1];
    // 5200 characters of head, 35 of marker and 2800 of tail. One character over the limit is
    // enough to trigger the cut, so the text sent can be longer than the one given.
    EXPECT_EQ(cp_length(sent), 8035u);
    EXPECT_EQ(sent, cp_prefix(longer, 5200) + "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n" + cp_slice(longer, -2800));
    EXPECT_EQ(cp_slice(sent, 0, 2), "Hé");
    EXPECT_EQ(cp_slice(sent, -2), "éT");
}

TEST_F(EmbeddingsTest, NoVectorGivesTheEmptyList) {
    answer_embeddings(200, R"({"ok": true, "vectors": []})");
    // An empty vector list and a failed request look the same to the caller; only the printed line
    // below tells them apart.
    EXPECT_TRUE(get_embedding_for_text("hello").empty());
    answer_embeddings(500, "down");
    std::vector<std::string> lines = printed_lines([] { EXPECT_TRUE(get_embedding_for_text("hello").empty()); });
    EXPECT_EQ(lines, (std::vector<std::string>{"ERROR cloud embeddings status: 500 down"}));
}

// ---------------------------------------------------------------------------------------------
// Embeddings in batches

class EmbeddingBatchesTest : public EmbeddingsTest {
protected:
    // Keeps the number of vectors, not their values, which is enough to tell a filled batch from
    // one without an answer.
    struct Batch {
        std::vector<std::size_t> positions;
        std::size_t vectors;
        bool operator==(const Batch&) const = default;
    };

    // The batches handed on, each with the number of its vectors.
    std::vector<Batch> batches_of(const std::vector<std::string>& texts, const EmbeddingBatchLimits& limits) {
        std::vector<Batch> batches;
        // The result is expected to be true even when a batch got no usable vectors, as in the
        // last test.
        EXPECT_TRUE(embed_in_batches(texts, limits,
                                     [&](const std::vector<std::size_t>& positions, std::vector<Embedding>& vectors) {
                                         batches.push_back({positions, vectors.size()});
                                     }));
        return batches;
    }
};

TEST_F(EmbeddingBatchesTest, BatchesAreCutByTextsAndByTheBytesSentBlankTextsLeftOut) {
    answer_embeddings_with(Embedding{1.0});
    struct Case {
        std::vector<std::string> texts;
        EmbeddingBatchLimits limits;
        std::vector<Batch> batches;
    };
    // Positions refer to the list as given, blanks included, so "c" keeps position 4 after two
    // blanks are left out. {2} limits the texts per batch and leaves the byte limit at its
    // default. With a limit of 5 bytes, trimmed "abc" and "de" fit together, but "abc" and "def"
    // need 6 and are split.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {2}, {{{0, 1}, 2}, {{2}, 1}}},
        {{"a", " ", "b", "", "c"}, {2}, {{{0, 2}, 2}, {{4}, 1}}},
        // Bytes are counted on the text as sent: just at the limit, then one byte over it.
        {{"  abc  ", "de"}, {9, 5}, {{{0, 1}, 2}}},
        {{"abc", "def"}, {9, 5}, {{{0}, 1}, {{1}, 1}}},
        // A text longer than the limit goes alone.
        {{"a", "bcdefgh", "i"}, {9, 5}, {{{0}, 1}, {{1}, 1}, {{2}, 1}}},
        {{" ", "\t"}, {2}, {}},
    };
    for (const Case& c : cases) {
        // Without this the count below would include requests of earlier cases. One request per
        // batch is expected, and none when all texts are blank.
        cloud_.clear_requests();
        EXPECT_EQ(batches_of(c.texts, c.limits), c.batches) << c.texts.size() << " texts";
        EXPECT_EQ(request_bodies("/api/local/embeddings").size(), c.batches.size());
    }
}

TEST_F(EmbeddingBatchesTest, ABatchWithAShortAnswerIsHandedOnWithoutVectorsAndTheNextGoesOn) {
    // The first batch has two texts but gets one vector, so the answer cannot be matched to them;
    // the second has one text and one vector.
    cloud_.on_sequence("POST", "/api/local/embeddings",
                       {embeddings_reply({Embedding{1.0}}), embeddings_reply({Embedding{2.0}})});
    std::vector<Batch> batches;
    const std::vector<std::string> lines = printed_lines([&] { batches = batches_of({"a", "b", "c"}, {2}); });
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR cloud embeddings: 1 vectors for 2 texts"});
    // The positions of the failed batch still arrive, with zero vectors, so the receiver learns
    // which texts remain without one. The single vector that did come is dropped.
    EXPECT_EQ(batches, (std::vector<Batch>{{{0, 1}, 0}, {{2}, 1}}));
}

}  // namespace
}  // namespace irvo::memory::test
