// Who may use the window's server: the decisions on one request's headers,
// apart from the HTTP library, so that each rule is tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vived::window {

// The cookie is named after the server's port: cookies do not tell ports
// apart, and every server on 127.0.0.1 would be sent one of a single name.
inline constexpr char kTokenCookie[] = "vived_token_";
std::string tokenCookieName(int port);

// A new token: 128 bits from the system's random source as 32 hexadecimal
// digits; none when the source failed.
std::optional<std::string> makeToken();

// True for a Host header that names this server by a loopback name or
// address with its port: 127.0.0.1:PORT, localhost:PORT or [::1]:PORT. Any
// other name may be a rebinding of a foreign name to this address.
bool isLoopbackHost(std::string_view host, int port);

// True when origin (or, without one, referer) is the page's own address, the
// one the Host header names.
bool isOwnOrigin(std::string_view origin, std::string_view referer, std::string_view host);

// The token a request carries: the value of this port's cookie in a Cookie
// header, or a launcher's "Authorization: Bearer T".
std::string cookieToken(std::string_view cookieHeader, int port);
std::string bearerToken(std::string_view authorization);

// Compares in time that does not depend on where the texts differ.
bool sameToken(std::string_view given, std::string_view token);

// The Set-Cookie value that keeps token for the page served on port.
std::string tokenCookie(std::string_view token, int port);

}  // namespace vived::window
