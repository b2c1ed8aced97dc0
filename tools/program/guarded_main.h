// The last guard of a tool's main: whatever escapes the program is said on
// stderr under the program's name, and the exit code is 1.
#pragma once

#include <cstdio>
#include <exception>

namespace oxak7::program {

inline int RunGuarded(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", name, failure.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", name);
  }
  return 1;
}

}  // namespace oxak7::program
