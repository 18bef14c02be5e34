#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <system_error>

#include "tools/set_cloud_key/set_cloud_key.h"

namespace irvo::set_cloud_key {
namespace {

// The terminal's mode before echo was turned off, for the signal handler. Written before the
// handlers are installed and only read while they are.
termios saved_mode{};
int hidden_fd = -1;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_terminal_and_reraise(int signal_number) {
    ::tcsetattr(hidden_fd, TCSAFLUSH, &saved_mode);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Echo off on terminal `fd` for the life of the object; the old mode comes back when it ends or
// when one of kRestoringSignals ends the program meanwhile.
class HiddenTyping {
public:
    explicit HiddenTyping(int fd) {
        if (::tcgetattr(fd, &saved_mode) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the terminal's mode");
        }
        hidden_fd = fd;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_reraise;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            ::sigaction(kRestoringSignals[i], &action, &previous_[i]);
        }
        termios hidden = saved_mode;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        hidden.c_lflag |= ICANON;
        if (::tcsetattr(fd, TCSAFLUSH, &hidden) != 0) {
            const int error = errno;
            restore();
            throw std::system_error(error, std::generic_category(), "cannot turn the terminal's echo off");
        }
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;
    ~HiddenTyping() { restore(); }

private:
    void restore() noexcept {
        ::tcsetattr(hidden_fd, TCSAFLUSH, &saved_mode);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
        }
    }

    struct sigaction previous_[std::size(kRestoringSignals)]{};
};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // the prompt is a courtesy: reading goes on without it
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads up to the end of the input, or up to and including the first line end when `one_line`.
std::string read_up_to_end(int fd, bool one_line) {
    std::string input;
    char buffer[4096];
    for (;;) {
        const std::size_t wanted = one_line ? 1 : sizeof buffer;
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the key");
        }
        if (got == 0) {
            return input;
        }
        input.append(buffer, static_cast<std::size_t>(got));
        if (input.size() > MAX_INPUT_BYTES) {
            throw KeyRefused("The input is too long to be a key: nothing was stored.");
        }
        if (one_line && input.back() == '\n') {
            return input;
        }
    }
}

}  // namespace

std::string read_key_input(int fd, std::string_view prompt) {
    if (!::isatty(fd)) {
        return read_up_to_end(fd, false);
    }
    std::string line;
    {
        // Echo goes off before the prompt shows, so that nothing typed after it is ever echoed.
        HiddenTyping hidden(fd);
        write_all(STDERR_FILENO, prompt);
        line = read_up_to_end(fd, true);
    }
    write_all(STDERR_FILENO, "\n");  // the typed line end was not echoed
    return line;
}

}  // namespace irvo::set_cloud_key
