/*
 * Packs a list of named entries into a zip archive held in memory and returns its bytes. libzip
 * writes into a growing buffer source, which is kept alive past the closing of the archive and
 * then read back in blocks. Failures of libzip become a DocxError that carries its reason.
 */
#include <zip.h>

#include <string>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {
namespace {

// Owns a zip source until it is released.
struct SourceHolder {
    zip_source_t* source = nullptr;
    ~SourceHolder() {
        if (source != nullptr) {
            zip_source_free(source);
        }
    }
};

// Throws with the error's text; `owned` errors are ours to release.
[[noreturn]] void fail(const std::string& what, zip_error_t* error, bool owned) {
    // Copied first, since releasing the error may free the text it points to.
    const std::string reason = zip_error_strerror(error);
    if (owned) {
        zip_error_fini(error);
    }
    throw DocxError("cannot write the archive: " + what + ": " + reason);
}

}  // namespace

std::string write_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    SourceHolder target;
    target.source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target.source == nullptr) {
        fail("buffer", &error, true);
    }
    zip_source_keep(target.source);  // stays ours after the archive closes
    zip_t* archive = zip_open_from_source(target.source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        fail("open", &error, true);
    }
    zip_error_fini(&error);
    for (const ZipEntry& entry : entries) {
        // The source refers to the entry's bytes without copying them, and they are read only when
        // the archive closes. The entries must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (data == nullptr) {
            // The text belongs to the archive, so it is copied before the archive is discarded.
            const std::string reason = zip_strerror(archive);
            zip_discard(archive);
            throw DocxError("cannot write the archive: " + reason);
        }
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                  entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            // Once added, the source belongs to the archive and goes with it; only after a failed
            // add is it still ours to free.
            if (index < 0) {
                zip_source_free(data);
            }
            const std::string reason = zip_strerror(archive);
            zip_discard(archive);
            throw DocxError("cannot write the archive entry " + entry.name + ": " + reason);
        }
    }
    // Compression and writing happen here, so errors in them show up only now. A failed close
    // leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw DocxError("cannot write the archive: " + reason);
    }

    if (zip_source_open(target.source) != 0) {
        fail("read back", zip_source_error(target.source), false);
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t got = zip_source_read(target.source, buffer, sizeof buffer);
        if (got < 0) {
            zip_source_close(target.source);
            fail("read back", zip_source_error(target.source), false);
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    zip_source_close(target.source);
    return bytes;
}

}  // namespace irvo::docx
