// The least a master can do on the simulator's line: the same dialogues as
// the driver, each master frame group written at once and each reply read
// with blocking reads, nothing else. Its time against the wire time is what
// the simulator and the pseudo-terminal add; the driver is measured against
// the wire time and, as a second reference, against this master.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_host.h"

namespace bench {

using Bytes = std::vector<std::uint8_t>;

class IdealMaster {
  public:
    explicit IdealMaster(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~IdealMaster() { close(fd_); }
    IdealMaster(const IdealMaster&) = delete;
    IdealMaster& operator=(const IdealMaster&) = delete;

    // Runs the operation's dialogues; bytes and exchanges accumulate.
    void Run(Operation op) {
        switch (op) {
            case Operation::SingleRead:
                Lookup(10);
                ReadDialogue(0x04, {0x10, 0x06, 0x10, 0x06});  // DB10 @0x1000, word 6
                break;
            case Operation::BlockRead:
                Lookup(10);
                ReadDialogue(0x04, {0x10, 0x00, 0x10, 0xFE});
                break;
            case Operation::WordWrite:
                Lookup(1);
                WriteDialogue({0x01, 0x02, 0x12, 0x34});  // DB1 @0x0100, word 2
                break;
            case Operation::BitWrite:
                Lookup(1);
                ReadDialogue(0x04, {0x01, 0x03, 0x01, 0x03});
                WriteDialogue({0x01, 0x03, 0x00, 0x08});
                break;
        }
    }

    std::uint64_t bytes = 0;      // both directions
    std::uint64_t exchanges = 0;  // master frames answered by a reply

  private:
    void Lookup(std::uint8_t block) { ReadDialogue(0x1A, {0x01, block}); }

    static Bytes Request(const Bytes& payload) {
        Bytes frame{0x10, 0x06};
        for (std::uint8_t byte : payload) {
            frame.push_back(byte);
            if (byte == 0x10) frame.push_back(0x10);
        }
        frame.push_back(0x10);
        frame.push_back(0x04);
        return frame;
    }

    void ReadDialogue(std::uint8_t function, const Bytes& payload) {
        Exchange({0x02}, 2);
        Exchange({function}, 1);
        Exchange({0x10, 0x06}, 3);
        Exchange(Request(payload), 3);
        Send({0x10, 0x06});
        ReceiveDataPart();
        Exchange({0x10, 0x06}, 1);
        Exchange({0x10, 0x06}, 3);
        Send({0x10, 0x06});
    }

    void WriteDialogue(const Bytes& payload) {
        Exchange({0x02}, 2);
        Exchange({0x03}, 1);
        Exchange({0x10, 0x06}, 3);
        Exchange(Request(payload), 3);
        Exchange({0x10, 0x06}, 3);
        Send({0x10, 0x06});
    }

    void Send(const Bytes& frame) {
        if (write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            throw std::runtime_error("ideal master: write failed");
        bytes += frame.size();
    }

    void Exchange(const Bytes& frame, std::size_t replyLength) {
        Send(frame);
        std::uint8_t reply[8];
        std::size_t got = 0;
        while (got < replyLength) {
            const ssize_t n = read(fd_, reply + got, replyLength - got);
            if (n <= 0) throw std::runtime_error("ideal master: read failed");
            got += static_cast<std::size_t>(n);
        }
        bytes += got;
        ++exchanges;
    }

    // Reads up to the DLE ETX that ends a data part (a doubled DLE is data).
    void ReceiveDataPart() {
        std::uint8_t buffer[1100];
        bool dle = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("ideal master: read failed");
            bytes += static_cast<std::uint64_t>(n);
            for (ssize_t i = 0; i < n; ++i) {
                if (dle && buffer[i] == 0x03) {
                    ++exchanges;
                    return;
                }
                dle = !dle && buffer[i] == 0x10;
            }
        }
    }

    int fd_;
};

}  // namespace bench
