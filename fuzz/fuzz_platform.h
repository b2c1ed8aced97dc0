// What the fuzz targets share: checks that abort with a message (libFuzzer
// then keeps the input), and a watch on the port reads that land in a
// station's workspace.
#pragma once

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/workspace.h"

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Makes a fresh empty directory in /tmp the current one, once per process:
// the initialization files a target writes, or must not find, live there.
// A run that ends normally removes it again; one that aborts leaves it.
inline void EnterFreshDirectory() {
    static char directory[] = "/tmp/oxak7-fuzz-XXXXXX";
    static const bool entered = [] {
        if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
        return true;
    }();
    (void)entered;
}

// A workspace between guard bytes: whatever a command does, the bytes around
// it must stay as they were.
struct GuardedWorkspace {
    static constexpr std::uint8_t kGuard = 0xA5;
    std::uint8_t before[32];
    oxak7::Workspace ws;
    std::uint8_t after[32];

    GuardedWorkspace() { std::memset(this, kGuard, sizeof *this); }
    bool GuardsIntact() const {
        for (std::uint8_t byte : before)
            if (byte != kGuard) return false;
        for (std::uint8_t byte : after)
            if (byte != kGuard) return false;
        return true;
    }
};

// Every ReadFile whose destination lies in this workspace must fit in its
// receive area; nullptr stops the watch, and so does the fake's Reset().
void WatchReads(const oxak7::Workspace* workspace);

}  // namespace fuzzcheck

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzzcheck::Fail(#condition, __FILE__, __LINE__))
