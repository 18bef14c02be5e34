// pdf_text_layer: prints the text layer of a PDF as UTF-8, pages in order, separated by one form
// feed ("\f"); the text of a page that has any ends with a line feed.
//
//   pdf_text_layer -- <pdf path>
//
// The services run it as a child process under a time-out and a memory limit, so that a hostile
// PDF can only end this program, never the server. Exits 0 with the text, 1 with one line on
// standard error saying why the PDF could not be read, 2 when called wrongly.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Poppler's own complaints about a damaged file: the last one explains a failure.
void remember_error(const std::string& message, void* closure) {
    *static_cast<std::string*>(closure) = message;
}

int fail(const std::string& reason) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
}

bool write_out(std::string_view bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--") {
        std::fprintf(stderr, "usage: pdf_text_layer -- <pdf path>\n");
        return 2;
    }
    std::string last_error;
    poppler::set_debug_error_function(remember_error, &last_error);

    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(argv[2]));
    if (!document) {
        return fail(last_error.empty() ? "the PDF cannot be read" : "the PDF cannot be read: " + last_error);
    }
    if (document->is_locked()) {
        return fail("the PDF is encrypted");
    }
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        if (index > 0 && !write_out("\f")) {
            return fail("cannot write the text");
        }
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            continue;  // a page that cannot be read adds no text
        }
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        // poppler ends a page with blank lines and a form feed of its own: the page keeps one
        // line end, and the form feed between pages is ours.
        std::string_view text(utf8.data(), utf8.size());
        while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) {
            text.remove_suffix(1);
        }
        if (!text.empty() && (!write_out(text) || !write_out("\n"))) {
            return fail("cannot write the text");
        }
    }
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the text");
}
