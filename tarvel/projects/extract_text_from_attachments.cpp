#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {
namespace {

// What the model is told of an attachment whose bytes are no text.
std::string binary_note(std::size_t size) {
    return "[Binary file of " + std::to_string(size) + " bytes: its content is not text and is not shown.]";
}

// The note of an attachment that holds no text, or whose reader could not read it.
std::string empty_note(const std::string& name) {
    return "[The attachment " + one_line(name) + " is empty: it holds no text.]";
}
std::string unreadable_note(const std::string& name) {
    return "[The attachment " + one_line(name) +
           " could not be read: it is damaged or is not the kind of file its name says.]";
}

// Thrown by attachment_text when the attachment's reader cannot read it.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The attachment's text through the project-file index's readers: a PDF by the PDF reader with
// the mode's OCR while the text-layer program is installed, its failures thrown as they come;
// documents and tables by their readers; anything else, a PDF without that program included, is
// read as UTF-8 text (bytes that are not UTF-8 dropped). A short note for what is no text.
std::string attachment_text(const std::string& name, const std::string& extension, const std::string& bytes,
                            const std::string& mode) {
    services::FileTextOptions options;
    options.drop_invalid_utf8 = true;
    if (extension == "pdf" && core::settings().pdf_extract_text) {
        options.pdf.text_layer = core::settings().pdf_extract_text;
        options.pdf.mode = mode;
        options.pdf.log_as = "attachment " + name;
        // The reader and OCR open the file by its path; it goes when this scope ends.
        const SuffixedTempFile copy(bytes, ".pdf", "irvo-attachment-");
        services::FileText pdf;
        try {
            pdf = services::read_file_text(copy.path(), {}, options);
        } catch (const services::PdfLayerUnreadable& failure) {
            throw Unreadable(failure.what());
        }
        return pdf.meta.contains("note") ? "[" + py_str(pdf.meta["note"]) + "]" : std::move(pdf.text);
    }
    options.documents_only = true;
    auto [text, meta] = services::extract_text_from_file("attachment." + extension, bytes, options);
    if (meta.contains("error")) {
        throw Unreadable(py_str(meta["error"]));
    }
    if (meta.contains("note")) {
        return binary_note(bytes.size());
    }
    return std::move(text);
}

// An attachment's block in the text read: where it starts and where its header line ends (in
// characters), and the attachment's name.
struct ReadBlock {
    std::size_t start = 0;
    std::size_t header_end = 0;
    std::string name;
};

// The note that names the attachments left out, in order: as many whole names as `room`
// characters hold (a name is never cut: the first that does not fit goes to the count with all
// after it), then how many more there are. A note of the count alone may take up to `most`
// characters; nothing when not even that fits.
std::string left_out_note(const std::vector<std::string>& names, std::size_t room, std::size_t most) {
    const std::string head = "\n[Attachments left out, past the limit: ";
    const auto rest = [&names](std::size_t listed) -> std::string {
        const std::size_t more = names.size() - listed;
        if (more == 0) return "]";
        if (listed > 0) return " and " + std::to_string(more) + " more]";
        return std::to_string(more) + (more == 1 ? " attachment]" : " attachments]");
    };
    std::string listed_names;
    std::size_t listed_chars = cp_length(head);
    std::size_t listed = 0;
    for (; listed < names.size(); ++listed) {
        const std::string entry = (listed == 0 ? "" : ", ") + one_line(names[listed]);
        const std::size_t entry_chars = cp_length(entry);
        if (listed_chars + entry_chars + cp_length(rest(listed + 1)) > room) break;
        listed_names += entry;
        listed_chars += entry_chars;
    }
    std::string note = head + listed_names + rest(listed);
    if (listed == 0 && cp_length(note) > most) return {};
    return note;
}

// The blocks cut to `budget` characters, ending in the marker that names the limit and the note
// of the attachments left out: those never read, and those whose header line the cut would not
// keep whole (their blocks go whole, so no name is cut). The note takes at most half of what the
// marker leaves, so the text keeps its place.
std::string cut_to_budget(const std::string& blocks, std::size_t budget, const std::vector<ReadBlock>& read,
                          const std::vector<std::string>& never_read) {
    const std::string marker =
        services::truncated_text_marker("limit of " + std::to_string(budget) + " characters for attachments");
    const std::size_t marker_chars = cp_length(marker);
    if (budget <= marker_chars) {
        return cp_prefix(blocks, budget);
    }
    const std::size_t room = budget - marker_chars;
    // The note and the cut decide each other: a longer note moves the cut back, which may leave
    // out one more header. The first block left out only moves back, so this ends.
    std::size_t first_left_out = read.size();
    std::string note;
    std::size_t text_chars = room;
    for (;;) {
        std::vector<std::string> names;
        for (std::size_t i = first_left_out; i < read.size(); ++i) names.push_back(read[i].name);
        names.insert(names.end(), never_read.begin(), never_read.end());
        note = names.empty() ? std::string() : left_out_note(names, room / 2, room);
        text_chars = room - cp_length(note);
        std::size_t first = first_left_out;
        while (first > 0 && read[first - 1].header_end > text_chars) --first;
        if (first == first_left_out) break;
        first_left_out = first;
    }
    if (first_left_out < read.size()) {
        text_chars = std::min(text_chars, read[first_left_out].start);
    }
    return cp_prefix(blocks, text_chars) + marker + note;
}

}  // namespace

std::string extract_text_from_attachments(const std::vector<AttachmentData>& attachments, std::int64_t max_chars,
                                          std::optional<std::string_view> mode_tag) {
    const std::string mode = services::normalize_mode_tag(mode_tag);
    const std::size_t budget = max_chars > 0 ? static_cast<std::size_t>(max_chars) : 0;
    std::string out;
    std::size_t out_chars = 0;
    std::vector<ReadBlock> read;  // the blocks in `out`, in order
    // The attachments that are read as text, in order, with their names.
    std::vector<std::pair<std::string, const AttachmentData*>> readable;
    for (const AttachmentData& attachment : attachments) {
        if (!attachment.image_type.empty()) {
            continue;  // sent to the model as an image
        }
        readable.emplace_back(attachment.name.empty() ? "attachment" : attachment.name, &attachment);
    }
    for (std::size_t i = 0; i < readable.size(); ++i) {
        const std::string& name = readable[i].first;
        const std::string& bytes = readable[i].second->bytes;
        const std::string lower_name = to_lower(name);
        const std::size_t dot = lower_name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : lower_name.substr(dot + 1);

        // Every attachment read says what became of it: its text, or a note naming it.
        std::string text;
        if (bytes.empty()) {
            text = empty_note(name);
        } else {
            try {
                text = attachment_text(name, extension, bytes, mode);
                if (trim(text).empty()) text = empty_note(name);
            } catch (const std::exception& failure) {
                log_line("[ATTACHMENT EXTRACT] failed: " + name + " " + describe_failure(failure));
                text = unreadable_note(name);
            }
        }
        // The name is the sender's: on one line, it cannot start a header of its own.
        const std::string header = "\n\n--- Attachment: " + one_line(name) + " ---";
        const std::string block = header + "\n" + text;
        read.push_back({out_chars, out_chars + cp_length(header), name});
        out += block;
        out_chars += cp_length(block);
        if (out_chars > budget) {
            std::vector<std::string> never_read;
            for (std::size_t j = i + 1; j < readable.size(); ++j) never_read.push_back(readable[j].first);
            return cut_to_budget(out, budget, read, never_read);
        }
    }
    return out;
}

}  // namespace irvo::projects
