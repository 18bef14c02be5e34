#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/temp_file.h"

namespace irvo {

// One file part of a multipart upload, kept in a temporary file for the life of the request.
struct UploadedFile {
    std::string filename;      // as the client named it, without any folder part
    std::string content_type;  // "application/octet-stream" when the part names none
    std::uintmax_t size = 0;
    TempFile file;
    std::string sent_name;  // the whole name the client sent, folder parts included

    const std::filesystem::path& path() const { return file.path(); }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request a handler answers. The server fills it and checks the route's declared parameters
// before the handler runs. A request made in process (no client, no connection) is a plain
// value: construct it and set what the handler reads.
class Request {
public:
    Request() = default;
    Request(std::string method, std::string path);
    Request(Request&&) = default;
    Request& operator=(Request&&) = default;

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }                // percent-decoded
    std::optional<std::string> header(std::string_view name) const;  // the first, by name in any letter case
    const HeaderList& query() const { return query_; }               // decoded pairs, in order

    // Declared parameters after their checks: path, query and header values by name (an integer,
    // a boolean, a number, a text, or null for a null default). Throws std::out_of_range for a name
    // the route did not declare.
    const nlohmann::ordered_json& param(std::string_view name) const;
    std::int64_t int_param(std::string_view name) const;
    std::string text_param(std::string_view name) const;
    // The JSON-object or model body after its check.
    const nlohmann::ordered_json& body() const { return body_; }
    // The body handed over, leaving null in its place: for a handler that keeps a large body's
    // values beyond the request's own use of them, so that they are held once.
    nlohmann::ordered_json take_body() { return std::exchange(body_, nullptr); }
    // A declared upload field; throws std::out_of_range for another name.
    const UploadedFile& upload(std::string_view field) const;
    // A test hook: a plain field of a multipart form, if the form had one by that name (the last
    // one wins). The server keeps the fields but no route reads them; the upload tests do.
    std::optional<std::string> form_value_for_tests(std::string_view field) const;

    // True once the client has gone: its connection failed or was reset, or it closed its side
    // after its answer began. A client that had shut its sending side before its answer began
    // (a half-close: it has sent all it will, and reads on) has gone only once its connection
    // fails. It looks at the connection without reading from it, so a streaming producer, or a
    // thread that waits for one, may call it. Always false for a request made in process.
    bool client_gone() const;
    // The server calls it as the answer begins (before a stream's producer runs): notes whether
    // the client has already shut its sending side.
    void note_answer_begins();
    // The client's connection, or -1 for a request made in process.
    int socket_fd() const { return socket_fd_; }

    // Filled by the server; in-process callers set what their handler needs.
    void add_header(std::string name, std::string value);
    void add_query(std::string name, std::string value);
    void set_client(int socket_fd);
    void set_param(std::string name, nlohmann::ordered_json value);
    void set_body(nlohmann::ordered_json body) { body_ = std::move(body); }
    void add_upload(std::string field, UploadedFile file);
    void set_form_value(std::string field, std::string value);

private:
    std::string method_ = "GET";
    std::string path_ = "/";
    HeaderList headers_;
    HeaderList query_;
    int socket_fd_ = -1;
    bool done_sending_before_answer_ = false;
    std::map<std::string, nlohmann::ordered_json, std::less<>> params_;
    nlohmann::ordered_json body_;
    std::map<std::string, UploadedFile, std::less<>> uploads_;
    std::map<std::string, std::string, std::less<>> form_;
};

}  // namespace irvo
