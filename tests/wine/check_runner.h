// A small scenario runner for the Windows test host (GoogleTest has no MinGW
// build in Debian). A scenario is a named function that records failed
// expectations; it passes when it records none. A scenario without a
// function is listed but never counted as passed: it has not been built yet.
#ifndef OXAK7_TESTS_WINE_CHECK_RUNNER_H
#define OXAK7_TESTS_WINE_CHECK_RUNNER_H

#include <sstream>
#include <string>
#include <vector>

namespace wine_host {

struct HostContext;

struct Scenario {
    const char* group;
    const char* name;
    void (*run)(HostContext&);  // nullptr: not built yet
};

// Failures recorded by the scenario that is running.
void RecordFailure(const char* file, int line, const std::string& what);
int FailuresSoFar();

// Runs the scenarios of the selected groups in table order and prints one
// line per scenario, then "N not run" when some were not built, then the
// closing line "N passed, N failed". Returns the process exit code: 0 only
// when every selected scenario ran and passed.
int RunScenarios(const std::vector<Scenario>& table, const std::vector<std::string>& groups, HostContext& context);

void ListScenarios(const std::vector<Scenario>& table);

// A bound on real time that does not hold under an emulator: the Wine tests
// name the emulator in OXAK7_EMULATOR_NAME where the host runs in an emulated
// machine, whose serial line is slower and uneven. There it prints one line
// "SKIPPED: <what>: <why>" and returns true, and the caller leaves the check
// out; elsewhere it returns false.
bool SkipRealTimeBoundUnderEmulator(const std::string& what);

template <typename A, typename B>
void ExpectEqual(const A& actual, const B& expected, const char* actualText, const char* file, int line) {
    if (!(actual == expected)) {
        std::ostringstream what;
        what << actualText << " is " << actual << ", expected " << expected;
        RecordFailure(file, line, what.str());
    }
}

}  // namespace wine_host

#define EXPECT_TRUE(condition) \
    ((condition) ? (void)0 : ::wine_host::RecordFailure(__FILE__, __LINE__, "not true: " #condition))
#define EXPECT_EQ(actual, expected) ::wine_host::ExpectEqual((actual), (expected), #actual, __FILE__, __LINE__)

#endif
