/*
 * Runs a table of scenarios filtered by group and judges each one by whether the process-wide
 * failure count grew while it ran. The EXPECT macros call RecordFailure, which raises that count
 * and prints the place of the failure. RunScenarios reads the count before and after each
 * scenario, so a scenario passes only if it recorded no failure.
 */
#include "check_runner.h"

#include <cstdio>
#include <cstdlib>

namespace wine_host {
namespace {

// Never reset during the run, so each scenario is judged by how much it changes, not by its value.
int g_failures = 0;

// Exact match against any listed group; an empty list selects nothing.
bool Selected(const Scenario& scenario, const std::vector<std::string>& groups) {
    for (const std::string& group : groups) {
        if (group == scenario.group) return true;
    }
    return false;
}

}  // namespace

void RecordFailure(const char* file, int line, const std::string& what) {
    ++g_failures;
    std::printf("    %s:%d: %s\n", file, line, what.c_str());
}

int FailuresSoFar() { return g_failures; }

int RunScenarios(const std::vector<Scenario>& table, const std::vector<std::string>& groups, HostContext& context) {
    int passed = 0;
    int failed = 0;
    int notRun = 0;
    for (const Scenario& scenario : table) {
        if (!Selected(scenario, groups)) continue;
        if (scenario.run == nullptr) {
            std::printf("NOT RUN  %s: %s (not built yet)\n", scenario.group, scenario.name);
            ++notRun;
            continue;
        }
        std::printf("RUN      %s: %s\n", scenario.group, scenario.name);
        // Flushed before the scenario runs, so the RUN line is already out if the scenario
        // crashes.
        std::fflush(stdout);
        const int before = g_failures;
        scenario.run(context);
        const bool ok = g_failures == before;
        std::printf("%s %s: %s\n", ok ? "PASSED  " : "FAILED  ", scenario.group, scenario.name);
        ++(ok ? passed : failed);
    }
    // Selecting nothing counts as one failure, so the exit code becomes 1 instead of reporting an
    // empty success.
    if (passed + failed + notRun == 0) {
        std::printf("no scenario in the selected groups\n");
        ++failed;
    }
    if (notRun > 0) std::printf("%d not run\n", notRun);
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 && notRun == 0 ? 0 : 1;
}

bool SkipRealTimeBoundUnderEmulator(const std::string& what) {
    // Only whether the variable is set matters; an empty value still skips.
    const char* emulator = std::getenv("OXAK7_EMULATOR_NAME");
    if (emulator == nullptr) return false;
    std::printf(
        "SKIPPED: %s: not kept under the emulator %s (its serial line is slower and uneven); checked under "
        "native Wine\n",
        what.c_str(), emulator);
    return true;
}

void ListScenarios(const std::vector<Scenario>& table) {
    for (const Scenario& scenario : table) {
        std::printf("%-7s %-10s %s\n", scenario.group, scenario.run ? "built" : "not built", scenario.name);
    }
}

}  // namespace wine_host
