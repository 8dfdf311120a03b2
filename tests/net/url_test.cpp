#include "net/url.h"

#include <gtest/gtest.h>

#include "net/http_headers.h"

namespace lirra::net {
namespace {

TEST(UrlTest, ResolvesRedirectTargets) {
  struct Case {
    const char* base;
    const char* ref;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h:1/a/b?x=1", "/c", "http://h:1/c"},
      {"http://h:1/a/b", "c?d=2", "http://h:1/a/c?d=2"},
      {"http://h:1/a/b", "../z", "http://h:1/z"},
      {"http://h:1/a", "https://other/x", "https://other/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.base, c.ref).value_or("?"), c.expected) << c.base << " + " << c.ref;
  }
}

TEST(UrlTest, OriginComparesSchemeHostAndPort) {
  EXPECT_TRUE(same_origin("http://Example.com/a", "http://example.com:80/b"));
  EXPECT_FALSE(same_origin("http://example.com/a", "https://example.com/a"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:1000/", "http://127.0.0.1:1001/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:1000/", "http://localhost:1000/"));
  EXPECT_FALSE(same_origin("not a url", "not a url"));
}

TEST(UrlTest, EncodesAndDecodes) {
  EXPECT_EQ(url_encode_path("dir/a b+c.gguf"), "dir/a%20b%2Bc.gguf");
  EXPECT_EQ(url_encode("a/b"), "a%2Fb");
  EXPECT_EQ(url_decode("a%20b%2x%"), "a b%2x%");
  EXPECT_EQ(url_decode("a+b", true), "a b");
  const auto q = parse_query("a=1&b=x+y&&c&d=%C3%A9");
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1].second, "x y");
  EXPECT_EQ(q[2].first, "c");
  EXPECT_EQ(query_value("a=1&d=%C3%A9", "d").value_or(""), "\xC3\xA9");
  EXPECT_FALSE(query_value("a=1", "b"));
  EXPECT_EQ(split_target("/p?q=1").path, "/p");
}

TEST(HttpHeadersTest, NamesIgnoreCaseAndRepeat) {
  HttpHeaders h{{"Content-Type", "text/plain"}, {"Link", "<a>"}, {"link", "<b>"}};
  EXPECT_EQ(h.get("content-type").value_or(""), "text/plain");
  EXPECT_EQ(h.get_all("LINK").size(), 2u);
  h.set("LINK", "<c>");
  EXPECT_EQ(h.get_all("link"), std::vector<std::string>{"<c>"});
  EXPECT_EQ(h.remove("Content-TYPE"), 1u);
  EXPECT_FALSE(h.contains("content-type"));
}

}  // namespace
}  // namespace lirra::net
