/*
 * Hands out a file's bytes from the 512-byte buffer inside the TextFile. Peek and Read both go
 * through Fill, which reads the next chunk only once every buffered byte has been handed out. A
 * failed read sets `failed` for good, so every later call returns -1 without touching the file
 * again.
 */
#include "text_file.h"

#include "text_file_access.h"

namespace oxak7 {
namespace {

// Refills the buffer when it is used up; false at the end or on failure.
bool Fill(TextFile& file) {
    if (file.next < file.end) return true;
    if (file.failed) return false;
    // Emptied before the read, so a failed or empty read leaves no stale bytes to hand out.
    file.next = 0;
    file.end = 0;
    const long got = ReadFileChunk(file.handle, file.buffer, sizeof file.buffer);
    if (got < 0) {
        file.failed = true;
        return false;
    }
    file.end = static_cast<std::size_t>(got);
    // A read of 0 bytes is the end of the file and does not set `failed`.
    return file.end > 0;
}

}  // namespace

bool OpenTextFile(TextFile& file, const char* name) {
    file.next = 0;
    file.end = 0;
    file.failed = false;
    file.handle = OpenFileForReading(name);
    return file.handle != -1;
}

int PeekTextByte(TextFile& file) { return Fill(file) ? file.buffer[file.next] : -1; }

int ReadTextByte(TextFile& file) { return Fill(file) ? file.buffer[file.next++] : -1; }

void CloseTextFile(TextFile& file) {
    // The handle is set to -1 after closing, so a second close does nothing.
    if (file.handle == -1) return;
    CloseFileForReading(file.handle);
    file.handle = -1;
}

}  // namespace oxak7
