// A printer on the network that the test starts: a listener on a loopback
// address (127.0.0.1 or ::1), each connection bounded in time.
#pragma once

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// A printer that listens on a loopback address, on a port of the system's choice.
class LoopbackPrinter {
public:
    enum class Behaviour {
        TakeEverything,       // reads until lpindent closes its end, then closes
        CloseAfterFirstByte,  // reads one byte and drops the connection, the rest unread
        ResetAfterTheBytes,   // reads the whole command, then resets the connection
        NeverClose,           // reads the command and keeps the connection open
        NeverAccept,          // its queue full: a connect never completes
    };

    // On the loopback address of `family`, or on `ipv4` at `port`.
    LoopbackPrinter(int family, Behaviour behaviour, const char* ipv4 = "127.0.0.1",
                    std::uint16_t port = 0)
        : behaviour_(behaviour) {
        listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            inet_pton(AF_INET, ipv4, &v4->sin_addr);
            v4->sin_port = htons(port);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        }
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        if (behaviour == Behaviour::NeverAccept) {
            // Fill the queue of a listener that never accepts; further
            // connections wait for an answer that does not come.
            for (int i = 0; i < 4; ++i) {
                const int filler = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                connect(filler, reinterpret_cast<sockaddr*>(&address), length);
                fillers_.push_back(filler);
            }
        } else {
            server_ = std::thread([this] { serve(); });
        }
    }
    ~LoopbackPrinter() {
        if (server_.joinable()) server_.join();
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Everything the printer received, once lpindent has gone.
    std::string received() {
        finish();
        return received_;
    }
    // The TCP segments with data that the command came in.
    unsigned dataSegments() {
        finish();
        return dataSegments_;
    }

private:
    void finish() {
        stop_ = true;
        if (server_.joinable()) server_.join();
    }
    static void resetOnClose(int connection) {
        const linger now{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0) return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline && !stop_) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            const std::size_t wanted =
                behaviour_ == Behaviour::CloseAfterFirstByte ? 1 : sizeof buffer;
            const ssize_t got = read(connection, buffer, wanted);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
            if (behaviour_ == Behaviour::CloseAfterFirstByte) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(50));  // the rest arrives, unread
                break;
            }
            if (behaviour_ == Behaviour::ResetAfterTheBytes && received_.ends_with("\r\n")) {
                resetOnClose(connection);
                break;
            }
        }
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            dataSegments_ = info.tcpi_data_segs_in;
        close(connection);
    }

    Behaviour behaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    std::thread server_;
    std::atomic<bool> stop_{false};
    std::string received_;
    unsigned dataSegments_ = 0;
};

}  // namespace harness
