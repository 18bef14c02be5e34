/*
 * Takes a negative socket descriptor to mean no client connection.
 */
#include "common/http/uncalled/uncalled.h"

namespace irvo {

bool await_client_disconnected(const Request& request) {
    return request.socket_fd() < 0;
}

}  // namespace irvo
