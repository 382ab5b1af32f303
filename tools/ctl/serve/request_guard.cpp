/*
 * Reads the listen address and decides from a request's headers whether it may pass. The Host
 * check and parse_listen share split_host_port, so an address is split by the same rules on both
 * sides, and parse_listen leaves a numeric address that check_host can compare as text. The checks
 * return a Refusal with its message, or nothing when the request passes; a wrong --listen throws
 * instead.
 */
#include "tools/ctl/serve/request_guard.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace korvalt::ctl::serve {

namespace {

// inet_pton takes numeric addresses only and looks up no names.
bool is_ipv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}
bool is_ipv6(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

struct HostPort {
  std::string host;
  std::optional<int> port;
};

// "name:port", "[v6]:port", or without the port.
std::optional<HostPort> split_host_port(std::string_view text) {
  HostPort out;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find(':') != colon) return std::nullopt;  // bare IPv6 needs brackets
    // Without a colon, substr(0, npos) takes the whole text as the host.
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port_text = text.substr(colon + 1);
  }
  // The ends_with test sends "host:" into the number parse, where the empty port fails, instead of
  // passing it as a host without a port.
  if (!port_text.empty() || text.ends_with(':')) {
    int port = -1;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character it can't use, so comparing `end` rejects "80x". It
    // also reads a minus sign, hence the test for below 0.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port < 0 || port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

bool ListenAddress::loopback() const { return host.starts_with("127.") || host == "::1"; }
bool ListenAddress::wildcard() const { return host == "0.0.0.0" || host == "::"; }

ListenAddress parse_listen(std::string_view text) {
  const bool port_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const auto hp = split_host_port(port_only ? "127.0.0.1:" + std::string(text) : std::string(text));
  if (!hp || !hp->port)
    throw std::invalid_argument("--listen " + std::string(text) + ": give ADDRESS:PORT, for example 127.0.0.1:8080");
  ListenAddress out{hp->host == "localhost" ? "127.0.0.1" : hp->host, *hp->port};
  if (!is_ipv4(out.host) && !is_ipv6(out.host))
    throw std::invalid_argument("--listen " + std::string(text) + ": '" + hp->host +
                                "' is not an IP address of this machine (127.0.0.1 for this machine alone)");
  return out;
}

std::string random_token() {
  std::random_device source;
  std::string out;
  char four[5];
  for (int i = 0; i < 8; ++i) {
    // Each round adds 16 bits as four digits. The zero padding keeps the length at 32: 0x2F gives
    // "002f".
    std::snprintf(four, sizeof four, "%04x", static_cast<unsigned>(source() & 0xFFFF));
    out += four;
  }
  return out;
}

std::optional<std::string> shown_token(std::string_view query_token, std::string_view cookie_header) {
  // A token in the URL decides alone: if it is wrong, the cookie is not tried.
  if (!query_token.empty()) return std::string(query_token);
  // "a=1; korvalt_token=...; b=2"
  std::size_t at = 0;
  while (at < cookie_header.size()) {
    auto end = cookie_header.find(';', at);
    if (end == std::string_view::npos) end = cookie_header.size();
    auto item = cookie_header.substr(at, end - at);
    while (item.starts_with(' ')) item.remove_prefix(1);
    // The '=' must follow the name directly, so a cookie called "korvalt_token2" does not match.
    if (item.starts_with(kTokenCookie) && item.size() > kTokenCookie.size() && item[kTokenCookie.size()] == '=')
      return std::string(item.substr(kTokenCookie.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<Refusal> check_host(std::string_view host_header, const ListenAddress& listen, int bound_port) {
  const Refusal refused{403, "refused: the Host '" + std::string(host_header) +
                                 "' is not this server's; open the address korvalt-ctl serve printed"};
  const auto hp = split_host_port(host_header);
  // `port` is optional, and an empty one equals no number, so a Host without a port is refused.
  if (!hp || hp->port != bound_port) return refused;
  const std::string host = lower(hp->host);
  if (host == "localhost" || host == listen.host) return std::nullopt;
  if (listen.wildcard() && (is_ipv4(host) || is_ipv6(host))) return std::nullopt;
  if (listen.loopback() && host == (listen.host == "::1" ? "::1" : "127.0.0.1")) return std::nullopt;
  return refused;
}

std::optional<Refusal> check_origin(std::string_view origin_header, std::string_view host_header) {
  if (origin_header == "http://" + lower(host_header)) return std::nullopt;
  return Refusal{403, origin_header.empty() ? "refused: a request that changes the device must come from the page "
                                              "(it carries no Origin)"
                                            : "refused: the Origin '" + std::string(origin_header) +
                                                  "' is not this page; only the page korvalt-ctl serves may change the "
                                                  "device"};
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  // Differences are gathered with OR and judged after the loop, so the first unequal byte does not
  // end it early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

}  // namespace korvalt::ctl::serve
