// The contract cases on the POSIX layer: a fresh pseudo-terminal per case,
// whose master end is the far side of the line; bytes sent later come from
// a thread of the far side's own.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "../support/emulated_exec.h"
#include "platform_contract.h"

namespace {

using namespace std::chrono_literals;

class PosixUnderTest : public PlatformUnderTest {
  public:
    void SetUp() override {
        char name[64] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0) << std::strerror(errno);
        slavePath_ = name;
        // A serial line carries bytes unchanged: no echo, no line editing
        // until the layer sets the line itself.
        termios tio{};
        ASSERT_EQ(tcgetattr(slave_, &tio), 0);
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
    }
    void TearDown() override {
        if (sender_.joinable()) sender_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    std::string Port() const override { return slavePath_; }
    std::string MissingPort() const override { return "ttyNONE9"; }
    bool CarriesBreak() const override { return !testexec::UnderEmulator(); }

    void Send(const Bytes& bytes) override {
        int before = Waiting();
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The terminal moves bytes to the slave side in the background.
        for (int i = 0; i < 2000 && Waiting() < before + static_cast<int>(bytes.size()); ++i) usleep(1000);
        ASSERT_GE(Waiting(), before + static_cast<int>(bytes.size())) << "bytes did not arrive";
    }
    void SendAfter(std::uint64_t ms, const Bytes& bytes) override {
        // One sender at a time, in the order asked: each waits for the one before.
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::thread before = std::move(sender_);
        const int fd = master_;
        sender_ = std::thread([before = std::move(before), due, bytes, fd]() mutable {
            if (before.joinable()) before.join();
            std::this_thread::sleep_until(due);
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        });
    }
    Bytes Received(std::size_t count) override {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd watched{master_, POLLIN, 0};
            if (poll(&watched, 1, 2000) <= 0) break;
            std::uint8_t chunk[256];
            const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    bool ReadEndsOnItsOwn(HANDLE handle, DWORD count) override {
        std::atomic<bool> ended{false};
        std::thread reader([&] {
            Bytes buffer(count + 1);
            DWORD got = 0;
            ReadFile(handle, buffer.data(), count, &got, nullptr);
            ended = true;
        });
        for (int i = 0; i < 50 && !ended; ++i) std::this_thread::sleep_for(10ms);
        const bool endedByItself = ended;
        if (!endedByItself) {
            const Bytes release(count, 0x55);  // more than the read can still be missing
            if (write(master_, release.data(), release.size()) != static_cast<ssize_t>(release.size())) std::abort();
        }
        reader.join();
        return endedByItself;
    }

  private:
    int Waiting() const {
        int waiting = 0;
        return ioctl(slave_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::thread sender_;
};

}  // namespace

std::shared_ptr<PlatformUnderTest> LinkedPlatform() { return std::make_shared<PosixUnderTest>(); }

INSTANTIATE_PLATFORM_CONTRACT(Posix);
