// A pseudo-terminal a test holds open for as long as it lives; nobody serves
// its master side unless the test does. Path() is what a host opens.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class HeldPty {
  public:
    HeldPty() {
        char name[64];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        path_ = name;
    }
    ~HeldPty() {
        close(slave_);
        close(master_);
    }
    HeldPty(const HeldPty&) = delete;
    HeldPty& operator=(const HeldPty&) = delete;
    const std::string& Path() const { return path_; }
    int Slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
