#include "common/http/websocket.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "common/http/acknowledged_bytes.h"

namespace irvo {

using Poco::Net::WebSocket;

namespace {

constexpr int kFin = WebSocket::FRAME_FLAG_FIN;
// A frame's payload is read in steps of at most this size, the message growing with each.
constexpr std::size_t kReadStep = 64 * 1024;

}  // namespace

// The bytes of a message as they arrive. The first MiB grows in one string; past it, the bytes go
// to blocks mapped for them alone, so that a large message takes about the memory of the bytes
// received so far (never the length its frames declare), growing copies no bytes, and every block
// goes back to the system whole when the message does.
class MessageBytes {
public:
    MessageBytes() = default;
    MessageBytes(MessageBytes&&) noexcept = default;
    MessageBytes& operator=(MessageBytes&&) noexcept = default;

    std::size_t size() const {
        return first_.size() + (blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockBytes + used_);
    }

    // Room for up to `most` more bytes (at least one), to be kept with commit.
    std::span<char> space(std::size_t most) {
        if (blocks_.empty() && first_.size() < kBlockBytes) {
            const std::size_t at = first_.size();
            const std::size_t room = std::min(most, kBlockBytes - at);
            first_.resize(at + room);
            pending_ = room;
            return {first_.data() + at, room};
        }
        if (blocks_.empty() || used_ == kBlockBytes) {
            blocks_.emplace_back();
            used_ = 0;
        }
        pending_ = 0;
        return {blocks_.back().data() + used_, std::min(most, kBlockBytes - used_)};
    }

    void commit(std::size_t count) {
        if (pending_ > 0) {
            first_.resize(first_.size() - pending_ + count);
            pending_ = 0;
        } else {
            used_ += count;
        }
    }

    // The whole message in one string; the blocks go as they are copied.
    std::string take() {
        if (blocks_.empty()) {
            return std::move(first_);
        }
        std::string whole;
        whole.reserve(size());
        whole.append(first_);
        std::string().swap(first_);
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            whole.append(blocks_[i].data(), i + 1 == blocks_.size() ? used_ : kBlockBytes);
            blocks_[i] = Block();
        }
        blocks_.clear();
        return whole;
    }

private:
    static constexpr std::size_t kBlockBytes = 1 << 20;

