/*
 * Bounds how many message list readers there are and how much they may hold. enter() reserves a
 * fixed share for a reader and takes one of the limited opening places, waiting a while for one if
 * need be. Reader::opened() frees the place once, and the Reader's destructor returns the share.
 * share() and share_back() count shared contents against the same capacity.
 */
#include <string>

#include "common/http/http_error.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListReaderGate::ListReaderGate(std::size_t held_bytes, std::size_t reader_bytes, int openings, int waiting,
                               std::chrono::milliseconds opening_wait, std::chrono::seconds retry_after)
    : capacity_(held_bytes),
      reader_bytes_(reader_bytes),
      openings_(openings),
      waiting_places_(waiting),
      opening_wait_(opening_wait),
      retry_after_(retry_after) {}

std::string ListReaderGate::opening_refusal() const {
    const auto wait_ms = opening_wait_.count();
    // Whole seconds are told as seconds: 2000 gives "2 s", while 1500 gives "1500 ms".
    const std::string wait = wait_ms % 1000 == 0 ? std::to_string(wait_ms / 1000) + " s" : std::to_string(wait_ms) + " ms";
    return "Too many message lists being opened at once: at most " + std::to_string(openings_) + " at a time, and " +
           std::to_string(waiting_places_) + " more waiting up to " + wait + " for their turn. Try again in " +
           std::to_string(retry_after_.count()) + " s.";
}

std::unique_ptr<ListReaderGate::Reader> ListReaderGate::enter() {
    std::unique_lock lock(mutex_);
    // Lack of room is refused at once; only an opening place is waited for. With a capacity of
    // 100, 60 reserved and 30 shared, a reader of 10 still fits and the next does not.
    if (reserved_ + shared_ + reader_bytes_ > capacity_) {
        throw service_unavailable("Too many message lists being read at once: their readers hold at most " +
                                      std::to_string(capacity_ >> 20) + " MiB, " + std::to_string(reader_bytes_ >> 10) +
                                      " KiB each (" + std::to_string(capacity_ / reader_bytes_) +
                                      " readers). Try again in " + std::to_string(retry_after_.count()) + " s.",
                                  retry_after_);
    }
    // Those waiting go first: one arriving now waits behind them.
    if (opening_ >= openings_ || waiting_ > 0) {
        if (waiting_ >= waiting_places_) {
            throw service_unavailable(opening_refusal(), retry_after_);
        }
        // The reader's share is counted while it waits: one admitted meanwhile cannot take it.
        reserved_ += reader_bytes_;
        ++waiting_;
        // The wait releases mutex_, so opened() can lower the count meanwhile. The condition is
        // tested once more at the timeout, so a place freed just then still counts.
        const bool turn = opening_freed_.wait_for(lock, opening_wait_, [this] { return opening_ < openings_; });
        --waiting_;
        if (!turn) {
            reserved_ -= reader_bytes_;
            throw service_unavailable(opening_refusal(), retry_after_);
        }
    } else {
        reserved_ += reader_bytes_;
    }
    // Taken under the same lock as the test above, so two arrivals cannot both get the last place.
    ++opening_;
    lock.unlock();
    return std::make_unique<Reader>(*this);
}

bool ListReaderGate::share(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Shared contents may take at most half of the bound, so that readers are always let in beside
    // them; past that, a reader reads its long content in slices.
    if (reserved_ + shared_ + bytes > capacity_ || shared_ + bytes > capacity_ / 2) return false;
    shared_ += bytes;
    return true;
}

void ListReaderGate::share_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    shared_ -= bytes;
}

std::size_t ListReaderGate::reserved_for_tests() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

std::size_t ListReaderGate::shared_for_tests() const {
    std::lock_guard lock(mutex_);
    return shared_;
}

int ListReaderGate::opening_for_tests() const {
    std::lock_guard lock(mutex_);
    return opening_;
}

int ListReaderGate::waiting_for_tests() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

ListReaderGate::Reader::~Reader() {
    // Called before mutex_ is locked here, because opened() locks it too. A reader dropped while
    // still opening thus frees its place as well.
    opened();
    gate_.held_ -= held_;
    std::lock_guard lock(gate_.mutex_);
    gate_.reserved_ -= gate_.reader_bytes_;
}

void ListReaderGate::Reader::hold(std::size_t bytes) {
    // The new amount is added before the old is taken off, so the sum never dips in between: going
    // from 5 to 8 in a total of 20 passes 28, then settles at 23.
    gate_.held_ += bytes;
    gate_.held_ -= held_;
    held_ = bytes;
}

void ListReaderGate::Reader::opened() {
    // Later calls do nothing, so the destructor can follow an explicit call without freeing a
    // second place.
    if (!opening_) return;
    opening_ = false;
    {
        std::lock_guard lock(gate_.mutex_);
        --gate_.opening_;
    }
    gate_.opening_freed_.notify_one();
}

}  // namespace irvo::storage
