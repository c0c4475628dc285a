/*
 * Makes the secret token that a browser or launcher must show, and reads the headers of a request
 * to judge where it comes from. A token goes out through tokenCookie and comes back through
 * cookieToken or bearerToken, both of which give an empty string when they find none. sameToken
 * then compares the result with the real token and refuses an empty one. The functions keep no
 * state; port must be the same when a cookie is written and when it is read.
 */
#include "window/access.h"

#include "platform/browser.h"

namespace vived::window {
namespace {

constexpr std::size_t kTokenBytes = 16;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> makeToken() {
  const std::vector<std::uint8_t> bytes = platform::randomBytes(kTokenBytes);
  // A short result counts as a failure, so a token never has fewer random bits than intended.
  if (bytes.size() != kTokenBytes) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 15]);
  }
  return token;
}

bool isLoopbackHost(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // The colon belongs to the suffix, so for port 8123 "[::1]:81234" does not pass. What is left
  // must then match a name as a whole.
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || equalNoCase(host, "localhost") || host == "[::1]";
}

bool isOwnOrigin(std::string_view origin, std::string_view referer, std::string_view host) {
  const std::string own = "http://" + std::string(host);
  // A given origin settles the matter, even when the referer would fit; "null" is refused here.
  if (!origin.empty()) return equalNoCase(origin, own);
  // A referer is a whole address: its origin is what comes before the path.
  if (referer.size() < own.size() || !equalNoCase(referer.substr(0, own.size()), own)) {
    return false;
  }
  return referer.size() == own.size() || referer[own.size()] == '/';
}

std::string tokenCookieName(int port) {
  return kTokenCookie + std::to_string(port);
}

std::string cookieToken(std::string_view cookieHeader, int port) {
  const std::string name = tokenCookieName(port);
  while (!cookieHeader.empty()) {
    const std::size_t end = cookieHeader.find(';');
    const std::string_view pair = trimmed(cookieHeader.substr(0, end));
    const std::size_t equals = pair.find('=');
    // The whole name must match, in exact letter case. The first match wins, and the value may
    // itself contain '='.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    cookieHeader.remove_prefix(end + 1);
  }
  return {};
}

std::string bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  authorization = trimmed(authorization);
  // Trimming has already turned a bare "Bearer " into 6 characters, so it ends here as no token.
  if (authorization.size() <= kScheme.size() ||
      !equalNoCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  return std::string(trimmed(authorization.substr(kScheme.size())));
}

bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Collects the differing bits of all positions, with no early exit.
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::string tokenCookie(std::string_view token, int port) {
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending
  // it with requests that other sites start. Without an expiry it is a session cookie.
  return tokenCookieName(port) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace vived::window
