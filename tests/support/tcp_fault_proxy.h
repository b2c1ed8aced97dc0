// A TCP proxy on loopback between a client under test and its server (the
// gateway and its broker), for the ways a plant's network fails: it passes
// bytes, holds back what the server says for a while (late
// acknowledgements), drops its connections (both ends see them close), or
// freezes them half-open: nothing is closed and nothing passes, as after a
// cut cable or a dead NAT entry, so only the peers' own keep-alives can
// tell. New connections always pass; a fault applies to those open when it
// is set.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TcpFaultProxy {
  public:
    // Listens on a free loopback port and forwards to 127.0.0.1:serverPort.
    explicit TcpFaultProxy(int serverPort) : serverPort_(serverPort) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("proxy: cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpFaultProxy() {
        stop_ = true;
        thread_.join();
        for (auto& link : links_) link.Close();
        close(listen_);
    }
    TcpFaultProxy(const TcpFaultProxy&) = delete;
    TcpFaultProxy& operator=(const TcpFaultProxy&) = delete;

    int Port() const { return port_; }

    // The open connections stop passing bytes either way, and stay open.
    void Freeze() { Apply(Fault::kFreeze); }
    // The open connections are closed at both ends.
    void Drop() { Apply(Fault::kDrop); }
    // What the server says on the open connections reaches the client `ms` late.
    void DelayServer(int ms) {
        delayMs_ = ms;
        Apply(Fault::kDelay);
    }
    // Frozen connections pass bytes again (a link that came back before
    // either peer gave up on it).
    void Thaw() {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) {
            if (link.fault == Fault::kFreeze) link.fault = Fault::kPass;
        }
    }
    // Every open connection is closed at both ends, frozen ones too.
    void DropAll() {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) link.fault = Fault::kDrop;
    }
    // How many connections it has taken so far.
    int Accepted() const { return accepted_; }

  private:
    enum class Fault { kPass, kFreeze, kDrop, kDelay };
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
    };
    struct Link {
        int client = -1;
        int server = -1;
        Fault fault = Fault::kPass;
        std::deque<Held> toClient;  // delayed server bytes
        void Close() {
            if (client >= 0) close(client);
            if (server >= 0) close(server);
            client = server = -1;
        }
    };

    void Apply(Fault fault) {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) {
            if (link.fault == Fault::kFreeze) continue;  // frozen for good
            link.fault = fault;
        }
    }

    void Accept() {
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0) close(server);
            return;
        }
        ++accepted_;
        links_.push_back(Link{client, server, Fault::kPass, {}});
    }

    // Moves what is readable on `from` to `to` (or holds it); false when the connection ended.
    bool Pass(Link& link, bool fromClient) {
        char buffer[16384];
        const ssize_t got = read(fromClient ? link.client : link.server, buffer, sizeof buffer);
        if (got <= 0) return false;
        // Bytes still held keep their order: what the server says after a
        // delay ended waits behind them.
        if (!fromClient && (link.fault == Fault::kDelay || !link.toClient.empty())) {
            const int delayMs = link.fault == Fault::kDelay ? delayMs_.load() : 0;
            link.toClient.push_back(Held{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                                         std::string(buffer, static_cast<std::size_t>(got))});
            return true;
        }
        return WriteAll(fromClient ? link.server : link.client, buffer, static_cast<std::size_t>(got));
    }

    static bool WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = write(fd, data, size);
            if (put <= 0) return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (auto& link : links_) {
                    if (link.fault == Fault::kDrop) link.Close();
                    const auto now = std::chrono::steady_clock::now();
                    while (link.client >= 0 && !link.toClient.empty() && link.toClient.front().due <= now) {
                        const auto& held = link.toClient.front();
                        if (!WriteAll(link.client, held.bytes.data(), held.bytes.size())) link.Close();
                        link.toClient.pop_front();
                    }
                    if (link.client < 0 || link.fault == Fault::kFreeze) continue;
                    fds.push_back({link.client, POLLIN, 0});
                    fds.push_back({link.server, POLLIN, 0});
                }
            }
            if (poll(fds.data(), fds.size(), 10) <= 0) continue;
            std::lock_guard lock(mutex_);
            if (fds[0].revents & POLLIN) Accept();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                for (auto& link : links_) {
                    if (link.fault == Fault::kFreeze || link.client < 0) continue;
                    const bool fromClient = fds[i].fd == link.client;
                    if (!fromClient && fds[i].fd != link.server) continue;
                    if (!Pass(link, fromClient)) link.Close();
                    break;
                }
            }
        }
    }

    int serverPort_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> delayMs_{0};
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Link> links_;
    std::thread thread_;
};
