#include "text_file.h"

#if defined(_WIN32)
#include "platform_api.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace oxak7 {
namespace {

// Refills the buffer when it is used up; false at the end or on failure.
bool Fill(TextFile& file) {
    if (file.next < file.end) return true;
    if (file.failed) return false;
    file.next = 0;
    file.end = 0;
#if defined(_WIN32)
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), file.buffer, sizeof file.buffer, &got, nullptr)) {
        file.failed = true;
        return false;
    }
    file.end = got;
#else
    ssize_t got;
    do {
        got = ::read(static_cast<int>(file.handle), file.buffer, sizeof file.buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        file.failed = true;
        return false;
    }
    file.end = static_cast<std::size_t>(got);
#endif
    return file.end > 0;
}

}  // namespace

bool OpenTextFile(TextFile& file, const char* name) {
    file.next = 0;
    file.end = 0;
    file.failed = false;
#if defined(_WIN32)
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file.handle = reinterpret_cast<std::intptr_t>(handle);
#else
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    file.handle = fd;
#endif
    return true;
}

int PeekTextByte(TextFile& file) { return Fill(file) ? file.buffer[file.next] : -1; }

int ReadTextByte(TextFile& file) { return Fill(file) ? file.buffer[file.next++] : -1; }

void CloseTextFile(TextFile& file) {
    if (file.handle == -1) return;
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(file.handle));
#else
    ::close(static_cast<int>(file.handle));
#endif
    file.handle = -1;
}

}  // namespace oxak7
