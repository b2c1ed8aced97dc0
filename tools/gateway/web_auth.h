// The page's password check: HTTP basic authentication, any user name,
// the password compared in constant time.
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

}  // namespace oxak7::gateway
