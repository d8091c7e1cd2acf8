#include "inventory.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace lab {
namespace {

TEST(LabInventory, EncodesAsPhpJsonEncodeDoesByDefault) {
  struct Case {
    std::string plain;
    std::string php;
  };
  const Case cases[] = {
      {R"({"image":"https://a.example/x/y.png"})", R"({"image":"https:\/\/a.example\/x\/y.png"})"},
      {R"(["São Paulo","Łukasz","東京"])", R"(["S\u00e3o Paulo","\u0141ukasz","\u6771\u4eac"])"},
      {R"(["📦 😀"])", R"(["\ud83d\udce6 \ud83d\ude00"])"},
      // What the compact writer escapes already stays as it is; so does DEL.
      {R"({"a\"b":"\\ \n \u0001 \u001f)"
       "\x7f"
       R"("})",
       R"({"a\"b":"\\ \n \u0001 \u001f)"
       "\x7f"
       R"("})"},
      {R"({"n":1,"t":true,"x":null,"s":""})", R"({"n":1,"t":true,"x":null,"s":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(c.php, php_json_encoding(c.plain));
  }
}

// The two encodings carry the same documents, and the escapes PHP writes occur on every row.
TEST(LabInventory, SnipeitRowsHoldTheSameValuesInBothEncodings) {
  const std::vector<std::string> php = snipeit_rows(300, SnipeitEncoding::kPhp);
  const std::vector<std::string> plain = snipeit_rows(300, SnipeitEncoding::kPlain);
  ASSERT_EQ(300u, php.size());
  ASSERT_EQ(300u, plain.size());
  size_t non_ascii_rows = 0;
  for (size_t i = 0; i < php.size(); ++i) {
    SCOPED_TRACE(i);
    auto a = agent::json::parse(php[i]);
    auto b = agent::json::parse(plain[i]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_NE(std::string::npos, php[i].find(R"("https:\/\/snipeit.lab.example\/uploads\/)"));
    EXPECT_EQ(std::string::npos, php[i].find('/' + std::string("/")));
    bool escaped = php[i].find("\\u") != std::string::npos;
    bool raw = false;
    for (const char c : plain[i]) raw = raw || static_cast<unsigned char>(c) >= 0x80;
    EXPECT_EQ(raw, escaped);
    for (const char c : php[i]) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    non_ascii_rows += raw ? 1 : 0;
  }
  // Most rows name a person or place outside ASCII.
  EXPECT_GT(non_ascii_rows, 150u);
}

}  // namespace
}  // namespace lab
