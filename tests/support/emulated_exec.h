// In the arm64 build the tests run under qemu-user, which does not start the
// arm64 programs they run by itself (binfmt_misc is not set up here): an
// arm64 program is started through the emulator that OXAK7_EMULATOR_NAME
// names, every other program (the broker, the browser) as it is.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testexec {

inline bool UnderEmulator() { return std::getenv("OXAK7_EMULATOR_NAME") != nullptr; }

inline std::vector<std::string> WithEmulator(std::vector<std::string> argv) {
    const char* emulator = std::getenv("OXAK7_EMULATOR_NAME");
    if (emulator == nullptr || argv.empty()) return argv;
    std::ifstream file(argv[0], std::ios::binary);
    unsigned char header[20] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return argv;
    constexpr unsigned kMachineAarch64 = 183;
    const bool elf = header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
    const unsigned machine = header[18] | (header[19] << 8);
    if (!elf || machine != kMachineAarch64) return argv;
    argv.insert(argv.begin(), emulator);
    return argv;
}

}  // namespace testexec
