/*
 * Runs each piece of a gateway test as a real process or connection: a temporary folder holds
 * every config, key and log; a Child forks and execs a program inside it with its output appended
 * to a log there; and Broker and Gateway each own one Child. A Client is a libmosquitto MQTT v5
 * connection whose callbacks run on the library's own thread and append every message under a
 * mutex, waking waiters through one condition variable. The folder has to outlive every process
 * that writes into it.
 */
#include "gateway_fixture.h"

#include "../support/emulated_exec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gatewaytest {

using namespace std::chrono_literals;

// mkdtemp fills in the trailing XXXXXX in place, which is why it is given the string's own
// writable buffer.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oxak7-gw-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when the folder is already gone or
// cannot be removed.
TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Replaces any earlier file of that name and returns the full path, ready to be put into a config.
std::string TempFolder::Write(const std::string& name, const std::string& contents) const {
    const auto path = path_ / name;
    std::ofstream(path) << contents;
    return path.string();
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads the number
// back. The socket is closed before returning so that the broker can bind the port.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

// True once something accepts TCP connections on the loopback port; Broker::Start polls it.
bool PortAnswers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

// The command comes from testexec::WithEmulator. In the child, chdir makes relative paths such as
// "./plc0" resolve in the folder. Stdout and stderr share the log, opened for appending, so a
// process started again under the same log name adds to the earlier output. Wait sees 126 if chdir
// fails and 127 if exec fails.
Child::Child(const std::vector<std::string>& args, const std::filesystem::path& folder, const std::string& logName)
    : logPath_(folder / logName) {
    const std::vector<std::string> command = testexec::WithEmulator(args);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 1);
        dup2(log, 2);
        std::vector<char*> argv;
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

// A child not yet reaped by Wait is killed and reaped here, so none outlives its owner.
Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Does nothing once Wait has reaped the process, because pid_ is then -1.
void Child::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

// Polls every 10 ms. If the deadline passes, the child is killed and -1 is returned. A child that
// dies from a signal also gives -1, since WIFEXITED is false: SIGKILL gives -1, and SIGTERM
// handled by the program followed by a normal exit gives 0. Later calls return the cached code.
int Child::Wait(int timeoutMs) {
    if (pid_ <= 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

// Reads the file again on each call, so the text covers everything written up to now.
std::string Child::Log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Throws with the tool's log if it does not exit with 0 within 30 s.
void RunToTheEnd(const std::vector<std::string>& args, const TempFolder& folder, const std::string& logName) {
    Child child(args, folder.Path(), logName);
    if (child.Wait(30000) != 0) throw std::runtime_error(args[0] + " failed: " + child.Log());
}

}  // namespace

TestCertificates MakeTestCertificates(const TempFolder& folder, const std::string& name) {
    const auto file = [&](const std::string& suffix) { return (folder.Path() / (name + suffix)).string(); };
    const TestCertificates made{file("-ca.crt"), file("-broker.crt"), file("-broker.key")};
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=" + name + " test CA"};
    ca.insert(ca.end(), newKey.begin(), newKey.end());
    ca.insert(ca.end(), {"-keyout", file("-ca.key"), "-out", made.caFile});
    RunToTheEnd(ca, folder, "openssl.log");
    std::vector<std::string> request = {"openssl", "req", "-subj", "/CN=127.0.0.1"};
    request.insert(request.end(), newKey.begin(), newKey.end());
    request.insert(request.end(), {"-keyout", made.keyFile, "-out", file("-broker.csr")});
    RunToTheEnd(request, folder, "openssl.log");
    const std::string extensions = folder.Write(name + "-broker.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    RunToTheEnd({"openssl", "x509", "-req", "-days", "2", "-in", file("-broker.csr"), "-CA", made.caFile, "-CAkey",
                 file("-ca.key"), "-CAcreateserial", "-extfile", extensions, "-out", made.certFile},
                folder, "openssl.log");
    return made;
}

// The broker is running once construction returns; Stop and Start can then cycle it on the same
// port.
Broker::Broker(const TempFolder& folder, int port, Credentials security)
    : folder_(folder), port_(port), security_(std::move(security)) {
    Start();
}

Broker::~Broker() { Stop(); }

// The config is written afresh on each start, and the listener is bound to loopback only.
void Broker::Start() {
    // Run as root, mosquitto would read the test's key and password files as
    // its own user, which cannot enter the test's folder; it stays root then.
    std::string text = "listener " + std::to_string(port_) + " 127.0.0.1\nuser root\n";
    // Without a user, anonymous clients are let in. With one, a new password file is generated by
    // mosquitto_passwd at every start.
    if (security_.user.empty()) {
        text += "allow_anonymous true\n";
    } else {
        const std::string passwords = (folder_.Path() / "mosquitto.passwords").string();
        RunToTheEnd({"mosquitto_passwd", "-b", "-c", passwords, security_.user, security_.password}, folder_,
                    "mosquitto_passwd.log");
        text += "allow_anonymous false\npassword_file " + passwords + "\n";
    }
    if (!security_.caFile.empty()) {
        text +=
            "cafile " + security_.caFile + "\ncertfile " + security_.certFile + "\nkeyfile " + security_.keyFile + "\n";
    }
    if (!security_.acl.empty()) text += "acl_file " + folder_.Write("mosquitto.acl", security_.acl) + "\n";
    const std::string conf = folder_.Write("mosquitto.conf", text);
    process_ = std::make_unique<Child>(std::vector<std::string>{OXAK7_MOSQUITTO_PATH, "-c", conf}, folder_.Path(),
                                       "mosquitto.log");
    // Waits up to 500 × 10 ms = 5 s for the port to answer before giving up with the broker's log.
    for (int i = 0; i < 500 && !PortAnswers(port_); ++i) std::this_thread::sleep_for(10ms);
    if (!PortAnswers(port_)) throw std::runtime_error("mosquitto did not start: " + process_->Log());
}

// SIGTERM, then up to 5 s before Wait kills it. Resetting process_ makes a second Stop, such as
// the destructor's, do nothing.
void Broker::Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(5000);
    process_.reset();
}

