#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/files/files.h"
#include "common/http/stream.h"

namespace irvo {

// What a handler answers. A JSON value converts implicitly: it is sent in compact form with the
// route's success status.
struct Response {
    enum class Kind { json, bytes, file, stream, paced_stream };

    Kind kind = Kind::json;
    int status = 0;  // 0: the route's success status
    nlohmann::ordered_json json_body;
    std::string bytes;
    std::string content_type;                // bytes, stream; file: empty means "by the file name's extension"
    std::filesystem::path file;              // file: the path, or for an opened file the name its type comes from
    std::shared_ptr<const UniqueFd> opened;  // file: already open; sent from this descriptor
    bool attachment = false;                 // file: offer it as a download
    StreamProducer producer;                 // stream
    PieceSource source;                      // paced_stream
    std::vector<std::pair<std::string, std::string>> headers;

    Response(nlohmann::ordered_json body = nullptr);  // NOLINT: implicit on purpose

    static Response json(nlohmann::ordered_json body, int status);
    static Response text(std::string body, int status = 200, std::string content_type = "text/plain");
    // A file sent from disk when the answer is written; a file that cannot be opened then answers 500.
    static Response file_at(std::filesystem::path path, std::string content_type = {}, bool attachment = false);
    // A file opened (and checked) by the handler: its length, time and bytes all come from that
    // open file, whatever the path names by the time the answer is written.
    static Response opened_file(OpenedUnder file, std::string content_type = {}, bool attachment = false);
    // Chunked transfer (for an HTTP/1.0 client, the bare body up to the connection's close): each
    // chunk the producer writes reaches the client at once. The producer runs on the worker that
    // answers the request, and waits on a client that falls far behind.
    static Response stream(std::string content_type, StreamProducer producer);
    // Framed as `stream`, each piece made only as the client takes the pieces before it, so that
    // no thread waits on the client (PieceSource).
    static Response paced_stream(std::string content_type, PieceSource source);

    Response& with_header(std::string name, std::string value) &;
    // On a response being made (Response::stream(...).with_header(...)): the response moves on
    // rather than being copied with what it holds (a stream's producer and the turn it carries).
    Response with_header(std::string name, std::string value) &&;
};

}  // namespace irvo
