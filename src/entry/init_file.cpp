#include "init_file.h"

#include <cstdio>

#include "host_log.h"
#include "text_file.h"
#include "workspace.h"

namespace oxak7 {
namespace {

// A line is read into 256 bytes: at most 255 characters and the NUL. A longer
// line arrives in pieces of 255 characters, each handled as a line of its own.
constexpr std::size_t kLineBufferSize = 256;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipWhiteSpace(const char* p) {
    while (IsWhiteSpace(*p)) ++p;
    return p;
}

// Reads the next line, line feed included, or the next 255 characters of a
// longer one. The file is text: a carriage return directly before a line feed
// is not part of the line, whatever the platform's text mode does. Returns
// the number of bytes stored before the terminating NUL (NUL bytes from the
// file count too); 0 at the end of the file or after a read error.
std::size_t ReadLinePiece(TextFile& file, char (&line)[kLineBufferSize]) {
    std::size_t length = 0;
    while (length < kLineBufferSize - 1) {
        int c = ReadTextByte(file);
        if (c < 0) break;
        if (c == '\r' && PeekTextByte(file) == '\n') c = ReadTextByte(file);
        line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[length] = '\0';
    if (file.failed) return 0;
    return length;
}

// Keys are matched without regard to case: only the letters a to z change,
// up to the line feed; every other byte stays as it is.
void UpperCaseLetters(char* line, std::size_t length) {
    for (std::size_t i = 0; i < length && line[i] != '\n'; ++i) {
        if (line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 'a' + 'A');
    }
}

// Accepts exactly the lines that the formatted input " IFG = %u" accepts:
// white space, IFG, white space, '=', white space, an optional sign and at
// least one digit; the number ends at the first non-digit and the rest of the
// line is ignored. The text ends at the first NUL, as for the formatted input.
// A number above 4294967295 reads as 4294967295, and a minus sign negates the
// number modulo 2^32, as strtoul does with a 32-bit unsigned long; the
// formatted input leaves overflow undefined.
bool MatchIfgLine(const char* line, std::uint32_t* value) {
    const char* p = SkipWhiteSpace(line);
    if (p[0] != 'I' || p[1] != 'F' || p[2] != 'G') return false;
    p = SkipWhiteSpace(p + 3);
    if (*p != '=') return false;
    p = SkipWhiteSpace(p + 1);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p)) return false;

    constexpr std::uint32_t kLargest = 0xFFFFFFFFu;
    std::uint32_t magnitude = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
        if (magnitude > (kLargest - digit) / 10u) {
            overflow = true;
        } else {
            magnitude = magnitude * 10u + digit;
        }
    }
    if (overflow) {
        *value = kLargest;
    } else {
        *value = negative ? 0u - magnitude : magnitude;
    }
    return true;
}

}  // namespace

bool OpenInitFile(const char* baseName, char (&name)[kInitFileNameSize], std::uint32_t station, TextFile& file) {
    std::snprintf(name, sizeof name, "%s%02u.INT", baseName, static_cast<unsigned>(station));
    if (OpenTextFile(file, name)) return true;
    std::snprintf(name, sizeof name, "%s%01u.INT", baseName, static_cast<unsigned>(station));
    if (OpenTextFile(file, name)) return true;
    std::snprintf(name, sizeof name, "%s.INT", baseName);
    return OpenTextFile(file, name);
}

void ReadInitFile(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    std::uint16_t lineNumber = 0;
    char name[kInitFileNameSize];
    TextFile file;
    if (!OpenInitFile(kInitFileBaseName, name, request->station, file)) return;

    char line[kLineBufferSize];
    std::size_t length;
    while ((length = ReadLinePiece(file, line)) != 0) {
        ++lineNumber;
        UpperCaseLetters(line, length);
        std::uint32_t gap;
        if (MatchIfgLine(line, &gap)) {
            err(kLogTrace, "OXAK7> ReadInitFile() Inter Frame Gap = %u", static_cast<unsigned>(gap));
            workspace.ifg = gap;
        } else if (line[0] != '\n') {
            err(kLogAlarm, "OXAK7> ReadIntFile() illegal line %u in '%s'", static_cast<unsigned>(lineNumber), name);
        }
    }
    CloseTextFile(file);
}

}  // namespace oxak7