// Each callback takes the client's mutex and notifies changed_, which every waiting Client method
// rechecks.
struct ClientCallbacks {
    static void Connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        auto* client = static_cast<Client*>(self);
        std::lock_guard lock(client->mutex_);
        // Holds the latest connect result, so a refused connect leaves it false.
        client->connected_ = rc == 0;
        client->changed_.notify_all();
    }
    static void Subscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        auto* client = static_cast<Client*>(self);
        std::lock_guard lock(client->mutex_);
        // Counts acknowledgements; Subscribe compares this count with its value from before the
        // request.
        ++client->subscribed_;
        client->changed_.notify_all();
    }
    static void Message(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props) {
        auto* client = static_cast<Client*>(self);
        Received received;
        received.topic = message->topic;
        received.payload.assign(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen));
        received.retained = message->retain;
        received.at = std::chrono::steady_clock::now();
        void* data = nullptr;
        uint16_t length = 0;
        // Correlation data, when present, is copied into the message; the buffer the library
        // allocated is then freed.
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr) {
            received.correlation = std::string(static_cast<const char*>(data), length);
            free(data);
        }
        std::lock_guard lock(client->mutex_);
        client->messages_.push_back(std::move(received));
        client->changed_.notify_all();
    }
};

// MQTT v5 is needed for correlation data and response topics. `this` is the userdata that the
// callbacks cast back. The connection is made asynchronously with a 30 s keepalive, and
// mosquitto_loop_start runs the network thread.
Client::Client(int port, const std::string& id, const Credentials& credentials) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!credentials.user.empty()) {
        mosquitto_username_pw_set(mosq_, credentials.user.c_str(), credentials.password.c_str());
    }
    if (!credentials.caFile.empty()) {
        mosquitto_tls_set(mosq_, credentials.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    mosquitto_connect_v5_callback_set(mosq_, &ClientCallbacks::Connect);
    mosquitto_subscribe_v5_callback_set(mosq_, &ClientCallbacks::Subscribe);
    mosquitto_message_v5_callback_set(mosq_, &ClientCallbacks::Message);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
}

// Disconnecting first lets the loop thread end before the handle is destroyed.
Client::~Client() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

// Returns false if no successful connect is seen within the timeout.
bool Client::Connected(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return connected_; });
}

