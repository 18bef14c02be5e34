#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <thread>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {
namespace {

std::size_t byte_cap(std::int64_t max_bytes) {
    return static_cast<std::size_t>(std::max<std::int64_t>(max_bytes, 0));
}

IndexContent text_content(const IndexedFile& file, std::string bytes) {
    std::string text = decode_file_text(std::move(bytes));
    if (!text.empty() && text.find('\0') != std::string::npos) {
        return {std::nullopt, "[INDEX] Skipping binary file: " + file.path};
    }
    return {std::move(text), ""};
}

IndexContent unreadable(const IndexedFile& file, const std::string& why) {
    return {std::nullopt, "[INDEX] Could not read " + file.path + ": " + why};
}

// The folder part of a recorded path ("" for a file of the root).
std::string_view folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
}

// A run of files[first, last) that one open of their folder serves: consecutive files of one
// folder, reached without links, at most kMaxRunFiles of them so that the files of a large folder
// are still read on several threads. A link is a run of its own: it is confined by its real path.
constexpr std::size_t kMaxRunFiles = 64;

struct FolderRun {
    std::size_t first = 0;
    std::size_t last = 0;
};

std::vector<FolderRun> folder_runs(const std::vector<IndexedFile>& files, std::size_t first, std::size_t last) {
    std::vector<FolderRun> runs;
    for (std::size_t i = first; i < last; ++i) {
        const bool joins = !runs.empty() && runs.back().last - runs.back().first < kMaxRunFiles && !files[i].is_link &&
                           !files[i - 1].is_link && folder_of(files[i].path) == folder_of(files[i - 1].path);
        if (joins) {
            runs.back().last = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

// Reads the files of one run into contents[run.first - offset, ...).
void read_run(const std::filesystem::path& real_root, const std::vector<IndexedFile>& files, const FolderRun& run,
              std::int64_t max_bytes, std::vector<IndexContent>& contents, std::size_t offset) {
    if (files[run.first].is_link) {
        contents[run.first - offset] = read_index_content(real_root, files[run.first], max_bytes);
        return;
    }
    std::optional<FolderHandle> folder;
    std::string folder_failure;
    try {
        folder.emplace(open_confined_parent(ConfinedPath{real_root, files[run.first].path}));
    } catch (const std::exception& error) {
        folder_failure = error.what();
    }
    for (std::size_t i = run.first; i < run.last; ++i) {
        const IndexedFile& file = files[i];
        IndexContent& content = contents[i - offset];
        if (!folder) {
            content = unreadable(file, folder_failure);
            continue;
        }
        try {
            const std::string name(file.path.substr(file.path.rfind('/') + 1));
            content = text_content(file, read_file_in_folder(*folder, name, byte_cap(max_bytes)).bytes);
        } catch (const std::exception& error) {  // unreadable, or out of memory
            content = unreadable(file, error.what());
        }
    }
}

}  // namespace

IndexContent read_index_content(const std::filesystem::path& real_root, const IndexedFile& file,
                                std::int64_t max_bytes) {
    try {
        const ConfinedPath path =
            file.is_link ? confine_path(real_root, file.path) : ConfinedPath{real_root, file.path};
        return text_content(file, read_confined_file(path, byte_cap(max_bytes)));
    } catch (const std::exception& error) {
        return unreadable(file, error.what());
    }
}

std::vector<IndexContent> read_index_contents(const std::filesystem::path& real_root,
                                              const std::vector<IndexedFile>& files, std::size_t first,
                                              std::size_t last, std::int64_t max_bytes, unsigned threads) {
    std::vector<IndexContent> contents(last - first);
    // Each folder's files are read through one open of the folders on the way to it.
    const std::vector<FolderRun> runs = folder_runs(files, first, last);
    std::atomic<std::size_t> next{0};
    const auto work = [&]() noexcept {
        for (std::size_t r; (r = next.fetch_add(1)) < runs.size();) {
            read_run(real_root, files, runs[r], max_bytes, contents, first);
        }
    };
    const unsigned helpers = std::min<std::size_t>(threads, runs.size()) > 1
                                 ? static_cast<unsigned>(std::min<std::size_t>(threads, runs.size())) - 1
                                 : 0;
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(work);
        work();
    }
    return contents;
}

}  // namespace irvo::workspaces
