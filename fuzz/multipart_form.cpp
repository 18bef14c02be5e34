// Fuzz target: a multipart/form-data upload as the server reads it. The input's first line is the
// request's Content-Type value (its boundary); the rest is the body. Plain fields stay in memory,
// file parts go to temporary files that end with the form.

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "common/http/http_error.h"
#include "common/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos) {
        return 0;
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload");
    std::istringstream body(std::string(input.substr(line_end + 1)));
    try {
        request.setContentType(std::string(input.substr(0, line_end)));
        const irvo::MultipartForm form = irvo::read_multipart(request, body, 1 << 20);
        for (const auto& [name, file] : form.files) {
            if (file.size > size) {
                std::abort();
            }
        }
    } catch (const irvo::HttpError&) {
        // a malformed form: answered 400
    } catch (const Poco::Exception&) {
        // a Content-Type that is no media type
    }
    return 0;
}
