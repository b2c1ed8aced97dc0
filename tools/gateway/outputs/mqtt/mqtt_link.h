// One session with the MQTT broker (MQTT 5 over libmosquitto): a will, a
// birth message on every connect, subscriptions renewed on every connect,
// reconnects with a growing pause, and publishing that drops what the
// broker cannot take now (the owner publishes its latest state again when
// the session is back, and keeps in its buffer what must not be lost: the
// broker's acknowledgement of each message is told by its id).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;  // NOLINT(bugprone-reserved-identifier): libmosquitto names it so

namespace oxak7::gateway {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string correlationData;  // MQTT 5 property; empty when absent
  bool hasCorrelationData = false;
  std::string responseTopic;  // MQTT 5 property: where the answer goes; empty when absent
};

class MqttLink {
 public:
  struct Options {
    std::string clientId;
    std::string statusTopic;       // the will sets "offline" here
    std::string birth = "online";  // retained on the status topic at every connect; empty: none (the owner says)
    std::vector<std::string> subscriptions;
  };

  MqttLink(const BrokerConfig& broker, Options options);
  ~MqttLink();  // Stop()
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Called on the session's thread after every connect (also the first),
  // once the birth message and the subscriptions are out.
  void OnConnected(std::function<void()> callback) { onConnected_ = std::move(callback); }
  void OnMessage(std::function<void(const MqttMessage&)> callback) { onMessage_ = std::move(callback); }
  // Called on the session's thread when the broker acknowledged a message
  // (PUBACK), with the id Publish gave it and the broker's reason code (0
  // or below 0x80: taken; 0x80 and above: refused, see RefusalIsFinal).
  void OnAcknowledged(std::function<void(int messageId, int reasonCode)> callback) {
    onAcknowledged_ = std::move(callback);
  }

  // Starts the session thread, which connects and keeps reconnecting. False
  // with `error` only for what no retry can mend (a bad TLS file, no memory).
  bool Start(std::string& error);
  bool Connected() const { return connected_; }

  // QoS 1. False (and nothing queued) while the broker is away. With
  // `replyTo`, the message carries its correlation data.
  // `messageId`, when given, receives the id its acknowledgement will carry.
  bool Publish(const std::string& topic, const std::string& payload, bool retain, const MqttMessage* replyTo = nullptr,
               int* messageId = nullptr);
  // The answer to a request: on its response topic where it gave one, else on `topic`.
  bool Answer(const std::string& topic, const std::string& payload, const MqttMessage& request);

  // Publishes `finalStatus` on the status topic (retained), disconnects
  // cleanly (so the will is not sent) and ends the thread.
  void Stop(const std::string& finalStatus = "offline");

  // Reconnections after the first connect.
  std::uint64_t Reconnects() const { return reconnects_; }
  // Counts the connects; a message published while this read n went out in
  // the n-th session (or was dropped, when Publish said so).
  std::uint64_t Session() const { return sessions_; }

 private:
  static void ConnectCallback(mosquitto* mosq, void* self, int rc, int flags, const mqtt5__property* props);
  static void DisconnectCallback(mosquitto* mosq, void* self, int rc, const mqtt5__property* props);
  static void MessageCallback(mosquitto* mosq, void* self, const mosquitto_message* message,
                              const mqtt5__property* props);
  static void PublishCallback(mosquitto* mosq, void* self, int messageId, int reasonCode, const mqtt5__property* props);
  static void LibraryLogCallback(mosquitto* mosq, void* self, int level, const char* text);
  // Logs why no session comes about (a refusal, a TLS failure) once, not on
  // every retry: again only when the reason changes or after a session.
  void SayProblem(const std::string& problem);
  void ConnectLater();

  BrokerConfig broker_;
  Options options_;
  mosquitto* mosq_ = nullptr;
  std::function<void()> onConnected_;
  std::function<void(const MqttMessage&)> onMessage_;
  std::function<void(int, int)> onAcknowledged_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> everConnected_{false};
  std::atomic<std::uint64_t> reconnects_{0};
  std::atomic<std::uint64_t> sessions_{0};
  bool started_ = false;
  bool lostLogged_ = false;
  std::thread firstConnect_;  // while no first connect succeeded
  std::mutex startMutex_;
  std::condition_variable startStop_;
  bool stopping_ = false;
  std::mutex problemMutex_;
  std::string lastProblem_;
};

}  // namespace oxak7::gateway
