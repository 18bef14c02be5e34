#pragma once

// Large XML parts (worksheets, shared strings) read as a stream of events, so that memory does
// not grow with the part.

#include <string_view>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {

// What a streamed part reports. Element and attribute names come without a namespace prefix
// ("c" for "x:c"). Text may arrive in several pieces.
class XmlStreamHandler {
public:
    virtual ~XmlStreamHandler() = default;

    // `attributes` holds name and value in turn, ended by null (expat's form); see attribute().
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view text) = 0;

    // Set by the handler to end the reading early, without failure.
    bool stop = false;
};

// The name without its namespace prefix.
std::string_view local_name(std::string_view name);

// The value of the attribute whose local name is `name`; empty when it is absent.
std::string_view attribute(const char** attributes, std::string_view name);

// Reads the part through the handler. A document type declaration is refused (no entity is ever
// defined, so none can expand), as are XML that is not well-formed and a missing part: DocxError.
// A failure the handler throws ends the reading and passes on.
void stream_part(const ZipReader& package, const std::string& part_name, XmlStreamHandler& handler);

}  // namespace irvo::docx
