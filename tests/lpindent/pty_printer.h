// The other side of a pseudo-terminal that lpindent takes for its printer: the
// test reads it and gets every byte as the printer would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace harness {

class PtyPrinter {
public:
    PtyPrinter() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = ttyname(slave_);
    }
    ~PtyPrinter() {
        close(master_);
        close(slave_);
    }
    const std::string& path() const { return path_; }
    // Everything the printer has received so far.
    std::string received() {
        std::string bytes;
        char buffer[4096];
        pollfd request{master_, POLLIN, 0};
        while (poll(&request, 1, 50) > 0) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // Takes up to `count` bytes, as a slow printer would.
    void receivedSome(std::size_t count) {
        char buffer[4096];
        const ssize_t got = read(master_, buffer, std::min(count, sizeof buffer));
        static_cast<void>(got);
    }
    // Fills the printer's buffer so that it takes no more bytes.
    void stall() {
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
        termios mode{};
        tcgetattr(slave_, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave_, TCSANOW, &mode);
        // The terminal layer moves bytes between its buffers a little later, so
        // fill until a pause frees no more room.
        for (bool tookMore = true; tookMore;) {
            tookMore = false;
            while (write(slave_, "x", 1) > 0) tookMore = true;
            usleep(50000);
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace harness
