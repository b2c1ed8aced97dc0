/*
 * Launches a headless Chromium with its DevTools protocol on a pair of pipes and drives one page
 * through it. Start forks the browser with the command pipe's read end as descriptor 3 and the
 * answer pipe's write end as descriptor 4. It then creates a blank target and attaches to it in
 * flattened mode, keeping the session id that every page call carries. Each call goes through
 * Command, which writes one NUL-ended JSON message with a fresh id and reads until the answer with
 * that id arrives, dropping events on the way. Bytes read past that answer stay in pending_ for
 * the next call, and all other calls use the pipes and session that Start sets up.
 */
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "web_auth.h"

namespace gatewaytest {
namespace {

// OXAK7_CHROMIUM names another browser binary.
std::string ChromiumPath() {
    // Unset and empty both fall back to /usr/bin/chromium.
    const char* path = std::getenv("OXAK7_CHROMIUM");
    return path != nullptr && *path != '\0' ? path : "/usr/bin/chromium";
}
// Bounds each command as a whole: a browser that stops answering makes the call throw after 30 s
// instead of hanging the test.
constexpr auto kCommandTimeout = std::chrono::seconds(30);

}  // namespace

bool HeadlessChromium::Start(const std::filesystem::path& profile, std::string& error) {
    const std::string chromium = ChromiumPath();
    // A missing or non-executable binary is reported as not installed, which the browser tests
    // turn into a skip.
    if (access(chromium.c_str(), X_OK) != 0) {
        error = chromium + " is not installed";
        return false;
    }
    int commands[2];
    int answers[2];
    // O_CLOEXEC keeps the parent's ends out of the exec'd browser; the copies dup2 makes onto 3
    // and 4 do not carry the flag, so only those two survive execv.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
        error = "no pipes";
        return false;
    }
    const std::string userData = "--user-data-dir=" + profile.string();
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--hide-scrollbars",
                                     "--remote-debugging-pipe",
                                     userData,
                                     "about:blank"};
    // The browser's stdout and stderr go to this file, so a failed start can quote its first line
    // in the error.
    const std::string log = (profile / "chromium.log").string();
    std::filesystem::create_directories(profile);
    pid_ = fork();
    if (pid_ == 0) {
        // The browser reads commands on 3 and answers on 4.
        dup2(commands[0], 3);
        dup2(answers[1], 4);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // A process group of its own lets the destructor kill the browser and every helper it
        // spawned with one kill on the negated pid.
        setpgid(0, 0);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(chromium.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stream buffers the
        // child inherited through fork.
        _exit(127);
    }
    // With the parent's copy of the answer pipe's write end closed, a browser that exits shows up
    // as end-of-file on fromBrowser_ instead of a read that never returns.
    close(commands[0]);
    close(answers[1]);
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    // The descriptors are stored before this check, so the destructor closes them even after a
    // failed fork.
    if (pid_ < 0) {
        error = "cannot start chromium";
        return false;
    }
    try {
        // An empty session sends these to the browser itself; flatten makes the page's messages
        // travel on the same pipe, tagged with sessionId.
        const auto target = Command("Target.createTarget", {{"url", "about:blank"}}, {});
        const auto attached =
            Command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, {});
        session_ = attached["sessionId"];
    } catch (const std::exception& failure) {
        std::ifstream in(log);
        std::string first;
        std::getline(in, first);
        // E.g. a timeout with a log whose first line explains the crash yields
        // "Target.createTarget: no answer from the browser (that line)".
        error = std::string(failure.what()) + (first.empty() ? "" : " (" + first + ")");
        return false;
    }
    return true;
}

HeadlessChromium::~HeadlessChromium() {
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
    // Up to 50 waits of 100 ms, about 5 s, for the browser to end on its own once its pipe is
    // closed, before the whole group is killed.
    if (pid_ > 0) {
        // Closing the pipe ends the browser; its helpers share its process group.
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(-pid_, SIGKILL);
        // WNOHANG: a group that has not yet died after SIGKILL is not waited for.
        waitpid(pid_, nullptr, WNOHANG);
    }
}

nlohmann::json HeadlessChromium::Command(const std::string& method, const nlohmann::json& params,
                                         const std::string& session) {
    // Ids start at 1 and only grow, so each answer matches exactly one request.
    const int id = nextId_++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    // On this pipe each message ends with a NUL byte, not a newline.
    text.push_back('\0');
    // Loops over partial writes; a closed or failing pipe throws instead of retrying.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(toBrowser_, text.data() + sent, text.size() - sent);
        if (n <= 0) throw std::runtime_error("the browser's pipe is closed");
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    for (;;) {
        // Each round first drains complete messages already buffered, which may hold the answer
        // read during an earlier call.
        for (auto end = pending_.find('\0'); end != std::string::npos; end = pending_.find('\0')) {
            // With exceptions off, malformed text becomes a discarded value, so it is skipped like
            // an event instead of throwing.
            const auto answer = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            // Messages with another id or no id are dropped, so an answer can never be taken for a
            // different request.
            if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;  // an event
            if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
            return answer["result"];
        }
        // Recomputed each round, so the 30 s cover all reads of this command together, not each
        // read.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fromBrowser_, POLLIN, 0};
        // A spent deadline, a poll timeout and a poll error all throw the same message.
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error(method + ": no answer from the browser");
        }
        char buffer[65536];
        const ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
        // Zero bytes means the browser closed its end of the pipe.
        if (n <= 0) throw std::runtime_error(method + ": the browser ended");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

nlohmann::json HeadlessChromium::Page(const std::string& method, const nlohmann::json& params) {
    return Command(method, params, session_);
}

void HeadlessChromium::Navigate(const std::string& url) { Page("Page.navigate", {{"url", url}}); }

void HeadlessChromium::Size(int width, int height, bool mobile) {
    Page("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
}

nlohmann::json HeadlessChromium::Evaluate(const std::string& expression) {
    const auto result =
        Page("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    // returnByValue makes the value arrive as JSON; a result without a value field, as for
    // undefined, becomes null.
    return result["result"].value("value", nlohmann::json());
}

bool HeadlessChromium::WaitUntil(const std::string& expression, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // At least one evaluation even with a zero timeout; Boolean() makes any truthy value compare
    // equal to true, and a script exception propagates out of WaitUntil instead of returning
    // false.
    do {
        if (Evaluate("Boolean(" + expression + ")") == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void HeadlessChromium::Screenshot(const std::filesystem::path& file) {
    // captureBeyondViewport captures the whole page, not only the part inside the window size.
    const auto shot = Page("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    // The PNG bytes arrive base64-encoded in data.
    const auto png = oxak7::gateway::DecodeBase64(shot["data"].get<std::string>());
    if (!png) throw std::runtime_error("the screenshot is not base64");
    // The folder is created first, so a fresh artifacts directory works.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *png;
}

}  // namespace gatewaytest
