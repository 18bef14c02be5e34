#include <optional>
#include <stdexcept>
#include <string>

#include "common/env/env.h"
#include "common/text/parse_int.h"
#include "common/text/py_repr.h"
#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

int serving_port() {
    const std::string text = env_value("IRVO_PORT").value_or("8001");
    const std::optional<std::int64_t> port = try_parse_int(text);
    if (!port) {
        throw std::invalid_argument("IRVO_PORT is not a decimal whole number: " + py_repr_text(text));
    }
    if (*port < 0 || *port > 65535) {
        throw std::invalid_argument("IRVO_PORT is out of range: " + py_repr_text(text));
    }
    return static_cast<int>(*port);
}

}  // namespace irvo::launcher
