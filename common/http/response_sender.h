#pragma once

#include "common/http/request.h"
#include "common/http/response.h"

namespace Poco::Net {
class HTTPServerResponse;
}

namespace irvo {

// Writes `response` as the answer: JSON in compact form, bytes, a file from disk, or a chunked
// stream whose chunks reach the client as the producer writes them. `default_status` applies when
// the response names none; 204 and 304 answers carry no body. Throws ClientDisconnected when a
// stream's client goes away, and std::runtime_error when a file cannot be opened (before anything
// is sent).
void send_response(const Response& response, int default_status, const Request& request,
                   Poco::Net::HTTPServerResponse& out);

// The Content-Disposition value offering a file by its name as a download.
std::string attachment_disposition(const std::string& filename);

}  // namespace irvo
