/*
 * Stands in for the Win32 serial-port, thread-priority and Sleep calls the driver makes, plus a
 * millisecond clock. All of these work on one shared State: named devices, open handles, a clock
 * that starts at 1000000 ms, scripted failures and a log of calls. Reset must come before each
 * test; it rebuilds the State and adds the NUL device, which is not a comm device. Each call logs
 * a Call, asks ShouldFail and then acts on the Device behind its handle. The clock moves only
 * through Advance, Sleep and reads that wait for later arrivals or for a time-out.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

namespace fake {
namespace {

// Handles are counted up from here and never reused until Reset.
constexpr std::uintptr_t kFirstHandle = 0x100;
constexpr std::uint64_t kClockStart = 1000000;
// The value GetCurrentThread returns. The thread calls here ignore whatever handle they are given.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
// Used for ReadIntervalTimeout, where together with zero total time-outs it means "return at
// once".
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

struct State {
    std::vector<std::unique_ptr<Device>> devices;
    std::map<std::uintptr_t, Device*> handles;
    std::uintptr_t nextHandle = kFirstHandle;
    // Failures still owed per Api. Each failable call of that Api uses up one.
    std::map<Api, int> failures;
    int failableCalls = 0;
    int failingCall = 0;  // the failable call that fails, counted like failableCalls; 0: none
    WaitForeverHandler waitForever = nullptr;
    // Bytes the next WriteFile leaves unwritten; 0 means none.
    std::uint32_t shortWrite = 0;
    std::uint64_t now = kClockStart;
    // Elapsed times that successive Sleep calls take in place of what they were asked for.
    std::deque<std::uint64_t> sleeps;
    int priority = THREAD_PRIORITY_NORMAL;
    std::vector<Call> calls;
    ReadObserver readObserver = nullptr;
};

// Created on first use; Reset replaces its contents, not the object.
State& S() {
    static State state;
    return state;
}

// Every call counts towards failableCalls, even one failed by the per-Api count, so FailNthCall
// stays in step with FailableCallsMade. The nth-call failure happens only once, because the
// counter passes failingCall only once.
bool ShouldFail(Api api) {
    if (++S().failableCalls == S().failingCall) return true;
    auto it = S().failures.find(api);
    if (it == S().failures.end() || it->second == 0) return false;
    --it->second;
    return true;
}

// Gives nullptr for a handle never opened or already closed. The calls then fail.
Device* Lookup(HANDLE handle) {
    auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == S().handles.end() ? nullptr : it->second;
}

// Stamps the call with the current clock. Calls with no device get an empty name.
void Record(Api api, Device* device, std::int64_t arg, std::vector<std::uint8_t> bytes = {}) {
    S().calls.push_back(Call{api, device ? device->name : std::string(), S().now, arg, std::move(bytes)});
}

// Bytes on their way that have arrived by now join the input.
void Arrive(Device& device) {
    // QueueAfter keeps arrivals in time order, so the loop can stop at the first byte still due
    // later.
    while (!device.arriving.empty() && device.arriving.front().first <= S().now) {
        device.input.push_back(device.arriving.front().second);
        device.arriving.pop_front();
    }
}

// Any rate but 0 passes, as on the Windows drivers that take any rate; the
// POSIX layer takes only the rates of termios.
bool LineCanDo(const DCB& dcb) {
    // 1.5 stop bits only go with 5 data bits. Parity may be any value up to SPACEPARITY.
    const bool stopBitsFit = dcb.StopBits == ONESTOPBIT || dcb.StopBits == TWOSTOPBITS ||
                             (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5);
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY && stopBitsFit;
}

// A handler set by OnWaitForever replaces the abort, and the read then returns what it has so far.
void WaitForever(const Device& device, DWORD missing) {
    if (S().waitForever != nullptr) {
        S().waitForever();
        return;
    }
    std::fprintf(stderr, "fake platform: ReadFile on %s would wait forever for %u more bytes (every time-out 0)\n",
                 device.name.c_str(), static_cast<unsigned>(missing));
    std::abort();
}

// Reads as a port does under its time-outs: takes the bytes that have come,
// advancing the clock to later arrivals until all are there or a time-out
// runs out.
std::size_t ReadUnderTimeouts(Device& device, std::uint8_t* out, DWORD toRead) {
    // Example: multiplier 2, constant 50 and 10 bytes asked for give a total deadline 70 ms after
    // the read starts. A total of 0, outside the "return at once" case, means no total deadline.
    // The interval time-out is measured from the last byte taken and applies only once a byte has
    // come.
    const COMMTIMEOUTS& t = device.timeouts;
    const bool returnAtOnce =
        t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant;
    const bool hasTotal = returnAtOnce || total != 0;
    const std::uint64_t totalDeadline = S().now + (returnAtOnce ? 0 : total);
    const bool useInterval = !returnAtOnce && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
    std::size_t got = 0;
    std::uint64_t lastByteAt = S().now;
    for (;;) {
        Arrive(device);
        while (got < toRead && !device.input.empty()) {
            out[got++] = device.input.front();
            device.input.pop_front();
            lastByteAt = S().now;
        }
        // The NUL device returns whatever it has at once, even nothing.
        if (got == toRead || !device.isCommDevice) return got;  // the null device has no more to come
        bool hasDeadline = hasTotal;
        std::uint64_t deadline = totalDeadline;
        if (useInterval && got > 0) {
            const std::uint64_t interval = lastByteAt + t.ReadIntervalTimeout;
            deadline = hasDeadline ? std::min(deadline, interval) : interval;
            hasDeadline = true;
        }
        // If the next arrival is due before the deadline, or there is no deadline, the clock jumps
        // to it and the loop takes it. Example: interval 20 ms, last byte at 100 and next arrival
        // at 130; the deadline 120 comes first, so the read ends there.
        if (!device.arriving.empty() && (!hasDeadline || device.arriving.front().first <= deadline)) {
            S().now = std::max(S().now, device.arriving.front().first);
            continue;
        }
        // Nothing more is coming and no time-out would end the wait.
        if (!hasDeadline) {
            WaitForever(device, static_cast<DWORD>(toRead - got));
            return got;
        }
        // The read ends at its deadline, and the clock shows the time it waited.
        S().now = std::max(S().now, deadline);
        return got;
    }
}

}  // namespace

// The names must follow the order of Api. The assert checks only that there is one per value up to
// Clock.
const char* ApiName(Api api) {
    static constexpr const char* kNames[] = {
        "CreateFile",        "CloseHandle",       "GetCommState", "SetCommState",
        "GetCommTimeouts",   "SetCommTimeouts",   "SetupComm",    "ClearCommError",
        "SetCommBreak",      "ClearCommBreak",    "ReadFile",     "WriteFile",
        "GetThreadPriority", "SetThreadPriority", "Sleep",        "Clock",
    };
    static_assert(std::size(kNames) == static_cast<std::size_t>(Api::Clock) + 1);
    return kNames[static_cast<std::size_t>(api)];
}

// Clears everything, including failures, scripted sleeps, handlers and the log. NUL may be opened
// any number of times; comm calls on it fail, and reads on it return at once.
void Reset() {
    S() = State{};
    Device& nul = AddDevice("NUL");
    nul.isCommDevice = false;
}

// A new port has 1200 baud, 7 data bits, binary mode and all time-outs 0. A read on it with no
// data queued would therefore wait forever. The reference stays valid until Reset, since each
// device is held through its own unique_ptr.
Device& AddDevice(const std::string& name) {
    auto device = std::make_unique<Device>();
    device->name = name;
    device->dcb.DCBlength = sizeof(DCB);
    device->dcb.BaudRate = 1200;
    device->dcb.ByteSize = 7;
    device->dcb.fBinary = 1;
    device->timeouts = COMMTIMEOUTS{0, 0, 0, 0, 0};
    S().devices.push_back(std::move(device));
    return *S().devices.back();
}

// With duplicate names the first device added is found.
Device* FindDevice(const std::string& name) {
    for (auto& device : S().devices)
        if (device->name == name) return device.get();
    return nullptr;
}

// The handle must be open; an unknown one dereferences nullptr.
Device& DeviceFor(HANDLE handle) { return *Lookup(handle); }

// These bytes are available at once, ahead of any still arriving.
void Queue(Device& device, std::initializer_list<std::uint8_t> bytes) {
    device.input.insert(device.input.end(), bytes.begin(), bytes.end());
}

void Queue(Device& device, const std::vector<std::uint8_t>& bytes) {
    device.input.insert(device.input.end(), bytes.begin(), bytes.end());
}

// All bytes of one call arrive together, at now + ms but never before the last queued arrival.
// Example: now 1000, last arrival 1500, ms 100 gives 1500.
void QueueAfter(Device& device, std::uint64_t ms, const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t at = std::max(S().now + ms, device.arriving.empty() ? 0 : device.arriving.back().first);
    for (std::uint8_t byte : bytes) device.arriving.emplace_back(at, byte);
}

// Counts add up: FailNext twice with 1 leaves 2 failures owed.
void FailNext(Api api, int times) { S().failures[api] += times; }
// Counts from the calls made so far, so n = 1 fails the very next failable call.
void FailNthCall(int n) { S().failingCall = S().failableCalls + n; }
int FailableCallsMade() { return S().failableCalls; }
void OnWaitForever(WaitForeverHandler handler) { S().waitForever = handler; }

// In ascending handle order, since the map is sorted.
std::vector<HANDLE> OpenHandles() {
    std::vector<HANDLE> open;
    for (const auto& entry : S().handles) open.push_back(reinterpret_cast<HANDLE>(entry.first));
    return open;
}
// Applies to the next WriteFile only, which resets it.
void ShortWriteNext(std::uint32_t missing) { S().shortWrite = missing; }

std::uint64_t Now() { return S().now; }
void Advance(std::uint64_t ms) { S().now += ms; }
// Appends, so entries left over from earlier scripts are used first.
void ScriptSleeps(std::initializer_list<std::uint64_t> elapsed) {
    S().sleeps.insert(S().sleeps.end(), elapsed.begin(), elapsed.end());
}

int ThreadPriority() { return S().priority; }
void SetThreadPriorityValue(int priority) { S().priority = priority; }
void ObserveReads(ReadObserver observer) { S().readObserver = observer; }

const std::vector<Call>& Calls() { return S().calls; }

int CountCalls(Api api) {
    return static_cast<int>(
        std::count_if(S().calls.begin(), S().calls.end(), [api](const Call& call) { return call.api == api; }));
}

std::vector<Call> CallsOf(Api api) {
    std::vector<Call> result;
    for (const Call& call : S().calls)
        if (call.api == api) result.push_back(call);
    return result;
}

}  // namespace fake

using fake::Api;

// The attempt is logged even when it fails. A comm device already open refuses a second open, but
// NUL does not.
HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    fake::Device* device = fake::FindDevice(name);
    fake::Record(Api::CreateFile, device, 0);
    if (fake::ShouldFail(Api::CreateFile) || device == nullptr || (device->open && device->isCommDevice))
        return INVALID_HANDLE_VALUE;
    device->open = true;
    const std::uintptr_t handle = fake::S().nextHandle++;
    fake::S().handles[handle] = device;
    return reinterpret_cast<HANDLE>(handle);
}

// The device stays open while any other handle still maps to it.
BOOL CloseHandle(HANDLE handle) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::CloseHandle, device, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle)));
    if (fake::ShouldFail(Api::CloseHandle) || device == nullptr) return FALSE;
    fake::S().handles.erase(reinterpret_cast<std::uintptr_t>(handle));
    device->open = std::any_of(fake::S().handles.begin(), fake::S().handles.end(),
                               [device](const auto& entry) { return entry.second == device; });
    return TRUE;
}

BOOL GetCommState(HANDLE handle, DCB* dcb) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::GetCommState, device, 0);
    if (fake::ShouldFail(Api::GetCommState) || device == nullptr || !device->isCommDevice) return FALSE;
    *dcb = device->dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE handle, DCB* dcb) {
    fake::Device* device = fake::Lookup(handle);
    // Logs the baud rate asked for. A line LineCanDo refuses fails and leaves the device's DCB
    // unchanged.
    fake::Record(Api::SetCommState, device, dcb->BaudRate);
    if (fake::ShouldFail(Api::SetCommState) || device == nullptr || !device->isCommDevice || !fake::LineCanDo(*dcb))
        return FALSE;
    device->dcb = *dcb;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::GetCommTimeouts, device, 0);
    if (fake::ShouldFail(Api::GetCommTimeouts) || device == nullptr || !device->isCommDevice) return FALSE;
    *timeouts = device->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    fake::Device* device = fake::Lookup(handle);
    // Logs ReadTotalTimeoutConstant as the call's argument.
    fake::Record(Api::SetCommTimeouts, device, timeouts->ReadTotalTimeoutConstant);
    if (fake::ShouldFail(Api::SetCommTimeouts) || device == nullptr || !device->isCommDevice) return FALSE;
    device->timeouts = *timeouts;
    return TRUE;
}

BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD) {
    fake::Device* device = fake::Lookup(handle);
    // Only logs and fails; queue sizes have no effect here.
    fake::Record(Api::SetupComm, device, inQueue);
    return (fake::ShouldFail(Api::SetupComm) || device == nullptr || !device->isCommDevice) ? FALSE : TRUE;
}

// Bytes due by now are moved into the input first, so cbInQue counts them. A reportedInQueue of 0
// or more is reported in place of the real count. The error flags are always 0.
BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::ClearCommError, device, 0);
    if (fake::ShouldFail(Api::ClearCommError) || device == nullptr || !device->isCommDevice) return FALSE;
    fake::Arrive(*device);
    if (errors != nullptr) *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        status->cbInQue = device->reportedInQueue >= 0 ? static_cast<DWORD>(device->reportedInQueue)
                                                       : static_cast<DWORD>(device->input.size());
    }
    return TRUE;
}

BOOL SetCommBreak(HANDLE handle) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::SetCommBreak, device, 0);
    if (fake::ShouldFail(Api::SetCommBreak) || device == nullptr || !device->isCommDevice) return FALSE;
    device->breakOn = true;
    return TRUE;
}

BOOL ClearCommBreak(HANDLE handle) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::ClearCommBreak, device, 0);
    if (fake::ShouldFail(Api::ClearCommBreak) || device == nullptr || !device->isCommDevice) return FALSE;
    device->breakOn = false;
    return TRUE;
}

// The observer runs before anything else, even for a bad handle. A failed read logs no bytes. A
// successful one is logged with its start time and the bytes delivered, even though the clock may
// have moved on while it waited.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void*) {
    if (fake::S().readObserver != nullptr) fake::S().readObserver(handle, buffer, toRead);
    fake::Device* device = fake::Lookup(handle);
    if (read != nullptr) *read = 0;
    if (fake::ShouldFail(Api::ReadFile) || device == nullptr) {
        fake::Record(Api::ReadFile, device, toRead);
        return FALSE;
    }
    const std::uint64_t startedAt = fake::S().now;
    std::vector<std::uint8_t> delivered;
    // Each capped read uses up one cap. It waits for no later arrivals, and when it comes up short
    // it advances the clock by ReadTotalTimeoutConstant alone.
    if (!device->readCaps.empty()) {
        // A capped read takes what has come up to the cap, then times out.
        fake::Arrive(*device);
        const std::size_t n =
            std::min<std::size_t>({toRead, device->input.size(), static_cast<std::size_t>(device->readCaps.front())});
        device->readCaps.pop_front();
        delivered.assign(device->input.begin(), device->input.begin() + static_cast<long>(n));
        device->input.erase(device->input.begin(), device->input.begin() + static_cast<long>(n));
        if (n < toRead) fake::Advance(device->timeouts.ReadTotalTimeoutConstant);
    } else {
        delivered.resize(toRead);
        delivered.resize(fake::ReadUnderTimeouts(*device, delivered.data(), toRead));
    }
    if (!delivered.empty()) std::memcpy(buffer, delivered.data(), delivered.size());
    fake::S().calls.push_back(fake::Call{Api::ReadFile, device->name, startedAt, toRead, delivered});
    if (read != nullptr) *read = static_cast<DWORD>(delivered.size());
    return TRUE;
}

// The full request is logged before the failure check. Example: a short write of 3 on 10 bytes
// leaves 7 in output and in *written, and a short write of 10 or more leaves 0.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void*) {
    fake::Device* device = fake::Lookup(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> asked(bytes, bytes + toWrite);
    fake::Record(Api::WriteFile, device, toWrite, asked);
    if (written != nullptr) *written = 0;
    if (fake::ShouldFail(Api::WriteFile) || device == nullptr) return FALSE;
    DWORD count = toWrite;
    if (fake::S().shortWrite != 0) {
        count = toWrite > fake::S().shortWrite ? toWrite - fake::S().shortWrite : 0;
        fake::S().shortWrite = 0;
    }
    device->output.insert(device->output.end(), bytes, bytes + count);
    if (written != nullptr) *written = count;
    // The hook sees only the bytes actually written, so it can queue the device's reply to them.
    if (device->onWrite) device->onWrite(*device, bytes, count);
    return TRUE;
}

HANDLE GetCurrentThread() { return fake::kCurrentThread; }

// Logs the priority at the time of the call. A failure returns THREAD_PRIORITY_ERROR_RETURN and
// leaves the priority as it was.
int GetThreadPriority(HANDLE) {
    fake::Record(Api::GetThreadPriority, nullptr, fake::S().priority);
    if (fake::ShouldFail(Api::GetThreadPriority)) return THREAD_PRIORITY_ERROR_RETURN;
    return fake::S().priority;
}

BOOL SetThreadPriority(HANDLE, int priority) {
    fake::Record(Api::SetThreadPriority, nullptr, priority);
    if (fake::ShouldFail(Api::SetThreadPriority)) return FALSE;
    fake::S().priority = priority;
    return TRUE;
}

// The log keeps the ms asked for, while the clock moves by the next scripted time if there is one.
// Sleep never fails.
void Sleep(DWORD milliseconds) {
    fake::Record(Api::Sleep, nullptr, milliseconds);
    std::uint64_t elapsed = milliseconds;
    if (!fake::S().sleeps.empty()) {
        elapsed = fake::S().sleeps.front();
        fake::S().sleeps.pop_front();
    }
    fake::Advance(elapsed);
}

// Reading the clock is logged but neither advances time nor can fail.
std::uint64_t MillisecondClock() {
    fake::Record(Api::Clock, nullptr, static_cast<std::int64_t>(fake::S().now));
    return fake::S().now;
}
