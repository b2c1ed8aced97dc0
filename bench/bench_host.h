// The measurements' host: liboxak7.so loaded through the host kit, one
// station per line, and the four operations the measurements run (single
// read, 255-word block read, word write, bit write).
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "oxak7/oxak7.h"

namespace bench {

using oxak7::hostkit::DriverLibrary;

enum class Operation { SingleRead, BlockRead, WordWrite, BitWrite };
inline constexpr Operation kOperations[] = {Operation::SingleRead, Operation::BlockRead, Operation::WordWrite,
                                            Operation::BitWrite};

inline const char* NameOf(Operation op) {
    switch (op) {
        case Operation::SingleRead: return "single read";
        case Operation::BlockRead: return "block read 255 words";
        case Operation::WordWrite: return "word write";
        case Operation::BitWrite: return "bit write";
    }
    return "?";
}

inline const char* ShortName(Operation op) {
    switch (op) {
        case Operation::SingleRead: return "read";
        case Operation::BlockRead: return "block";
        case Operation::WordWrite: return "write";
        case Operation::BitWrite: return "bit";
    }
    return "?";
}

inline Operation ParseOperation(const std::string& name) {
    for (Operation op : kOperations)
        if (name == ShortName(op)) return op;
    throw std::invalid_argument("unknown operation " + name);
}

// One station and the records of its requests. Reads go to DB10 of the
// simulator's built-in image (256 words), writes to DB1. The driver's lines
// of failures are shown on stderr; a clean run has none after the start.
class Station {
  public:
    Station(const DriverLibrary& driver, std::uint32_t number) : station_(driver, number) {}

    // ColdStart at 9600 8N1 with a read time-out of `timeout10ms`. The
    // simulator paces the line as 8E1 whatever the port says; a pseudo-
    // terminal drops the parity bit from its settings, and the POSIX layer
    // then refuses the port's next opening.
    void Start(const std::string& port, int32_t timeout10ms = 100) {
        if (!oxak7::hostkit::PortNameFits(port)) throw std::invalid_argument("port name too long: " + port);
        StartParams params = oxak7::hostkit::MakeStartParams(port, timeout10ms, LineSettings{9600, 8, 0, 0});
        if (Command(OXA_COLD_START, &params) != OXA_DONE) throw std::runtime_error("ColdStart failed on " + port);
    }

    void End() { Command(OXA_CLOSE_COM, nullptr); }

    int32_t Run(Operation op) {
        switch (op) {
            case Operation::SingleRead:
                transfer_ = oxak7::hostkit::MakeTransfer(10, 6, -1, values_, 1);
                return Command(OXA_SINGLE_READ, &transfer_);
            case Operation::BlockRead:
                transfer_ = oxak7::hostkit::MakeTransfer(10, 0, -1, values_, 255);
                return Command(OXA_BLOCK_READ, &transfer_);
            case Operation::WordWrite:
                transfer_ = oxak7::hostkit::MakeTransfer(1, 2, -1, values_, 1);
                values_[1] = 0x1234;
                return Command(OXA_SINGLE_WRITE, &transfer_);
            case Operation::BitWrite:
                transfer_ = oxak7::hostkit::MakeTransfer(1, 3, 3, values_, 1);
                values_[1] = 1;
                return Command(OXA_SINGLE_WRITE, &transfer_);
        }
        return OXA_FAILED;
    }

    int32_t Command(uint32_t command, void* params) {
        const int32_t result = station_.Call(command, params);
        ShowFailures();
        return result;
    }

  private:
    // Start and close write trace lines; only failures are shown.
    void ShowFailures() {
        if (station_.Log().Count() == 0) return;
        for (const auto& line : station_.Log().Take()) {
            for (const char* word : {"error", "wrong", "retries", "failed"}) {
                if (line.text.find(word) == std::string::npos) continue;
                std::fprintf(stderr, "  driver log [%d] %s\n", line.level, line.text.c_str());
                break;
            }
        }
    }

    oxak7::hostkit::Station station_;
    GateTransfer transfer_{};
    std::uint16_t values_[256] = {};
};

}  // namespace bench
