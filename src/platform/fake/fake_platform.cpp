/*
 * Keeps all fake state in one function-local State that Reset replaces wholesale, then adds the
 * NUL device again. Tests script devices, injected failures, short writes, sleeps and the clock
 * through the helpers. The Win32 functions look a device up by handle, record the call with the
 * current virtual time, consume one injected failure and then act on the device. Handles count up
 * from 0x100 and map to devices; closing erases the mapping, so a stale handle finds no device and
 * its call fails.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace fake {
namespace {

// Never 0, which the workspace's handle field reads as no open port.
constexpr std::uintptr_t kFirstHandle = 0x100;
constexpr std::uint64_t kClockStart = 1000000;
// The value Windows returns as the current thread's pseudo handle; the thread-priority functions
// here ignore their handle.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

struct State {
    std::vector<std::unique_ptr<Device>> devices;
    std::map<std::uintptr_t, Device*> handles;
    std::uintptr_t nextHandle = kFirstHandle;
    // Failures still owed per API; ShouldFail takes one at a time.
    std::map<Api, int> failures;
    // Bytes the next successful WriteFile leaves out; 0 means a full write.
    std::uint32_t shortWrite = 0;
    std::uint64_t now = kClockStart;
    // Scripted clock advances, taken one per Sleep from the front.
    std::deque<std::uint64_t> sleeps;
    int priority = THREAD_PRIORITY_NORMAL;
    std::vector<Call> calls;
    ReadObserver readObserver = nullptr;
};

State& S() {
    static State state;
    return state;
}

bool ShouldFail(Api api) {
    auto it = S().failures.find(api);
    if (it == S().failures.end() || it->second == 0) return false;
    --it->second;
    return true;
}

Device* Lookup(HANDLE handle) {
    auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == S().handles.end() ? nullptr : it->second;
}

void Record(Api api, Device* device, std::int64_t arg, std::vector<std::uint8_t> bytes = {}) {
    S().calls.push_back(Call{api, device ? device->name : std::string(), S().now, arg, std::move(bytes)});
}

}  // namespace

void Reset() {
    // Destroys every device, so Device references and pointers taken before a Reset must not be
    // used after it.
    S() = State{};
    Device& nul = AddDevice("NUL");
    // CreateFileA still opens "NUL", but the comm state and time-out calls fail on it.
    nul.isCommDevice = false;
}

// A new device starts at 1200 baud, 7 data bits, binary, zero time-outs. The returned reference
// stays valid until Reset: the unique_ptr keeps the Device in place when the vector grows.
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

// AddDevice accepts duplicate names; the first device added under a name is the one found.
Device* FindDevice(const std::string& name) {
    for (auto& device : S().devices)
        if (device->name == name) return device.get();
    return nullptr;
}

// Only for an open handle: an unknown one has no device to return.
Device& DeviceFor(HANDLE handle) { return *Lookup(handle); }

void Queue(Device& device, std::initializer_list<std::uint8_t> bytes) {
    device.input.insert(device.input.end(), bytes.begin(), bytes.end());
}

void Queue(Device& device, const std::vector<std::uint8_t>& bytes) {
    device.input.insert(device.input.end(), bytes.begin(), bytes.end());
}

// Adds to what is owed: FailNext(api) twice makes the next two calls fail.
void FailNext(Api api, int times) { S().failures[api] += times; }
// Replaces any earlier value; only the next successful WriteFile is shortened.
void ShortWriteNext(std::uint32_t missing) { S().shortWrite = missing; }

std::uint64_t Now() { return S().now; }
// Moves the clock without a Sleep and without recording a call.
void Advance(std::uint64_t ms) { S().now += ms; }
void ScriptSleeps(std::initializer_list<std::uint64_t> elapsed) {
    S().sleeps.insert(S().sleeps.end(), elapsed.begin(), elapsed.end());
}

int ThreadPriority() { return S().priority; }
void SetThreadPriorityValue(int priority) { S().priority = priority; }
void ObserveReads(ReadObserver observer) { S().readObserver = observer; }

const std::vector<Call>& Calls() { return S().calls; }

int CountCalls(Api api) {
    return static_cast<int>(std::count_if(S().calls.begin(), S().calls.end(),
                                          [api](const Call& call) { return call.api == api; }));
}

std::vector<Call> CallsOf(Api api) {
    std::vector<Call> result;
    for (const Call& call : S().calls)
        if (call.api == api) result.push_back(call);
    return result;
}

}  // namespace fake

using fake::Api;

// Recorded even when it fails, with an empty device name for an unknown name. The injected failure
// is checked first, so it is used up even when the device is missing. A device already open is
// refused, as with share mode 0.
HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    fake::Device* device = fake::FindDevice(name);
    fake::Record(Api::CreateFile, device, 0);
    if (fake::ShouldFail(Api::CreateFile) || device == nullptr || device->open) return INVALID_HANDLE_VALUE;
    device->open = true;
    // Counts up and is never reused until Reset.
    const std::uintptr_t handle = fake::S().nextHandle++;
    fake::S().handles[handle] = device;
    return reinterpret_cast<HANDLE>(handle);
}

// An injected failure leaves the device open and its handle mapped; a success lets the device be
// opened again under a new handle.
BOOL CloseHandle(HANDLE handle) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::CloseHandle, device, 0);
    if (fake::ShouldFail(Api::CloseHandle) || device == nullptr) return FALSE;
    device->open = false;
    fake::S().handles.erase(reinterpret_cast<std::uintptr_t>(handle));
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
    // The baud rate asked is recorded, even when the call fails.
    fake::Record(Api::SetCommState, device, dcb->BaudRate);
    if (fake::ShouldFail(Api::SetCommState) || device == nullptr || !device->isCommDevice) return FALSE;
    // The whole DCB is stored as given; no field is checked.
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
    // Records the constant that ReadFile advances the clock by on an incomplete read.
    fake::Record(Api::SetCommTimeouts, device, timeouts->ReadTotalTimeoutConstant);
    if (fake::ShouldFail(Api::SetCommTimeouts) || device == nullptr || !device->isCommDevice) return FALSE;
    device->timeouts = *timeouts;
    return TRUE;
}

// Succeeds for "NUL" too: unlike the state and time-out calls, there is no check for a
// communications device.
BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::SetupComm, device, inQueue);
    return (fake::ShouldFail(Api::SetupComm) || device == nullptr) ? FALSE : TRUE;
}

// Reports no errors and zeroes the other COMSTAT fields. Waiting bytes come from reportedInQueue
// when it is 0 or more, otherwise from the queued input.
BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::ClearCommError, device, 0);
    if (fake::ShouldFail(Api::ClearCommError) || device == nullptr) return FALSE;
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
    if (fake::ShouldFail(Api::SetCommBreak) || device == nullptr) return FALSE;
    device->breakOn = true;
    return TRUE;
}

BOOL ClearCommBreak(HANDLE handle) {
    fake::Device* device = fake::Lookup(handle);
    fake::Record(Api::ClearCommBreak, device, 0);
    if (fake::ShouldFail(Api::ClearCommBreak) || device == nullptr) return FALSE;
    device->breakOn = false;
    return TRUE;
}

// The observer runs first, even for an unknown handle or an injected failure, and a failed read
// reports 0 bytes. Otherwise n is the smallest of toRead, the queued input and the next cap: 10
// asked with 4 queued and no cap delivers 4, and since 4 < 10 the clock advances by the read
// time-out. A failed read records no bytes and leaves the clock alone.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void*) {
    if (fake::S().readObserver != nullptr) fake::S().readObserver(handle, buffer, toRead);
    fake::Device* device = fake::Lookup(handle);
    if (read != nullptr) *read = 0;
    if (fake::ShouldFail(Api::ReadFile) || device == nullptr) {
        fake::Record(Api::ReadFile, device, toRead);
        return FALSE;
    }
    std::size_t n = std::min<std::size_t>(toRead, device->input.size());
    // A cap is used up by one read even when fewer bytes were queued than it allows.
    if (!device->readCaps.empty()) {
        n = std::min<std::size_t>(n, device->readCaps.front());
        device->readCaps.pop_front();
    }
    std::vector<std::uint8_t> delivered(device->input.begin(), device->input.begin() + static_cast<long>(n));
    device->input.erase(device->input.begin(), device->input.begin() + static_cast<long>(n));
    if (n > 0) std::memcpy(buffer, delivered.data(), n);
    fake::Record(Api::ReadFile, device, toRead, delivered);
    // A read that is not complete waits for the whole read time-out.
    if (n < toRead) fake::Advance(device->timeouts.ReadTotalTimeoutConstant);
    if (read != nullptr) *read = static_cast<DWORD>(n);
    return TRUE;
}

// Records the bytes asked even when the write fails; a failed write leaves a scripted short write
// for the next one.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void*) {
    fake::Device* device = fake::Lookup(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> asked(bytes, bytes + toWrite);
    fake::Record(Api::WriteFile, device, toWrite, asked);
    if (fake::ShouldFail(Api::WriteFile) || device == nullptr) return FALSE;
    DWORD count = toWrite;
    if (fake::S().shortWrite != 0) {
        // With ShortWriteNext(3), a write of 10 stores and reports 7; a shortfall of 10 or more
        // writes nothing but still succeeds.
        count = toWrite > fake::S().shortWrite ? toWrite - fake::S().shortWrite : 0;
        fake::S().shortWrite = 0;
    }
    device->output.insert(device->output.end(), bytes, bytes + count);
    if (written != nullptr) *written = count;
    // The responder sees only the bytes actually written and may queue input for the next read.
    if (device->onWrite) device->onWrite(*device, bytes, count);
    return TRUE;
}

// Not recorded, unlike the priority calls.
HANDLE GetCurrentThread() { return fake::kCurrentThread; }

// Records the current priority even when an injected failure makes it return
// THREAD_PRIORITY_ERROR_RETURN.
int GetThreadPriority(HANDLE) {
    fake::Record(Api::GetThreadPriority, nullptr, fake::S().priority);
    if (fake::ShouldFail(Api::GetThreadPriority)) return THREAD_PRIORITY_ERROR_RETURN;
    return fake::S().priority;
}

// A failed call records the priority asked but keeps the old one.
BOOL SetThreadPriority(HANDLE, int priority) {
    fake::Record(Api::SetThreadPriority, nullptr, priority);
    if (fake::ShouldFail(Api::SetThreadPriority)) return FALSE;
    fake::S().priority = priority;
    return TRUE;
}

// Records the time asked; after ScriptSleeps({5}), Sleep(20) records 20 and advances the clock by
// 5.
void Sleep(DWORD milliseconds) {
    fake::Record(Api::Sleep, nullptr, milliseconds);
    std::uint64_t elapsed = milliseconds;
    if (!fake::S().sleeps.empty()) {
        elapsed = fake::S().sleeps.front();
        fake::S().sleeps.pop_front();
    }
    fake::Advance(elapsed);
}

// Every reading is recorded as a Clock call carrying the time it returned.
std::uint64_t MillisecondClock() {
    fake::Record(Api::Clock, nullptr, static_cast<std::int64_t>(fake::S().now));
    return fake::S().now;
}
