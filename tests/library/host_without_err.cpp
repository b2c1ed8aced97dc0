// A host that defines no err(): the driver's lines must reach libkorvex.so's
// err, never the C library's err(3), which would end the process.
#include <dlfcn.h>

#include <cstdio>

#include "oxak7/oxak7.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    auto oxaMain = reinterpret_cast<int32_t (*)(OxaRequest*)>(dlsym(library, "OxaMain"));
    if (oxaMain == nullptr) return 2;
    DriverInfo info{};
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
    const int32_t result = oxaMain(&request);
    std::printf("host still running, result %d\n", result);
    return result == 0 ? 0 : 1;
}
