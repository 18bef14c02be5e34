#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/request.h"

namespace Poco::Net {
class HTTPRequest;
}

namespace irvo {

// A multipart/form-data body: file parts in temporary files, plain fields in memory.
struct MultipartForm {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, UploadedFile>> files;
};

// Reads a multipart/form-data body from `body` (already limited to the upload size). Plain
// fields are held in memory: one longer than `field_limit` bytes is refused like a malformed
// form. Throws HttpError 400 for a malformed form.
MultipartForm read_multipart(const Poco::Net::HTTPRequest& request, std::istream& body, std::uint64_t field_limit);

// The last component of a client's file name: the text after its last '/' or '\'.
std::string strip_directories(std::string_view filename);

}  // namespace irvo
