// Fuzz target: the data URL reader, as attachments reach it from clients (the header and its
// Base64 marker, percent escapes, Base64 in either alphabet). The input is read three ways: as a
// whole data URL, as the data of one marked Base64, and as bytes that are encoded (standard and
// URL-safe, padded and not, in chunks one after another, with white space inserted) and must read
// back as themselves. Wherever the whole read succeeds, the head read of any length agrees with
// its start.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64/base64.h"
#include "common/data_url/data_url.h"

namespace {

using irvo::DataUrl;
using irvo::DataUrlFault;

// Head lengths tried against each whole read: the edges and a few in between.
void check_heads(std::string_view url, const DataUrl& whole) {
    if (whole.fault != DataUrlFault::kNone) return;
    const std::size_t size = whole.bytes.size();
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, size / 2,
                                size > 0 ? size - 1 : 0, size, size + 1}) {
        const DataUrl head = irvo::read_data_url_head(url, n);
        if (head.fault != DataUrlFault::kNone || head.bytes != std::string_view(whole.bytes).substr(0, n) ||
            head.header != whole.header) {
            std::abort();
        }
    }
}

// The same for the Base64 reader itself.
void check_base64_heads(std::string_view text) {
    const std::optional<std::string> whole = irvo::base64_decode_lenient(text);
    if (!whole) return;
    const std::size_t size = whole->size();
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, size / 2, size, size + 1}) {
        if (irvo::base64_decode_lenient_head(text, n) != std::string_view(*whole).substr(0, n)) std::abort();
    }
}

DataUrl read_and_check(std::string_view url) {
    DataUrl whole = irvo::read_data_url(url);
    if (whole.fault != DataUrlFault::kNone && !whole.bytes.empty()) std::abort();
    check_heads(url, whole);
    return whole;
}

std::string url_safe(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string unpadded(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

// `text` with a white space character put in after every `every`-th character, the kind chosen
// by `seed` and changing as it goes.
std::string with_white_space(std::string_view text, std::size_t every, unsigned seed) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if ((i + 1) % every == 0) out.push_back(kBlanks[(seed + i) % kBlanks.size()]);
    }
    return out;
}

// Each encoding of `bytes` must read back as `bytes`, as a data URL and by the Base64 reader.
void check_reads_back(std::string_view bytes, unsigned seed) {
    const std::string standard = irvo::base64_encode(bytes);
    // Chunks encoded one by one and written one after another, as encoders of streams do.
    const std::size_t chunk = 1 + seed % 7;
    std::string chunks;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) chunks += irvo::base64_encode(bytes.substr(at, chunk));
    const std::size_t every = 1 + seed % 5;
    for (const std::string& text :
         {standard, url_safe(standard), unpadded(standard), unpadded(url_safe(standard)), chunks, url_safe(chunks),
          with_white_space(standard, every, seed), with_white_space(unpadded(url_safe(standard)), every, seed),
          with_white_space(url_safe(chunks), every, seed)}) {
        if (irvo::base64_decode_lenient(text) != bytes) std::abort();
        const std::string url = "data:application/octet-stream;base64," + text;
        const DataUrl read = read_and_check(url);
        if (read.fault != DataUrlFault::kNone || read.bytes != bytes) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_and_check(input);
    const std::string marked = "data:;base64," + std::string(input);
    const DataUrl as_base64 = read_and_check(marked);
    check_base64_heads(input);
    // The reader and the data URL agree where the data holds no escape.
    if (input.find('%') == std::string_view::npos &&
        (as_base64.fault == DataUrlFault::kNone) != irvo::base64_decode_lenient(input).has_value()) {
        std::abort();
    }
    check_reads_back(input, size > 0 ? static_cast<unsigned char>(input[0]) : 0);
    return 0;
}
