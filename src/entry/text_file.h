// Byte-wise reading of a small text file through a fixed buffer in the
// caller's memory: the initialization file is read without the C library's
// streams, which allocate their FILE record and buffer on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxak7 {

struct TextFile {
    std::intptr_t handle = -1;
    std::size_t next = 0;  // the next byte of `buffer` to hand out
    std::size_t end = 0;   // bytes in `buffer`
    bool failed = false;   // a read of the file failed
    unsigned char buffer[512];
};

// Opens the file `name` (relative to the current directory) for reading.
bool OpenTextFile(TextFile& file, const char* name);
// The next byte, without taking it (Peek) or taking it (Read); -1 at the end
// of the file or after a failed read, which also sets `failed`.
int PeekTextByte(TextFile& file);
int ReadTextByte(TextFile& file);
void CloseTextFile(TextFile& file);

}  // namespace oxak7
