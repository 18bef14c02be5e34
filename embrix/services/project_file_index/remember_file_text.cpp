/*
 * Keeps recently read texts in a mutex-guarded queue until they are taken or pushed out by newer
 * ones. Both functions must keep the byte total in step with the queue.
 */
#include <deque>
#include <mutex>
#include <utility>

#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {
namespace {

constexpr std::size_t kMaxRememberedTexts = 16;
constexpr std::size_t kMaxRememberedTextBytes = 64 * 1024 * 1024;

struct Remembered {
    std::string sha256;
    std::string extension;
    FileText read;
};

struct RememberedTexts {
    std::mutex lock;               // guards texts and bytes
    std::deque<Remembered> texts;  // oldest first
    std::size_t bytes = 0;
};

RememberedTexts& remembered_texts() {
    static RememberedTexts remembered;
    return remembered;
}

}  // namespace

void remember_file_text(const std::string& sha256, const std::string& extension, const FileText& read) {
    // Such a text would push out every other entry and then itself.
    if (read.text.size() > kMaxRememberedTextBytes) {
        return;
    }
    RememberedTexts& remembered = remembered_texts();
    const std::lock_guard guard(remembered.lock);
    remembered.texts.push_back({sha256, extension, read});
    remembered.bytes += read.text.size();
    // Three texts of 30 MiB make 90 MiB, so the oldest goes and 60 MiB stay. The newest entry fits
    // both limits alone, so the loop stops before the queue is empty.
    while (remembered.texts.size() > kMaxRememberedTexts || remembered.bytes > kMaxRememberedTextBytes) {
        remembered.bytes -= remembered.texts.front().read.text.size();
        remembered.texts.pop_front();
    }
}

std::optional<FileText> take_remembered_file_text(const std::string& sha256, const std::string& extension) {
    RememberedTexts& remembered = remembered_texts();
    const std::lock_guard guard(remembered.lock);
    for (auto it = remembered.texts.begin(); it != remembered.texts.end(); ++it) {
        if (it->sha256 == sha256 && it->extension == extension) {
            std::optional<FileText> read(std::move(it->read));
            // The size comes from the moved-to text, because the entry's own string no longer has
            // a reliable length after the move.
            remembered.bytes -= read->text.size();
            remembered.texts.erase(it);
            return read;
        }
    }
    return std::nullopt;
}

}  // namespace irvo::services
