// What the contract cases need from a platform besides the Win32 subset
// itself: a communications device with a far side that sends and receives,
// and a way to see whether a read would ever end on its own. Each test
// program links one platform (the fake, or the POSIX layer on a
// pseudo-terminal) and gives its adaptor to the cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform_api.h"

using Bytes = std::vector<std::uint8_t>;

class PlatformUnderTest {
  public:
    virtual ~PlatformUnderTest() = default;

    // A fresh communications device for one case, and everything of it gone.
    virtual void SetUp() = 0;
    virtual void TearDown() = 0;

    // The name CreateFileA opens the device by, and a name of no device.
    virtual std::string Port() const = 0;
    virtual std::string MissingPort() const = 0;

    // Whether a break reaches the line: not under the arm64 build's emulator,
    // which answers ENOSYS to the break ioctls.
    virtual bool CarriesBreak() const { return true; }

    // The far side sends bytes: now (they are waiting when this returns), or
    // after ms, while the case goes on.
    virtual void Send(const Bytes& bytes) = 0;
    virtual void SendAfter(std::uint64_t ms, const Bytes& bytes) = 0;
    // What the far side has received, up to count bytes.
    virtual Bytes Received(std::size_t count) = 0;

    // Reads count bytes from handle and tells whether the read ended by
    // itself; a read that did not is then given its bytes, so that it ends.
    virtual bool ReadEndsOnItsOwn(HANDLE handle, DWORD count) = 0;
};

// The platform that this test program links.
std::shared_ptr<PlatformUnderTest> LinkedPlatform();
