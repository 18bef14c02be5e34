/*
 * Turns a Json value into text by one recursive walk. Writer appends to a string reached through
 * Output, and after each value and within long strings it asks Output to spill: a no-op when the
 * text is wanted whole, a hand-over and clear when pieces are wanted. Both forms therefore run the
 * same code and give the same bytes. Whatever stays below the spill size needs a final flush. The
 * named dumps_ functions only choose options.
 */
#include "common/json/json.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"

#include <cmath>
#include <cstdio>

namespace irvo {

namespace {

void append_hex4(std::string& out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFFu);
    out += buf;
}

// Where a writer's text goes: a string that receives it whole, or, when `put` is set, a buffer
// handed on in pieces of about kJsonPieceBytes, so that a large value is written without its
// whole text held at once.
class Output {
public:
    Output(std::string& text, const std::function<void(std::string_view)>* put) : text_(text), put_(put) {}

    std::string& text() { return text_; }
    bool whole() const { return put_ == nullptr; }
    // How many of `wanted` bytes may be added before the piece is handed on (one at least).
    std::size_t room(std::size_t wanted) const {
        if (whole()) return wanted;
        return text_.size() < kJsonPieceBytes ? kJsonPieceBytes - text_.size() : 1;
    }

    // Hands on what the buffer holds once it is a piece's size.
    void spill() {
        if (put_ != nullptr && text_.size() >= kJsonPieceBytes) flush();
    }

    void flush() {
        if (put_ == nullptr || text_.empty()) return;
        (*put_)(text_);
        text_.clear();
    }

private:
    std::string& text_;
    const std::function<void(std::string_view)>* put_;
};

// A JSON string literal as json.dumps writes it. Malformed UTF-8 is written as U+FFFD.
void write_string(Output& output, std::string_view text, bool ensure_ascii) {
    std::string& out = output.text();
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
    };
    // The text plus two quotes is a lower bound, as escapes can lengthen it. Skipped for pieces,
    // where a long text would claim far more than the buffer holds.
    if (output.whole()) out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A run of bytes written as they are goes out in one piece (at most what the piece has
        // room for when the text is handed on).
        const std::size_t room = output.room(text.size());
        std::size_t end = pos;
        while (end < text.size() && end - pos < room && plain(text[end])) ++end;
        if (end > pos) {
            out.append(text, pos, end - pos);
            pos = end;
            output.spill();
            continue;
        }
        const char32_t cp = next_code_point(text, pos);
        switch (cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                if (cp < 0x20) {
                    append_hex4(out, cp);
                } else if (!ensure_ascii) {
                    append_utf8(out, cp);
                } else if (cp < 0x10000) {
                    append_hex4(out, cp);
                } else {
                    const char32_t v = cp - 0x10000;
                    append_hex4(out, 0xD800 + (v >> 10));
                    append_hex4(out, 0xDC00 + (v & 0x3FF));
                }
        }
        output.spill();
    }
    out.push_back('"');
}

void write_float(std::string& out, double value, bool allow_nan) {
    if (std::isfinite(value)) {
        out += float_repr(value);
        return;
    }
    if (!allow_nan) {
        throw JsonWriteError("Out of range float values are not JSON compliant: " + float_repr(value));
    }
    // NaN is tested first because NaN > 0 is false and would come out as -Infinity.
    out += std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
}

// out_ and output_ reach the same string, so text added through either stays in order and a spill
// empties it for both. The members are references, which the caller must keep alive while write()
// runs.
class Writer {
public:
    Writer(Output& output, const JsonWriteOptions& options) : output_(output), out_(output.text()), options_(options) {}

