// The working folder: entered for its life, left and removed afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "oxak7/hostkit/working_folder.h"

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

TEST(WorkingFolder, IsTheCurrentFolderWhileItLivesAndGoneAfter) {
    const fs::path before = fs::current_path();
    fs::path made;
    {
        // The folder is made under the temp directory with the given prefix and a '-' and made
        // current; canonical() is used in the comparison because the temp path may itself pass
        // through links.
        WorkingFolder folder("oxak7-kit-test");
        made = folder.Path();
        EXPECT_TRUE(fs::is_directory(made));
        EXPECT_EQ(fs::current_path(), fs::canonical(made));
        EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(made.filename().string().rfind("oxak7-kit-test-", 0), 0u);
        folder.WriteFile("OXAK701.INT", "IFG = 3\n");
        // A relative name can only find the file written through WriteFile if the folder is
        // current.
        std::ifstream file("OXAK701.INT");  // relative: the folder is current
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(line, "IFG = 3");
    }
    // Once the folder is gone, the previous current folder is restored and the folder no longer
    // exists.
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_FALSE(fs::exists(made));
}

TEST(WorkingFolder, TwoFoldersInARowAreTwoFolders) {
    fs::path first;
    {
        // Without a prefix the folder still gets a name unique enough that a second folder made
        // right after differs from the first, which is already removed.
        WorkingFolder folder;
        first = folder.Path();
    }
    WorkingFolder second;
    EXPECT_NE(second.Path(), first);
}

TEST(WorkingFolder, IsRemovedWhenAnExceptionPassesAndWithWhatALeftLocked) {
    const fs::path before = fs::current_path();
    fs::path made;
    try {
        WorkingFolder folder("oxak7-kit-test");
        made = folder.Path();
        fs::create_directories("locked/inner");
        folder.WriteFile("locked/inner/file", "x");
        // The inner folder can no longer have entries removed and "locked" can no longer be listed
        // or entered, yet the whole folder must still be removed.
        fs::permissions("locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions("locked", fs::perms::none);
        // The link inside must be removed as a link; the check below shows its target survives.
        fs::create_symlink("/dev/null", "link");
        // The folder is destroyed while the exception unwinds, before the catch runs.
        throw std::runtime_error("the test fails here");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_FALSE(fs::exists(made));
    // The link's target was left alone.
    EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST(WorkingFolder, AFolderThatCannotBeMadeThrowsAndChangesNothing) {
    const fs::path before = fs::current_path();
    // The value is copied because setenv may invalidate the pointer getenv returned;
    // temp_directory_path reads TMPDIR, so a missing folder there makes creation fail.
    const char* previousTmp = std::getenv("TMPDIR");
    const std::string saved = previousTmp != nullptr ? previousTmp : "";
    setenv("TMPDIR", "/nonexistent-oxak7", 1);
    // Construction must throw filesystem_error and leave the current folder unchanged, as checked
    // once TMPDIR is restored.
    EXPECT_THROW(WorkingFolder folder, fs::filesystem_error);
    if (previousTmp != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace oxak7::hostkit
