// What Wine's serial API does on a COM port that is a pseudo-terminal (the
// run script links COM1 to one whose far end echoes every byte). Two things
// are checked, because the station scenarios stand on them: COM1 opens as the
// driver opens it, and bytes pass both ways unchanged. Everything else is
// reported as "finding:" lines (where Wine differs from Windows it is Wine's
// behaviour, not the driver's, so it is recorded, not asserted).
//
//   com_probe.exe [PORT]        (default COM1)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "PASSED  " : "FAILED  ", what.c_str());
    ++(ok ? g_passed : g_failed);
}

void Finding(const std::string& what) { std::printf("finding: %s\n", what.c_str()); }

HANDLE OpenExclusive(const char* port) {
    return CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void SetReadTimeout(HANDLE port, DWORD milliseconds) {
    COMMTIMEOUTS timeouts = {0, 0, milliseconds, 0, 0};
    SetCommTimeouts(port, &timeouts);
}

DWORD WaitingInput(HANDLE port, BOOL* ok) {
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    *ok = ClearCommError(port, &errors, &status);
    return status.cbInQue;
}

// One ReadFile of `wanted` bytes; how many came and how long it took.
DWORD TimedRead(HANDLE port, DWORD wanted, unsigned char* into, DWORD* elapsed) {
    DWORD got = 0;
    const DWORD start = GetTickCount();
    ReadFile(port, into, wanted, &got, nullptr);
    *elapsed = GetTickCount() - start;
    return got;
}

void Drain(HANDLE port) {
    unsigned char discard[512];
    DWORD elapsed;
    SetReadTimeout(port, 50);
    while (TimedRead(port, sizeof discard, discard, &elapsed) == sizeof discard) {
    }
}

std::string Number(unsigned long value) { return std::to_string(value); }

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const char* portName = argc > 1 ? argv[1] : "COM1";
    std::printf("COM port probe on %s\n", portName);

    HANDLE port = OpenExclusive(portName);
    Check(port != INVALID_HANDLE_VALUE, std::string("CreateFileA opens ") + portName + " (error " +
                                            Number(port == INVALID_HANDLE_VALUE ? GetLastError() : 0) + ")");
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("%d passed, %d failed\n", g_passed, g_failed);
        return 1;
    }

    // Configured as the driver configures a station's line: 9600 8E1,
    // 1200-byte queues, a total read time-out and nothing else.
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    const BOOL gotState = GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    const BOOL setState = SetCommState(port, &dcb);
    Check(gotState && setState, "GetCommState and SetCommState (9600 8E1) succeed");
    SetupComm(port, 1200, 1200);
    DCB readBack;
    std::memset(&readBack, 0, sizeof readBack);
    readBack.DCBlength = sizeof readBack;
    GetCommState(port, &readBack);
    Finding("GetCommState after setting 9600 8E1 reports " + Number(readBack.BaudRate) + " baud, " +
            Number(readBack.ByteSize) + " data bits, parity code " + Number(readBack.Parity) + ", stop-bits code " +
            Number(readBack.StopBits));
    Drain(port);

    // Bytes pass unchanged both ways, control bytes and doubled DLEs included.
    const unsigned char frame[] = {0x02, 0x10, 0x10, 0x03, 0x10, 0x04, 0x00, 0xFF, 0x11, 0x13};
    DWORD written = 0;
    const BOOL wrote = WriteFile(port, frame, sizeof frame, &written, nullptr);
    Sleep(300);
    BOOL statusOk;
    const DWORD waiting = WaitingInput(port, &statusOk);
    Finding(std::string("ClearCommError ") + (statusOk ? "succeeds" : "fails") + " and reports " + Number(waiting) +
            " bytes waiting when " + Number(sizeof frame) + " have arrived");
    unsigned char echo[sizeof frame] = {};
    SetReadTimeout(port, 1000);
    DWORD elapsed;
    const DWORD got = TimedRead(port, sizeof frame, echo, &elapsed);
    Check(wrote && written == sizeof frame && got == sizeof frame && std::memcmp(frame, echo, sizeof frame) == 0,
          "10 bytes written to " + std::string(portName) + " come back unchanged from the pseudo-terminal (" +
              Number(written) + " written, " + Number(got) + " read)");
    const DWORD waitingAfter = WaitingInput(port, &statusOk);
    Finding("ClearCommError reports " + Number(waitingAfter) + " bytes waiting when none is");

    // Exclusive use: Windows refuses a second open of a port opened with
    // share mode 0.
    HANDLE second = OpenExclusive(portName);
    if (second == INVALID_HANDLE_VALUE) {
        Finding("a second CreateFileA of the port with share mode 0 is refused (error " + Number(GetLastError()) + ")");
    } else {
        Finding("a second CreateFileA of the port with share mode 0 succeeds (Windows refuses it)");
        CloseHandle(second);
    }

    // Read time-outs: a total time-out alone, as the driver sets it.
    unsigned char buffer[512];
    const DWORD timeouts[] = {50, 300, 1000};
    for (DWORD timeout : timeouts) {
        SetReadTimeout(port, timeout);
        const DWORD none = TimedRead(port, 1, buffer, &elapsed);
        Finding("ReadTotalTimeoutConstant " + Number(timeout) + " ms, nothing arrives: ReadFile returns " +
                Number(none) + " bytes after " + Number(elapsed) + " ms");
    }
    SetReadTimeout(port, 300);
    const unsigned char two[] = {0x10, 0x06};
    WriteFile(port, two, sizeof two, &written, nullptr);
    const DWORD partial = TimedRead(port, 10, buffer, &elapsed);
    Finding("ReadTotalTimeoutConstant 300 ms, 2 of 10 bytes arrive: ReadFile returns " + Number(partial) +
            " bytes after " + Number(elapsed) + " ms");

    // Break: the driver holds one for 550 ms before late attempts.
    const DWORD breakStart = GetTickCount();
    const BOOL setBreak = SetCommBreak(port);
    Sleep(550);
    const BOOL clearBreak = ClearCommBreak(port);
    Finding(std::string("SetCommBreak ") + (setBreak ? "succeeds" : "fails (error " + Number(GetLastError()) + ")") +
            ", ClearCommBreak " + (clearBreak ? "succeeds" : "fails") + "; Sleep(550) between them took " +
            Number(GetTickCount() - breakStart) + " ms");
    WriteFile(port, two, sizeof two, &written, nullptr);
    SetReadTimeout(port, 1000);
    Check(TimedRead(port, sizeof two, buffer, &elapsed) == sizeof two, "the line still carries bytes after a break");

    // Thread priority: reads and writes run at time-critical priority.
    HANDLE thread = GetCurrentThread();
    const int savedPriority = GetThreadPriority(thread);
    const BOOL raised = SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    const int nowPriority = GetThreadPriority(thread);
    const BOOL restored = SetThreadPriority(thread, savedPriority);
    Finding(std::string("SetThreadPriority(THREAD_PRIORITY_TIME_CRITICAL) ") + (raised ? "succeeds" : "fails") +
            " (priority " + std::to_string(savedPriority) + " -> " + std::to_string(nowPriority) + "), restoring " +
            (restored ? "succeeds" : "fails"));

    Check(CloseHandle(port) != 0, "CloseHandle closes the port");
    HANDLE again = OpenExclusive(portName);
    Check(again != INVALID_HANDLE_VALUE, "the port opens again after it was closed");
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
