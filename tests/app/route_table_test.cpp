#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/core/backend_fixture.h"
#include "tests/support/guide_table.h"

namespace irvo::app::test {
namespace {

using namespace irvo::core::test;

using RouteTable = BackendTest;

const fs::path kCheckout = IRVO_SOURCE_DIR;

struct TableRow {
    std::string method;
    std::string path;
    std::string handler;
};

// The rows of the guide's route table (guide/routes.md): method, path and handler's file cells.
std::vector<TableRow> guide_route_rows() {
    std::vector<TableRow> rows;
    for (const std::vector<std::string>& cells : irvo::test::guide_table_rows("guide/routes.md", "# The routes")) {
        rows.push_back({cells.at(0), cells.at(1), cells.at(2)});
    }
    return rows;
}

std::string row_text(const std::string& method, const std::string& path) {
    return method + " " + path;
}

// The guide's route table names exactly what the assembled application registers, in its order,
// and every source file it names as a handler's exists.
TEST_F(RouteTable, TheGuideListsEveryRegisteredRouteInOrder) {
    assemble();
    std::vector<std::string> registered;
    for (const Router::Listed& entry : app_.router().listing_for_tests()) {
        registered.push_back(row_text(entry.method, entry.path));
    }
    const std::vector<TableRow> rows = guide_route_rows();
    std::vector<std::string> listed;
    for (const TableRow& row : rows) {
        listed.push_back(row_text(row.method, row.path));
    }

    std::string missing;
    std::string extra;
    for (const std::string& entry : registered) {
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) {
            missing += "\n  " + entry;
        }
    }
    for (const std::string& row : listed) {
        if (std::find(registered.begin(), registered.end(), row) == registered.end()) {
            extra += "\n  " + row;
        }
    }
    EXPECT_TRUE(missing.empty()) << "registered but not in guide/routes.md's table:" << missing;
    EXPECT_TRUE(extra.empty()) << "in guide/routes.md's table but not registered:" << extra;
    if (missing.empty() && extra.empty()) {
        // The first that fits answers, so the table keeps the registration order.
        for (std::size_t i = 0; i < registered.size() && i < listed.size(); ++i) {
            ASSERT_EQ(listed[i], registered[i]) << "guide/routes.md's table is out of order at row " << i + 1;
        }
        EXPECT_EQ(listed.size(), registered.size()) << "a row of guide/routes.md's table is repeated";
    }

    const std::regex source_file(R"([\w./]+/[\w.]+\.(cpp|h)\b)");
    for (const TableRow& row : rows) {
        for (std::sregex_iterator it(row.handler.begin(), row.handler.end(), source_file), end; it != end; ++it) {
            EXPECT_TRUE(fs::is_regular_file(kCheckout / it->str()))
                << row_text(row.method, row.path) << ": no file " << it->str();
        }
    }
}

}  // namespace
}  // namespace irvo::app::test
