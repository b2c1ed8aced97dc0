// A host that defines no err(): the driver's lines must reach libkorvex.so's
// err, never the C library's err(3), which would end the process.
#include <cstdio>

#include "load_driver.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const OxaMainFunction oxaMain = LoadOxaMain(argv[1]);
    if (oxaMain == nullptr) return 2;
    DriverInfo info{};
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
    const int32_t result = oxaMain(&request);
    std::printf("host still running, result %d\n", result);
    return result == 0 ? 0 : 1;
}
