#include "tarvel/storage/message_list_body.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/db/iso_timestamp.h"
#include "common/text/code_points.h"
#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

MessageListBody::MessageListBody(std::int64_t conversation_id, std::unique_ptr<ListReaderGate::Reader> reader,
                                 std::optional<pqxx::result> first_page)
    : conversation_id_(conversation_id), reader_(std::move(reader)) {
    if (first_page) take_page(std::move(*first_page));
}

MessageListBody::~MessageListBody() {
    // Its client has gone: its own reads in line are not made (a shared one is dropped with the
    // last of its readers).
    if (page_read_) page_read_->cancel();
    if (slice_read_) slice_read_->cancel();
}

std::optional<std::string> MessageListBody::next(const PieceReady& ready) {
    last_piece_ = 0;  // asked again: the piece before has gone out
    if (first_) {
        // Made before the answer's head goes out: it may wait for its reads, and a failure answers
        // as any failed request's.
        first_ = false;
        text_ = "{\"messages\":[";
        fill(ready, true);
        opening_ = false;
        reader_->opened();
    } else if (!fill(ready, false)) {
        reader_->hold(held());
        return std::string();  // rests until the read is done
    }
    if (text_.empty()) {
        reader_->hold(held());
        return std::nullopt;
    }
    std::string piece = std::exchange(text_, std::string());
    last_piece_ = piece.size();
    reader_->hold(held());
    return piece;
}

std::size_t MessageListBody::held() const {
    return page_bytes_ + slice_.size() + text_.size() + last_piece_;
}

bool MessageListBody::fill(const PieceReady& ready, bool wait) {
    while (!ended_ && text_.size() < kListPieceBytes) {
        if (page_read_) {
            if (!wait && !page_read_->done()) return false;
            std::shared_ptr<ListRead<pqxx::result>> read = std::exchange(page_read_, nullptr);
            take_page(wait ? read->wait() : read->take());
        }
        if (slice_read_) {
            if (!wait && !slice_read_->done()) return false;
            std::shared_ptr<ListRead<pqxx::result>> read = std::exchange(slice_read_, nullptr);
            take_slice(wait ? read->wait() : read->take());
        }
        if (content_read_) {
            if (!wait && !content_read_->done()) return false;
            std::shared_ptr<ListRead<pqxx::result>> read = std::exchange(content_read_, nullptr);
            take_content(wait ? read->wait_shared() : read->get());
        }
        const Need need = advance();
        if (need != Need::nothing) {
            start_read(need, ready);
        }
    }
    return true;
}

void MessageListBody::start_read(Need need, const PieceReady& ready) {
    if (need == Need::page) {
        page_read_ = ListRead<pqxx::result>::start(
            [cid = ConversationId{conversation_id_}, after = MessageId{after_id_}](DbScope& scope) {
                return read_message_page(scope, cid, after);
            },
            ready, turn());
        return;
    }
    const pqxx::row row = (*page_)[row_];
    const auto id = row["id"].as<std::int64_t>();
    if (need == Need::content) {
        shared_ = shared_contents().take(id, row["version"].as<std::int64_t>(), row["content_bytes"].as<std::size_t>(),
                                         turn());
        if (shared_) {
            content_read_ = shared_->read();
            if (!content_read_->done()) content_read_->when_done(ready);
            return;
        }
        sliced_ = true;  // no room under the bound to share it: read in slices of about a page
    }
    // A character is one to four bytes: a slice is at most about a page whatever its characters
    // (until the first slice tells whether they are all one byte, it is taken as if they were not).
    const bool single_byte = single_byte_.value_or(false);
    const auto chars = static_cast<std::int64_t>(single_byte ? kMessagePageBytes : kMessagePageBytes / 4);
    slice_read_ = ListRead<pqxx::result>::start(
        [id, from = next_char_, chars, ask = !single_byte_.has_value()](DbScope& scope) {
            return read_content_slice(scope, MessageId{id}, from, chars, ask);
        },
        ready, turn());
    next_char_ += chars;
}

void MessageListBody::take_page(pqxx::result page) {
    page_bytes_ = 0;
    for (const pqxx::row& row : page) {
        page_bytes_ += row["content"].size() + row["attachments"].size() + row["citations"].size() + row["role"].size();
    }
    last_page_ = page.empty() || page[0]["last_page"].as<bool>();
    if (!page.empty()) {
        after_id_ = page[page.size() - 1]["id"].as<std::int64_t>();
    }
    page_ = std::move(page);
    row_ = 0;
}

