/*
 * Checks the header rules with plain strings, without starting a server. Two tables run host names
 * and origins against port 8123, mixing accepted forms with near misses such as a longer port or a
 * foreign name that starts like a local one. The other tests cover reading a token from its
 * headers, comparing it and making it.
 */
#include "window/access.h"

#include <gtest/gtest.h>

namespace vived::window {
namespace {

TEST(WindowAccess, OnlyLoopbackNamesWithThePortAreHosts) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8123", true},     {"localhost:8123", true},
      {"LocalHost:8123", true},     {"[::1]:8123", true},
      {"127.0.0.1", false},         {"127.0.0.1:8124", false},
      {"evil.example:8123", false}, {"localhost.evil.example:8123", false},
      {"127.0.0.2:8123", false},    {"", false},
      {"x127.0.0.1:8123", false},   {"[::1]:81234", false},
      {"0.0.0.0:8123", false},      {"127.0.0.1:8123 ", false},
  };
  for (const Case& c : cases) {
    // The host is printed on failure, since the line number is the same for all cases.
    EXPECT_EQ(isLoopbackHost(c.host, 8123), c.allowed) << c.host;
  }
}

TEST(WindowAccess, AChangeMustComeFromThePageItself) {
  struct Case {
    const char* origin;
    const char* referer;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123", "", true},
      {"http://127.0.0.1:8124", "", false},
      {"https://127.0.0.1:8123", "", false},
      {"http://evil.example", "http://127.0.0.1:8123/", false},  // the origin decides
      {"null", "", false},
      {"", "http://127.0.0.1:8123/index.html", true},
      {"", "http://127.0.0.1:8123", true},
      {"", "http://127.0.0.1:81234/", false},
      {"", "http://127.0.0.1:8123.evil.example/", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    // The Host value stays fixed, so the cases differ only in origin and referer.
    EXPECT_EQ(isOwnOrigin(c.origin, c.referer, "127.0.0.1:8123"), c.allowed)
        << c.origin << " " << c.referer;
  }
}

TEST(WindowAccess, TheTokenIsReadFromItsCookieOrABearerHeader) {
  // Only the cookie of this server's port: another local server's page is
  // sent the others.
  EXPECT_EQ(cookieToken("a=1; vived_token_8123=abc; b=2", 8123), "abc");
  // A cookie whose name is only the beginning of the wanted one is passed over and the search goes
  // on.
  EXPECT_EQ(cookieToken("vived_token_812=x; vived_token_8123=abc", 8123), "abc");
  EXPECT_EQ(cookieToken("vived_token=abc", 8123), "");
  // The wanted name is a prefix of this one, which must not be enough.
  EXPECT_EQ(cookieToken("vived_token_81234=abc", 8123), "");
  EXPECT_EQ(cookieToken("vived_token_8124=abc", 8123), "");
  EXPECT_EQ(cookieToken("xvived_token_8123=abc", 8123), "");
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  // The scheme's letter case and extra spaces around the token do not matter.
  EXPECT_EQ(bearerToken("bearer  abc "), "abc");
  EXPECT_EQ(bearerToken("Basic abc"), "");
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abd", "abc"));
  EXPECT_FALSE(sameToken("ab", "abc"));
  // Two empty texts are equal but must not count as a token, or a request without one would match
  // an unset token.
  EXPECT_FALSE(sameToken("", ""));
}

TEST(WindowAccess, TokensHave128RandomBits) {
  const std::optional<std::string> first = makeToken();
  const std::optional<std::string> second = makeToken();
  // Fatal, because the lines below dereference both.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two tokens of 128 random bits agree by chance about once in 2^128 runs.
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vived::window
