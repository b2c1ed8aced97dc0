// Placeholder until the POSIX serial layer is built: no device opens.
#include <ctime>

#include "platform_api.h"

// Every call fails the way Win32 reports failure, so no port can be opened here.
HANDLE CreateFileA(LPCSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
BOOL CloseHandle(HANDLE) { return FALSE; }
BOOL GetCommState(HANDLE, DCB*) { return FALSE; }
BOOL SetCommState(HANDLE, DCB*) { return FALSE; }
BOOL GetCommTimeouts(HANDLE, COMMTIMEOUTS*) { return FALSE; }
BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) { return FALSE; }
BOOL SetupComm(HANDLE, DWORD, DWORD) { return FALSE; }
BOOL ClearCommError(HANDLE, DWORD*, COMSTAT*) { return FALSE; }
BOOL SetCommBreak(HANDLE) { return FALSE; }
BOOL ClearCommBreak(HANDLE) { return FALSE; }
BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, void*) { return FALSE; }
BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, void*) { return FALSE; }
// nullptr; SetThreadPriority fails for any handle anyway.
HANDLE GetCurrentThread() { return nullptr; }
int GetThreadPriority(HANDLE) { return THREAD_PRIORITY_ERROR_RETURN; }
BOOL SetThreadPriority(HANDLE, int) { return FALSE; }
// Returns at once, without waiting.
void Sleep(DWORD) {}
// Always 0, so every difference between readings is 0.
std::uint64_t MillisecondClock() { return 0; }