// Subscribes at QoS 1 and waits for one more acknowledgement. Retained messages can arrive right
// after it returns.
bool Client::Subscribe(const std::string& filter, int timeoutMs) {
    if (!Connected(timeoutMs)) return false;
    int before = 0;
    {
        std::lock_guard lock(mutex_);
        before = subscribed_;
    }
    mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, 0, nullptr);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return subscribed_ > before; });
}

// Publishes at QoS 1; properties are built only for the options given.
void Client::Publish(const std::string& topic, const std::string& payload, bool retain,
                     const std::optional<std::string>& correlation, const std::string& responseTopic) {
    mosquitto_property* props = nullptr;
    if (!responseTopic.empty()) mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
    if (correlation) {
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation->data(),
                                      static_cast<uint16_t>(correlation->size()));
    }
    mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain,
                         props);
    mosquitto_property_free_all(&props);
}

// On each wake-up the messages are scanned from index `from`, and a copy of the first match is
// returned, or nullopt on timeout. Passing Count() taken before a publish skips older messages on
// the same topic.
std::optional<Received> Client::WaitFor(const std::string& topic, std::function<bool(const Received&)> accept,
                                        int timeoutMs, std::size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (std::size_t i = from; i < messages_.size(); ++i) {
            if (messages_[i].topic == topic && accept(messages_[i])) {
                found = messages_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

// Exact topic match only, with no wildcards, in arrival order.
std::vector<Received> Client::On(const std::string& topic) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> found;
    for (const auto& message : messages_) {
        if (message.topic == topic) found.push_back(message);
    }
    return found;
}

std::size_t Client::Count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

// -1e300 marks a payload with no numeric value.
double ValueOf(const Received& message) {
    const auto json = nlohmann::json::parse(message.payload, nullptr, false);
    return json.is_object() && json["value"].is_number() ? json["value"].get<double>() : -1e300;
}

std::string QualityOf(const Received& message) {
    const auto json = nlohmann::json::parse(message.payload, nullptr, false);
    return json.is_object() && json["quality"].is_string() ? json["quality"].get<std::string>() : "";
}

// The pty is created at folder/name, which is what a config's "./name" reaches from the child's
// working folder.
std::unique_ptr<oxak7::sim::PlcSimulator> StartSimulator(const TempFolder& folder, const std::string& name,
                                                         oxak7::sim::SimOptions options) {
    return oxak7::sim::PlcSimulator::StartOnPty(std::move(options), (folder.Path() / name).string());
}

// A non-empty OXAK7_GATEWAY_PATH takes the place of the built-in path.
std::string GatewayPath() {
    const char* other = std::getenv("OXAK7_GATEWAY_PATH");
    return other != nullptr && *other != '\0' ? other : OXAK7_GATEWAY_PATH;
}

// Writes name.toml and starts the gateway with that file as its only argument.
Gateway::Gateway(const TempFolder& folder, const std::string& configText, const std::string& name) {
    const std::string config = folder.Write(name + ".toml", configText);
    process_ = std::make_unique<Child>(std::vector<std::string>{GatewayPath(), config}, folder.Path(), name + ".log");
}

Gateway::~Gateway() { Stop(); }

// Returns Wait's code: 0 for a clean exit on SIGTERM, -1 if killed after 10 s. A second call, such
// as the destructor's, returns the cached code.
int Gateway::Stop() {
    process_->Signal(SIGTERM);
    return process_->Wait(10000);
}

}  // namespace gatewaytest
