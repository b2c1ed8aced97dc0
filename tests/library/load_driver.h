// Loads the driver library as a host does and finds OxaMain by name.
#pragma once

#include <dlfcn.h>

#include <cstdio>

#include "oxak7/oxak7.h"

using OxaMainFunction = int32_t (*)(OxaRequest*);

// OxaMain of the library at path, or null after a message on stderr.
inline OxaMainFunction LoadOxaMain(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<OxaMainFunction>(dlsym(library, "OxaMain"));
}
