// The gateway soak client's journal: one line per event, written by the
// writer, the observer and the fault timeline, each on its own thread.
// Times are seconds since the epoch (the system clock), the same clock the
// soak script's `date +%s.%N` reads.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

inline double SoakNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::string SoakStamp(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

class SoakJournal {
  public:
    explicit SoakJournal(const std::string& path) : out_(path) {
        if (!out_) {
            std::fprintf(stderr, "oxak7_gateway_soak_client: cannot write the journal %s\n", path.c_str());
            std::exit(2);
        }
    }
    void Line(const std::string& line) {
        std::lock_guard lock(mutex_);
        out_ << line << '\n';
    }
    void Flush() {
        std::lock_guard lock(mutex_);
        out_.flush();
    }

  private:
    std::mutex mutex_;
    std::ofstream out_;
};
