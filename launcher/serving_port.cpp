#include <cstdlib>
#include <stdexcept>
#include <string>

#include "launcher/launcher.h"

namespace irvo::launcher {

int serving_port() {
    const char* raw = std::getenv("IRVO_PORT");
    const std::string text = raw == nullptr ? "8001" : raw;
    const std::size_t begin = text.find_first_not_of(" \t\n\r\f\v");
    const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
    const std::string digits = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("IRVO_PORT is not a decimal whole number: '" + text + "'");
    }
    const int port = std::stoi(digits);
    if (port > 65535) {
        throw std::invalid_argument("IRVO_PORT is out of range: '" + text + "'");
    }
    return port;
}

}  // namespace irvo::launcher
