#include "common/base64/base64.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace irvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;
// The URL-safe alphabet's two characters that differ, for the values 62 and 63.
constexpr char kUrlSafe62 = '-';
constexpr char kUrlSafe63 = '_';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::uint8_t value_of(char c) {
    return kDecode[static_cast<unsigned char>(c)];
}

// Collects 6-bit values and emits bytes as each group of four fills up.
class GroupDecoder {
public:
    explicit GroupDecoder(std::size_t expected) { out_.reserve(expected); }

    void push(std::uint8_t value) {
        switch (position_) {
            case 0:
                carry_ = value;
                break;
            case 1:
                out_.push_back(static_cast<char>((carry_ << 2) | (value >> 4)));
                carry_ = value & 0x0F;
                break;
            case 2:
                out_.push_back(static_cast<char>((carry_ << 4) | (value >> 2)));
                carry_ = value & 0x03;
                break;
            default:
                out_.push_back(static_cast<char>((carry_ << 6) | value));
                carry_ = 0;
                break;
        }
        position_ = (position_ + 1) % 4;
    }

    // Ends the group where it stands (after two or three values: its padding); the bits of its
    // last value that give no byte are dropped.
    void end_group() {
        position_ = 0;
        carry_ = 0;
    }

    int position() const { return position_; }
    std::uint8_t carry() const { return carry_; }
    std::size_t size() const { return out_.size(); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    int position_ = 0;
    std::uint8_t carry_ = 0;
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 0x3F]);
        out.push_back(kAlphabet[(n >> 12) & 0x3F]);
        out.push_back(kAlphabet[(n >> 6) & 0x3F]);
        out.push_back(kAlphabet[n & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(n >> 18) & 0x3F]);
        out.push_back(kAlphabet[(n >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    GroupDecoder decoder(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        std::uint8_t value = value_of(text[i]);
        if (value == kNotInAlphabet) return std::nullopt;
        decoder.push(value);
    }
    // With padding, the group must stop after two or three characters and leave no bits over.
    if (padding > 0 && (decoder.position() != 4 - static_cast<int>(padding) || decoder.carry() != 0))
        return std::nullopt;
    return decoder.take();
}

namespace {

// White space a payload may hold anywhere (line breaks of wrapped Base64, blanks): skipped.
bool is_base64_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Lenient decoding that stops once `max_bytes` bytes are out (those bytes are the answer), having
// read the text only so far. Each byte is out as soon as the characters that give it are read, and
// no later character changes it: what is out is the start of the whole decoding.
std::optional<std::string> decode_lenient(std::string_view text, std::size_t max_bytes) {
    GroupDecoder decoder(std::min(text.size() / 4 * 3 + 3, max_bytes));
    int pads_left = 0;      // "=" that may still follow the padding of the group just ended
    bool padding = false;   // inside the padding that ended a group
    bool standard = false;  // "+" or "/" seen
    bool url_safe = false;  // "-" or "_" seen
    for (char c : text) {
        if (is_base64_blank(c)) continue;
        if (c == '=') {
            if (padding) {
                if (pads_left-- == 0) return std::nullopt;  // more "=" than the group has room for
                continue;
            }
            // Only a group of two or three characters is padded; it ends here.
            if (decoder.position() < 2) return std::nullopt;
            pads_left = 3 - decoder.position();
            padding = true;
            decoder.end_group();
            continue;
        }
        std::uint8_t value = value_of(c);
        if (value >= 62 && value != kNotInAlphabet) {
            standard = true;
        } else if (c == kUrlSafe62 || c == kUrlSafe63) {
            url_safe = true;
            value = c == kUrlSafe62 ? 62 : 63;
        }
        // Anything else (a byte outside ASCII included) is no Base64.
        if (value == kNotInAlphabet) return std::nullopt;
        // Which of the two alphabets a payload that mixes them was written in cannot be told.
        if (standard && url_safe) return std::nullopt;
        padding = false;  // data after padding begins a new group
        decoder.push(value);
        if (decoder.size() >= max_bytes) {
            std::string head = decoder.take();
            head.resize(max_bytes);
            return head;
        }
    }
    // One character over a whole group stands for no byte.
    if (decoder.position() == 1) return std::nullopt;
    return decoder.take();
}

}  // namespace

std::optional<std::string> base64_decode_lenient(std::string_view text) {
    return decode_lenient(text, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> base64_decode_lenient_head(std::string_view text, std::size_t max_bytes) {
    return decode_lenient(text, max_bytes);
}

}  // namespace irvo
