#pragma once

#include <memory>

#include "common/http/request.h"
#include "common/http/pending_answer.h"
#include "common/http/response.h"

namespace Poco::Net {
class HTTPServerResponse;
}

namespace irvo {

// Answers with `response`: JSON in compact form, bytes or a file from disk are made into the
// answer's bytes (head and body, the file left open to be sent from) and returned, for the
// connection to send as the client takes them; a chunked stream is written here, each chunk
// reaching the client as the producer writes it (nothing is returned). `default_status` applies
// when the response names none; 204 and 304 answers carry no body, nor does an answer to HEAD.
// Throws ClientDisconnected when a stream's client goes away, and std::runtime_error when a file
// cannot be opened (before anything is sent).
std::unique_ptr<PendingAnswer> send_response(Response response, int default_status, const Request& request,
                                             Poco::Net::HTTPServerResponse& out);

// The Content-Disposition value offering a file by its name as a download.
std::string attachment_disposition(const std::string& filename);

}  // namespace irvo
