/*
 * Scans the process environment and returns the names, not the values, of the variables that look
 * like credentials.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/process/process.h"

extern char** environ;

namespace irvo {

std::vector<std::string> secret_variable_names() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view item(*entry);
        const std::string name(item.substr(0, item.find('=')));
        bool secret = name == "IRVO_DB_PASSWORD" || name == "PGPASSWORD";
        // The word may stand anywhere in a prefixed name: IRVO_API_TOKEN is listed, API_TOKEN is
        // not.
        if (name.starts_with("IRVO_")) {
            for (const char* word : {"KEY", "TOKEN", "SECRET", "PASSWORD"}) {
                secret = secret || name.find(word) != std::string::npos;
            }
        }
        if (secret) names.push_back(name);
    }
    return names;
}

}  // namespace irvo
