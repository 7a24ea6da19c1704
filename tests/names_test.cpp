// File names as every front end writes them: valid UTF-8 kept, every other
// byte and '%' as %XX, and percent-decoding giving the bytes back.
#include "dmgratio/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Percent-decoding, as the README's one-line decoder does it.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      out += text[k];
    }
  }
  return out;
}

TEST(Names, StrayBytesAndPercentAreEncodedAndComeBack) {
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"plain/a.dat", "plain/a.dat"},
      {"50%", "50%25"},
      {"%25", "%2525"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // two bytes
      {"\xe2\x82\xac", "\xe2\x82\xac"},            // three
      {"\xf0\x9f\x8f\xa0", "\xf0\x9f\x8f\xa0"},    // four
      {"b\xff.dat", "b%FF.dat"},                   // never a lead byte
      {"\xc0\x80", "%C0%80"},                      // overlong NUL
      {"\xe0\x80\xaf", "%E0%80%AF"},               // overlong '/'
      {"\xed\xa0\x80", "%ED%A0%80"},               // a surrogate
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},        // beyond U+10FFFF
      {"\xc3", "%C3"},                             // cut at the end
      {"\xe2\x82x", "%E2%82x"},                    // cut in the middle
      {"\x80\xc3\xa9", "%80\xc3\xa9"},             // a lone continuation
      {"\xf0\x9f\x8f", "%F0%9F%8F"},               // three of four
      {"tab\there", "tab\there"},                  // control bytes are UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dmgratio::encoded_name(c.name), c.written) << c.written;
    EXPECT_EQ(decoded(dmgratio::encoded_name(c.name)), c.name) << c.written;
  }
}

// Every byte alone, and every pair: what comes back is what went in.
TEST(Names, EveryByteAndPairComesBack) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string name{static_cast<char>(a), static_cast<char>(b)};
      const std::string written = dmgratio::encoded_name(name);
      ASSERT_EQ(decoded(written), name) << a << " " << b;
      // Only a valid two-byte sequence stands as it is.
      const bool pair = a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF;
      const bool high = std::any_of(written.begin(), written.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      ASSERT_EQ(high, pair) << a << " " << b;
    }
  }
}

}  // namespace
