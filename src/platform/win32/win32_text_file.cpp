/*
 * Implements the text-file reading calls with Win32 file handles, carrying each handle through
 * std::intptr_t.
 */
#include "platform_api.h"
#include "text_file_access.h"

std::intptr_t OpenFileForReading(const char* name) {
    const HANDLE file =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE becomes -1, the failure value the shared interface promises to its
    // callers.
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

long ReadFileChunk(std::intptr_t file, void* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
    return static_cast<long>(got);
}

void CloseFileForReading(std::intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }
