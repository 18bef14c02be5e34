// The `vector` column type of the database server, checked through SQL against a real server:
// text form, the dimension of vector(n), casts from number arrays, the <#> operator and the
// refusal of bad values.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/env/env.h"
#include "tests/support/test_database.h"

namespace {

// A list of comma-separated ones, e.g. "1,1,1" for 3.
std::string ones(int count) {
    std::string text;
    // The comma goes before each element but the first, so a count of 0 gives an empty string.
    for (int i = 0; i < count; ++i) text += (i == 0 ? "1" : ",1");
    return text;
}

// Runs one statement in a transaction of its own and returns the SQLSTATE of its failure, or ""
// when it succeeded (then the transaction is committed).
std::string sqlstate_of(pqxx::connection& connection, const std::string& sql,
                        const std::optional<std::string>& parameter) {
    try {
        // The work object is destroyed before the catch block runs, which rolls back the failed
        // transaction and leaves the connection usable for the next statement.
        pqxx::work work(connection);
        // An empty string still counts as a parameter; an absent one means that the SQL has no $1.
        if (parameter) {
            work.exec_params(sql, *parameter);
        } else {
            work.exec(sql);
        }
        work.commit();
        return "";
    } catch (const pqxx::sql_error& error) {
        return error.sqlstate();
    }
}

// Shares one database across the suite but opens a new connection for each test. Temporary tables
// end with their connection, so the tests can all use the name items.
class VectorType : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!irvo::env_value("IRVO_DB_PORT")) return;
        // A failure here is kept as text, and SetUp then fails each test with it.
        try {
            database_.emplace("_vector");
            pqxx::connection connection(irvo::storage::connection_string(database_->name()));
            pqxx::work setup(connection);
            setup.exec("CREATE EXTENSION IF NOT EXISTS vector");
            // The tests work over connections of their own, which see the extension once it is
            // committed.
            setup.commit();
        } catch (const std::exception& error) {
            setup_error_ = error.what();
        }
    }

    // Does nothing when the optional is empty, as it is when the port is not set.
    static void TearDownTestSuite() { database_.reset(); }

    void SetUp() override {
        if (!irvo::env_value("IRVO_DB_PORT")) GTEST_SKIP() << "IRVO_DB_PORT is not set";
        // A fatal failure leaves SetUp here and keeps the test body from running. It must come
        // before the next line, since database_ is empty when its construction threw.
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        connection_.emplace(irvo::storage::connection_string(database_->name()));
    }

    // The first column of the one row of a statement with at most one parameter, as text.
    std::string value_of(const std::string& sql, const std::optional<std::string>& parameter = {}) {
        pqxx::work work(*connection_);
        // Both calls throw unless the result has exactly one row, so a query with none or several
        // fails the test.
        pqxx::row row = parameter ? work.exec_params1(sql, *parameter) : work.exec1(sql);
        work.commit();
        // Reading a null as a string would throw. The word NULL lets a comparison show it instead,
        // for example for string_agg over an empty table.
        return row[0].is_null() ? "NULL" : row[0].as<std::string>();
    }

    // The commit keeps a temporary table for the transactions that follow; an SQL error is thrown
    // on and fails the test.
    void run(const std::string& sql) {
        pqxx::work work(*connection_);
        work.exec(sql);
        work.commit();
    }

    static inline std::optional<irvo::test::TestDatabase> database_;
    static inline std::string setup_error_;
    std::optional<pqxx::connection> connection_;
};

TEST_F(VectorType, TextFormReadsBlanksAndWritesShortestFloat4) {
    // 16777217 is 2^24 + 1, which a float cannot hold: it rounds to 16777216 and is written as
    // 1.6777216e+07. 3.4028235e38 is the largest finite float.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1,2,3]", "[1,2,3]"},
        {" [ 1.5 , -2 ,\t3e2 ]\n", "[1.5,-2,300]"},
        {"[0.1,0.3333333]", "[0.1,0.3333333]"},
        {"[1e-7,-0]", "[1e-07,-0]"},
        {"[3.4028235e38]", "[3.4028235e+38]"},
        {"[16777217]", "[1.6777216e+07]"},
        {"[0.12345678,-1.00000000]", "[0.12345678,-1]"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(value_of("SELECT $1::vector::text", input), output) << input;
        // The written text is read again and must give the same text, so writing loses nothing.
        EXPECT_EQ(value_of("SELECT $1::vector::text::vector::text", input), output) << input;
    }

    // 16000 is the largest dimension accepted; 16001 is refused in the test of bad values.
    const std::string widest = "[" + ones(16000) + "]";
    EXPECT_EQ(value_of("SELECT $1::vector(16000)::text", widest), widest);
}

TEST_F(VectorType, ColumnDimensionIsEnforcedAndNothingWrongIsStored) {
    run("CREATE TEMP TABLE items (id serial, v VECTOR(3))");
    EXPECT_EQ(value_of("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                       "WHERE attrelid = 'items'::regclass AND attname = 'v'"),
              "vector(3)");
    // This row is the one the UPDATE below tries to change and the last check expects to find
    // unaltered.
    EXPECT_EQ(sqlstate_of(*connection_, "INSERT INTO items (v) VALUES ($1)", "[1,2,3]"), "");

    for (const std::string bad : {"[1,2]", "[1,2,3,4]"}) {
        // The first form lets the server take the parameter's type from the column. The others
        // cast to a vector without a dimension, so the refusal has to come from the assignment to
        // VECTOR(3).
        for (const std::string sql :
             {"INSERT INTO items (v) VALUES ($1)", "INSERT INTO items (v) VALUES ($1::vector)",
              "INSERT INTO items (v) VALUES ($1::text::vector)", "UPDATE items SET v = $1::vector"}) {
            EXPECT_EQ(sqlstate_of(*connection_, sql, bad), "22000") << sql << " " << bad;
        }
    }
    // One unchanged row shows that the refused inserts added nothing and the refused updates
    // altered nothing.
    EXPECT_EQ(value_of("SELECT string_agg(v::text, ' ') FROM items"), "[1,2,3]");
}

TEST_F(VectorType, NumberArraysAreCastOnAssignment) {
    run("CREATE TEMP TABLE items (v VECTOR(3))");
    struct Case {
        std::string type;
        std::string array;
        std::string vector;
    };
    // The double and numeric 0.1 are narrowed to float4 and still read 0.1, because the shortest
    // text that gives the same float is written.
    const std::vector<Case> cases = {
        {"integer[]", "{1,-2,3}", "[1,-2,3]"},
        {"real[]", "{1.5,-2,0.1}", "[1.5,-2,0.1]"},
        {"double precision[]", "{0.1,2,3e-5}", "[0.1,2,3e-05]"},
        {"numeric[]", "{0.1,2,3.25}", "[0.1,2,3.25]"},
    };
    for (const Case& c : cases) {
        // Each type starts from an empty table, so string_agg returns just its own vector and the
        // count below is 1.
        run("TRUNCATE items");
        // The explicit cast makes an array; turning that array into a vector is left to the
        // assignment.
        const std::string insert = "INSERT INTO items (v) VALUES ($1::" + c.type + ")";
        EXPECT_EQ(sqlstate_of(*connection_, insert, c.array), "") << c.type;
        EXPECT_EQ(value_of("SELECT string_agg(v::text, ' ') FROM items"), c.vector) << c.type;
        EXPECT_EQ(sqlstate_of(*connection_, insert, "{1,2}"), "22000") << c.type;
        EXPECT_EQ(sqlstate_of(*connection_, insert, "{1,2,3,4}"), "22000") << c.type;
        EXPECT_EQ(value_of("SELECT count(*) FROM items"), "1") << c.type;
    }
}

TEST_F(VectorType, NegativeInnerProductAndItsOrder) {
    // The sum is 4 + 10 + 18 = 32, and the operator returns it negated.
    EXPECT_EQ(value_of("SELECT ('[1,2,3]'::vector <#> '[4,5,6]')::text"), "-32");
    EXPECT_EQ(value_of("SELECT ('[0.5,-1]'::vector <#> '[2,3]')::text"), "2");
    // Negating a zero sum directly would give -0; the expected text has no sign.
    EXPECT_EQ(value_of("SELECT ('[0,0]'::vector <#> '[1,1]')::text"), "0");
    EXPECT_EQ(value_of("SELECT pg_typeof('[1]'::vector <#> '[1]')::text"), "double precision");
    EXPECT_EQ(value_of("SELECT ('[1]'::vector <#> NULL::vector) IS NULL"), "t");

    run("CREATE TEMP TABLE items (id int, v VECTOR(3))");
    run("INSERT INTO items VALUES (1, '[0,0,1]'), (2, '[3,0,0]'), (3, '[-1,0,0]'), (4, '[1,1,0]')");
    const std::string query = "[1.00000000,0.50000000,0.00000000]";
    // The operator gives 0, -3, 1 and -1.5 for ids 1 to 4, so one minus it is 1, 4, 0 and 2.5.
    // Ascending order puts the largest inner product first: 2, 4, 1, 3.
    EXPECT_EQ(value_of("SELECT string_agg(id || ':' || (1 - (v <#> $1::vector)), ' ' "
                       "ORDER BY v <#> $1::vector) FROM items",
                       query),
              "2:4 4:2.5 1:1 3:0");
    EXPECT_EQ(value_of("SELECT string_agg(id::text, ' ') FROM "
                       "(SELECT id FROM items ORDER BY v <#> $1::vector LIMIT 2) nearest",
                       query),
              "2 4");
}

TEST_F(VectorType, BadValuesAreRefusedWithTheirSqlstate) {
    // The column has no dimension, so a refusal comes from the value itself and not from a length
    // mismatch.
    run("CREATE TEMP TABLE items (v vector)");
    struct Case {
        std::string sql;
        std::optional<std::string> parameter;
        std::string sqlstate;
    };
    const std::string insert_text = "INSERT INTO items (v) VALUES ($1)";
    // Numbers too large for a float, such as 1e39, are out of range (22003), while NaN and
    // infinities are refused as values (22000). Likewise "[]" is well formed but has no elements
    // (22000), and an empty string is malformed (22P02).
    const std::vector<Case> cases = {
        // malformed text
        {insert_text, "[1,2", "22P02"},
        {insert_text, "1,2]", "22P02"},
        {insert_text, "[1,,2]", "22P02"},
        {insert_text, "[1,2,]", "22P02"},
        {insert_text, "[1 2]", "22P02"},
        {insert_text, "[a]", "22P02"},
        {insert_text, "[1,2]x", "22P02"},
        {insert_text, "[1,2] ,", "22P02"},
        {insert_text, "", "22P02"},
        {insert_text, "{1,2}", "22P02"},
        // values a vector cannot hold
        {insert_text, "[NaN]", "22000"},
        {insert_text, "[1,Infinity]", "22000"},
        {insert_text, "[-inf,1]", "22000"},
        {insert_text, "[1e39]", "22003"},
        {insert_text, "[]", "22000"},
        {insert_text, " [ ] ", "22000"},
        {insert_text, "[" + ones(16001) + "]", "54000"},
        // arrays
        {"INSERT INTO items (v) VALUES ($1::integer[])", "{1,NULL}", "22004"},
        {"INSERT INTO items (v) VALUES ($1::integer[])", "{{1,2},{3,4}}", "2202E"},
        {"INSERT INTO items (v) VALUES ($1::integer[])", "{}", "22000"},
        {"INSERT INTO items (v) VALUES ($1::real[])", "{1,NaN}", "22000"},
        {"INSERT INTO items (v) VALUES ($1::double precision[])", "{Infinity}", "22000"},
        {"INSERT INTO items (v) VALUES ($1::double precision[])", "{1e300}", "22003"},
        {"INSERT INTO items (v) VALUES ($1::numeric[])", "{NaN}", "22000"},
        {"INSERT INTO items (v) VALUES ($1::numeric[])", "{-Infinity}", "22000"},
        {"INSERT INTO items (v) VALUES (array_fill(1, ARRAY[16001]))", std::nullopt, "54000"},
        // operator and type modifier
        {"SELECT '[1,2]'::vector <#> $1::vector", "[1,2,3]", "22000"},
        {"CREATE TEMP TABLE wrong (v vector(0))", std::nullopt, "22023"},
        {"CREATE TEMP TABLE wrong (v vector(16001))", std::nullopt, "22023"},
        {"CREATE TEMP TABLE wrong (v vector(2,3))", std::nullopt, "22023"},
    };
    for (const Case& c : cases) {
        // The message shows at most 40 characters of the parameter, since the longest one has
        // 32,003.
        EXPECT_EQ(sqlstate_of(*connection_, c.sql, c.parameter), c.sqlstate)
            << c.sql << " with " << c.parameter.value_or("no parameter").substr(0, 40);
    }
    EXPECT_EQ(value_of("SELECT count(*) FROM items"), "0");
}

}  // namespace
