#pragma once

// The first two parts of a full workspace index, timed alone: the walk of the tree and the
// reading of the files' texts (on as many threads as the index uses).

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "tarvel/workspaces/workspaces_internal.h"
#include "bench/best_ms.h"

namespace irvo::bench {

struct IndexPartsMs {
    double walk = 0;
    double read = 0;
    unsigned threads = 0;
};

// Best of `runs` for each part, by `rules`; `walked` receives the files the walk found.
inline IndexPartsMs index_parts_ms(const std::filesystem::path& tree, const workspaces::IndexRules& rules,
                                   std::vector<workspaces::IndexedFile>& walked, int runs) {
    namespace ws = irvo::workspaces;
    IndexPartsMs parts;
    parts.walk = best_ms(runs, [&] { walked = ws::walk_index_files(tree, rules); });
    parts.threads = ws::index_threads();
    parts.read = best_ms(runs, [&] {
        ws::read_index_contents(tree, walked, 0, walked.size(), rules.max_bytes_per_file, parts.threads);
    });
    return parts;
}

}  // namespace irvo::bench
