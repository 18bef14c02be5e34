#include "common/http/uncalled/uncalled.h"

namespace irvo {

bool await_client_disconnected(const Request& request) {
    return !request.client_address().has_value();
}

}  // namespace irvo
