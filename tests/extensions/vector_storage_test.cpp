// What makes recall over stored vectors fast, checked against a real server: `<#>` summed in
// float stays within float rounding of the exact sum, a vector of 1536 elements is kept in its
// row (never in the TOAST table), and a database made with the extension's first version is
// brought up to date by init_db with its stored rows reading the same.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "tests/extensions/vector_text.h"
#include "tests/storage/storage_test_helpers.h"

namespace irvo::storage {
namespace {

using test::printed_lines;
using test::run;
using test::TestDatabase;

// The first version of the extension, in which values were moved out of their rows.
const std::string FIRST_VERSION = "0.1.0";

// The vector_memory table as the first versions of init_db made it.
const std::string OLD_VECTOR_MEMORY = R"(CREATE TABLE vector_memory (
    id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, conversation_id BIGINT, message_id BIGINT,
    chunk_index INT DEFAULT 0, chunk_text TEXT NOT NULL, embedding VECTOR(1536),
    visibility TEXT DEFAULT 'private', firm_id BIGINT, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))";

// Random elements of assorted magnitudes and both signs.
std::vector<float> random_floats(std::mt19937& random, std::size_t count) {
    std::uniform_real_distribution<float> mantissa(-1.0F, 1.0F);
    std::uniform_int_distribution<int> exponent(-3, 3);
    std::vector<float> values(count);
    for (float& value : values) {
        value = mantissa(random) * std::pow(10.0F, static_cast<float>(exponent(random)));
    }
    return values;
}

struct ExactProduct {
    double negative_inner_product;  // -(a . b), each product exact, summed in long double
    double magnitude;               // sum of |a_i b_i|
};

ExactProduct exact_product(const std::vector<float>& a, const std::vector<float>& b) {
    long double sum = 0;
    long double magnitude = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double product = static_cast<double>(a[i]) * static_cast<double>(b[i]);
        sum += product;
        magnitude += std::fabs(product);
    }
    return {static_cast<double>(-sum), static_cast<double>(magnitude)};
}

// The error float sums may make: sixteen float partial sums of dim / 16 products each.
double float_rounding(std::size_t dim, double magnitude) {
    return static_cast<double>(dim / 16 + 2) * FLT_EPSILON * magnitude;
}

std::int64_t toast_bytes(const std::string& table) {
    return run("SELECT pg_relation_size(reltoastrelid) FROM pg_class WHERE oid = $1::regclass", table)[0][0]
        .as<std::int64_t>();
}

class VectorStorage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env_value("IRVO_DB_PORT")) GTEST_SKIP() << "IRVO_DB_PORT is not set";
        test::use_pack("general");
        // The extension's files are installed machine-wide, by whichever checkout built last.
        pqxx::connection connection(connection_string("postgres"));
        ASSERT_NE(pqxx::nontransaction(connection)
                      .exec1("SELECT default_version FROM pg_available_extensions WHERE name = 'vector'")[0]
                      .as<std::string>(),
                  FIRST_VERSION)
            << "the server has the files of the vector extension's first version: another checkout "
               "installed its build (scripts/install-vector.sh installs this one's)";
    }
};

TEST_F(VectorStorage, InnerProductIsTheExactSumWithinFloatRounding) {
    TestDatabase database("_vector_sum");
    std::mt19937 random(20240611);
    for (const std::size_t dim : {1, 15, 16, 17, 100, 1536, 1543, 16000}) {
        const std::vector<float> a = random_floats(random, dim);
        const std::vector<float> b = random_floats(random, dim);
        const ExactProduct exact = exact_product(a, b);
        const double got = run("SELECT $1::vector <#> $2::vector", irvo::test::exact_vector_text(a), irvo::test::exact_vector_text(b))[0][0].as<double>();
        EXPECT_NEAR(got, exact.negative_inner_product, float_rounding(dim, exact.magnitude)) << "dim " << dim;
    }

    // Products beyond float's range (infinite, or infinities of both signs) are summed in double,
    // where they fit.
    std::vector<float> alternating(20, 3e38F);
    for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = -3e38F;
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> wide = {
        {std::vector<float>(20, 1e30F), std::vector<float>(20, 2e30F)},
        {std::vector<float>(20, 3e38F), alternating},
    };
    for (const auto& [a, b] : wide) {
        const double got = run("SELECT $1::vector <#> $2::vector", irvo::test::exact_vector_text(a), irvo::test::exact_vector_text(b))[0][0].as<double>();
        EXPECT_EQ(got, exact_product(a, b).negative_inner_product) << irvo::test::exact_vector_text(b);
    }
}

TEST_F(VectorStorage, VectorsOfAPageStayInTheirRow) {
    TestDatabase database("_vector_inline");
    run("CREATE TABLE items (id int, v vector(1536))");
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        texts.push_back(irvo::test::exact_vector_text(random_floats(random, 1536)));
        run("INSERT INTO items VALUES ($1, $2)", i, texts.back());
    }
    // All alike: compressible, so kept compressed in the row rather than moved out.
    run("INSERT INTO items SELECT 20, array_fill(1, ARRAY[1536])");

    EXPECT_EQ(toast_bytes("items"), 0);
    const pqxx::result rows =
        run("SELECT v::text, pg_column_size(v), pg_column_compression(v) IS NULL FROM items WHERE id < 20 ORDER BY id");
    ASSERT_EQ(rows.size(), texts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0].as<std::string>(), run("SELECT $1::vector::text", texts[i])[0][0].as<std::string>());
        EXPECT_EQ(rows[i][1].as<int>(), 8 + 4 * 1536) << "header and 1536 floats, uncompressed";
        EXPECT_TRUE(rows[i][2].as<bool>());
    }
}

