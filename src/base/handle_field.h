// The workspace keeps a port handle in a 32-bit field, where 0 means that no
// port is open. Windows handles of a 32-bit process fit it; the POSIX and
// fake layers hand out small handle values that fit it as well. A HANDLE is
// a plain pointer on every platform, so the station's state needs nothing of
// the platform to convert it.
#pragma once

#include <cstdint>

inline std::uint32_t HandleToField(void* handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

inline void* FieldToHandle(std::uint32_t field) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(field)); }