    // kBlockBytes of pages mapped for one block; pages are only taken as they are written.
    class Block {
    public:
        Block()
            : data_(static_cast<char*>(
                  ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
            if (data_ == MAP_FAILED) {
                throw std::bad_alloc();
            }
        }
        ~Block() { release(); }
        Block(Block&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
        Block& operator=(Block&& other) noexcept {
            if (this != &other) {
                release();
                data_ = std::exchange(other.data_, nullptr);
            }
            return *this;
        }
        char* data() const { return data_; }

    private:
        void release() {
            if (data_ != nullptr) {
                ::munmap(data_, kBlockBytes);
                data_ = nullptr;
            }
        }
        char* data_;
    };

    std::string first_;
    std::vector<Block> blocks_;
    std::size_t used_ = 0;     // bytes in the last block
    std::size_t pending_ = 0;  // room in first_ given by the last space() and not yet kept
};

// What a frame's head says: its flags (kFin, opcode), payload length and mask.
struct WebSocketConnection::FrameHead {
    int flags = 0;
    std::uint64_t length = 0;
    bool masked = false;
    unsigned char mask[4] = {0, 0, 0, 0};
};

WebSocketConnection::WebSocketConnection(Poco::Net::HTTPServerRequest& raw, Poco::Net::HTTPServerResponse& out,
                                         std::chrono::seconds idle_probe)
    : raw_(static_cast<Poco::Net::HTTPServerRequestImpl&>(raw).socket()),
      socket_(std::make_unique<WebSocket>(raw, out)),
      idle_probe_(idle_probe) {
    socket_->setReceiveTimeout(Poco::Timespan(static_cast<long>(idle_probe.count()), 0));
    socket_->setSendTimeout(Poco::Timespan(static_cast<long>(kSendTimeout.count()), 0));
}

WebSocketConnection::~WebSocketConnection() {
    close();
    try {
        socket_->close();
    } catch (...) {
        // already gone
    }
}

bool WebSocketConnection::read_exactly(char* out, std::size_t size) {
    for (std::size_t taken = 0; taken < size;) {
        const int got = raw_.receiveBytes(out + taken, static_cast<int>(std::min(size - taken, kReadStep)));
        if (got <= 0) {
            return false;
        }
        taken += static_cast<std::size_t>(got);
    }
    return true;
}

WebSocketConnection::Read WebSocketConnection::read_head(FrameHead& head) {
    unsigned char start[2];
    if (!read_exactly(reinterpret_cast<char*>(start), sizeof start)) {
        return Read::ended;
    }
    head.flags = start[0];
    head.masked = (start[1] & 0x80) != 0;
    head.length = start[1] & 0x7F;
    if (head.length >= 126) {
        unsigned char extended[8];
        const std::size_t size = head.length == 126 ? 2 : 8;
        if (!read_exactly(reinterpret_cast<char*>(extended), size)) {
            return Read::ended;
        }
        head.length = 0;
        for (std::size_t i = 0; i < size; ++i) {
            head.length = (head.length << 8) | extended[i];
        }
    }
    if (head.masked && !read_exactly(reinterpret_cast<char*>(head.mask), sizeof head.mask)) {
        return Read::ended;
    }
    return Read::ok;
}

bool WebSocketConnection::read_payload(const FrameHead& head, MessageBytes& into) {
    for (std::uint64_t read = 0; read < head.length;) {
        const std::span<char> space =
            into.space(static_cast<std::size_t>(std::min<std::uint64_t>(head.length - read, kReadStep)));
        const int got = raw_.receiveBytes(space.data(), static_cast<int>(space.size()));
        if (got <= 0) {
            return false;
        }
        if (head.masked) {
            for (int i = 0; i < got; ++i) {
                space[static_cast<std::size_t>(i)] ^=
                    static_cast<char>(head.mask[(read + static_cast<std::uint64_t>(i)) % 4]);
            }
        }
        into.commit(static_cast<std::size_t>(got));
        read += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::optional<std::string> WebSocketConnection::receive_text() {
    MessageBytes message;
    int silent_periods = 0;
    for (;;) {
        // A silent period is waited out between frames only: a time-out inside a frame leaves
        // its bytes half read, and what follows could no longer be told apart.
        bool frame_waiting = false;
        try {
            frame_waiting = raw_.available() > 0 || raw_.poll(Poco::Timespan(static_cast<long>(idle_probe_.count()), 0),
                                                              Poco::Net::Socket::SELECT_READ);
        } catch (...) {
            return std::nullopt;
        }
        if (!frame_waiting) {
            if (++silent_periods >= 2 || !send_frame({}, kFin | WebSocket::FRAME_OP_PING)) {
                return std::nullopt;
            }
            continue;
        }
        silent_periods = 0;
        FrameHead head;
        try {
            if (read_head(head) != Read::ok) {
                return std::nullopt;  // the peer closed the TCP connection
            }
            const int opcode = head.flags & WebSocket::FRAME_OP_BITMASK;
            if ((opcode & 0x08) != 0) {
                // A control frame: short, and read apart from the message it may interrupt.
                if (head.length > 125) {
                    close(WebSocket::WS_PROTOCOL_ERROR);
                    return std::nullopt;
                }
                MessageBytes control;
                if (!read_payload(head, control)) {
                    return std::nullopt;
                }
                const std::string payload = control.take();
                switch (opcode) {
                    case WebSocket::FRAME_OP_PING:
                        send_frame(payload, kFin | WebSocket::FRAME_OP_PONG);
                        continue;
                    case WebSocket::FRAME_OP_PONG:
                        continue;
                    case WebSocket::FRAME_OP_CLOSE:
                        close(WebSocket::WS_NORMAL_CLOSE);
                        return std::nullopt;
                    default:
                        close(WebSocket::WS_PROTOCOL_ERROR);
                        return std::nullopt;
                }
            }
            if (opcode == WebSocket::FRAME_OP_TEXT || opcode == WebSocket::FRAME_OP_BINARY) {
                message = MessageBytes();  // a new message
            } else if (opcode != WebSocket::FRAME_OP_CONT) {
                close(WebSocket::WS_PROTOCOL_ERROR);
                return std::nullopt;
            }
            // Refused before a byte of it is read: the declared length alone is too much.
            if (head.length > max_message_bytes_ - message.size()) {
                close(WebSocket::WS_PAYLOAD_TOO_BIG);
                return std::nullopt;
            }
            if (!read_payload(head, message)) {
                return std::nullopt;
            }
        } catch (...) {
            return std::nullopt;  // the connection failed, or stalled inside a frame
        }
        if ((head.flags & WebSocket::FRAME_FLAG_FIN) != 0) {
            return message.take();
        }
    }
}

void WebSocketConnection::set_max_message_bytes(std::uint64_t bytes) {
    const std::uint64_t kMaxWebSocketMessageBytes = 0x7FFFFFFF;
    max_message_bytes_ = static_cast<std::size_t>(std::min(bytes, kMaxWebSocketMessageBytes));
}

bool WebSocketConnection::send_text(std::string_view text) {
    return send_frame(text, kFin | WebSocket::FRAME_OP_TEXT);
}

bool WebSocketConnection::send_text_taken(std::string_view text) {
    std::optional<std::uint64_t> handed;
    if (!send_frame(text, kFin | WebSocket::FRAME_OP_TEXT, &handed)) {
        return false;
    }
    // A sender runs within the connection's life (as every send does), so its socket is open
    // while this waits.
    return !handed || wait_until_acknowledged(raw_.impl()->sockfd(), *handed, kSendTimeout);
}

bool WebSocketConnection::send_frame(std::string_view payload, int flags, std::optional<std::uint64_t>* handed) {
    std::lock_guard lock(send_mutex_);
    if (close_sent_ || broken_) {
        return false;
    }
    try {
        const int sent = socket_->sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
        if (sent < 0) {
            broken_ = true;
        } else if (handed != nullptr) {
            *handed = handed_bytes(raw_.impl()->sockfd());  // before another frame can follow it
        }
    } catch (...) {
        broken_ = true;
    }
    return !broken_;
}

void WebSocketConnection::close(std::uint16_t code) {
    std::lock_guard lock(send_mutex_);
    if (close_sent_ || broken_) {
        return;
    }
    close_sent_ = true;
    try {
        socket_->shutdown(code);
    } catch (...) {
        broken_ = true;
    }
}

}  // namespace irvo
