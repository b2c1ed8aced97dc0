// A fresh pseudo-terminal per test: the master end plays the far side of
// the line, the slave path is what the layer opens. Descriptors are closed
// again whatever the test did.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform_api.h"

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[64] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
        slavePath = name;
        ASSERT_LE(slavePath.size(), 11u) << "the port name field holds 11 characters";
    }
    void TearDown() override {
        for (HANDLE handle : opened) CloseHandle(handle);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    HANDLE Open(const std::string& name) {
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) opened.push_back(handle);
        return handle;
    }
    void Forget(HANDLE handle) { std::erase(opened, handle); }
    // Under a user-mode emulator (qemu-user, the arm64 build's tests) an ioctl
    // the emulator does not pass on to the kernel fails with ENOSYS, which a
    // kernel never answers for a terminal: the caller skips that check, saying so.
    bool EmulatorLacksIoctl(unsigned long request) const {
        int value = 0;
        return ioctl(slave, request, &value) != 0 && errno == ENOSYS;
    }
    void SendFromFarSide(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<std::uint8_t> ReceiveOnFarSide(std::size_t count, int waitMs = 1000) {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd watched{master, POLLIN, 0};
            if (poll(&watched, 1, waitMs) <= 0) break;
            std::uint8_t chunk[256];
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    // Waits until the slave side has count bytes waiting (the pty moves
    // bytes from master to slave asynchronously).
    void AwaitWaiting(int count) {
        for (int i = 0; i < 200; ++i) {
            int waiting = 0;
            ASSERT_EQ(ioctl(slave, FIONREAD, &waiting), 0);
            if (waiting >= count) return;
            usleep(1000);
        }
        FAIL() << "bytes did not arrive";
    }

    int master = -1;
    int slave = -1;
    std::string slavePath;
    std::vector<HANDLE> opened;
};

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
