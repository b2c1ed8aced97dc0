// A small filesystem a test fills and empties again: a tmpfs of a few
// hundred KiB mounted on a folder of its own, so that a disk that runs full
// is a real ENOSPC from the kernel, not a pretend one. Mounting needs root
// (or a mount namespace that allows it); where it cannot be had, Mounted()
// is false and Why() says so, for the test to skip with that reason.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class SmallFilesystem {
  public:
    explicit SmallFilesystem(std::size_t bytes) {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("oxak7-small-fs-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a small tmpfs for the full-disk test (") + std::strerror(errno) +
                   "); it needs root";
            return;
        }
        mounted_ = true;
    }
    ~SmallFilesystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    std::string File(const std::string& name) const { return (folder_ / name).string(); }

    // Takes every free block with a filler file; the writes of others then fail with ENOSPC.
    void Fill() {
        std::ofstream filler(File(".filler"), std::ios::binary | std::ios::app);
        const std::vector<char> block(4096, 'f');
        for (int i = 0; i < 1 << 16 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
            filler.flush();
        }
    }
    // Gives the space back.
    void Empty() {
        std::error_code ignored;
        std::filesystem::remove(File(".filler"), ignored);
    }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};
