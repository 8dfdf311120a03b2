#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/lan_form.h"
#include "net/multipart.h"

namespace lirra::net::lan_form {
namespace {

const std::string CT = "multipart/form-data; boundary=XyZ";

std::string part(const std::string& head, const std::string& data) {
  return "--XyZ\r\n" + head + "\r\n\r\n" + data + "\r\n";
}

TEST(MultipartTest, BoundaryIsReadFromTheContentType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"quoted b\"", "quoted b"},
      {"multipart/form-data; boundary=  spaced  ", "spaced"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
  }
}

TEST(MultipartTest, PartsAreReadAsFieldsAndFiles) {
  const std::string crlf_clip = "\r\nRIFF\0\x01binary\r\n\r\n";
  const std::string clip(crlf_clip.data(), crlf_clip.size());
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"a field and a file whose bytes begin and end with CR LF",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "hello") +
           part("Content-Disposition: form-data; name=\"reference\"; filename=\"ref.wav\"\r\n"
                "Content-Type: audio/wav",
                clip) +
           "--XyZ--\r\n",
       {{"text", "hello"}},
       {{"reference", clip}}},
      {"a quoted boundary",
       "multipart/form-data; boundary=\"XyZ\"",
       part("Content-Disposition: form-data; name=\"cfg\"", "2.5") + "--XyZ--\r\n",
       {{"cfg", "2.5"}},
       {}},
      {"no boundary: nothing at all",
       "multipart/form-data",
       part("Content-Disposition: form-data; name=\"text\"", "hello") + "--XyZ--\r\n",
       {},
       {}},
      {"a repeated part: the later one wins",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "first") +
           part("Content-Disposition: form-data; name=\"text\"", "second") + "--XyZ--\r\n",
       {{"text", "second"}},
       {}},
      {"a part without a name, or without a head, is skipped",
       CT,
       part("Content-Disposition: form-data", "lost") + "--XyZ\r\nno head at all\r\n" +
           part("Content-Disposition: form-data; filename=\"x.wav\"; name=\"ok\"", "kept") +
           "--XyZ--\r\n",
       {},
       {{"ok", "kept"}}},
      {"an empty field stays an empty field",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "") + "--XyZ--\r\n",
       {{"text", ""}},
       {}},
      {"invalid UTF-8 in a field is replaced, not dropped",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "a\xff") + "--XyZ--\r\n",
       {{"text", "a\xef\xbf\xbd"}},
       {}},
      {"text before the first delimiter is no part",
       CT,
       "Content-Disposition: form-data; name=\"text\"\r\n\r\nsmuggled\r\n" +
           part("Content-Disposition: form-data; name=\"cfg\"", "2.5") + "--XyZ--\r\n",
       {{"cfg", "2.5"}},
       {}},
      {"another boundary that merely begins like the declared one",
       CT,
       "--XyZabc\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n"
       "--XyZabc--\r\n",
       {},
       {}},
      {"the boundary's text inside a part, not at a line's start, is data",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "a--XyZ\r\nb") + "--XyZ--\r\n",
       {{"text", "a--XyZ\r\nb"}},
       {}},
      {"the epilogue after the closing delimiter is no part",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "hi") + "--XyZ--\r\n" +
           part("Content-Disposition: form-data; name=\"cfg\"", "9"),
       {{"text", "hi"}},
       {}},
      {"a body that never closes keeps what it has",
       CT,
       part("Content-Disposition: form-data; name=\"text\"", "cut"),
       {{"text", "cut"}},
       {}},
  };
  for (const auto& c : cases) {
    const MultipartForm form = parse_multipart(c.content_type, c.body);
    EXPECT_EQ(form.fields, c.fields) << c.what;
    const std::map<std::string, std::string> files(form.files.begin(), form.files.end());
    EXPECT_EQ(files, c.files) << c.what;
  }
}

TEST(MultipartTest, WhatTheClientBuildsHasTheExactLayoutAndReadsBack) {
  const std::string body =
      net::build_multipart("b0", {{.name = "text", .data = "hi"}, {.name = "cfg", .data = "2.0"}});
  EXPECT_EQ(body,
            "--b0\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhi\r\n"
            "--b0\r\nContent-Disposition: form-data; name=\"cfg\"\r\n\r\n2.0\r\n"
            "--b0--\r\n");

  std::string clip(4096, '\0');
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>(i * 31);
  clip.replace(0, 2, "\r\n");
  const std::string with_file = net::build_multipart(
      "----lirraabc",
      {{.name = "text", .data = "hi"},
       {.name = "reference", .filename = "ref.wav", .content_type = "audio/wav", .data = clip}});
  const MultipartForm form =
      parse_multipart("multipart/form-data; boundary=----lirraabc", with_file);
  EXPECT_EQ(form.fields.at("text"), "hi");
  EXPECT_EQ(form.files.at("reference"), clip);
}

TEST(MultipartTest, TenThousandPartsAreReadWithoutTrouble) {
  std::string body;
  for (int i = 0; i < 10'000; ++i) {
    body += part("Content-Disposition: form-data; name=\"f" + std::to_string(i % 50) + "\"",
                 std::to_string(i));
  }
  body += "--XyZ--\r\n";
  const MultipartForm form = parse_multipart(CT, body);
  EXPECT_EQ(form.fields.size(), 50u);
  EXPECT_EQ(form.fields.at("f0"), "9950");
}

}  // namespace
}  // namespace lirra::net::lan_form
