// The scripted platform of the unit tests. It implements the driver's Win32
// subset in memory and promises:
// - a virtual clock: Sleep advances it at once (by the time asked, or by
//   what a test scripted for that Sleep), and a read that waits for a
//   time-out advances it by the device's read time-out;
// - virtual serial devices by name; "NUL" always exists and is no
//   communications device; a device opens once at a time (share mode 0);
// - replies a test scripts: bytes queued as input, or a responder that is
//   called with every frame written and may queue the answer;
// - failures injected per API call (the next n calls fail), short writes
//   and reads capped per call;
// - a record of every call with its time and argument;
// - an observer that sees every ReadFile before it runs.
// Everything is reset by Reset(); it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform_api.h"

namespace fake {

enum class Api {
    CreateFile,
    CloseHandle,
    GetCommState,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    SetupComm,
    ClearCommError,
    SetCommBreak,
    ClearCommBreak,
    ReadFile,
    WriteFile,
    GetThreadPriority,
    SetThreadPriority,
    Sleep,
    Clock,
};

struct Call {
    Api api;
    std::string device;        // the device the call went to, if any
    std::uint64_t atMs;        // virtual time when the call was made
    std::int64_t arg;          // bytes asked (ReadFile/WriteFile), ms (Sleep), priority, ...
    std::vector<std::uint8_t> bytes;  // bytes written or delivered
};

struct Device {
    std::string name;
    bool isCommDevice = true;
    bool open = false;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool breakOn = false;
    std::deque<std::uint8_t> input;    // waiting to be read
    std::vector<std::uint8_t> output;  // everything written, in order
    // Called after every successful write with the bytes written.
    std::function<void(Device&, const std::uint8_t*, std::size_t)> onWrite;
    // Caps of the next reads, one per ReadFile: at most that many bytes (0: time-out).
    std::deque<std::uint32_t> readCaps;
    // When set, ClearCommError reports this many waiting bytes instead of input.size().
    long long reportedInQueue = -1;
};

void Reset();

Device& AddDevice(const std::string& name);
Device* FindDevice(const std::string& name);
Device& DeviceFor(HANDLE handle);

void Queue(Device& device, std::initializer_list<std::uint8_t> bytes);
void Queue(Device& device, const std::vector<std::uint8_t>& bytes);

// The next `times` calls of api fail (CreateFile returns INVALID_HANDLE_VALUE,
// GetThreadPriority returns THREAD_PRIORITY_ERROR_RETURN, others FALSE).
void FailNext(Api api, int times = 1);
// The next WriteFile writes `missing` bytes fewer than asked, and succeeds.
void ShortWriteNext(std::uint32_t missing);

std::uint64_t Now();
void Advance(std::uint64_t ms);
// The next Sleeps advance the clock by these amounts instead of the time asked.
void ScriptSleeps(std::initializer_list<std::uint64_t> elapsed);

int ThreadPriority();
void SetThreadPriorityValue(int priority);

// Called at the start of every ReadFile with its handle, destination and the
// number of bytes asked, before the fake reads or fails; the fuzz targets
// check there that no read reaches past a workspace's receive area. One
// observer at a time; nullptr, and Reset(), remove it.
using ReadObserver = void (*)(HANDLE handle, const void* buffer, DWORD toRead);
void ObserveReads(ReadObserver observer);

const std::vector<Call>& Calls();
int CountCalls(Api api);
std::vector<Call> CallsOf(Api api);

}  // namespace fake
