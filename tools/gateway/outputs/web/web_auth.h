// Who may use the page: HTTP basic authentication (any user name, the
// password compared in constant time), on a loopback address only requests
// that name a loopback host, and writes only from the page's own origin.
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

// A request that changes the PLC comes from the page itself: a browser says
// where a request comes from in Sec-Fetch-Site ("same-origin", or "none"
// for one the user typed) and Origin (scheme, the page's own Host). A
// client that is no browser sends neither and passes; a header that is
// there must agree.
bool FromThePagesOrigin(std::string_view origin, std::string_view fetchSite, std::string_view host);

}  // namespace oxak7::gateway
