/*
 * Implements the text-file reading calls on POSIX descriptors; open's -1 on failure passes through
 * to the caller unchanged.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "text_file_access.h"

std::intptr_t OpenFileForReading(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC); }

long ReadFileChunk(std::intptr_t file, void* buffer, std::size_t size) {
    ssize_t got;
    // A read that a signal interrupts is retried, so EINTR never reaches the caller.
    do {
        got = ::read(static_cast<int>(file), buffer, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

void CloseFileForReading(std::intptr_t file) { ::close(static_cast<int>(file)); }
