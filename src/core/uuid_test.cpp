#include "core/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace agent {
namespace {

constexpr std::string_view kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesTheFourFormsInEitherCase) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10b1-426F-9247-bb680e5fe0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (std::string_view form : forms) {
    SCOPED_TRACE(form);
    Result<Uuid> uuid = parse_uuid(form);
    ASSERT_TRUE(uuid.ok()) << uuid.error().chain();
    EXPECT_EQ(kLower, uuid->to_string());
  }
}

TEST(Uuid, FormatsBytesInTextOrder) {
  Uuid uuid;
  // i * 17 repeats one hex digit per byte: 1 gives 0x11, 10 gives 0xaa and 15 gives 0xff, which
  // still fits the cast. A swapped byte or misplaced hyphen therefore shows in the text.
  for (size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", uuid.to_string());
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", Uuid().to_string());
  Result<Uuid> nil = parse_uuid("00000000000000000000000000000000");
  ASSERT_TRUE(nil.ok());
  EXPECT_EQ(Uuid(), nil.value());
}

TEST(Uuid, RefusesOtherTextSayingWhatAndWhere) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string length_error =
      "invalid length: expected 32 characters (simple), 36 (hyphenated), 38 (braced) or 45 "
      "(`urn:uuid:`), found ";
  const Case cases[] = {
      {"", length_error + "0"},
      {"67e5504410b1426f9247bb680e5fe0c", length_error + "31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", length_error + "37"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", length_error + "37"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8\n", length_error + "37"},
      {"\xEF\xBB\xBF"
       "67e55044-10b1-426f-9247-bb680e5fe0c8",
       length_error + "37"},
      {"67x5504410b1426f9247bb680e5fe0c8",
       "invalid character: expected a hexadecimal digit at position 3, found `x`"},
      {"67e55044-10b1-426f-9247-bb680e5fe0g8",
       "invalid character: expected a hexadecimal digit at position 35, found `g`"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected a hexadecimal digit at position 8, found `-`"},
      {"67e550441-0b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected `-` at position 9, found `1`"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-"
       "\x01",
       length_error + "38"},
      {"67e55044 10b1 426f 9247 bb680e5fe0c8",
       "invalid character: expected `-` at position 9, found ` `"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9",  // é counts as one character
       "invalid character: expected a hexadecimal digit at position 36, found U+00E9"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF",
       "invalid character: expected a hexadecimal digit at position 36, found byte 0xFF"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\t",
       "invalid character: expected a hexadecimal digit at position 36, found U+0009"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid length: expected 38 characters for the braced form, found 37"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)",
       "invalid character: expected `}` at position 38, found `)`"},
      {"{67e5504410b1426f9247bb680e5fe0c8}",
       "invalid length: expected 38 characters for the braced form, found 34"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
       "invalid length: expected 45 characters for the `urn:uuid:` form, found 41"},
      {"urn:uuid:67e55044-10b1-426f-9247_bb680e5fe0c8",
       "invalid character: expected `-` at position 33, found `_`"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", length_error + "45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Result<Uuid> uuid = parse_uuid(c.text);
    ASSERT_FALSE(uuid.ok()) << uuid->to_string();
    EXPECT_EQ(c.want, uuid.error().chain());
  }
}

TEST(Uuid, Version4SetsSixBitsAndKeepsTheRest) {
  struct Case {
    std::array<uint8_t, 16> random;
    std::string want;
  };
  // Byte 6 keeps its low four bits and byte 8 its low six: 0xff becomes 0x4f and 0xbf, and in the
  // last case 0xcd becomes 0x4d and 0x01 becomes 0x81.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, make_uuid_v4(c.random).to_string());
  }
}

}  // namespace
}  // namespace agent
