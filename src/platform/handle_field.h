// The workspace keeps a port handle in a 32-bit field, where 0 means that no
// port is open. Windows handles of a 32-bit process fit it; the POSIX and
// fake layers hand out small handle values that fit it as well.
#pragma once

#include <cstdint>

#include "platform_api.h"

inline std::uint32_t HandleToField(HANDLE handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

inline HANDLE FieldToHandle(std::uint32_t field) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(field));
}
