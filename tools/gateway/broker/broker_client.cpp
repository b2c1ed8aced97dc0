/*
 * Gives the gateway's broker sessions one shared libmosquitto set-up. The library is initialised
 * when the first client is made and cleaned up at program exit. Each client then gets the
 * configured credentials and TLS.
 */
#include "broker_client.h"

#include <mosquitto.h>

namespace oxak7::gateway {
namespace {

struct LibraryUse {
  LibraryUse() { mosquitto_lib_init(); }
  ~LibraryUse() { mosquitto_lib_cleanup(); }
};

}  // namespace

mosquitto* NewBrokerClient(const std::string& clientId, void* owner) {
  // A function-local static is initialised once, on the first call, and destroyed at exit.
  static LibraryUse library;
  return mosquitto_new(clientId.c_str(), true, owner);
}

bool SetUpBrokerClient(mosquitto* client, const BrokerConfig& broker, std::string& error) {
  // An empty username or password is passed as null; with both empty, no credentials are set.
  if (!broker.username.empty() || !broker.password.empty()) {
    mosquitto_username_pw_set(client, broker.username.empty() ? nullptr : broker.username.c_str(),
                              broker.password.empty() ? nullptr : broker.password.c_str());
  }
  if (broker.tls) {
    // Without a CA file, the system folder /etc/ssl/certs serves as the CA path; no client
    // certificate or key is given.
    const int rc = mosquitto_tls_set(client, broker.caFile.empty() ? nullptr : broker.caFile.c_str(),
                                     broker.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("TLS set-up: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  return true;
}

}  // namespace oxak7::gateway
