#pragma once

// Comma-separated values read as text arrives: fields split at "," outside double quotes, a
// doubled quote inside quotes is one quote, rows end at a line feed, a carriage return or both
// outside quotes (a blank line is an empty row), a quote that is not at a field's start is an
// ordinary character, and text after a closing quote joins the field. Each row is written as its
// fields joined by tabs, rows joined by line feeds, up to a byte limit; the rows are counted to
// the end.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace irvo::services {

class CsvRows {
public:
    explicit CsvRows(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Feeds the next piece of text (UTF-8; a character may not be split between pieces).
    void feed(std::string_view text);

    // Ends the input: a last row without a line end is taken too.
    void finish();

    // The rows written so far (at most max_bytes, cut at a character boundary once finished),
    // handed over.
    std::string take_text() { return std::move(text_); }
    // The rows whose text, whole or in part, is in the text kept, and whether the limit cut it.
    std::size_t kept_rows() const { return kept_rows_; }
    bool truncated() const { return truncated_; }

private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, AfterCarriageReturn };

    void add(char c);
    void end_field();
    void end_row();

    std::size_t max_bytes_;
    std::string text_;
    std::string row_;  // the row being read, fields already joined by tabs
    std::size_t rows_ = 0;
    std::size_t kept_rows_ = 0;
    bool truncated_ = false;
    State state_ = State::StartRecord;
};

}  // namespace irvo::services
