#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "embrix/services/documents/documents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::test {

// The document generator resolves its folders once per process (services::document_folders), so
// in a test program whose tests each have a home of their own the generated folder cannot follow
// HOME: the first test's home, removed when that test ends, would serve every later test. Such a
// fixture calls this in its set-up instead: the program's tests share one generated folder, named
// in IRVO_GENERATED_DIR (through `env`, for the test's life) before the generator's first use and
// emptied for each test, so that no test sees the chat files of an earlier one. The test fails when
// the generator had already resolved another folder.
inline std::filesystem::path use_fresh_generated_docs_folder(ScopedEnv& env) {
    static const TempFolder shared;
    env.set("IRVO_GENERATED_DIR", shared.path().string());
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(shared.path())) {
        std::filesystem::remove_all(entry.path());
    }
    EXPECT_EQ(services::document_folders().GENERATED_DOCS_DIR, shared.path())
        << "the generator resolved its folders before this test program named its own";
    return shared.path();
}

}  // namespace irvo::test