void MessageListBody::take_content(pqxx::result content) {
    if (content.empty()) {
        throw std::runtime_error("The message " + std::to_string((*page_)[row_]["id"].as<std::int64_t>()) +
                                 " was deleted while its content was sent");
    }
    content_ = std::move(content);
}

void MessageListBody::take_slice(const pqxx::result& slice) {
    if (slice.empty()) {
        // The message is gone (its conversation deleted) halfway through its content: the answer
        // cannot be whole, and ends short.
        throw std::runtime_error("The message " + std::to_string((*page_)[row_]["id"].as<std::int64_t>()) +
                                 " was deleted while its content was sent");
    }
    if (!slice[0]["single_byte"].is_null()) {
        single_byte_ = slice[0]["single_byte"].as<bool>();
    }
    const pqxx::field field = slice[0]["slice"];
    slice_.erase(0, slice_at_);
    slice_at_ = 0;
    slice_.append(field.c_str(), field.size());
    content_read_bytes_ += field.size();
    if (field.size() == 0 && content_read_bytes_ < (*page_)[row_]["content_bytes"].as<std::size_t>()) {
        throw std::runtime_error("The message " + std::to_string((*page_)[row_]["id"].as<std::int64_t>()) +
                                 " was shortened while its content was sent");
    }
}

MessageListBody::Need MessageListBody::advance() {
    if (!page_ || row_ == page_->size()) {
        if (page_ && last_page_) {
            text_ += "]}";
            ended_ = true;
            return Need::nothing;
        }
        page_.reset();  // its rows are written: the next page takes its place
        page_bytes_ = 0;
        return Need::page;
    }
    const pqxx::row row = (*page_)[row_];
    if (!in_content_) {
        if (rows_begun_) text_ += ',';
        rows_begun_ = true;
        text_ += "{\"id\":";
        text_ += dumps_compact(Json(row["id"].as<std::int64_t>()));
        text_ += ",\"role\":";
        text_ += dumps_compact(Json(row["role"].as<std::string>()));
        text_ += ",\"content\":\"";
        in_content_ = true;
        content_at_ = 0;
        long_ = row["content"].is_null();
        sliced_ = false;
        single_byte_.reset();
        slice_.clear();
        slice_at_ = 0;
        next_char_ = 1;
        content_read_bytes_ = 0;
        return Need::nothing;
    }
    std::string_view content;
    if (sliced_) {
        content = std::string_view(slice_).substr(slice_at_);
        // A step of the content is cut as it would be from the whole: more is read first unless
        // what is read holds more than a step, or is all of it.
        if (content.size() <= kListPieceBytes && content_read_bytes_ < row["content_bytes"].as<std::size_t>()) {
            return Need::slice;
        }
    } else if (long_) {
        if (!content_) return Need::content;
        const pqxx::field field = (*content_)[0][0];
        content = std::string_view(field.c_str(), field.size()).substr(content_at_);
    } else {
        content = std::string_view(row["content"].c_str(), row["content"].size()).substr(content_at_);
    }
    if (!content.empty()) {
        // The content's JSON string without its quotes. Steps end between characters, so each
        // escapes as it would within the whole text.
        std::string_view step = utf8_prefix_within(content, kListPieceBytes);
        if (step.empty()) step = content.substr(0, kListPieceBytes);
        const std::string escaped = dumps_compact(Json(std::string(step)));
        text_.append(escaped, 1, escaped.size() - 2);
        if (sliced_) {
            slice_at_ += step.size();
        } else {
            content_at_ += step.size();
        }
        return Need::nothing;
    }
    write_row_tail(row);
    in_content_ = false;
    std::string().swap(slice_);
    slice_at_ = 0;
    content_.reset();
    shared_.reset();  // the last of its readers gives it back
    ++row_;
    return Need::nothing;
}

void MessageListBody::write_row_tail(const pqxx::row& row) {
    const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
    text_ += "\",\"created_at\":";
    text_ += dumps_compact(created_at ? Json(*created_at) : Json());
    text_ += ",\"attachments\":";
    text_ += dumps_compact(json_list_column(row["attachments"]));
    text_ += ",\"citations\":";
    text_ += dumps_compact(json_list_column(row["citations"]));
    text_ += '}';
}

}  // namespace irvo::storage
