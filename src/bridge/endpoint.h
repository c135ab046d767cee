#pragma once

// The similarity endpoint the DJ types in the page's settings: which URLs are taken, and the
// network rules that let the page reach that endpoint's origin and no other web address.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

struct WebOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case: a name, a dotted IPv4 address or a bracketed IPv6 one
  int port = 0;        // 0: the scheme's default
  bool operator==(const WebOrigin&) const = default;
  // As a browser writes it: "https://models.example", "http://127.0.0.1:8080".
  std::string text() const;
};

// A web address is a few hundred characters at most; past this it is not one the DJ typed.
inline constexpr std::size_t kMaxEndpointBytes = 2048;

// The origin of an endpoint URL, or nothing when the page may not be given it: only http and
// https URLs of at most kMaxEndpointBytes printable ASCII characters (the page sends the URL as
// its own URL parser writes it: host names in punycode, the rest percent-encoded), written
// "scheme://host[:port][/...]", with no user name or password. A host that a browser would
// write otherwise (an IPv4 address spelled "127.1" or in hex) is refused rather than guessed.
std::optional<WebOrigin> endpointOrigin(std::string_view url);

// WebKit content-filter rules (a JSON rule list, the content-blocker format) that block every
// http, https, ws and wss request except those to the `allowed` origins. file:, data: and blob:
// URLs, and anything else the program serves under a scheme of its own, are left alone.
std::string networkRules(std::span<const WebOrigin> allowed);

}  // namespace vantrel
