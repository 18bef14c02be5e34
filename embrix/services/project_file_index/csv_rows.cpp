/*
 * Reads comma-separated text one character at a time through a state machine. Characters gather in
 * the pending row, and end_row moves that row into the kept text while there is room, so neither
 * grows more than a few bytes past the limit. The state, the pending row and the counts last from
 * one feed to the next, so pieces must come in order, with finish after the last one and before
 * take_text.
 */
#include "common/text/code_points.h"
#include "embrix/services/project_file_index/csv_rows.h"

namespace irvo::services {

void CsvRows::add(char c) {
    // A row longer than the whole limit can never be written whole; keep what can be.
    if (row_.size() <= max_bytes_) {
        // The row may grow to one byte over the limit, and that byte lets end_row see that it does
        // not fit.
        row_ += c;
    }
}

void CsvRows::end_field() {
    add('\t');
}

void CsvRows::end_row() {
    const std::size_t needed = row_.size() + (rows_ > 0 ? 1 : 0);
    if (text_.size() + needed > max_bytes_) {
        truncated_ = true;
    }
    if (rows_ > 0 && text_.size() < max_bytes_) {
        text_ += '\n';
    }
    if (text_.size() < max_bytes_ && (!row_.empty() || !truncated_)) {
        // Up to four bytes over the limit are taken so that finish can cut at a character
        // boundary. With a limit of 10, 8 bytes kept and a row of 5, the line feed makes 9, all 5
        // bytes follow, and finish cuts the 14 back to 10.
        text_.append(row_, 0, std::min(row_.size(), max_bytes_ - text_.size() + 4));
        ++kept_rows_;
    }
    row_.clear();
    ++rows_;
}

void CsvRows::feed(std::string_view text) {
    for (const char c : text) {
        const bool line_end = c == '\n' || c == '\r';
        switch (state_) {
            case State::AfterCarriageReturn:
                state_ = State::StartRecord;
                if (c == '\n') {
                    break;  // the line feed of a CR LF pair
                }
                // Any other character already belongs to the next record and is handled as its
                // first.
                [[fallthrough]];
            case State::StartRecord:
                if (line_end) {
                    end_row();  // a blank line is an empty row
                    state_ = c == '\r' ? State::AfterCarriageReturn : State::StartRecord;
                    break;
                }
                [[fallthrough]];
            case State::StartField:
                if (line_end) {
                    end_row();
                    state_ = c == '\r' ? State::AfterCarriageReturn : State::StartRecord;
                } else if (c == '"') {
                    state_ = State::InQuoted;
                } else if (c == ',') {
                    end_field();
                    state_ = State::StartField;
                } else {
                    add(c);
                    state_ = State::InField;
                }
                break;
            case State::InField:
                if (line_end) {
                    end_row();
                    state_ = c == '\r' ? State::AfterCarriageReturn : State::StartRecord;
                } else if (c == ',') {
                    end_field();
                    state_ = State::StartField;
                } else {
                    add(c);
                }
                break;
            case State::InQuoted:
                if (c == '"') {
                    // Only the next character, perhaps in a later piece, tells a closing quote
                    // from the first half of a doubled one.
                    state_ = State::QuoteInQuoted;
                } else {
                    add(c);
                }
                break;
            case State::QuoteInQuoted:
                if (c == '"') {
                    add('"');
                    state_ = State::InQuoted;
                } else if (c == ',') {
                    end_field();
                    state_ = State::StartField;
                } else if (line_end) {
                    end_row();
                    state_ = c == '\r' ? State::AfterCarriageReturn : State::StartRecord;
                } else {
                    add(c);
                    state_ = State::InField;
                }
                break;
        }
    }
}

void CsvRows::finish() {
    // At the start of a record no row is pending: "a" with a line feed gives one row, while "a,"
    // still has its row, with an empty last field, to end here. A quote left open ends here too,
    // with the text gathered so far.
    if (state_ != State::StartRecord && state_ != State::AfterCarriageReturn) {
        end_row();
    }
    state_ = State::StartRecord;
    text_.resize(utf8_prefix_within(text_, max_bytes_).size());
}

}  // namespace irvo::services
