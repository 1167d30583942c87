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

TEST(HttpUrl, DropsUserNameAndPasswordParseableOrNot) {
  struct Case { std::string url, shown; };
  const Case cases[] = {
      {"https://ann:pw@example.com/a?b=1", "https://example.com/a?b=1"},
      {"https://ann@example.com/a", "https://example.com/a"},
      {"https://example.com/a", "https://example.com/a"},
      {"https://example.com/a@b?c=d@e#f@g", "https://example.com/a@b?c=d@e#f@g"},
      {"http://user:secret@127.0.0.1:1/a b", "http://127.0.0.1:1/a b"},
      {" http://user:secret@host/x", " http://host/x"},
      {"http://us er:sec ret@host", "http://host"},
      {"http://a@b:c@host:80?q", "http://host:80?q"},
      {"http:/user:secret@host/x", "http:/host/x"},
      {"http:///user:secret@host/x", "http:///host/x"},
      {"http:\\\\user:secret@host/x", "host/x"},
      {"ttt:/\\p\\t@x", "ttt:/x"},
      {"HTTP://user:secret@host", "HTTP://host"},
      {"http:user:secret@host/x", "host/x"},
      {"user:secret@host/x", "host/x"},
      {"//user:secret@host/x", "//host/x"},
      {"ftp://user:secret@host", "ftp://host"},
      {"http://user:secret@", "http://"},
      {"@", ""},
      {"0http://user:secret@h/x", "0http://h/x"},
      {"-x://user:secret@h/x", "-x://h/x"},
      {"http:/@@@/u:p@80/[::0]:8080/x", "http://80/[::0]:8080/x"},
      {"", ""},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_without_credentials(c.url), c.shown) << c.url;
  }
}

TEST(HttpUrl, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace qn
