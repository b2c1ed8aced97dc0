// Loading the driver as a host does, and what GetOxaInfo tells the host.
#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace oxak7::hostkit {
namespace {

TEST(DriverLibrary, LoadsTheLibraryAndAsksForItsInfo) {
    DriverLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(OXAK7_LIBRARY_PATH, error)) << error;
    EXPECT_TRUE(library.Loaded());
    EXPECT_EQ(library.Path().front(), '/');
    EXPECT_EQ(library.Info().firstFixed, 70);
    EXPECT_EQ(library.Info().workspaceSize, OXA_WORKSPACE_SIZE);
    EXPECT_EQ(library.WorkspaceSize(), static_cast<std::size_t>(OXA_WORKSPACE_SIZE));
    EXPECT_EQ(library.ByOrdinal(1), nullptr);  // ordinals are Windows' own
    library.Unload();
    EXPECT_FALSE(library.Loaded());
    EXPECT_TRUE(library.Path().empty());
}

// The driver's default line is 9600 baud 8E1: the third line word is the
// parity code, the fourth the stop-bits code.
TEST(DriverLibrary, TheDefaultLineIs9600Baud8E1) {
    const LineSettings line = DefaultLine(Driver().Info());
    EXPECT_EQ(line.baudRate, 9600);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 2);    // even
    EXPECT_EQ(line.stopBits, 0);  // one stop bit
    EXPECT_EQ(line.parity, k9600_8E1.parity);
    EXPECT_EQ(line.stopBits, k9600_8E1.stopBits);
}

TEST(DriverLibrary, AFailedLoadGivesTheLoadersReasonAndKeepsWhatWasLoaded) {
    struct Case {
        const char* name;
        std::string path;
        std::string reasonHas;
    };
    const Case cases[] = {
        {"no such file", "/nonexistent/liboxak7.so", "No such file"},
        {"not a library", OXAK7_SOURCE_FILE, "invalid ELF header"},
        {"a library without OxaMain", OXAK7_KORVEX_PATH, "has no OxaMain"},
    };
    for (const Case& c : cases) {
        DriverLibrary library;
        std::string error;
        ASSERT_TRUE(library.Load(OXAK7_LIBRARY_PATH, error)) << error;
        const OxaMainFunction loaded = library.OxaMain();
        EXPECT_FALSE(library.Load(c.path, error)) << c.name;
        EXPECT_NE(error.find(c.reasonHas), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(library.OxaMain(), loaded) << c.name;
        EXPECT_EQ(library.Info().workspaceSize, OXA_WORKSPACE_SIZE) << c.name;
    }
}

TEST(DriverLibrary, AMovedLibraryIsLoadedOnce) {
    DriverLibrary first;
    std::string error;
    ASSERT_TRUE(first.Load(OXAK7_LIBRARY_PATH, error)) << error;
    DriverLibrary second = std::move(first);
    EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    ASSERT_TRUE(second.Loaded());
    DriverInfo info{};
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
    EXPECT_EQ(second.Call(request), OXA_DONE);
    EXPECT_EQ(info.workspaceSize, OXA_WORKSPACE_SIZE);
}

}  // namespace
}  // namespace oxak7::hostkit
