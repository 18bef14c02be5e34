#include "common/http/multipart.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/String.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/files/files.h"
#include "common/http/http_error.h"

namespace irvo {
namespace {

// The most fields (file parts included) one multipart form may hold.
constexpr int kMaxFormFields = 1000;

bool is_parameter_blank(char c) {
    return c == ' ' || c == '\t';
}

// The value of parameter `name` of a Content-Disposition header when it is sent quoted, as sent:
// blanks inside the quotes are kept (POCO's reader trims them, and "readme.txt " is another
// name than "readme.txt"), and a backslash stands for the character after it. Nothing when the
// parameter is absent or not quoted.
std::optional<std::string> quoted_parameter(std::string_view header, std::string_view name) {
    std::size_t at = 0;
    // Past the next ";" outside quotes.
    const auto next_parameter = [&] {
        bool quoted = false;
        for (; at < header.size(); ++at) {
            const char c = header[at];
            if (quoted && c == '\\') {
                ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                ++at;
                return;
            }
        }
    };
    next_parameter();  // the disposition itself
    while (at < header.size()) {
        while (at < header.size() && is_parameter_blank(header[at])) ++at;
        const std::size_t name_start = at;
        while (at < header.size() && header[at] != '=' && header[at] != ';') ++at;
        std::string_view found = header.substr(name_start, at - name_start);
        while (!found.empty() && is_parameter_blank(found.back())) found.remove_suffix(1);
        if (at < header.size() && header[at] == '=' && Poco::icompare(std::string(found), std::string(name)) == 0) {
            ++at;
            while (at < header.size() && is_parameter_blank(header[at])) ++at;
            if (at >= header.size() || header[at] != '"') return std::nullopt;
            std::string value;
            for (++at; at < header.size() && header[at] != '"'; ++at) {
                if (header[at] == '\\' && at + 1 < header.size()) ++at;
                value += header[at];
            }
            return value;
        }
        next_parameter();
    }
    return std::nullopt;
}

// Every part with a file name goes to a temporary file; HTMLForm keeps the other fields.
class FilePartHandler : public Poco::Net::PartHandler {
public:
    explicit FilePartHandler(MultipartForm& form) : form_(form) {}

    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override {
        std::string disposition;
        Poco::Net::NameValueCollection parameters;
        Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""), disposition, parameters);
        const std::string sent_name =
            quoted_parameter(header.get("Content-Disposition", ""), "filename").value_or(parameters.get("filename", ""));
        UploadedFile upload{strip_directories(sent_name), header.get("Content-Type", "application/octet-stream"), 0,
                            TempFile(), sent_name};
        // A failed write (a full disk, say) ends the request with its cause; the temporary file
        // goes with `upload`.
        const auto fail = [&](int error) {
            throw std::system_error(error, std::generic_category(),
                                    "Cannot write the uploaded file " + upload.path().string());
        };
        UniqueFd out(::open(upload.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (!out) fail(errno);
        char buffer[65536];
        while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
            const std::string_view piece(buffer, static_cast<std::size_t>(stream.gcount()));
            if (const int error = write_all(out.get(), piece); error != 0) fail(error);
            upload.size += piece.size();
        }
        if (const int error = out.reset(); error != 0) fail(error);
        form_.files.emplace_back(parameters.get("name", ""), std::move(upload));
    }

private:
    MultipartForm& form_;
};

}  // namespace

std::string strip_directories(std::string_view filename) {
    const std::size_t cut = filename.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
}

MultipartForm read_multipart(const Poco::Net::HTTPRequest& request, std::istream& body, std::uint64_t field_limit) {
    MultipartForm form;
    FilePartHandler handler(form);
    Poco::Net::HTMLForm html;
    html.setFieldLimit(kMaxFormFields);
    html.setValueLengthLimit(static_cast<int>(std::min<std::uint64_t>(field_limit, std::numeric_limits<int>::max())));
    try {
        // The form's reader knows a form only by its media type written in lower case, and would
        // take the target's query for fields: it is given the body's media type, its letter case
        // made plain (names of media types are case-insensitive), and nothing else.
        Poco::Net::MediaType media(request.getContentType());
        media.setType(Poco::toLower(media.getType()));
        media.setSubType(Poco::toLower(media.getSubType()));
        Poco::Net::HTTPRequest form_head(Poco::Net::HTTPRequest::HTTP_POST, "/");
        form_head.setContentType(media);
        html.load(form_head, body, handler);
    } catch (const Poco::Exception& error) {
        throw HttpError(400, "There was an error parsing the body: " + error.message());
    }
    for (const auto& [name, value] : html) {
        form.fields.emplace_back(name, value);
    }
    return form;
}

}  // namespace irvo
