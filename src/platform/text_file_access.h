// Reading a small file by a name relative to the current directory, as the
// initialization file is read: without the C library's streams, which take
// their record and buffer from the heap. Each platform supplies its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the file for reading; -1 when it does not open.
std::intptr_t OpenFileForReading(const char* name);
// Reads up to `size` bytes; the number read (0 at the end), or -1 on failure.
long ReadFileChunk(std::intptr_t file, void* buffer, std::size_t size);
void CloseFileForReading(std::intptr_t file);
