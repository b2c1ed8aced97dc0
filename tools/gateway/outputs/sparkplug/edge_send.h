// How the edge node's parts publish: one message on the node's session,
// with the next seq. False when the session is lost.
#pragma once

#include <functional>
#include <string>

#include "payloads.h"

namespace oxak7::gateway::sparkplug {

// `messageId`, if given, receives the library's id of the message.
using SendMessage = std::function<bool(const std::string& topic, Payload& payload, int* messageId)>;

}  // namespace oxak7::gateway::sparkplug
