// The driver as a host sees it: liboxak7.so loaded with dlopen, OxaMain
// looked up by name, one workspace per station, and the four operations the
// measurements run (single read, 255-word block read, word write, bit write).
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "oxak7/oxak7.h"

namespace bench {

// Lines the driver logged through the host's err(); a clean run has none
// after the start.
extern std::atomic<int> g_logLines;

using OxaMainFunction = int32_t (*)(OxaRequest*);

class DriverLibrary {
public:
    explicit DriverLibrary(const std::string& path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        oxaMain_ = reinterpret_cast<OxaMainFunction>(dlsym(handle_, "OxaMain"));
        if (oxaMain_ == nullptr) throw std::runtime_error("liboxak7.so exports no OxaMain");
    }
    ~DriverLibrary() { dlclose(handle_); }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    int32_t Call(OxaRequest& request) const { return oxaMain_(&request); }

private:
    void* handle_ = nullptr;
    OxaMainFunction oxaMain_ = nullptr;
};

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

// One station: its workspace and the records of its requests. Reads go to
// DB10 of the simulator's built-in image (256 words), writes to DB1.
class Station {
public:
    Station(const DriverLibrary& driver, std::uint32_t number) : driver_(driver), number_(number) {
        std::memset(workspace_, 0, sizeof workspace_);
    }

    // ColdStart at 9600 8N1 with a read time-out of `timeout10ms`. The
    // simulator paces the line as 8E1 whatever the port says; a pseudo-
    // terminal drops the parity bit from its settings, and the POSIX layer
    // then refuses the port's next opening.
    void Start(const std::string& port, int32_t timeout10ms = 100) {
        if (port.size() >= OXA_PORT_NAME_SIZE) throw std::invalid_argument("port name too long: " + port);
        StartParams params{};
        std::memcpy(params.portName, port.c_str(), port.size() + 1);
        params.openFlag = 1;
        params.readTimeout = timeout10ms;
        params.line = LineSettings{9600, 8, 0, 0};
        if (Command(OXA_COLD_START, &params) != OXA_DONE) throw std::runtime_error("ColdStart failed on " + port);
    }

    void End() { Command(OXA_CLOSE_COM, nullptr); }

    int32_t Run(Operation op) {
        transfer_ = GateTransfer{};
        transfer_.values = values_;
        transfer_.bitNumber = -1;
        transfer_.wordCount = 1;
        switch (op) {
            case Operation::SingleRead:
                transfer_.dbNumber = 10;
                transfer_.wordAddress = 6;
                return Command(OXA_SINGLE_READ, &transfer_);
            case Operation::BlockRead:
                transfer_.dbNumber = 10;
                transfer_.wordCount = 255;
                return Command(OXA_BLOCK_READ, &transfer_);
            case Operation::WordWrite:
                transfer_.dbNumber = 1;
                transfer_.wordAddress = 2;
                values_[1] = 0x1234;
                return Command(OXA_SINGLE_WRITE, &transfer_);
            case Operation::BitWrite:
                transfer_.dbNumber = 1;
                transfer_.wordAddress = 3;
                transfer_.bitNumber = 3;
                values_[1] = 1;
                return Command(OXA_SINGLE_WRITE, &transfer_);
        }
        return OXA_FAILED;
    }

    int32_t Command(uint32_t command, void* params) {
        OxaRequest request{workspace_, command, number_, 0, params};
        return driver_.Call(request);
    }

private:
    const DriverLibrary& driver_;
    std::uint32_t number_;
    alignas(8) unsigned char workspace_[OXA_WORKSPACE_SIZE];
    GateTransfer transfer_{};
    std::uint16_t values_[256] = {};
};

}  // namespace bench
