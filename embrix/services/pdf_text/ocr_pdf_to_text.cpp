#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files/files.h"
#include "common/process/process.h"
#include "common/process/process_slots.h"
#include "common/regex/regex.h"
#include "common/text/split_join.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {
namespace {

// Pages of one document recognised at once (each tesseract run is held to one thread); the whole
// process runs at most one recognition per core.
constexpr unsigned kPagesInParallel = 4;

unsigned process_wide_recognitions() {
    return std::max(1U, std::thread::hardware_concurrency());
}

ProcessSlots& recognition_slots() {
    static ProcessSlots slots(process_wide_recognitions());
    return slots;
}

// Runs one program of the OCR; throws OcrError when it does not end cleanly.
void run_step(ProcessSpec spec, const char* name) {
    spec.output_cap = kChildMessageBytes;  // the output is not used
    const ProcessResult result = run_process(spec);
    if (result.ok()) {
        return;
    }
    switch (result.outcome) {
        case ProcessOutcome::Exited:
            throw OcrError(std::string(name) + " exited with status " + std::to_string(result.exit_code));
        case ProcessOutcome::Signaled:
            throw OcrError(std::string(name) + " ended by signal " + std::to_string(result.signal));
        case ProcessOutcome::NotFound:
        case ProcessOutcome::NotExecutable:
            throw OcrError(std::string(name) + " not installed");
        default:
            throw OcrError(std::string(name) + ": " + result.error);
    }
}

// The rendered page images by page number. pdftoppm pads the number with zeros to the width of
// the document's last page number ("page-01.png" from 10 pages on), so the names are read, not built.
std::map<long, std::filesystem::path> page_images(const std::filesystem::path& folder) {
    static const Regex kPageImage(R"(page-(\d{1,9})\.png)");
    std::map<long, std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!is_valid_utf8(name)) {
            continue;
        }
        if (const std::optional<Match> match = kPageImage.full_match(name)) {
            pages.emplace(std::stol(match->str(1)), entry.path());
        }
    }
    return pages;
}

// Recognises one page image: the text tesseract wrote for it (possibly empty), or nothing when it
// wrote no text file.
std::optional<std::string> recognise_page(const std::filesystem::path& image, const std::filesystem::path& folder,
                                          long page, int timeout_s) {
    const std::filesystem::path output_base = folder / ("ocr-" + std::to_string(page));
    ProcessSpec spec;
    spec.argv = {"tesseract", image.string(), output_base.string(), "-l", "eng"};
    spec.timeout = std::chrono::seconds(timeout_s);
    spec.env_overrides = {{"OMP_THREAD_LIMIT", "1"}};
    spec.memory_limit_bytes = kOcrMemoryLimitBytes;
    {
        const ProcessSlots::Held slot(recognition_slots());
        run_step(std::move(spec), "tesseract");
    }
    std::filesystem::path text_file = output_base;
    text_file += ".txt";
    std::error_code missing;
    if (!std::filesystem::is_regular_file(text_file, missing)) {
        return std::nullopt;
    }
    FilePrefix text = read_file_prefix(text_file, kMaxExtractedTextBytes);
    return decode_utf8_ignore(text.bytes);
}

}  // namespace

std::string ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages, int dpi, int timeout_s) {
    if (max_pages <= 0) {
        return "";
    }
    const TempDirectory folder("irvo-ocr-");

    // Only the pages that will be read are drawn.
    ProcessSpec render;
    render.argv = {"pdftoppm",
                   "-png",
                   "-r",
                   std::to_string(dpi),
                   "-f",
                   "1",
                   "-l",
                   std::to_string(max_pages),
                   std::filesystem::absolute(pdf_path).string(),
                   (folder.path() / "page").string()};
    render.timeout = std::chrono::seconds(timeout_s);
    render.memory_limit_bytes = kOcrMemoryLimitBytes;
    run_step(std::move(render), "pdftoppm");

    // Pages 1, 2, ... up to the first one without an image.
    const std::map<long, std::filesystem::path> images = page_images(folder.path());
    std::vector<std::filesystem::path> pages;
    for (long page = 1; page <= max_pages; ++page) {
        const auto found = images.find(page);
        if (found == images.end()) {
            break;
        }
        pages.push_back(found->second);
    }

    std::vector<std::optional<std::string>> texts(pages.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;  // guards failure
    std::optional<std::string> failure;
    auto work = [&] {
        for (std::size_t index = next++; index < pages.size() && !failed; index = next++) {
            try {
                texts[index] = recognise_page(pages[index], folder.path(), static_cast<long>(index) + 1, timeout_s);
            } catch (const std::exception& error) {
                std::lock_guard lock(failure_mutex);
                if (!failure) {
                    failure = error.what();
                }
                failed = true;
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) {
                    failure = "the recognition failed";
                }
                failed = true;
            }
        }
    };
    const std::size_t workers = std::min<std::size_t>(kPagesInParallel, pages.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < workers; ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        throw OcrError(*failure);
    }

    std::vector<std::string> page_texts;
    for (std::optional<std::string>& text : texts) {
        if (text) {
            page_texts.push_back(std::move(*text));
        }
    }
    return join(page_texts, "\n\n");
}

}  // namespace irvo::services
