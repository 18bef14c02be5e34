/*
 * Keeps what is known of one request: headers and query values in the order they were added, and
 * the inputs that check_params stores by name. The getters look up those stored values, while
 * client_gone asks the socket anew at each call and weighs the answer against what
 * note_answer_begins recorded.
 */
#include "common/http/request.h"

#include <stdexcept>

#include "common/http/ascii.h"
#include "common/http/client_socket.h"

namespace irvo {

Request::Request(std::string method, std::string path) : method_(std::move(method)), path_(std::move(path)) {}

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        // The first of several equal headers wins, whereas a declared query value takes the last.
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

const nlohmann::ordered_json& Request::param(std::string_view name) const {
    const auto found = params_.find(name);
    if (found == params_.end()) {
        // check_params stores a value for each declared parameter or throws, so in a handler this
        // points to a name the route lacks.
        throw std::out_of_range("The route declares no parameter '" + std::string(name) + "'");
    }
    return found->second;
}

std::int64_t Request::int_param(std::string_view name) const {
    // A parameter whose default is null makes get throw a JSON type error, so such a one has to be
    // read through param().
    return param(name).get<std::int64_t>();
}

std::string Request::text_param(std::string_view name) const {
    return param(name).get<std::string>();
}

const UploadedFile& Request::upload(std::string_view field) const {
    const auto found = uploads_.find(field);
    if (found == uploads_.end()) {
        throw std::out_of_range("The route declares no upload '" + std::string(field) + "'");
    }
    return found->second;
}

std::optional<std::string> Request::form_value_for_tests(std::string_view field) const {
    const auto found = form_.find(field);
    if (found == form_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool Request::client_gone() const {
    switch (peer_state(socket_fd_)) {
        case PeerState::open:
            return false;
        case PeerState::done_sending:
            // A client may close its sending side and still read the answer. If it had done so
            // when the answer began, it counts as present; if it does so later, it counts as gone.
            return !done_sending_before_answer_;
        case PeerState::gone:
            return true;
    }
    return false;
}

void Request::note_answer_begins() {
    done_sending_before_answer_ = peer_state(socket_fd_) == PeerState::done_sending;
}

void Request::add_header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
}

void Request::add_query(std::string name, std::string value) {
    query_.emplace_back(std::move(name), std::move(value));
}

void Request::set_client(int socket_fd) {
    socket_fd_ = socket_fd;
}

void Request::set_param(std::string name, nlohmann::ordered_json value) {
    params_[std::move(name)] = std::move(value);
}

void Request::add_upload(std::string field, UploadedFile file) {
    // A later file under the same field replaces the earlier one.
    uploads_.insert_or_assign(std::move(field), std::move(file));
}

void Request::set_form_value(std::string field, std::string value) {
    form_[std::move(field)] = std::move(value);
}

}  // namespace irvo
