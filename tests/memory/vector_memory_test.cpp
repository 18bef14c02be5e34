/*
 * Follows a message from raw text to rows of vector_memory: it is trimmed, measured against a
 * minimum length, cut into overlapping token windows, sent for embeddings in batches of 32 and
 * inserted batch by batch. The chunking tests call split_into_chunks alone, on texts whose token
 * count is known. The storage tests set the fake cloud's reply first, then run
 * insert_vector_memory_for_message against a database and compare three results: requests sent,
 * rows stored and lines printed. Their expected chunks often come from split_into_chunks itself,
 * so they rely on the chunking tests to pin the cutting. The last test checks cosine similarity on
 * small vectors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/white_space.h"
#include "tests/memory/memory_fixture.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tokens.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/uncalled/uncalled.h"

namespace irvo::memory::test {
namespace {

using irvo::test::repeat;

using fakes::FakeReply;

// "a a a ...": one token per letter.
std::string text_of_tokens(std::size_t count) {
    // The first letter has no space before it and the later ones do, so a window that starts
    // inside the text begins with " a". The expected chunks below depend on that difference.
    std::string text = count > 0 ? "a" : "";
    for (std::size_t i = 1; i < count; ++i) {
        text += " a";
    }
    return text;
}

// Prose of about `tokens` tokens, with accents, CJK and emoji, ending in a full stop.
std::string prose(std::size_t tokens) {
    const std::string sentence =
        "The café on Rue Saint-Denis keeps its espresso machine running until midnight, 東京 🚀. ";
    std::string text;
    // The count is taken again over the whole text after each sentence, so the result can pass the
    // target by up to one sentence.
    while (count_tokens(text) < tokens) {
        text += sentence;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Chunking

TEST(SplitIntoChunks, WindowsOf256TokensStep224) {
    struct Case {
        std::size_t tokens;
        std::vector<std::string> chunks;
    };
    // A window starts at every multiple of 224 below the token count. With 225 tokens the second
    // window starts at 224 and holds one token; with 256 it holds the 32 tokens of the overlap;
    // with 480 the windows start at 0, 224 and 448 and hold 256, 256 and 32. An empty text gives
    // no chunk at all, not one empty chunk.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {"a"}},
        {224, {text_of_tokens(224)}},
        {225, {text_of_tokens(225), " a"}},
        {256, {text_of_tokens(256), repeat(" a", 32)}},
        {480, {text_of_tokens(256), repeat(" a", 256), repeat(" a", 32)}},
    };
    for (const Case& c : cases) {
        const std::string text = text_of_tokens(c.tokens);
        // The expected chunks hold only if the tokenizer makes one token of each letter, so that
        // is checked first.
        ASSERT_EQ(count_tokens(text), c.tokens);
        EXPECT_EQ(split_into_chunks(text), c.chunks) << c.tokens << " tokens";
    }
    // Windows of 2 with an overlap of 1 move one token at a time: starts 0 to 4 give five chunks,
    // the last with the single token that is left.
    EXPECT_EQ(split_into_chunks(text_of_tokens(5), 2, 1),
              (std::vector<std::string>{"a a", " a a", " a a", " a a", " a"}));
}

// Chunking itself does not trim; callers do that. A window edge can fall inside a character,
// because a token may hold just some of its bytes. With windows of one token, each piece of the
// emoji is incomplete UTF-8 and turns into one U+FFFD, so every chunk stays valid text.
TEST(SplitIntoChunks, ChunksKeepWhiteSpaceAndACutCharacterBecomesReplacement) {
    EXPECT_EQ(split_into_chunks("  hello\n\n"), (std::vector<std::string>{"  hello\n\n"}));

    const std::string parrot = "🦜";
    const std::size_t tokens = count_tokens(parrot);
    ASSERT_GE(tokens, 2u) << "the test needs a character of several tokens";
    const std::vector<std::string> chunks = split_into_chunks(parrot, 1, 0);
    ASSERT_EQ(chunks.size(), tokens);
    for (const std::string& chunk : chunks) {
        EXPECT_EQ(chunk, "\uFFFD");
    }
    // Invalid UTF-8 is repaired before it is cut.
    EXPECT_EQ(split_into_chunks("ab\xff"
                                "cd"),
              (std::vector<std::string>{"ab\uFFFDcd"}));
}

// The step is the window minus the overlap: 32 - 32 = 0 would stand still and 10 - 20 would go
// backwards. An overlap of -1 would step 11 over a window of 10 and lose a token between chunks.
TEST(SplitIntoChunks, RefusesAnOverlapThatWouldNeverAdvance) {
    EXPECT_THROW(split_into_chunks("text", 32, 32), std::invalid_argument);
    EXPECT_THROW(split_into_chunks("text", 10, 20), std::invalid_argument);
    EXPECT_THROW(split_into_chunks("text", 10, -1), std::invalid_argument);
}

TEST(SplitIntoChunks, TenMegabytesOfOneCharacterOrOfProseAreCutInGoodTime) {
    // The two inputs strain the tokenizer differently: one run of 10 MiB without a break, and
    // 700000 copies of a 15-byte phrase, 10.5 million bytes of ordinary words.
    for (const std::string& text : {std::string(10 * 1024 * 1024, 'x'), repeat("word and more, ", 700000)}) {
        // CPU time of this thread is measured, not wall time, so other work on the machine does
        // not count against the limit.
        const double start = irvo::test::thread_cpu_seconds();
        const std::size_t tokens = count_tokens(text);
        const std::vector<std::string> chunks = split_into_chunks(text);
        const double seconds = irvo::test::thread_cpu_seconds() - start;
        // This is the token count divided by 224 and rounded up, one chunk per window start: 225
        // tokens give 448 / 224 = 2.
        EXPECT_EQ(chunks.size(), (tokens + 223) / 224);
        EXPECT_EQ(chunks.front(), text.substr(0, chunks.front().size()));
        EXPECT_LT(seconds, 60.0) << "near-linear encoding expected: about 0.5 s";
    }
}

// ---------------------------------------------------------------------------------------------
// Storing one message

class VectorMemoryStoreTest : public MemoryTest {
protected:
    // The tests below store under conversations 1 and 7. Both must be there first, since a message
    // whose conversation is gone gets no rows.
    void SetUp() override {
        MemoryTest::SetUp();
        keep_conversation(1);
        keep_conversation(7);
    }

    // Every column is held as text, so the defaulted comparison checks a whole row at once.
    struct Row {
        std::string user_id, conversation_id, message_id, chunk_index, chunk_text, visibility, firm_id;
        bool operator==(const Row&) const = default;
    };

    // Rows come in id order, so a comparison also checks the order of insertion. A null firm_id is
    // read as '<null>' because converting an SQL null to std::string throws.
    static std::vector<Row> rows() {
        storage::DbScope scope = storage::db();
        std::vector<Row> result;
        for (const pqxx::row& row :
             scope.exec("SELECT user_id::text, conversation_id::text, message_id::text, chunk_index::text, chunk_text, "
                        "visibility, coalesce(firm_id::text, '<null>') FROM vector_memory ORDER BY id")) {
            result.push_back({row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(),
                              row[3].as<std::string>(), row[4].as<std::string>(), row[5].as<std::string>(),
                              row[6].as<std::string>()});
        }
        return result;
    }

    static std::vector<std::string> chunk_indexes() {
        return column("SELECT chunk_index::text FROM vector_memory ORDER BY id");
    }
};

// The message of a conversation that is gone (deleted while its turn ran) is not stored. Deleted
// by this server (its watch marked), before the write or while a batch is asked, nothing more is
// sent; deleted elsewhere (here: a conversation that never was), the first batch's rows find it
// gone and no further batch is asked. A text of two batches.
TEST_F(VectorMemoryStoreTest, AMessageOfAConversationThatIsGoneIsNeitherSentNorStored) {
    // 9000 tokens make 41 chunks, the last starting at token 8960: a batch of 32 and one of 9. A
    // second batch is needed to show that work stops after the first.
    const std::string text = text_of_tokens(9000);
    enum class Deleted { before, during_a_batch, elsewhere };
    for (const Deleted deleted : {Deleted::before, Deleted::during_a_batch, Deleted::elsewhere}) {
        SCOPED_TRACE(static_cast<int>(deleted));
        cloud_.clear_requests();
        const std::int64_t cid =
            deleted == Deleted::elsewhere ? 99 : storage::create_conversation(user_id_, std::string("gone")).value();
        // The watch is taken before any deletion, so that the deletion has a watch to mark.
        const storage::ConversationWatch watched = watch(cid);
        const auto delete_it = [cid] { storage::delete_conversation_endpoint(cid, {}); };
        if (deleted == Deleted::before) delete_it();
        // The handler runs while the request is being answered, which puts the deletion between
        // sending a batch and storing its vectors. It returns one vector per text, so the missing
        // rows cannot be blamed on a bad reply.
        cloud_.on_request("POST", "/api/local/embeddings", [&](const fakes::RecordedRequest& request) {
            if (deleted == Deleted::during_a_batch) delete_it();
            const std::size_t texts = parse_json(request.body).at("texts").size();
            return embeddings_reply(std::vector<Embedding>(texts, unit(0)));
        });
        const std::vector<std::string> lines =
            printed_lines([&] { insert_vector_memory_for_message(watched, MessageId{5}, text, "assistant"); });
        EXPECT_EQ(lines, std::vector<std::string>{"[VEC] conversation " + std::to_string(cid) +
                                                  " was deleted: no vector memory stored for message 5"});
        // A deletion known beforehand costs no request. In the other two cases the first batch is
        // already sent when the loss is noticed, and the second is not.
        EXPECT_EQ(cloud_.requests().size(), deleted == Deleted::before ? 0u : 1u);
        EXPECT_TRUE(rows().empty());
    }
}

TEST_F(VectorMemoryStoreTest, ALongMessageIsChunkedEmbeddedAndStoredOneRowPerChunk) {
    // The values sit at both ends of the vector and include a small negative one, so a lost
    // exponent, a lost sign or a shift by one place would show in the stored text. Index 1535 is
    // the last of 1536.
    Embedding vector = unit(0, 0.5);
    vector[1] = -1.5e-05;
    vector[1535] = 0.125;
    answer_embeddings_with(vector);
    const std::string text = prose(700);

    const std::vector<std::string> lines = printed_lines(
        [&] { insert_vector_memory_for_message(watch(7), MessageId{11}, "  \n" + text + " \n", "assistant"); });
    EXPECT_TRUE(lines.empty());

    // The message was passed with white space around it, but its chunks must be those of the
    // trimmed text. Just over 700 tokens give four windows, starting at 0, 224, 448 and 672.
    const std::vector<std::string> chunks = split_into_chunks(trim(text));
    ASSERT_EQ(chunks.size(), 4u);
    std::vector<Row> expected;
    std::vector<std::string> expected_requests;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        expected.push_back(
            {std::to_string(user_id_.value()), "7", "11", std::to_string(i), chunks[i], "private", "<null>"});
        // The cloud gets each chunk trimmed, while the row keeps the chunk as it was cut, with any
        // space at its edges.
        expected_requests.push_back(trim(chunks[i]));
    }
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(embedded_texts(), expected_requests);
    EXPECT_EQ(request_bodies("/api/local/embeddings").size(), 1u) << "one request for the four chunks";

    // The vector is stored as sent, at full precision.
    std::string stored = "[0.5,-1.5e-05,";
    for (int i = 2; i < 1535; ++i) stored += "0,";
    stored += "0.125]";
    // DISTINCT folds the four rows into one, so this also shows that all of them hold the same
    // vector.
    EXPECT_EQ(column("SELECT DISTINCT embedding::text FROM vector_memory"), std::vector<std::string>{stored});
}

TEST_F(VectorMemoryStoreTest, ShortMessagesAreSkippedByCharactersAfterTrimming) {
    answer_embeddings_with(unit(0));
    struct Case {
        std::string role;
        std::size_t characters;
        bool stored;
    };
    // The limit is 100 characters for the role "user" and 200 for the other roles here. The role
    // is compared exactly: "User" with 150 characters falls under the limit of 200 and is skipped.
    // At 99 two-byte characters the text has 198 bytes, so counting bytes would wrongly store it.
    const std::vector<Case> cases = {
        {"user", 99, false},  {"user", 100, true},   {"assistant", 199, false}, {"assistant", 200, true},
        {"User", 150, false}, {"system", 200, true}, {"", 199, false},
    };
    std::int64_t message_id = 0;
    for (const Case& c : cases) {
        ++message_id;
        // Two-byte characters: the limits count characters, not bytes.
        insert_vector_memory_for_message(watch(1), MessageId{message_id}, "\n  " + repeat("é", c.characters) + "\t ",
                                         c.role);
        const std::vector<std::string> stored =
            column("SELECT count(*)::text FROM vector_memory WHERE message_id = $1", message_id);
        EXPECT_EQ(stored, std::vector<std::string>{c.stored ? "1" : "0"}) << c.role << " " << c.characters;
    }
}

TEST_F(VectorMemoryStoreTest, EmptyAndShortTextsTouchNeitherTheCloudNorTheDatabase) {
    answer_embeddings_with(unit(0));
    irvo::test::ScopedEnv env;
    // The name points to a database that does not exist, so an attempt to open it would throw and
    // fail the loop below.
    env.set("IRVO_DB_NAME", database_.name() + "_missing");
    // The ideographic space U+3000 counts as white space when trimming, and 99 characters are one
    // short of the user limit.
    for (const std::string& text : {std::string(), std::string(" \n\t\u3000 "), std::string(99, 'u')}) {
        EXPECT_NO_THROW(insert_vector_memory_for_message(watch(1), MessageId{1}, text, "user")) << py_repr(text);
    }
    EXPECT_TRUE(cloud_.requests().empty());

    // A message long enough needs the database, which it opens only to store a batch that got its
    // vectors: its failure reaches the caller after that batch's one request.
    EXPECT_ANY_THROW(insert_vector_memory_for_message(watch(1), MessageId{1}, std::string(300, 'u'), "user"));
    EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(VectorMemoryStoreTest, AChunkWithoutAVectorIsSkippedAndKeepsItsIndex) {
    // 480 tokens make three chunks, and the middle one gets an empty vector. The reply still has
    // three entries, so the outer two keep their places.
    cloud_.on("POST", "/api/local/embeddings", embeddings_reply({unit(0), Embedding{}, unit(1)}));
    const std::vector<std::string> lines =
        printed_lines([&] { insert_vector_memory_for_message(watch(1), MessageId{5}, text_of_tokens(480), "user"); });
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(chunk_indexes(), (std::vector<std::string>{"0", "2"}));
}

TEST_F(VectorMemoryStoreTest, ABatchWithoutItsVectorsStoresNoneOfItsChunksAndTheNextBatchGoesOn) {
    // 40 chunks: a batch of 32, then one of 8.
    const std::string text = text_of_tokens(39 * 224 + 1);
    // The 40th chunk starts at token 39 * 224 = 8736 and holds the one token after it.
    ASSERT_EQ(split_into_chunks(text).size(), 40u);
    struct Case {
        fakes::FakeReply first_batch;
        std::string line;
    };
    // One reply fails outright. The other is one vector short, and then nothing tells which text
    // lacks its vector, so all 32 are dropped instead of being paired wrongly.
    const std::vector<Case> cases = {
        {reply(500, "overloaded"), "ERROR cloud embeddings status: 500 overloaded"},
        {embeddings_reply(std::vector<Embedding>(31, unit(0))), "ERROR cloud embeddings: 31 vectors for 32 texts"},
    };
    std::int64_t message_id = 0;
    for (const Case& c : cases) {
        ++message_id;
        // The replies are used up in order, one per request. Asking the first batch again would
        // consume the reply meant for the second.
        cloud_.on_sequence("POST", "/api/local/embeddings",
                           {c.first_batch, embeddings_reply(std::vector<Embedding>(8, unit(1)))});
        const std::vector<std::string> lines =
            printed_lines([&] { insert_vector_memory_for_message(watch(1), MessageId{message_id}, text, "user"); });
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        const std::vector<std::string> stored = column(
            "SELECT chunk_index::text FROM vector_memory WHERE message_id = $1 ORDER BY chunk_index", message_id);
        // The index counts through the whole message, not within a batch, so the second batch
        // starts at 32 although nothing was stored before it.
        EXPECT_EQ(stored, (std::vector<std::string>{"32", "33", "34", "35", "36", "37", "38", "39"})) << c.line;
    }
}

TEST_F(VectorMemoryStoreTest, AVectorOfTheWrongWidthIsRefusedAndTheNextChunksAreStored) {
    // 700 tokens make four chunks. The first and third get vectors of 3 and 3072 values where the
    // column takes 1536. The right count of vectors lets the batch through, so each bad width is
    // refused at its own insert.
    cloud_.on("POST", "/api/local/embeddings",
              embeddings_reply({Embedding{0.1, 0.2, 0.3}, unit(0), Embedding(3072, 0.01), unit(2)}));
    const std::vector<std::string> lines = printed_lines(
        [&] { insert_vector_memory_for_message(watch(1), MessageId{5}, text_of_tokens(700), "assistant"); });
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("!! DB INSERT ERROR: ", 0), 0u) << line;
        EXPECT_NE(line.find("1536"), std::string::npos) << line;
    }
    // Nothing half-stored: the refused chunks left no row, the others are whole.
    EXPECT_EQ(chunk_indexes(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(column("SELECT count(*)::text FROM vector_memory WHERE embedding IS NULL"),
              std::vector<std::string>{"0"});
}

TEST_F(VectorMemoryStoreTest, AMessageGetsVectorMemoryForItsFirst128ChunksInBatchesOf32) {
    answer_embeddings_with(unit(0));
    struct Case {
        std::size_t tokens;
        std::size_t stored;
        bool limit_line;
    };
    // 128 chunks reach 127 * 224 + 256 tokens; one token past 128 * 224 starts a 129th.
    const std::vector<Case> cases = {
        {128 * 224, 128, false},
        {128 * 224 + 1, 128, true},
        {400 * 224, 128, true},
    };
    std::int64_t message_id = 0;
    for (const Case& c : cases) {
        ++message_id;
        // Requests from the previous case must go, or the batch sizes below would include them.
        cloud_.clear_requests();
        const std::string text = text_of_tokens(c.tokens);
        const std::vector<std::string> lines =
            printed_lines([&] { insert_vector_memory_for_message(watch(1), MessageId{message_id}, text, "user"); });
        const std::string limit_line =
            "[VEC] message " + std::to_string(message_id) +
            ": vector memory for its first 128 chunks only (MAX_VECTOR_CHUNKS_PER_MESSAGE = 128)";
        EXPECT_EQ(lines, c.limit_line ? std::vector<std::string>{limit_line} : std::vector<std::string>{}) << c.tokens;

        const std::vector<std::string> stored =
            column("SELECT chunk_text FROM vector_memory WHERE message_id = $1 ORDER BY chunk_index", message_id);
        std::vector<std::string> expected = split_into_chunks(text);
        // The min keeps resize from padding a shorter list with empty strings.
        expected.resize(std::min(expected.size(), c.stored));
        EXPECT_EQ(stored, expected) << c.tokens;
        std::vector<std::size_t> batch_sizes;
        for (const Json& body : request_bodies("/api/local/embeddings")) batch_sizes.push_back(body.at("texts").size());
        // Even 400 chunks lead to four requests, so the limit is applied before anything is sent
        // and the rest costs no embeddings.
        EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{32, 32, 32, 32})) << c.tokens;
    }
}

TEST_F(VectorMemoryStoreTest, BadTextFromACallerIsStoredSafely) {
    answer_embeddings_with(unit(0));
    // Invalid UTF-8 is repaired, a spelled-out special-token marker is plain text, and one
    // repeated character makes ordinary chunks.
    insert_vector_memory_for_message(watch(1), MessageId{1}, "bad \xc3\x28 bytes " + std::string(120, 'z'), "user");
    insert_vector_memory_for_message(watch(1), MessageId{2}, "<|endoftext|> " + std::string(120, 'y'), "user");
    insert_vector_memory_for_message(watch(1), MessageId{3}, std::string(20000, 'x'), "user");
    EXPECT_EQ(column("SELECT chunk_text FROM vector_memory WHERE message_id = 1"),
              std::vector<std::string>{"bad \uFFFD( bytes " + std::string(120, 'z')});
    EXPECT_EQ(column("SELECT chunk_text FROM vector_memory WHERE message_id = 2"),
              std::vector<std::string>{"<|endoftext|> " + std::string(120, 'y')});
    const std::vector<std::string> runs =
        column("SELECT chunk_text FROM vector_memory WHERE message_id = 3 ORDER BY chunk_index");
    EXPECT_EQ(runs, split_into_chunks(std::string(20000, 'x')));
    EXPECT_GE(runs.size(), 2u);

    // The database cannot hold NUL: a chunk with one is refused with the insert line, not cut short.
    const std::vector<std::string> lines = printed_lines([&] {
        // The length 13 is given because the literal holds a NUL: built from the pointer alone,
        // the string would end after "nul ".
        insert_vector_memory_for_message(watch(1), MessageId{4},
                                         std::string("nul \0 inside ", 13) + std::string(120, 'w'), "user");
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "!! DB INSERT ERROR: A string literal cannot contain NUL (0x00) characters.");
    EXPECT_EQ(column("SELECT count(*)::text FROM vector_memory WHERE message_id = 4"), std::vector<std::string>{"0"});
}

// ---------------------------------------------------------------------------------------------
// Cosine similarity

TEST(CosineSimilarity, Cases) {
    struct Case {
        std::vector<double> a, b;
        double expected;
    };
    // Vectors of different lengths, empty ones and those of length zero give 0 instead of an error
    // or a division by zero. {3, 4} and {4, 3} have the product 12 + 12 = 24 and the lengths 5 and
    // 5, hence 24 / 25.
    const std::vector<Case> cases = {
        {{1, 0}, {0, 1}, 0.0}, {{1, 2}, {2, 4}, 1.0}, {{1, 2}, {1, 2, 3}, 0.0}, {{0, 0}, {1, 1}, 0.0},
        {{}, {1, 2}, 0.0},     {{1, 2}, {}, 0.0},     {{1, 0}, {-1, 0}, -1.0},  {{3, 4}, {4, 3}, 24.0 / 25.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(_cosine_similarity(c.a, c.b), c.expected, 1e-12);
    }
}

}  // namespace
}  // namespace irvo::memory::test
