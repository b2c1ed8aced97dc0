// The lifecycle commands over and over in one process, on a pseudo-terminal
// with the real platform: opens, closes, reopens, reconfigurations and
// failed opens leave no descriptor and no memory behind.
//
// OXAK7_CYCLES (default 10000) sets the number of cycles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/workspace.h"
#include "entry/ended_flag.h"
#include "sim_station.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer holds freed blocks back for a while (the file
// lookups of ColdStart allocate and free one each time), which grows the
// resident memory without a leak. Without that hold-back, memory that was
// freed is used again and a real leak still shows, here and in the leak
// check at exit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }
#endif

namespace {

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

long ResidentKilobytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long size = 0, resident = 0;
    const int fields = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return fields == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

ChangeParams ChangeTo(const char* name) {
    ChangeParams change{};
    std::strncpy(change.portName, name, OXA_PORT_NAME_SIZE - 1);
    change.readTimeout = -1;
    return change;
}

// The lines of the cycle so far, for a failure message.
std::string CycleLog(SimStation& rig) { return rig.station.Log().Dump(); }

// One cycle: every lifecycle command, each opening that can fail failing once.
void Cycle(SimStation& rig, const char* missing) {
    StartParams start = rig.StartRecord(5);
    ASSERT_EQ(rig.station.Call(OXA_COLD_START, &start), OXA_DONE);
    ASSERT_EQ(rig.station.Call(OXA_CLOSE_COM, nullptr), OXA_DONE);
    ASSERT_EQ(rig.station.Call(OXA_REOPEN_COM, nullptr), OXA_DONE) << CycleLog(rig);
    ASSERT_EQ(rig.station.Call(OXA_REOPEN_COM, nullptr), OXA_FAILED);  // already open: exclusive use
    ChangeParams same = ChangeTo(rig.portName.c_str());
    ASSERT_EQ(rig.station.Call(OXA_CHANGE_OXA_PARAMS, &same), OXA_FAILED);  // same name while open
    ChangeParams gone = ChangeTo(missing);
    ASSERT_EQ(rig.station.Call(OXA_CHANGE_OXA_PARAMS, &gone), OXA_FAILED);  // closes, then cannot open
    ASSERT_EQ(static_cast<const oxak7::Workspace*>(rig.station.Workspace())->portHandle, 0u);
    ASSERT_EQ(rig.station.Call(OXA_CHANGE_OXA_PARAMS, &same), OXA_DONE);
    ASSERT_EQ(rig.station.Call(OXA_CLOSE_COM, nullptr), OXA_DONE);
    StartParams nowhere = start;
    std::strncpy(nowhere.portName, missing, OXA_PORT_NAME_SIZE - 1);
    ASSERT_EQ(rig.station.Call(OXA_COLD_START, &nowhere), OXA_NOT_DONE);
    rig.station.Log().Clear();
}

TEST(ResourceCycles, DescriptorsAndMemoryStayFlat) {
    const char* text = std::getenv("OXAK7_CYCLES");
    const long cycles = text != nullptr && *text != '\0' ? std::atol(text) : 10000;
    SimStation rig;
    rig.StartSimulator(oxak7::sim::SimOptions{});
    const std::string missing = "./none";  // in the station's own working folder

    // A few cycles first, so that what the process sets up once (the
    // allocator's pools, the test framework's output) is counted as the start.
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(rig, missing.c_str()));
    const int descriptors = OpenDescriptors();
    const long resident = ResidentKilobytes();
    ASSERT_GT(descriptors, 0);
    ASSERT_GT(resident, 0);

    for (long i = 0; i < cycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(Cycle(rig, missing.c_str())) << "cycle " << i;
    }
    const int descriptorsAfter = OpenDescriptors();
    const long residentAfter = ResidentKilobytes();
    std::printf("%ld cycles: %d descriptors before, %d after; resident %ld kB before, %ld kB after\n", cycles,
                descriptors, descriptorsAfter, resident, residentAfter);
    EXPECT_EQ(descriptorsAfter, descriptors);
    EXPECT_LE(residentAfter - resident, 256);
}

}  // namespace
