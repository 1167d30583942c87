#include "platform/http/http_url.h"

#include <gtest/gtest.h>

#include "platform/http/http_client.h"

namespace qn {
namespace {

TEST(HttpUrl, RefusesWhatCannotBeSent) {
  struct Case { std::string url, error; };
  const Case cases[] = {
      {"", "builder error"},
      {"not a url", "builder error"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"ftp://example.com/x", "builder error for url (ftp://example.com/x)"},
      {"ftp://ann:secret@example.com/x", "builder error for url (ftp://example.com/x)"},
  };
  for (const auto& c : cases) {
    auto r = check_request_url(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  EXPECT_TRUE(check_request_url("http://127.0.0.1:1/x"));
  EXPECT_TRUE(check_request_url("HTTPS://example.com/api/releases/latest"));
}

TEST(HttpUrl, DropsUserNameAndPassword) {
  EXPECT_EQ(url_without_credentials("https://ann:pw@example.com/a?b=1"), "https://example.com/a?b=1");
  EXPECT_EQ(url_without_credentials("https://ann@example.com/a"), "https://example.com/a");
  EXPECT_EQ(url_without_credentials("https://example.com/a"), "https://example.com/a");
}

TEST(HttpUrl, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace qn
