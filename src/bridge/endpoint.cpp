#include "bridge/endpoint.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dotted IPv4 address as a browser writes one: four decimal parts, 0 to 255, no leading zero.
bool canonicalIpv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A host name a browser keeps as it is (once lower-cased): letters, digits, '-', '_' and dots.
// One whose last label is a number (or 0x...) is an IPv4 address to a browser, which rewrites
// every other spelling of one; only the canonical spelling is taken.
bool plainHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) {
      return false;
    }
  }
  std::string_view last = host;
  if (last.ends_with('.')) last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  const bool numeric = digits(last) || last.starts_with("0x");
  return !numeric || canonicalIpv4(host);
}

bool ipv6Literal(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
  });
}

// The host as a pattern of WebKit's URL filters (a subset of regular expressions).
std::string pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '.' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json rule(std::string filter, const char* action) {
  return {{"trigger", {{"url-filter", std::move(filter)}}}, {"action", {{"type", action}}}};
}

}  // namespace

std::string WebOrigin::text() const {
  return scheme + "://" + host + (port ? ":" + std::to_string(port) : "");
}

std::optional<WebOrigin> endpointOrigin(std::string_view url) {
  if (url.empty() || url.size() > kMaxEndpointBytes) return std::nullopt;
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    return std::nullopt;
  }
  WebOrigin origin;
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  for (char c : url.substr(0, colon)) origin.scheme += lower(c);
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string authority;
  for (char c : rest.substr(0, rest.find_first_of("/?#"))) authority += lower(c);
  // A user name or password would be sent to the host, and fetch refuses such URLs anyway.
  if (authority.find('@') != std::string::npos) return std::nullopt;

  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    origin.host = authority.substr(0, close + 1);
    const std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    if (!ipv6Literal(origin.host)) return std::nullopt;
  } else {
    const size_t portColon = authority.find(':');
    origin.host = authority.substr(0, portColon);
    if (portColon != std::string::npos) port = std::string_view(authority).substr(portColon + 1);
    if (!plainHost(origin.host)) return std::nullopt;
  }
  if (!port.empty()) {
    if (!digits(port) || port.size() > 5) return std::nullopt;
    origin.port = std::stoi(std::string(port));
    if (origin.port < 1 || origin.port > 65535) return std::nullopt;
    if (origin.port == (origin.scheme == "https" ? 443 : 80)) origin.port = 0;
  }
  return origin;
}

std::string networkRules(std::span<const WebOrigin> allowed) {
  // Block first, then lift the block for each allowed origin: in one rule list, a later
  // "ignore-previous-rules" undoes the blocks before it for the requests it matches. Every web
  // URL has a path, so the "/" after the host keeps "models.example.evil.org" out.
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(rule("^https?:", "block"));
  rules.push_back(rule("^wss?:", "block"));
  for (const WebOrigin& origin : allowed) {
    rules.push_back(rule("^" + pattern(origin.text()) + "/", "ignore-previous-rules"));
  }
  return rules.dump();
}

}  // namespace vantrel
