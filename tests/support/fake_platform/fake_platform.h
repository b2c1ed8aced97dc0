// The scripted platform of the unit tests. It implements the driver's Win32
// subset in memory and promises:
// - a virtual clock: Sleep advances it at once (by the time asked, or by
//   what a test scripted for that Sleep), and a read that waits for a
//   time-out advances it by the device's read time-out;
// - virtual serial devices by name; "NUL" always exists and is no
//   communications device; a communications device opens once at a time
//   (share mode 0), the null device any number of times;
// - reads that keep the Windows time-out rules on the virtual clock, as the
//   POSIX layer does on real time: all of the bytes asked for, or what has
//   come when the total or the interval time-out runs out; with every
//   time-out 0 a read waits until all bytes have come, and one that could
//   only wait forever is reported (OnWaitForever);
// - line settings checked as a serial line checks them: a baud rate of 0,
//   data bits outside 5..8, an unknown parity or stop-bits code, one and a
//   half stop bits with more than 5 data bits are refused;
// - replies a test scripts: bytes queued as input, now or after a delay,
//   or a responder that is called with every frame written and may queue
//   the answer;
// - failures injected per API call (the next n calls fail), or the n-th of
//   all calls that can fail; short writes and reads capped per call;
// - a count of the handles open;
// - a record of every call with its time and argument;
// - an observer that sees every ReadFile before it runs.
// Everything is reset by Reset(); it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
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

// The API's name, for messages.
const char* ApiName(Api api);

struct Call {
    Api api;
    std::string device;  // the device the call went to, if any
    std::uint64_t atMs;  // virtual time when the call was made
    std::int64_t arg;    // bytes asked (ReadFile/WriteFile), ms (Sleep), priority, the handle (CloseHandle), ...
    std::vector<std::uint8_t> bytes;  // bytes written or delivered
};

struct Device {
    std::string name;
    bool isCommDevice = true;
    bool open = false;  // in use: held by a handle (by several for the null device)
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool breakOn = false;
    std::deque<std::uint8_t> input;  // waiting to be read
    // Bytes still on their way, by the virtual time they arrive (QueueAfter).
    std::deque<std::pair<std::uint64_t, std::uint8_t>> arriving;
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
// The bytes arrive ms after the present virtual time (behind those queued
// before); a read that waits for them advances the clock to their arrival.
void QueueAfter(Device& device, std::uint64_t ms, const std::vector<std::uint8_t>& bytes);

// The next `times` calls of api fail (CreateFile returns INVALID_HANDLE_VALUE,
// GetThreadPriority returns THREAD_PRIORITY_ERROR_RETURN, others FALSE).
void FailNext(Api api, int times = 1);
// The n-th call from now (n >= 1) of any API that can fail, counted over all
// of them (every Api but Sleep and Clock), fails as FailNext would make it.
void FailNthCall(int n);
// How many calls of APIs that can fail were made since Reset().
int FailableCallsMade();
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

// A ReadFile that could only wait forever (every read time-out 0, and not
// all of the bytes asked for will ever come) calls the handler and then ends
// with the bytes that have come. Without a handler it prints why and aborts
// the process: on a real line the thread would hang. Reset() removes it.
using WaitForeverHandler = void (*)();
void OnWaitForever(WaitForeverHandler handler);

// The handles open now, over all devices, in the order they were opened.
std::vector<HANDLE> OpenHandles();

const std::vector<Call>& Calls();
int CountCalls(Api api);
std::vector<Call> CallsOf(Api api);

}  // namespace fake
