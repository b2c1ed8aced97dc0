/*
 * Wraps one libmosquitto MQTT 5 client, whose callbacks are static functions that cast the `self`
 * pointer back to the owning MqttLink. Start sets the will, reconnect pauses and callbacks, then
 * connects asynchronously; if that first connect fails, ConnectLater retries on its own thread and
 * starts the library's loop thread once a connect call succeeds. ConnectCallback publishes the
 * birth message, renews subscriptions and counts sessions, while DisconnectCallback clears
 * `connected_`, which Publish checks so nothing is queued while the broker is away. Stop joins the
 * retry thread before disconnecting and stopping the loop.
 */
#include "mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cmath>

#include "broker_client.h"
#include "log.h"

namespace oxak7::gateway {
namespace {

// The will, the birth and status messages, every Publish and every subscription use QoS 1, so each
// publish gets a PUBACK reported through PublishCallback.
constexpr int kQos = 1;

// libmosquitto wants whole seconds, at least one.
unsigned WholeSeconds(double seconds) {
  // For example 0.5 s gives 1, 2.3 s gives 3, and 0 or a negative value gives 1.
  const double rounded = std::ceil(seconds);
  return rounded < 1 ? 1U : static_cast<unsigned>(rounded);
}

}  // namespace

MqttLink::MqttLink(const BrokerConfig& broker, Options options) : broker_(broker), options_(std::move(options)) {
  // May leave `mosq_` null; Start reports that and the destructor checks for it.
  mosq_ = NewBrokerClient(options_.clientId, this);
}

MqttLink::~MqttLink() {
  // Stop ends the loop thread first, so no callback reaches this object while the client is
  // destroyed.
  Stop();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

bool MqttLink::Start(std::string& error) {
  // Without a broker the session stays idle: nothing is published.
  if (!broker_.enabled) return true;
  if (mosq_ == nullptr) {
    error = "cannot make an MQTT client";
    return false;
  }
  // Must precede the connect: the _v5 calls and their properties need MQTT 5.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  if (!SetUpBrokerClient(mosq_, broker_, error)) return false;
  const std::string offline = "offline";
  mosquitto_will_set_v5(mosq_, options_.statusTopic.c_str(), static_cast<int>(offline.size()), offline.data(), kQos,
                        true, nullptr);
  // The final true makes the pause grow from the minimum towards the maximum between attempts of
  // the library's thread.
  mosquitto_reconnect_delay_set(mosq_, WholeSeconds(broker_.reconnectMinSeconds),
                                WholeSeconds(broker_.reconnectMaxSeconds), true);
  mosquitto_connect_v5_callback_set(mosq_, &MqttLink::ConnectCallback);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttLink::DisconnectCallback);
  mosquitto_message_v5_callback_set(mosq_, &MqttLink::MessageCallback);
  mosquitto_publish_v5_callback_set(mosq_, &MqttLink::PublishCallback);
  // A failed TLS handshake reaches no other callback: the library's own
  // error lines are the only word of it.
  mosquitto_log_callback_set(mosq_, &MqttLink::LibraryLogCallback);
  // A broker that is not there yet is no error: the session thread keeps
  // trying with the growing pause.
  const int rc = mosquitto_connect_async(mosq_, broker_.host.c_str(), broker_.port, broker_.keepAliveSeconds);
  // Set before the result is checked, so Stop also joins the retry thread and stops the loop after
  // a failed first connect.
  started_ = true;
  if (rc != MOSQ_ERR_SUCCESS) {
    Log(Priority::kWarning, "mqtt " + options_.clientId + ": cannot reach " + broker_.host + ":" +
                                std::to_string(broker_.port) + " yet (" + mosquitto_strerror(rc) + "), retrying");
    // A failed first connect already logged one warning; DisconnectCallback skips its own
    // "connection lost" warning until a connect succeeds and clears this flag.
    lostLogged_ = true;
    // The library's thread gives up at once after a first connect that
    // failed; until one succeeds, this thread tries again.
    firstConnect_ = std::thread([this] { ConnectLater(); });
    return true;
  }
  const int loop = mosquitto_loop_start(mosq_);
  if (loop != MOSQ_ERR_SUCCESS) {
    error = std::string("MQTT thread: ") + mosquitto_strerror(loop);
    return false;
  }
  return true;
}

void MqttLink::ConnectLater() {
  const auto pause = std::chrono::duration<double>(broker_.reconnectMinSeconds);
  std::unique_lock lock(startMutex_);
  // The predicate ends the loop as soon as Stop sets `stopping_`; otherwise an attempt is made
  // after each pause of `reconnectMinSeconds`, which does not grow here. Stop takes `startMutex_`,
  // so it waits for an attempt under way to finish.
  while (!startStop_.wait_for(lock, pause, [this] { return stopping_; })) {
    if (mosquitto_connect_async(mosq_, broker_.host.c_str(), broker_.port, broker_.keepAliveSeconds) !=
        MOSQ_ERR_SUCCESS) {
      continue;
    }
    const int loop = mosquitto_loop_start(mosq_);
    // Start has already returned true, so this failure can only be logged.
    if (loop != MOSQ_ERR_SUCCESS) SayProblem(std::string("MQTT thread: ") + mosquitto_strerror(loop));
    return;
  }
}

void MqttLink::ConnectCallback(mosquitto* mosq, void* self, int rc, int, const mqtt5__property*) {
  auto* link = static_cast<MqttLink*>(self);
  // A non-zero code is a refusal; SayProblem logs it once, not on every retry.
  if (rc != 0) {
    link->SayProblem(std::string("broker refused the connection: ") + mosquitto_reason_string(rc));
    return;
  }
  // The exchange returns the previous value: the first connect only sets the flag, and every later
  // one counts as a reconnect.
  if (link->everConnected_.exchange(true)) ++link->reconnects_;
  link->lostLogged_ = false;
  {
    std::lock_guard lock(link->problemMutex_);
    // Cleared so that a problem seen before this session is logged again if it comes back.
    link->lastProblem_.clear();
  }
  Log(Priority::kInfo, "mqtt " + link->options_.clientId + ": connected to " + link->broker_.host + ":" +
                           std::to_string(link->broker_.port));
  const std::string& birth = link->options_.birth;
  if (!birth.empty()) {
    // Retained on the status topic, it replaces the will's "offline" left from an earlier unclean
    // drop.
    mosquitto_publish_v5(mosq, nullptr, link->options_.statusTopic.c_str(), static_cast<int>(birth.size()),
                         birth.data(), kQos, true, nullptr);
  }
  for (const auto& topic : link->options_.subscriptions) {
    // A request kept retained on the broker is not sent again at each
    // subscribe; with the retain flag as published, one that arrives live
    // stays marked as retained, to be answered and not executed.
    mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), kQos,
                           MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER, nullptr);
  }
  // Incremented before `connected_` becomes true, so a caller that sees the link connected reads
  // this session's number.
  ++link->sessions_;
  link->connected_ = true;
  if (link->onConnected_) link->onConnected_();
}

