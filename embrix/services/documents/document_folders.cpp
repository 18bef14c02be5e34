/*
 * Turns two environment variables, with fallbacks, into the template and output folders, and keeps
 * the first result for the life of the process, so later changes to the environment have no
 * effect.
 */
#include "common/env/env.h"
#include "embrix/launcher/launcher.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {

DocumentFolders resolve_document_folders() {
    DocumentFolders folders;
    const auto templates = env_value("IRVO_TEMPLATES_DIR");
    const std::filesystem::path templates_dir =
        templates ? std::filesystem::path(*templates) : launcher::base_folder() / "templates";
    // Resolves links in the part of the path that exists and accepts a missing folder, so a
    // missing templates folder does not fail here.
    folders.TEMPLATES_DIR = std::filesystem::weakly_canonical(std::filesystem::absolute(templates_dir));

    const auto generated = env_value("IRVO_GENERATED_DIR");
    if (generated) {
        // Taken as written; an empty value names the working folder.
        folders.GENERATED_DOCS_DIR =
            generated->empty() ? std::filesystem::path(".") : std::filesystem::path(*generated);
    } else {
        folders.GENERATED_DOCS_DIR = home_folder() / "Library" / "Application Support" / "Irvo" / "generated_docs";
    }
    std::filesystem::create_directories(folders.GENERATED_DOCS_DIR);
    return folders;
}

const DocumentFolders& document_folders() {
    // If the first call throws, nothing is kept and the next call tries again.
    static const DocumentFolders folders = resolve_document_folders();
    return folders;
}

}  // namespace irvo::services
