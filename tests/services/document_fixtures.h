#pragma once

// What the document tests share: the generator's folders for the whole test program, DOCX
// fixtures built from literal XML, and the real readers (poppler's pdftotext and pdfinfo,
// LibreOffice) that check what the code wrote.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/process/process.h"
#include "embrix/services/documents/documents.h"
#include "tests/support/file_text.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/temp_folder.h"

namespace irvo::documents_test {

namespace fs = std::filesystem;

// The generator resolves its folders once per process: every test of the program shares these.
struct DocumentFolders {
    irvo::test::TempFolder templates;
    irvo::test::TempFolder generated;

    DocumentFolders() {
        ::setenv("IRVO_TEMPLATES_DIR", templates.path().c_str(), 1);
        ::setenv("IRVO_GENERATED_DIR", generated.path().c_str(), 1);
    }
};

inline DocumentFolders& folders() {
    static DocumentFolders shared;
    return shared;
}

// Sets the folders before any test runs, so the generator sees them on its first use.
class DocumentFoldersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folders();
        ASSERT_EQ(services::document_folders().GENERATED_DOCS_DIR, folders().generated.path());
    }
};
inline ::testing::Environment* const kDocumentFoldersEnvironment =
    ::testing::AddGlobalTestEnvironment(new DocumentFoldersEnvironment);

inline fs::path templates_dir() {
    return folders().templates.path();
}
inline fs::path generated_dir() {
    return folders().generated.path();
}

// Output of a real program; fails the test when it does not run cleanly.
inline std::string run_tool(std::vector<std::string> argv, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.timeout = timeout;
    const ProcessResult result = run_process(spec);
    EXPECT_TRUE(result.ok()) << spec.argv[0] << ": " << to_string(result.outcome) << " " << result.exit_code << " "
                             << result.stderr_text;
    return result.stdout_text;
}

// The PDF's text as poppler reads it, pages separated by form feeds.
inline std::string pdf_text(const fs::path& pdf) {
    return run_tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
}

// One "Key: value" line of pdfinfo ("Pages", "Page size").
inline std::string pdf_info(const fs::path& pdf, const std::string& key) {
    const std::string info = run_tool({"pdfinfo", pdf.string()});
    const std::size_t at = info.find(key + ":");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = info.find_first_not_of(' ', at + key.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

// The DOCX's text as LibreOffice reads it (its own text export), without the byte-order mark.
inline std::string libreoffice_text(const fs::path& docx) {
    TempDirectory profile("irvo-test-lo-");
    std::string text = run_tool({"soffice", "-env:UserInstallation=file://" + profile.path().string(), "--headless",
                                 "--norestore", "--cat", docx.string()});
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    return text;
}

using irvo::test::docx_with_body;

// The text of the named part of a package.
inline std::string part_text(const fs::path& package, const std::string& part) {
    return docx::ZipReader(irvo::test::read_file(package)).read(part);
}

// Regular files directly in a folder, by name.
inline std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace irvo::documents_test
