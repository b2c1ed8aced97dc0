// Headless Chromium driven over its DevTools pipe (file descriptors 3 and 4,
// messages ended by NUL): one page, JavaScript evaluated in it, the window
// size and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace gatewaytest {

class HeadlessChromium {
  public:
    // Starts the browser and opens an empty page. False with `error` where
    // Chromium is missing or cannot run here.
    bool Start(const std::filesystem::path& profile, std::string& error);
    ~HeadlessChromium();

    // A DevTools command to the page; its result, or throws std::runtime_error.
    nlohmann::json Page(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    void Navigate(const std::string& url);
    void Size(int width, int height, bool mobile);
    // The value of a JavaScript expression (promises awaited).
    nlohmann::json Evaluate(const std::string& expression);
    // Evaluates `expression` until it is true; false after `timeout`.
    bool WaitUntil(const std::string& expression, std::chrono::milliseconds timeout);
    void Screenshot(const std::filesystem::path& file);

  private:
    nlohmann::json Command(const std::string& method, const nlohmann::json& params, const std::string& session);

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string pending_;
    int nextId_ = 1;
    std::string session_;
};

}  // namespace gatewaytest
