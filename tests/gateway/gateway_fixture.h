// Real parts for the gateway's tests: a Mosquitto broker on a free loopback
// port, the PLC simulator on a pseudo-terminal, the gateway as a process,
// and an MQTT client that records what it receives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plc_simulator.h"

struct mosquitto;

namespace gatewaytest {

// A fresh folder, removed with all it holds.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& contents) const;  // returns the path

  private:
    std::filesystem::path path_;
};

int FreeLoopbackPort();

// A child process with stdout and stderr in files; killed when dropped.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& folder, const std::string& logName);
    ~Child();
    pid_t Pid() const { return pid_; }
    void Signal(int signal);
    // The exit code, or -1 when it did not exit within `timeoutMs` (then it is killed) or died of a signal.
    // Once it has ended, the same again.
    int Wait(int timeoutMs);
    std::string Log() const;  // what it wrote to stderr (and stdout) so far

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::filesystem::path logPath_;
};

// A certificate authority of a test and a broker certificate it signed for
// 127.0.0.1, made with openssl in the test's folder.
struct TestCertificates {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
TestCertificates MakeTestCertificates(const TempFolder& folder, const std::string& name);

// What a broker asks of its clients, and what a client brings: TLS (the CA
// file; the broker also needs its certificate and key) and a user name with
// its password. All empty: plain TCP, anonymous clients.
struct Credentials {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string user;
    std::string password;
    std::string acl;  // the broker's access control list, as its file holds it
};

class Broker {
  public:
    Broker(const TempFolder& folder, int port, Credentials security = {});
    ~Broker();
    void Start();
    void Stop();
    int Port() const { return port_; }
    std::string Log() const { return process_ ? process_->Log() : ""; }

  private:
    const TempFolder& folder_;
    int port_;
    Credentials security_;
    std::unique_ptr<Child> process_;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::optional<std::string> correlation;
    std::chrono::steady_clock::time_point at{};  // when it arrived
};

// An MQTT 5 client that records every message.
class Client {
  public:
    explicit Client(int port, const std::string& id, const Credentials& credentials = {});
    ~Client();
    bool Connected(int timeoutMs);
    bool Subscribe(const std::string& filter, int timeoutMs = 5000);
    // With `responseTopic`, the request asks to be answered there (MQTT 5).
    void Publish(const std::string& topic, const std::string& payload, bool retain = false,
                 const std::optional<std::string>& correlation = std::nullopt, const std::string& responseTopic = {});
    // The first message since `from` (an index into all messages) on `topic`
    // that `accept` takes; nothing after `timeoutMs`.
    std::optional<Received> WaitFor(const std::string& topic, std::function<bool(const Received&)> accept,
                                    int timeoutMs, std::size_t from = 0);
    std::vector<Received> On(const std::string& topic) const;
    std::size_t Count() const;

  private:
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
    bool connected_ = false;
    int subscribed_ = 0;

    friend struct ClientCallbacks;
};

// JSON fields of a gate message.
double ValueOf(const Received& message);
std::string QualityOf(const Received& message);

// The simulator with the built-in image on a pseudo-terminal behind the
// link `name` in `folder`.
std::unique_ptr<oxak7::sim::PlcSimulator> StartSimulator(const TempFolder& folder, const std::string& name,
                                                         oxak7::sim::SimOptions options = {});

// The gateway program on `configText`, run in `folder` (where the
// simulators' links lie).
class Gateway {
  public:
    Gateway(const TempFolder& folder, const std::string& configText, const std::string& name = "gateway");
    ~Gateway();
    Child& Process() { return *process_; }
    // SIGTERM, then its exit code.
    int Stop();

  private:
    std::unique_ptr<Child> process_;
};

// The gateway program built with the tests, or the one OXAK7_GATEWAY_PATH
// names (to run the tests against another build of it).
std::string GatewayPath();

}  // namespace gatewaytest
