// The err() of the reliability tests that run the real platform. It keeps
// the lines of the current operation in a fixed table (no heap, so that long
// runs can watch the process's memory) and counts every line.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace hostlog {

void Clear();
std::size_t Count();            // lines kept since Clear(), at most kKept
const char* Line(std::size_t index);
std::size_t Total();            // lines since the process started
void Append(const char* format, va_list args);

inline constexpr std::size_t kKept = 512;

}  // namespace hostlog
