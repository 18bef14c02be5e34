#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

IndexContent read_index_content(const std::filesystem::path& real_root, const IndexedFile& file,
                                std::int64_t max_bytes) {
    try {
        const ConfinedPath path =
            file.is_link ? confine_path(real_root, file.path) : ConfinedPath{real_root, file.path};
        const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(max_bytes, 0));
        std::string text = decode_file_text(read_confined_file(path, cap));
        if (!text.empty() && text.find('\0') != std::string::npos) {
            return {std::nullopt, "[INDEX] Skipping binary file: " + file.path};
        }
        return {std::move(text), ""};
    } catch (const std::exception& error) {
        return {std::nullopt, "[INDEX] Could not read " + file.path + ": " + error.what()};
    }
}

std::vector<IndexContent> read_index_contents(const std::filesystem::path& real_root,
                                              const std::vector<IndexedFile>& files, std::size_t first,
                                              std::size_t last, std::int64_t max_bytes, unsigned threads) {
    std::vector<IndexContent> contents(last - first);
    std::atomic<std::size_t> next{first};
    const auto work = [&]() noexcept {
        for (std::size_t i; (i = next.fetch_add(1)) < last;) {
            try {
                contents[i - first] = read_index_content(real_root, files[i], max_bytes);
            } catch (const std::exception& error) {  // out of memory
                contents[i - first] = {std::nullopt, "[INDEX] Could not read " + files[i].path + ": " + error.what()};
            }
        }
    };
    const unsigned helpers = std::min<std::size_t>(threads, last - first) > 1
                                 ? static_cast<unsigned>(std::min<std::size_t>(threads, last - first)) - 1
                                 : 0;
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(work);
        work();
    }
    return contents;
}

}  // namespace irvo::workspaces
