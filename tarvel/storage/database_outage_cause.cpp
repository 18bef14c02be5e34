/*
 * Turns the error text of a failed connection into a readable cause by looking for known phrases.
 * The first match wins, and a text with none of them gets the general answer.
 */
#include <string_view>

#include "tarvel/storage/storage.h"

namespace irvo::storage {

DatabaseOutageCause database_outage_cause(std::string_view report) {
    const auto says = [&](std::string_view part) { return report.find(part) != std::string_view::npos; };
    if (says("Too many open files")) {
        return {"no free file descriptor in this process (its open-file limit is reached)"};
    }
    if (says("timeout expired")) {
        return {"connecting timed out: the database server is slow or overloaded"};
    }
    if (says("too many clients") || says("remaining connection slots are reserved")) {
        return {"the database server has no connection slot left"};
    }
    // A missing file counts only together with "on socket", since the phrase alone needn't concern
    // the server. The true makes database_failure_answer add the start command to its log line.
    if (says("Connection refused") || (says("on socket") && says("No such file or directory"))) {
        return {"the connection was refused: no database server is running there", true};
    }
    if (says("starting up") || says("shutting down") || says("administrator command")) {
        return {"the database server is starting or stopping"};
    }
    return {"the database server cannot be reached"};
}

}  // namespace irvo::storage
