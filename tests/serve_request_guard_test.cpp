// Who the commissioning page's server lets in: the listen address, the
// token, the Host (DNS rebinding) and the Origin of a change.
#include "tools/ctl/serve/request_guard.h"

#include <gtest/gtest.h>

namespace {

using namespace korvalt::ctl::serve;

// Checks the pieces that decide whether a request is served. parse_listen turns the listen text
// into a host and port or throws; shown_token picks the token a request presents and same_token
// compares it; check_host and check_origin return a refusal, or nothing when the request may pass.
// A true result from those two therefore means refused.
TEST(ServeListen, AddressesAndTheirErrors) {
  EXPECT_EQ(parse_listen("127.0.0.1:8080").host, "127.0.0.1");
  EXPECT_EQ(parse_listen("127.0.0.1:8080").port, 8080);
  EXPECT_EQ(parse_listen("localhost:9000").host, "127.0.0.1");
  // A port alone listens on loopback, not on every interface.
  EXPECT_EQ(parse_listen("8081").host, "127.0.0.1");
  EXPECT_EQ(parse_listen("[::1]:8080").host, "::1");
  EXPECT_TRUE(parse_listen("127.0.0.1:0").loopback());
  EXPECT_FALSE(parse_listen("0.0.0.0:8080").loopback());
  EXPECT_TRUE(parse_listen("0.0.0.0:8080").wildcard());
  // Among these, 65536 is one past the largest port, and ::1:8080 lacks the brackets that separate
  // an IPv6 address from its port.
  for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "sensor.example:8080", "::1:8080", "1.2.3:80"})
    EXPECT_THROW(parse_listen(bad), std::invalid_argument) << bad;
}

TEST(ServeToken, FromTheQueryOrTheCookie) {
  EXPECT_EQ(random_token().size(), 32u);
  EXPECT_NE(random_token(), random_token());
  // The query's token wins when both are present.
  EXPECT_EQ(shown_token("abc", "korvalt_token=def"), "abc");
  EXPECT_EQ(shown_token("", "a=1; korvalt_token=def; b=2"), "def");
  // The cookie's name must match whole; sharing a beginning is not enough.
  EXPECT_EQ(shown_token("", "korvalt_tokenx=def"), std::nullopt);
  EXPECT_EQ(shown_token("", ""), std::nullopt);
  EXPECT_TRUE(same_token("0123", "0123"));
  EXPECT_FALSE(same_token("0123", "0124"));
  // A matching prefix is still a different token.
  EXPECT_FALSE(same_token("0123", "012"));
}

struct HostCase {
  const char* listen;
  // The Host header as sent, port included.
  const char* host;
  bool passes;
};

TEST(ServeHost, OnlyThisServersNames) {
  const HostCase cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080", true},
      {"127.0.0.1:8080", "localhost:8080", true},
      {"127.0.0.1:8080", "LOCALHOST:8080", true},
      {"127.0.0.1:8080", "localhost:8081", false},        // another port: another server
      {"127.0.0.1:8080", "localhost", false},
      {"127.0.0.1:8080", "attacker.example:8080", false},  // a name rebound to 127.0.0.1
      {"127.0.0.1:8080", "127.0.0.1.nip.io:8080", false},
      {"127.0.0.1:8080", "192.168.1.5:8080", false},
      {"127.0.0.1:8080", "", false},
      {"[::1]:8080", "[::1]:8080", true},
      {"0.0.0.0:8080", "192.168.1.5:8080", true},  // an address cannot be rebound
      {"0.0.0.0:8080", "sensor-pc.example:8080", false},
      {"192.168.1.5:8080", "192.168.1.5:8080", true},
      {"192.168.1.5:8080", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    const auto listen = parse_listen(c.listen);
    // A value is a refusal, hence the negation when it is compared with passes.
    const auto refused = check_host(c.host, listen, listen.port);
    EXPECT_EQ(!refused.has_value(), c.passes) << c.listen << " Host: " << c.host;
    if (refused) EXPECT_EQ(refused->status, 403);
  }
}

TEST(ServeOrigin, OnlyThePageItself) {
  EXPECT_FALSE(check_origin("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(check_origin("http://localhost:8080", "localhost:8080"));
  EXPECT_TRUE(check_origin("", "127.0.0.1:8080"));
  EXPECT_TRUE(check_origin("null", "127.0.0.1:8080"));
  EXPECT_TRUE(check_origin("http://attacker.example", "127.0.0.1:8080"));
  // Both names reach the same machine, but the Origin must match the Host as written; the next
  // line shows the scheme counts too.
  EXPECT_TRUE(check_origin("http://localhost:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(check_origin("https://127.0.0.1:8080", "127.0.0.1:8080"));
}

}  // namespace
