#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/env/env.h"
#include "common/text/parse_int.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

namespace irvo {
namespace {

// The highest TCP port.
constexpr std::int64_t kHighestPort = 65535;

// The white space dropped around a port: the six ASCII white-space characters, in any locale.
// No-break spaces, separators and other Unicode white space are refused, as the run command
// refuses them.
constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

}  // namespace

int port_setting(const char* name, const std::string& fallback, int lowest) {
    const std::string text = env_value(name).value_or(fallback);
    // ASCII digits only, as the run command reads it (irvo_port_setting, scripts/common.sh): no
    // sign, no "_" between digits, no digits of other scripts. An empty value, or one of white space
    // only, is no port: only a setting that is not set takes the fallback.
    const std::string digits = trim_chars(text, kAsciiWhiteSpace);
    const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const std::optional<std::int64_t> port = decimal ? try_parse_int(digits) : std::nullopt;
    if (!port) {
        throw std::invalid_argument(std::string(name) + " is not a decimal whole number: " + py_repr_text(text));
    }
    if (*port < lowest || *port > kHighestPort) {
        throw std::invalid_argument(std::string(name) + " is out of range: " + py_repr_text(text));
    }
    return static_cast<int>(*port);
}

}  // namespace irvo
