// What every broker session of the gateway (the JSON topics' and the
// Sparkplug edge node's) sets up alike on its libmosquitto client: the
// library in use for the program's life, the broker's credentials and TLS.
#pragma once

#include <string>

#include "config.h"

struct mosquitto;

namespace oxak7::gateway {

// A new client with a clean session; null when the library cannot make one.
mosquitto* NewBrokerClient(const std::string& clientId, void* owner);
// The broker's credentials and TLS on `client`; false with the reason.
bool SetUpBrokerClient(mosquitto* client, const BrokerConfig& broker, std::string& error);

}  // namespace oxak7::gateway
