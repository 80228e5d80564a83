// Address texts escaped for the client.
#include <gtest/gtest.h>

#include "net/address.h"
#include "net/http.h"

namespace telvar::net {
namespace {

TEST(EscapeAddress, RefusedBytesArePercentEncodedAndTheRestStays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/a b.jar", "https://h/a%20b.jar"},
      {"https://h/a%20b.jar", "https://h/a%20b.jar"},
      {"https://h/p?q=1&r=a+b#f", "https://h/p?q=1&r=a+b#f"},
      {"https://h/\xC3\xA7\t\x7F", "https://h/%C3%A7%09%7F"},
      {"https://h/\"<>\\^`{|}", "https://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_address(in), out) << in;
  // The escaped form of an address with blanks is one the client takes.
  EXPECT_TRUE(parse_url(escape_address("http://127.0.0.1:1/mods/a b c.jar")).has_value());
}

}  // namespace
}  // namespace telvar::net
