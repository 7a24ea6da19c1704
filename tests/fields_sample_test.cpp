// FRREAL and LOGFLD against the C-library reference, on a strided sample of
// all bit patterns and on the patterns next to every boundary. The full sweep
// is tests/exhaustive.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "numtext/fields.h"
#include "tests/reference_fields.h"

namespace dmg {
namespace {

class AgainstReference : public ::testing::Test {
 protected:
  void check(std::uint32_t bits) {
    float x = std::bit_cast<float>(bits);
    compare(bits, "FRREAL", text(FRREAL(x)), text(reference::frreal(x)));
    compare(bits, "LOGFLD", text(LOGFLD(x)), text(reference::logfld(x)));
  }

  // Each pattern and its neighbours, both signs.
  void check_around(std::uint32_t bits, int reach) {
    for (int d = -reach; d <= reach; ++d) {
      std::uint32_t b = bits + static_cast<std::uint32_t>(d);
      check(b & 0x7fffffffu);
      check(b | 0x80000000u);
    }
  }

  void TearDown() override { EXPECT_EQ(mismatches_, 0) << "of " << checked_ << " fields"; }

 private:
  template <std::size_t W>
  static std::string text(const std::array<char, W>& field) {
    return std::string(field.data(), W);
  }

  void compare(std::uint32_t bits, const char* name, const std::string& got,
               const std::string& want) {
    ++checked_;
    if (got == want) return;
    if (++mismatches_ <= 10)
      ADD_FAILURE() << name << " bits 0x" << std::hex << bits << ": '" << got << "' != '" << want
                    << "'";
  }

  long checked_ = 0;
  long mismatches_ = 0;
};

TEST_F(AgainstReference, EveryFourThousandNinetyNinthPattern) {
  for (std::uint64_t b = 0; b <= 0xffffffffu; b += 4099) check(static_cast<std::uint32_t>(b));
}

// Zeros, subnormal edges, 2^-11, FLT_MAX, inf and nan all sit at a power of two.
TEST_F(AgainstReference, AroundEveryPowerOfTwo) {
  for (std::uint32_t e = 0; e <= 255; ++e) check_around(e << 23, 2);
  check_around(0x7fc00000u, 1);
  check_around(0x7fffffffu, 0);
}

// Carries into a new leading digit, and the 1e6 bound, sit at a power of ten.
TEST_F(AgainstReference, AroundEveryPowerOfTen) {
  for (int k = -45; k <= 38; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    check_around(std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)), 4);
  }
}

// FRREAL writes the common magnitudes directly; the exact expansion it
// stands in for must give the same field, bit for bit, and so in every
// rounding: the ends of the form, each power of two in it, the exact halves
// of the seventh decimal (odd multiples of 2^-8) and a sample of the rest.
// The full sweep is tests/exhaustive.
TEST(FixedForm, DirectWritingAgainstTheExactExpansion) {
  long checked = 0, mismatches = 0;
  const auto check = [&](float x) {
    for (const float v : {x, -x}) {
      ++checked;
      const std::array<char, frreal_width> got = FRREAL(v), want = frreal_reference(v);
      if (got == want) continue;
      if (++mismatches <= 10) {
        ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(v) << ": '"
                      << std::string(got.data(), got.size()) << "' != '"
                      << std::string(want.data(), want.size()) << "'";
      }
    }
  };
  const auto around = [&](float x, int reach) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    for (int d = -reach; d <= reach; ++d) {
      check(std::bit_cast<float>(bits + static_cast<std::uint32_t>(d)));
    }
  };
  const std::uint32_t low = std::bit_cast<std::uint32_t>(0x1p-11f);
  const std::uint32_t high = std::bit_cast<std::uint32_t>(1000000.0f);
  around(0x1p-11f, 3);
  around(1000000.0f, 3);
  around(0.99999995f, 3);
  around(9.9999995f, 3);
  around(999999.94f, 3);
  for (int e = -11; e <= 19; ++e) around(std::ldexp(1.0f, e), 3);
  for (std::uint32_t j = 1; j < (1u << 20); j += 2) check(static_cast<float>(j) / 256.0f);
  for (std::uint32_t b = low; b < high; b += 997) check(std::bit_cast<float>(b));
  EXPECT_EQ(mismatches, 0) << "of " << checked << " fields";
}

}  // namespace
}  // namespace dmg