void MqttLink::DisconnectCallback(mosquitto*, void* self, int rc, const mqtt5__property*) {
  auto* link = static_cast<MqttLink*>(self);
  // After a refused connect there was no session to lose; the refusal said why.
  const bool wasUp = link->connected_.exchange(false);
  if (rc != 0 && wasUp && !link->lostLogged_) {
    link->lostLogged_ = true;
    Log(Priority::kWarning, "mqtt " + link->options_.clientId + ": connection to the broker lost, reconnecting");
  }
}

void MqttLink::MessageCallback(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props) {
  auto* link = static_cast<MqttLink*>(self);
  if (!link->onMessage_) return;
  MqttMessage received;
  received.topic = message->topic;
  // A zero-length payload, such as an emptied retained topic, leaves `payload` empty.
  if (message->payloadlen > 0) {
    received.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  }
  received.retained = message->retain;
  void* data = nullptr;
  uint16_t length = 0;
  // The library hands back an allocated copy of each property, copied into the string and then
  // freed.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr) {
    received.hasCorrelationData = true;
    received.correlationData.assign(static_cast<const char*>(data), length);
    free(data);
  }
  char* response = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false) != nullptr) {
    received.responseTopic = response;
    free(response);
  }
  link->onMessage_(received);
}

void MqttLink::PublishCallback(mosquitto*, void* self, int messageId, int reasonCode, const mqtt5__property*) {
  auto* link = static_cast<MqttLink*>(self);
  if (link->onAcknowledged_) link->onAcknowledged_(messageId, reasonCode);
}

void MqttLink::LibraryLogCallback(mosquitto*, void* self, int level, const char* text) {
  // Only error-level lines are passed on; this is where a failed TLS handshake shows.
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  static_cast<MqttLink*>(self)->SayProblem(text);
}

void MqttLink::SayProblem(const std::string& problem) {
  {
    std::lock_guard lock(problemMutex_);
    // The same text as the last one logged is dropped, so endless retries do not flood the log.
    if (problem == lastProblem_) return;
    lastProblem_ = problem;
  }
  Log(Priority::kWarning, "mqtt " + options_.clientId + ": " + problem);
}

bool MqttLink::Publish(const std::string& topic, const std::string& payload, bool retain, const MqttMessage* replyTo,
                       int* messageId) {
  // libmosquitto would queue a QoS 1 message while the broker is away and
  // send the whole backlog later; the owner republishes its latest state on
  // connect instead.
  if (!connected_) return false;
  mosquitto_property* properties = nullptr;
  if (replyTo != nullptr && replyTo->hasCorrelationData) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, replyTo->correlationData.data(),
                                  static_cast<uint16_t>(replyTo->correlationData.size()));
  }
  const int rc = mosquitto_publish_v5(mosq_, messageId, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                      kQos, retain, properties);
  // Freed whether or not the publish was accepted.
  mosquitto_property_free_all(&properties);
  return rc == MOSQ_ERR_SUCCESS;
}

bool MqttLink::Answer(const std::string& topic, const std::string& payload, const MqttMessage& request) {
  // Answers are never retained.
  return Publish(request.responseTopic.empty() ? topic : request.responseTopic, payload, false, &request);
}

void MqttLink::Stop(const std::string& finalStatus) {
  // False when Start was never called or the broker is disabled, and after a first Stop, so the
  // destructor's call is harmless.
  if (!started_) return;
  started_ = false;
  // Joined first so that no retry thread calls connect while the client is being disconnected.
  if (firstConnect_.joinable()) {
    {
      std::lock_guard lock(startMutex_);
      stopping_ = true;
    }
    startStop_.notify_all();
    firstConnect_.join();
  }
  if (connected_) {
    int mid = 0;
    mosquitto_publish_v5(mosq_, &mid, options_.statusTopic.c_str(), static_cast<int>(finalStatus.size()),
                         finalStatus.data(), kQos, true, nullptr);
  }
  connected_ = false;
  // A normal disconnection reason, so the broker does not send the will.
  mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  // False waits for the loop thread to end instead of forcing it.
  mosquitto_loop_stop(mosq_, false);
}

}  // namespace oxak7::gateway
