#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/db/db_scope.h"
#include "common/http/stream.h"
#include "tarvel/storage/list_read.h"
#include "tarvel/storage/shared_content.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

// Makes {"messages": [...]} of a conversation in the compact JSON form, piece by piece as the
// client takes it (a PieceSource), reading the rows a page at a time (read_message_page) and a
// long content whole once for all the readers at it (SharedContents), or a slice at a time
// (read_content_slice) when the bound has no room for it, each read on the list page readers. The
// first piece waits for its reads; a later one that needs a read answers an empty piece and
// calls `ready` once the read is done. Pieces are about kListPieceBytes each, the same pieces
// whatever the pages; each content is escaped kListPieceBytes at a time, so that each piece
// escapes as it would within the whole text. What it holds is told to its reader's place (a
// shared content is counted under the gate once, for all its readers). A read of its own still in
// line when it goes (its client gone) is dropped.
class MessageListBody {
public:
    // `first_page`: the conversation's first page when it is read already.
    MessageListBody(std::int64_t conversation_id, std::unique_ptr<ListReaderGate::Reader> reader,
                    std::optional<pqxx::result> first_page = std::nullopt);
    ~MessageListBody();
    MessageListBody(const MessageListBody&) = delete;
    MessageListBody& operator=(const MessageListBody&) = delete;

    std::optional<std::string> next(const PieceReady& ready);

private:
    enum class Need { nothing, page, content, slice };

    // Writes pieces of the answer until about a piece is made or the answer ends; false when it
    // needs a read that is not done yet (and `wait` is false).
    bool fill(const PieceReady& ready, bool wait);
    // Writes the next part of the answer, or says which read it needs first.
    Need advance();
    void start_read(Need need, const PieceReady& ready);
    void take_page(pqxx::result page);
    void take_content(pqxx::result content);
    void take_slice(const pqxx::result& slice);
    void write_row_tail(const pqxx::row& row);
    std::size_t held() const;

    const std::int64_t conversation_id_;
    std::unique_ptr<ListReaderGate::Reader> reader_;
    bool first_ = true;
    // While its first piece is made (its opening read done), its worker waits for its reads: they
    // go before other lists' pages and the openings still in line.
    bool opening_ = true;
    ListTurn turn() const { return opening_ ? ListTurn::opening_begun : ListTurn::ordinary; }

    std::shared_ptr<ListRead<pqxx::result>> page_read_;   // a page being read
    std::shared_ptr<ListRead<pqxx::result>> slice_read_;  // a slice being read
    std::shared_ptr<ListRead<pqxx::result>> content_read_;  // a shared content being read

    std::optional<pqxx::result> page_;
    std::size_t page_bytes_ = 0;  // of the page's fields
    pqxx::result::size_type row_ = 0;
    std::int64_t after_id_ = 0;  // the last id of the pages read
    bool last_page_ = false;     // no message follows the page

    bool rows_begun_ = false;     // a row is written: the next one follows a comma
    bool in_content_ = false;     // the current row's content is being written
    std::size_t content_at_ = 0;  // of the current row's content, the bytes written (a page's or a shared one)
    bool long_ = false;                       // the current row's content is not in its page
    std::shared_ptr<SharedContent> shared_;   // a long content, shared with the readers at it
    std::optional<pqxx::result> content_;     // of a shared content: its row, once read
    bool sliced_ = false;         // a long content read in slices (no room to share it)
    std::optional<bool> single_byte_;  // of a sliced content: whether each character is one byte
    std::string slice_;           // of a sliced content: what is read and not yet written
    std::size_t slice_at_ = 0;    // of slice_, the bytes written
    std::int64_t next_char_ = 1;  // of a sliced content: the first character not yet read
    std::size_t content_read_bytes_ = 0;  // of a sliced content: the bytes read

    bool ended_ = false;
    std::string text_;
    std::size_t last_piece_ = 0;  // the piece answered last, until it is sent
};

}  // namespace irvo::storage
