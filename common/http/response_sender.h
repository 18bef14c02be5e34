#pragma once

#include <chrono>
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
// connection to send as the client takes them. A stream's producer runs here, each chunk going
// out as the client takes it (a client that is behind has a bounded amount held for it, and one
// that takes nothing for `stream_stall` is cut off as gone); what its client has not taken when
// the producer ends is returned like any answer's rest (nothing when all went out). A paced
// stream's first piece is made here, the rest as the connection sends them (its client held to
// `stream_stall` too). A stream to an HTTP/1.0 client is not chunked: its body ends with the
// connection, which closes after it. `default_status` applies when the response names none; 204
// and 304 answers carry no body, nor does an answer to HEAD (no producer or piece runs for it).
// Throws ClientDisconnected when a stream's client goes away, and std::runtime_error when a file
// cannot be opened (before anything is sent); a stream's producer that fails otherwise ends its
// connection and its failure passes on, as does the failure of a paced stream's first piece.
std::unique_ptr<PendingAnswer> send_response(Response response, int default_status, const Request& request,
                                             Poco::Net::HTTPServerResponse& out,
                                             std::chrono::milliseconds stream_stall);

// The Content-Disposition value offering a file by its name as a download.
std::string attachment_disposition(const std::string& filename);

}  // namespace irvo
