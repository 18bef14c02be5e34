#include "common/text/text_file_decoder.h"
#include "common/text/byte_order_mark.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"

namespace irvo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where bytes stop being decodable on their own: the start of a last UTF-8 sequence that their
// end cuts short (its rest comes with the next block). Bytes before a lead byte decode alike
// whatever follows it, since no ill-formed sequence runs on past a lead byte.
std::size_t complete_utf8_prefix(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return wanted > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool TextFileDecoder::choose_encoding(bool at_end) {
    const ByteOrderMark mark = byte_order_mark(carried_);
    if (mark.encoding == MarkedEncoding::none && !at_end && is_byte_order_mark_prefix(carried_)) {
        return false;  // too few bytes yet to tell a mark
    }
    switch (mark.encoding) {
        case MarkedEncoding::utf16le:
            encoding_ = Encoding::utf16le;
            break;
        case MarkedEncoding::utf16be:
            encoding_ = Encoding::utf16be;
            break;
        case MarkedEncoding::utf8:
        case MarkedEncoding::none:
            encoding_ = Encoding::utf8;
            break;
    }
    carried_.erase(0, mark.bytes.size());
    return true;
}

void TextFileDecoder::decode_utf16(std::string_view bytes, std::string& out) {
    const bool big_endian = encoding_ == Encoding::utf16be;
    out.reserve(out.size() + bytes.size() / 2 * 3);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        const auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
        if (high_) {
            if (is_low_surrogate(unit)) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(*high_) - 0xD800) << 10) + (unit - 0xDC00));
                high_.reset();
                continue;
            }
            out += kReplacement;  // a high surrogate without its partner
            high_.reset();
        }
        if (is_high_surrogate(unit)) {
            high_ = unit;
        } else if (is_low_surrogate(unit)) {
            out += kReplacement;
        } else {
            append_utf8(out, unit);
        }
    }
}

void TextFileDecoder::decode(std::string_view block, std::string& out) {
    // The carried bytes join the block; most blocks come with nothing carried and are read in place.
    std::string joined;
    if (!carried_.empty()) {
        joined = std::move(carried_);
        joined.append(block);
        block = joined;
    }
    std::size_t complete = 0;
    if (is_utf16()) {
        complete = block.size() - block.size() % 2;
        decode_utf16(block.substr(0, complete), out);
    } else {
        complete = complete_utf8_prefix(block);
        const std::string_view part = block.substr(0, complete);
        if (find_invalid_utf8(part) == std::string_view::npos) {
            out.append(part);
        } else {
            out += bad_ == BadBytes::ignore ? decode_utf8_ignore(part) : decode_utf8_replace(part);
        }
    }
    carried_ = std::string(block.substr(complete));
}

std::string TextFileDecoder::feed(std::string_view block) {
    std::string out;
    feed(block, out);
    return out;
}

void TextFileDecoder::feed(std::string_view block, std::string& out) {
    if (encoding_ == Encoding::unknown) {
        carried_.append(block);
        if (!choose_encoding(false)) return;
        block = {};
    }
    decode(block, out);
}

std::string TextFileDecoder::finish() {
    std::string out;
    finish(out);
    return out;
}

void TextFileDecoder::finish(std::string& out) {
    if (encoding_ == Encoding::unknown) choose_encoding(true);
    if (is_utf16()) {
        decode_utf16(carried_, out);
        if (high_) out += kReplacement;
        if (carried_.size() % 2 != 0) out += kReplacement;  // an odd last byte
    } else if (!carried_.empty()) {
        out += bad_ == BadBytes::ignore ? decode_utf8_ignore(carried_) : decode_utf8_replace(carried_);
    }
    carried_.clear();
    high_.reset();
}

std::string decode_text_file(std::string bytes, BadBytes bad) {
    const std::string_view view = bytes;
    const bool marked = byte_order_mark(view).encoding != MarkedEncoding::none;
    if (!marked && find_invalid_utf8(view) == std::string_view::npos) return bytes;
    TextFileDecoder decoder(bad);
    std::string text = decoder.feed(view);
    text += decoder.finish();
    return text;
}

}  // namespace irvo
