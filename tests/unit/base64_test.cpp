#include "library/base64.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct Case {
  std::string_view text;
  std::optional<std::string> bytes;  // none = refused
};

TEST(Base64, DecodesStrictStandardForm) {
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/8=", "\xfb\xff"},
      {"AAAA", std::string(3, '\0')},
      // refused
      {"TWE", std::nullopt},          // not a multiple of four
      {"TQ=", std::nullopt},          // padding cut short
      {"TQ", std::nullopt},           // padding missing
      {"T===", std::nullopt},         // three padding characters
      {"====", std::nullopt},         // padding only
      {"TQ==TWFu", std::nullopt},     // padding before the end
      {"TW=u", std::nullopt},         // padding inside a quantum
      {"TR==", std::nullopt},         // unused bits set (one byte)
      {"TWF=", std::nullopt},         // unused bits set (two bytes)
      {"TW-u", std::nullopt},         // URL-safe alphabet
      {"TW_u", std::nullopt},         // URL-safe alphabet
      {"TW u", std::nullopt},         // white space is the caller's business
      {"TWFu\n", std::nullopt},       // white space is the caller's business
      {"TWF\xc3\xa9", std::nullopt},  // non-ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPadding) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::string bytes = all.substr(0, len);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << len;
  }
}

}  // namespace
}  // namespace vantrel
