// Who may talk to the commissioning page's server. A server on the
// technician's PC is reachable by every page their browser opens, so each
// request must show the token printed at start (in the URL of the first
// load, then in a cookie), name this server in its Host (a foreign name is
// a DNS rebinding) and, when it changes anything, come from the page itself
// (its Origin).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalt::ctl::serve {

struct ListenAddress {
  std::string host;  // an IP address: "127.0.0.1", "0.0.0.0", "::1"
  int port = 0;      // 0: any free port (the one bound is printed)
  bool loopback() const;
  bool wildcard() const;  // every interface
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "8080" (loopback).
// Throws std::invalid_argument with what is wrong.
ListenAddress parse_listen(std::string_view text);

// 32 hex digits from the system's random source.
std::string random_token();

inline constexpr std::string_view kTokenCookie = "korvalt_token";

// The token a request shows: `?token=` first, then the cookie.
std::optional<std::string> shown_token(std::string_view query_token, std::string_view cookie_header);

// Why a request is refused (nullopt: it may pass). `bound_port` is the port
// actually listened on.
struct Refusal {
  int status;
  std::string message;
};

// Host must be localhost or the listen address (for a listen on every
// interface: any IP address), with the bound port. An IP address cannot be
// rebound to another machine; a name other than localhost can.
std::optional<Refusal> check_host(std::string_view host_header, const ListenAddress& listen, int bound_port);

// A request that changes something must carry the Origin of the page,
// which is "http://" and the Host it was sent to.
std::optional<Refusal> check_origin(std::string_view origin_header, std::string_view host_header);

// Compares in time independent of where the strings differ.
bool same_token(std::string_view a, std::string_view b);

}  // namespace korvalt::ctl::serve
