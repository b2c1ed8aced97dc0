// What the fuzz targets share: checks that abort with a message (libFuzzer
// then keeps the input), and a watch on the port reads that land in a
// station's workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "entry/workspace.h"

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Every ReadFile whose destination lies in this workspace must fit in its
// receive area; nullptr stops the watch.
void WatchReads(const oxak7::Workspace* workspace);

}  // namespace fuzzcheck

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::fuzzcheck::Fail(#condition, __FILE__, __LINE__))
