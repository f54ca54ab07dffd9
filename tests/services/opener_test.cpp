// The opener service: only addresses of the open pattern reach the desktop.
#include "services_fixture.hpp"

using services_test::Services;

namespace {

// Each row pairs an address with whether the opener should hand it to the desktop. The rows cover
// an upper-case scheme, a host of one letter, a host that starts with '-', a leading space, an
// empty mailto and an embedded newline, and every one of them must be refused.
TEST_F(Services, OpensOnlyAddressesOfTheOpenPattern) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"https://example.com/a?b", true},
      {"http://x1", true},
      {"mailto:someone@x.y", true},
      {"tel:12345", true},
      {"HTTPS://example.com", false},
      {"https://", false},
      {"https://a", false},
      {"https://-x.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {" https://x.com", false},
      {"mailto:", false},
      {"https://ab\ncd", false},
  };
  for (const auto &[url, allowed] : table) {
    const auto r = h.call("shell:opener|open", {{"url", url}});
    if (allowed) {
      EXPECT_TRUE(r.ok) << url << ": " << r.value;
    } else {
      // A refused address gets this exact text, which quotes the address as the page sent it.
      EXPECT_EQ(r.value, "refused to open `" + url +
                             "`: only mailto:, tel:, http:// and https:// addresses may be opened")
          << url;
    }
  }
  // Only the four allowed addresses reach TestDesktop::open_url, in the order they were asked for,
  // so none of the refused rows opened anything.
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{"https://example.com/a?b", "http://x1",
                                                       "mailto:someone@x.y", "tel:12345"}));
}

} // namespace
