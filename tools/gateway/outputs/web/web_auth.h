// Who may use the page: HTTP basic authentication (any user name, the
// password compared in constant time), and on a loopback address only
// requests that name a loopback host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oxak7::gateway {

// Standard base64 with padding; nothing for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

// Equal contents, in a time that depends on the lengths only.
bool SameInConstantTime(std::string_view a, std::string_view b);

// The Authorization header "Basic base64(user:password)" carries `password`.
bool AuthorizationCarries(std::string_view header, std::string_view password);

// The Host header names a loopback address or localhost, with or without a
// port. A page on loopback answers only such requests: another site whose
// name its owner points at 127.0.0.1 (DNS rebinding) would otherwise be the
// page's own origin in the browser, free to read it and to write.
bool HostHeaderNamesLoopback(std::string_view host);

}  // namespace oxak7::gateway
