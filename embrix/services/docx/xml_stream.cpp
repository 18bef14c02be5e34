/*
 * Streams a zip entry through expat and passes its events to a handler. The C callbacks go through
 * one wrapper that catches exceptions and stores them in a state shared with the caller. After
 * each block that state is turned into an exception, an early end or a go-ahead for the next
 * block, so a large part is parsed without being held in memory.
 */
#include <expat.h>

#include <exception>
#include <memory>
#include <string>

#include "embrix/services/docx/xml_stream.h"

namespace irvo::docx {
namespace {

struct StreamState {
    XML_Parser parser = nullptr;
    XmlStreamHandler* handler = nullptr;
    std::exception_ptr failure;  // thrown by the handler; expat is C and must not see it
    bool doctype = false;
};

void stop_with(StreamState& state, std::exception_ptr failure) {
    if (!state.failure) {
        state.failure = std::move(failure);
    }
    // The stop is final, and it makes XML_Parse report an error, which is why the stored reason
    // has to be looked at before the status.
    XML_StopParser(state.parser, XML_FALSE);
}

// Runs a handler call; a failure stops the parser and is kept for the caller.
template <typename Call>
void guarded(void* data, Call call) {
    auto& state = *static_cast<StreamState*>(data);
    // expat may still deliver an event after being stopped, such as the end of an empty element.
    // The handler must not see it once it has thrown.
    if (state.failure) {
        return;
    }
    try {
        call(*state.handler);
        if (state.handler->stop) {
            XML_StopParser(state.parser, XML_FALSE);
        }
    } catch (...) {
        stop_with(state, std::current_exception());
    }
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    guarded(data, [&](XmlStreamHandler& handler) { handler.start(local_name(name), attributes); });
}

void on_end(void* data, const XML_Char* name) {
    guarded(data, [&](XmlStreamHandler& handler) { handler.end(local_name(name)); });
}

void on_text(void* data, const XML_Char* text, int length) {
    guarded(data,
            [&](XmlStreamHandler& handler) { handler.text(std::string_view(text, static_cast<std::size_t>(length))); });
}

// expat calls this before it reads the declarations inside the document type, so stopping here
// keeps entities from being defined.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& state = *static_cast<StreamState*>(data);
    state.doctype = true;
    XML_StopParser(state.parser, XML_FALSE);
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::string_view local_name(std::string_view name) {
    // The parser is created without namespace handling, so names arrive with the prefix as written
    // in the part.
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view attribute(const char** attributes, std::string_view name) {
    for (const char** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
        if (local_name(at[0]) == name) {
            return at[1];
        }
    }
    return {};
}

void stream_part(const ZipReader& package, const std::string& part_name, XmlStreamHandler& handler) {
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        throw std::bad_alloc();
    }
    StreamState state;
    state.parser = parser.get();
    state.handler = &handler;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);

    // Answers whether the reading goes on; throws for a failure.
    auto settle = [&](XML_Status status) {
        // The order matters: a failure, a document type and a handler's stop each also give an
        // error status. Testing the status first would report them as malformed XML.
        if (state.failure) {
            std::rethrow_exception(state.failure);
        }
        if (state.doctype) {
            throw DocxError("the part " + part_name + " declares a document type, which is not allowed");
        }
        if (handler.stop) {
            return false;
        }
        if (status != XML_STATUS_OK) {
            throw DocxError("the part " + part_name +
                            " is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser.get())) +
                            " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
        }
        return true;
    };
    bool going = true;
    package.read_stream(part_name, [&](std::string_view block) {
        // The result is kept outside the callback because read_stream does not tell whether it was
        // ended early. Its blocks are at most 64 KiB, so the size fits an int.
        going = settle(XML_Parse(parser.get(), block.data(), static_cast<int>(block.size()), XML_FALSE));
        return going;
    });
    if (going) {
        // The final empty call lets expat report a part that ends too soon, such as one with an
        // open element. After an early stop the parser accepts no more input, so it is left out.
        settle(XML_Parse(parser.get(), nullptr, 0, XML_TRUE));
    }
}

}  // namespace irvo::docx
