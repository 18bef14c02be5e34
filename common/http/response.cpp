/*
 * Builds a Response for JSON, bytes, a file or a stream, filling only the members that go with it.
 * No file is opened and no producer runs here; they are just stored. Headers are added afterwards,
 * on a named response or in a chain.
 */
#include "common/http/response.h"

namespace irvo {

Response::Response(nlohmann::ordered_json body) : json_body(std::move(body)) {}

Response Response::json(nlohmann::ordered_json body, int status) {
    // The kind stays as a new Response has it; the other builders set theirs.
    Response response(std::move(body));
    response.status = status;
    return response;
}

Response Response::text(std::string body, int status, std::string content_type) {
    Response response;
    response.kind = Kind::bytes;
    response.status = status;
    response.bytes = std::move(body);
    response.content_type = std::move(content_type);
    return response;
}

Response Response::file_at(std::filesystem::path path, std::string content_type, bool attachment) {
    Response response;
    response.kind = Kind::file;
    response.file = std::move(path);
    response.content_type = std::move(content_type);
    response.attachment = attachment;
    return response;
}

Response Response::opened_file(OpenedUnder file, std::string content_type, bool attachment) {
    Response response = file_at(std::move(file.path), std::move(content_type), attachment);
    // Held through a shared pointer, so copies of the response share one descriptor, which closes
    // with the last of them.
    response.opened = std::make_shared<const UniqueFd>(std::move(file.fd));
    return response;
}

Response Response::stream(std::string content_type, StreamProducer producer) {
    Response response;
    response.kind = Kind::stream;
    response.content_type = std::move(content_type);
    response.producer = std::move(producer);
    return response;
}

Response Response::paced_stream(std::string content_type, PieceSource source) {
    Response response;
    response.kind = Kind::paced_stream;
    response.content_type = std::move(content_type);
    response.source = std::move(source);
    return response;
}

Response& Response::with_header(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Response Response::with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    // Returned by value, so a chain on a temporary leaves no dangling reference. Without the move,
    // *this would be copied, being an lvalue.
    return std::move(*this);
}

}  // namespace irvo
