#pragma once

#include <string>

namespace irvo::test {

// Runs one statement on the test cluster's maintenance database ("postgres"), outside any
// transaction, on a connection this test program opens at first use and keeps: on some virtual
// machines a new database backend costs tens of milliseconds of CPU, and every test that makes a
// database of its own would pay for two. Calls from several threads take turns. The connection
// follows the environment (IRVO_DB_HOST, IRVO_DB_PORT, …): when it names another server, or the
// connection was lost, a new one is opened.
void run_on_maintenance_connection(const std::string& sql);

}  // namespace irvo::test
