/*
 * Opens a zip archive held in memory and unpacks its entries under limits. The constructor checks
 * the archive's size, entry count, compression ratios and declared total before anything is
 * unpacked, and records each entry's name, size and method. Reads then look an entry up by name,
 * hold it to its declared size and charge it to an allowance that covers the reader's whole life.
 * Entries can be read whole or block by block.
 */
#include <zip.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {

// Lives on the heap behind a pointer, so moving a ZipReader does not move the bytes that libzip
// points into. The names, sizes and stored flags run in parallel, at the positions libzip gives
// the entries.
struct ZipReader::State {
    std::string bytes;  // the archive; libzip reads it in place
    zip_t* archive = nullptr;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index;  // the first entry of each name
    std::vector<zip_uint64_t> sizes;
    std::vector<bool> stored;
    std::uint64_t unpacked_left = 0;  // what the limits still allow to unpack

    // This body runs before the members are destroyed, so the archive is closed while its bytes
    // still exist.
    ~State() {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }

    std::size_t index_of(std::string_view name) const {
        const auto found = index.find(std::string(name));
        if (found == index.end()) {
            throw DocxError("the package has no part " + std::string(name));
        }
        return found->second;
    }
};

namespace {

// Releases the error after copying its text, so it may be called only once for an error.
std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

}  // namespace

ZipReader::ZipReader(std::string bytes, const ArchiveLimits& limits) : state_(std::make_unique<State>()) {
    if (bytes.size() > limits.max_archive_bytes) {
        throw DocxError("the archive is larger than " + std::to_string(limits.max_archive_bytes) + " bytes");
    }
    state_->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which belongs to the state.
    zip_source_t* source = zip_source_buffer_create(state_->bytes.data(), state_->bytes.size(), 0, &error);
    if (source == nullptr) {
        throw DocxError("cannot read the archive: " + error_text(&error));
    }
    state_->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (state_->archive == nullptr) {
        // On success the archive takes over the source; only after a failed open must it be freed
        // here.
        zip_source_free(source);
        throw DocxError("not a zip archive: " + error_text(&error));
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
        throw DocxError("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
    }
    std::uint64_t declared_total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks the fields it could fill in. All four are needed below, so an entry lacking
        // one is refused.
        if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) !=
                (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) {
            throw DocxError("the archive has an unreadable entry");
        }
        // Entries up to the floor are exempt from the ratio. With a limit of 100, an entry of
        // 1000000 bytes packed into 5000 has the ratio 200 and is refused. A packed size of 0
        // counts as 1 to avoid a division by zero.
        if (stat.size > limits.ratio_floor_bytes &&
            stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > limits.max_ratio) {
            throw DocxError(std::string("the archive entry ") + stat.name + " unpacks more than " +
                            std::to_string(limits.max_ratio) + " times its packed size");
        }
        declared_total += stat.size;
        if (declared_total > limits.max_unpacked_bytes) {
            throw DocxError("the archive unpacks to more than " + std::to_string(limits.max_unpacked_bytes) + " bytes");
        }
        state_->names.emplace_back(stat.name);
        // emplace leaves an existing name alone, so a duplicate name keeps leading to its first
        // entry. The lists still grow for the duplicate, which keeps their positions in step with
        // libzip's.
        state_->index.emplace(stat.name, state_->names.size() - 1);
        state_->sizes.push_back(stat.size);
        state_->stored.push_back(stat.comp_method == ZIP_CM_STORE);
    }
    // The full allowance is set anew, since the total above only tested the declared sizes.
    // Reading an entry twice uses it twice.
    state_->unpacked_left = limits.max_unpacked_bytes;
}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

const std::vector<std::string>& ZipReader::names() const {
    return state_->names;
}

bool ZipReader::contains(std::string_view name) const {
    return state_->index.contains(std::string(name));
}

// Throws for an unknown name, unlike contains().
bool ZipReader::is_stored(std::string_view name) const {
    return state_->stored[state_->index_of(name)];
}

void ZipReader::read_stream(std::string_view name, const std::function<bool(std::string_view)>& sink) const {
    const std::size_t index = state_->index_of(name);
    const zip_uint64_t size = state_->sizes[index];
    if (size > state_->unpacked_left) {
        throw DocxError("the archive unpacks to more than its limit");
    }
    // Counted whole before reading, so that stopping early never lets more be unpacked later.
    state_->unpacked_left -= size;
    zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
    if (file == nullptr) {
        throw DocxError("cannot open the archive entry " + std::string(name) + ": " + zip_strerror(state_->archive));
    }
    // Closes the entry on each way out, including an exception thrown by the sink.
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};
    std::string block(64 * 1024, '\0');
    zip_uint64_t unpacked = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, block.data(), block.size());
        if (got < 0) {
            throw DocxError("cannot read the archive entry " + std::string(name) + ": " +
                            zip_error_strerror(zip_file_get_error(file)));
        }
        if (got == 0) {
            break;
        }
        unpacked += static_cast<zip_uint64_t>(got);
        // Tested before the block is handed on, so the sink gets no more bytes than were declared.
        if (unpacked > size) {
            throw DocxError("the archive entry " + std::string(name) + " does not match its declared size");
        }
        // A sink that stops early skips the size check below, because the rest of the entry was
        // not read.
        if (!sink(std::string_view(block.data(), static_cast<std::size_t>(got)))) {
            return;
        }
    }
    // An entry that ends too soon is noticed only after the sink has taken its blocks, so a caller
    // must drop what it gathered when this throws.
    if (unpacked != size) {
        throw DocxError("the archive entry " + std::string(name) + " does not match its declared size");
    }
}

std::string ZipReader::read(std::string_view name) const {
    const std::size_t index = state_->index_of(name);
    const zip_uint64_t size = state_->sizes[index];
    // Each read counts against the total, so reading one entry again and again stays bounded too.
    if (size > state_->unpacked_left) {
        throw DocxError("the archive unpacks to more than its limit");
    }
    zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
    if (file == nullptr) {
        throw DocxError("cannot open the archive entry " + std::string(name) + ": " + zip_strerror(state_->archive));
    }
    // One byte more than declared: an entry that unpacks beyond its declared size is damaged.
    std::string data(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    // A read may return less than asked, so it is repeated. For a declared size of 100 the buffer
    // holds 101 bytes: a sound entry stops at 100, a longer one fills 101 and fails the
    // comparison.
    while (filled < data.size()) {
        const zip_int64_t got = zip_fread(file, data.data() + filled, data.size() - filled);
        if (got < 0) {
            const std::string reason = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            throw DocxError("cannot read the archive entry " + std::string(name) + ": " + reason);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    zip_fclose(file);
    if (filled != size) {
        throw DocxError("the archive entry " + std::string(name) + " does not match its declared size");
    }
    data.resize(filled);
    // Charged only after a successful read, while read_stream charges in advance. Both are const
    // but change this shared count, so concurrent reads on one reader need outside locking.
    state_->unpacked_left -= size;
    return data;
}

}  // namespace irvo::docx
