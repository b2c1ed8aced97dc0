/*
 * Holds the checks the web server puts each request through: base64 decoding and a constant-time
 * comparison for HTTP basic authentication, parsing of the Host header to tell whether it names
 * loopback, and a comparison of Origin and Sec-Fetch-Site against Host. The functions share no
 * state and may be called in any order. Host names and origins are lowercased before they are
 * compared.
 */
#include "web_auth.h"

#include <algorithm>
#include <cctype>

#include "config.h"

namespace oxak7::gateway {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// "host:80" and "host:443" are "host": browsers leave the default port out
// of Origin, and some clients and proxies out of Host.
std::string WithoutDefaultPort(std::string host) {
  // A bare ":80" stays as it is, since the host must be longer than the suffix; "gw:443" becomes
  // "gw".
  for (const std::string_view port : {":80", ":443"}) {
    if (host.size() > port.size() && host.compare(host.size() - port.size(), port.size(), port) == 0) {
      host.resize(host.size() - port.size());
    }
  }
  return host;
}

// One character of the standard alphabet to its 6-bit value; '=' and the URL alphabet's '-' and
// '_' give -1.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; an '=' anywhere else reaches Sextet and fails, as
    // does "A===" or "Q=Q=".
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    unsigned bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - static_cast<std::size_t>(padding) ? 0 : Sextet(text[i + k]);
      if (value < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<unsigned>(value);
    }
    // Four sextets make 24 bits, written as up to three bytes: "QUI=" gives 16, 20, 8 and a zero,
    // so bits hold 0x414200 and, with one pad, the bytes 0x41 0x42.
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

bool SameInConstantTime(std::string_view a, std::string_view b) {
  // A length mismatch is recorded but the loop still runs over the shorter length, so the time
  // depends on the lengths alone.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t length = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < length; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool AuthorizationCarries(std::string_view header, std::string_view password) {
  constexpr std::string_view kScheme = "Basic ";
  // The scheme must match exactly, case and single space included.
  if (header.substr(0, kScheme.size()) != kScheme) return false;
  const auto decoded = DecodeBase64(header.substr(kScheme.size()));
  if (!decoded) return false;
  // The user name is everything before the first colon and is ignored; the password is all after
  // it, so it may contain colons.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  return SameInConstantTime(std::string_view(*decoded).substr(colon + 1), password);
}

bool HostHeaderNamesLoopback(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  // Bracketed IPv6 form such as "[::1]:8080": after ']' there must be nothing, or ':' followed by
  // at least one character.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  // The port, if any, must be one to five digits.
  if (name.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  return IsLoopbackAddress(Lower(name));
}

bool FromThePagesOrigin(std::string_view origin, std::string_view fetchSite, std::string_view host) {
  // "same-site" and "cross-site", or any other value, are refused.
  if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none") return false;
  // No Origin while Sec-Fetch-Site passes is taken as a non-browser client or a typed request.
  if (origin.empty()) return true;
  // The scheme is not compared: one port serves one of them, and a proxy in
  // front may speak HTTPS to the browser and HTTP to the page.
  const std::string lower = Lower(origin);
  const auto colon = lower.find("://");
  if (colon == std::string::npos || host.empty()) return false;
  const std::string scheme = lower.substr(0, colon);
  if (scheme != "http" && scheme != "https") return false;
  return WithoutDefaultPort(lower.substr(colon + 3)) == WithoutDefaultPort(Lower(host));
}

}  // namespace oxak7::gateway