TEST_F(VectorStorage, MemoryRowsWithTheirTextStayInTheirRow) {
    TestDatabase database("_vector_memory_inline");
    printed_lines(init_db);
    std::mt19937 random(11);
    for (const std::size_t text_length : {10, 1000, 1900}) {
        run("INSERT INTO vector_memory (user_id, conversation_id, chunk_text, embedding) VALUES (1, 1, $1, $2)",
            std::string(text_length, 'x'), irvo::test::exact_vector_text(random_floats(random, 1536)));
    }
    EXPECT_EQ(toast_bytes("vector_memory"), 0);
    EXPECT_EQ(run("SELECT count(*) FROM vector_memory WHERE pg_column_size(embedding) = 6152")[0][0].as<int>(), 3);
}

TEST_F(VectorStorage, InitDbUpdatesTheFirstVersionAndStoredRowsReadTheSame) {
    TestDatabase database("_vector_update", "template0");
    {
        pqxx::connection connection(connection_string(database.name()));
        pqxx::work setup(connection);
        setup.exec("CREATE EXTENSION vector VERSION " + setup.quote(FIRST_VERSION));
        setup.exec(OLD_VECTOR_MEMORY);
        setup.exec("CREATE TABLE notes (id int, v vector)");
        setup.commit();
    }
    ASSERT_EQ(run("SELECT extversion FROM pg_extension WHERE extname = 'vector'")[0][0].as<std::string>(),
              FIRST_VERSION);

    std::mt19937 random(3);
    const std::vector<float> query = random_floats(random, 1536);
    std::vector<std::vector<float>> stored;
    for (int i = 0; i < 3; ++i) {
        stored.push_back(random_floats(random, 1536));
        run("INSERT INTO vector_memory (user_id, chunk_text, embedding) VALUES (1, $1, $2)", "old " + std::to_string(i),
            irvo::test::exact_vector_text(stored.back()));
        run("INSERT INTO notes VALUES ($1, $2)", i, irvo::test::exact_vector_text(stored.back()));
    }
    const auto stored_rows = [] {
        return run(
            "SELECT embedding::text || ' ' || notes.v::text FROM vector_memory JOIN notes "
            "ON notes.id = vector_memory.id - 1 ORDER BY vector_memory.id");
    };
    const pqxx::result before = stored_rows();
    const std::int64_t old_toast = toast_bytes("vector_memory");
    ASSERT_GT(old_toast, 0) << "the first version moves vectors out of their rows";

    const std::vector<std::string> lines = printed_lines(init_db);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("[DB]"), std::string::npos) << line;
    }
    EXPECT_EQ(run("SELECT extversion = default_version FROM pg_extension "
                  "JOIN pg_available_extensions ON name = extname WHERE extname = 'vector'")[0][0]
                  .as<bool>(),
              true);
    EXPECT_NE(run("SELECT extversion FROM pg_extension WHERE extname = 'vector'")[0][0].as<std::string>(),
              FIRST_VERSION);
    EXPECT_EQ(run("SELECT string_agg(attrelid::regclass || '.' || attname || ' ' || attstorage::text, ', ' "
                  "ORDER BY attrelid::regclass::text) FROM pg_attribute WHERE atttypid = 'vector'::regtype")[0][0]
                  .as<std::string>(),
              "notes.v m, project_file_chunk_embeddings.embedding m, vector_memory.embedding m");

    // The stored rows read the same, and <#> over them is what it was.
    const auto check_stored = [&](const std::string& when) {
        const pqxx::result now = stored_rows();
        ASSERT_EQ(now.size(), before.size()) << when;
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i][0].as<std::string>(), before[i][0].as<std::string>()) << when;
            const ExactProduct exact = exact_product(stored[i], query);
            EXPECT_NEAR(run("SELECT embedding <#> $1::vector FROM vector_memory WHERE chunk_text = $2",
                            irvo::test::exact_vector_text(query), "old " + std::to_string(i))[0][0]
                            .as<double>(),
                        exact.negative_inner_product, float_rounding(1536, exact.magnitude))
                << when;
        }
    };
    check_stored("after the update");

    // New rows go into their rows; the TOAST table keeps only the old ones.
    run("INSERT INTO vector_memory (user_id, chunk_text, embedding) VALUES (1, $1, $2)", std::string(1000, 'n'),
        irvo::test::exact_vector_text(random_floats(random, 1536)));
    EXPECT_EQ(toast_bytes("vector_memory"), old_toast);

    // A rewrite takes the old rows into their rows too.
    {
        pqxx::connection connection(connection_string(database.name()));
        pqxx::nontransaction(connection).exec("VACUUM FULL vector_memory");
    }
    EXPECT_EQ(toast_bytes("vector_memory"), 0);
    check_stored("after VACUUM FULL");

    // Up to date: a second start changes nothing and says nothing.
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
}

}  // namespace
}  // namespace irvo::storage