    void write(const Json& value, int level) {
        switch (value.type()) {
            case Json::value_t::null:
                out_ += "null";
                break;
            case Json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                out_ += std::to_string(value.get<std::int64_t>());
                break;
            // Kept apart from signed integers: 18446744073709551615 read as int64 would be written
            // as -1.
            case Json::value_t::number_unsigned:
                out_ += std::to_string(value.get<std::uint64_t>());
                break;
            case Json::value_t::number_float:
                write_float(out_, value.get<double>(), options_.allow_nan);
                break;
            case Json::value_t::string:
                write_string(output_, value.get_ref<const std::string&>(), options_.ensure_ascii);
                break;
            case Json::value_t::array:
                write_array(value, level);
                break;
            case Json::value_t::object:
                write_object(value, level);
                break;
            default:
                throw JsonWriteError("value of this type cannot be written as JSON");
        }
        output_.spill();
    }

private:
    void newline(int level) {
        out_.push_back('\n');
        // Reached only when indent is 0 or more; a negative product would turn into a huge count
        // in the cast. Indent 2 at level 3 gives 6 spaces, indent 0 a bare line break.
        out_.append(static_cast<std::size_t>(options_.indent * level), ' ');
    }

    void separator(int level) {
        if (options_.indent >= 0) {
            out_.push_back(',');
            newline(level);
        } else {
            out_ += options_.item_separator;
        }
    }

    // Items sit one level deeper than the brackets: with indent 2 at level 0, items are indented
    // by 2 and the closing bracket by 0. An empty array returns early so that no line break lands
    // between its brackets.
    void write_array(const Json& value, int level) {
        if (value.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const Json& item : value) {
            if (!first) {
                separator(level + 1);
            } else if (options_.indent >= 0) {
                newline(level + 1);
            }
            first = false;
            write(item, level + 1);
        }
        if (options_.indent >= 0) newline(level);
        out_.push_back(']');
    }

    void write_object(const Json& value, int level) {
        if (value.empty()) {
            out_ += "{}";
            return;
        }
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) {
                separator(level + 1);
            } else if (options_.indent >= 0) {
                newline(level + 1);
            }
            first = false;
            write_string(output_, key, options_.ensure_ascii);
            out_ += options_.key_separator;
            write(item, level + 1);
        }
        if (options_.indent >= 0) newline(level);
        out_.push_back('}');
    }

    Output& output_;
    std::string& out_;
    const JsonWriteOptions& options_;
};

}  // namespace

// No flush is needed, as the text already lands in `out`. When a value is refused midway, `out`
// keeps what was written before it.
void append_dumps(std::string& out, const Json& value, const JsonWriteOptions& options) {
    Output output(out, nullptr);
    Writer(output, options).write(value, 0);
}

void write_dumps(const Json& value, const JsonWriteOptions& options, const std::function<void(std::string_view)>& put) {
    std::string piece;
    // A spill comes only after the limit is reached, so the extra eighth leaves space for an
    // escape, number or separator that overshoots it without a reallocation.
    piece.reserve(kJsonPieceBytes + kJsonPieceBytes / 8);
    Output output(piece, &put);
    Writer(output, options).write(value, 0);
    // Sends the rest that never reached piece size. If the walk throws, this is skipped, and
    // pieces handed on earlier cannot be taken back.
    output.flush();
}

std::string dumps(const Json& value, const JsonWriteOptions& options) {
    std::string out;
    append_dumps(out, value, options);
    return out;
}

std::string dumps_compact(const Json& value) {
    JsonWriteOptions options;
    options.item_separator = ",";
    options.key_separator = ":";
    options.ensure_ascii = false;
    options.allow_nan = false;
    return dumps(value, options);
}

std::string dumps_ascii(const Json& value) {
    // allow_nan stays true here, so a NaN comes out as a literal that parse_json refuses.
    return dumps(value, JsonWriteOptions{});
}

std::string dumps_spaced(const Json& value) {
    JsonWriteOptions options;
    options.ensure_ascii = false;
    return dumps(value, options);
}

std::string dumps_indent2(const Json& value, bool ensure_ascii) {
    JsonWriteOptions options;
    options.ensure_ascii = ensure_ascii;
    // {"a": [1]} comes out on five lines, with the key indented by 2 and the 1 by 4.
    options.indent = 2;
    return dumps(value, options);
}

}  // namespace irvo
