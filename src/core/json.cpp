// JSON values: the writer (escapes, shortest doubles) and one recursive parser with a depth
// bound, which builds the whole document or keeps a single top-level member.
#include "core/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "win/text.h"

namespace setup {
namespace {

// Turns JSON text into JsonValue trees and back. Reading goes through Parser, a recursive descent
// over one string_view whose methods share the position at_: parse_json builds the tree, while
// read_json_member runs the same grammar with null outputs and keeps one member. A refused text
// travels up as false and ends as nullopt. Writing goes through dump_to, which recurses over the
// tree and appends to a single string, with append_quoted for text, append_decimal for integers
// and append_double for doubles, whose digits come from grisu2.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  size_t at = 0;
  while (at < text.size()) {
    const win::Utf8Sequence sequence = win::decode_utf8(text, at);
    if (!sequence.valid) {
      out += "\xEF\xBF\xBD";
      // This is the only advance on the invalid path, so `fitting` has to be at least 1 for the
      // loop to end.
      at += sequence.fitting;
      continue;
    }
    const size_t length = sequence.length;
    char c = text[at];
    // The first byte decides, because everything that needs an escape is ASCII; a longer sequence
    // reaches the default case and is copied whole.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          out += "\\u00";
          out += HEX[static_cast<uint8_t>(c) >> 4];
          out += HEX[static_cast<uint8_t>(c) & 0xF];
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  out += '"';
}

// --- Decimal numbers to doubles -------------------------------------------------------------
// A number's digits are read exactly: a first guess in long double, then the nearest double found
// by comparing the decimal with the midpoints between doubles in exact integer arithmetic.

// A JSON number's digits as written: integer part, fraction, decimal exponent (saturated).
struct Decimal {
  std::string_view integer_digits;
  std::string_view fraction_digits;
  int64_t exponent = 0;
};

// value = 0.digits * 10^point: the significant digits, no leading or trailing zeros.
struct Significand {
  std::string digits;
  int64_t point = 0;
};

Significand significand_of(const Decimal& decimal) {
  Significand s;
  s.digits.reserve(decimal.integer_digits.size() + decimal.fraction_digits.size());
  s.digits.append(decimal.integer_digits).append(decimal.fraction_digits);
  const size_t first = s.digits.find_first_not_of('0');
  if (first == std::string::npos) return {};
  s.point = static_cast<int64_t>(decimal.integer_digits.size()) - static_cast<int64_t>(first) +
            decimal.exponent;
  s.digits.erase(0, first);
  s.digits.erase(s.digits.find_last_not_of('0') + 1);
  return s;
}

// An unsigned integer of any size, least significant 32 bits first.
class BigInteger {
 public:
  explicit BigInteger(uint64_t value) {
    for (; value != 0; value >>= 32) words_.push_back(static_cast<uint32_t>(value));
  }

  static BigInteger from_digits(std::string_view digits) {
    BigInteger n(0);
    while (!digits.empty()) {
      const size_t take = std::min<size_t>(digits.size(), 9);
      uint32_t chunk = 0, scale = 1;
      for (char c : digits.substr(0, take)) {
        chunk = chunk * 10 + static_cast<uint32_t>(c - '0');
        scale *= 10;
      }
      n.multiply_add(scale, chunk);
      digits.remove_prefix(take);
    }
    return n;
  }

  void multiply_by_power_of_5(int64_t power) {
    for (; power >= 13; power -= 13) multiply_add(1220703125, 0);  // 5^13
    uint32_t rest = 1;
    for (; power > 0; --power) rest *= 5;
    multiply_add(rest, 0);
  }

  void shift_left(int64_t bits) {
    if (words_.empty() || bits == 0) return;
    const size_t whole = static_cast<size_t>(bits / 32);
    const unsigned part = static_cast<unsigned>(bits % 32);
    // Whole words as zeros below, then the rest of the shift with a carry upwards.
    std::vector<uint32_t> shifted(whole + words_.size() + 1, 0);
    uint32_t carry = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      shifted[whole + i] = part == 0 ? words_[i] : (words_[i] << part) | carry;
      carry = part == 0 ? 0 : words_[i] >> (32 - part);
    }
    shifted.back() = carry;
    if (carry == 0) shifted.pop_back();
    words_ = std::move(shifted);
  }

  friend int compare(const BigInteger& a, const BigInteger& b) {
    if (a.words_.size() != b.words_.size()) return a.words_.size() < b.words_.size() ? -1 : 1;
    for (size_t i = a.words_.size(); i-- > 0;) {
      if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void multiply_add(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& w : words_) {
      carry += static_cast<uint64_t>(w) * factor;
      w = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) words_.push_back(static_cast<uint32_t>(carry));
  }

  std::vector<uint32_t> words_;
};

// The sign of digits * 10^(point - digits) - mantissa * 2^binary_exponent, exactly.
int compare_with_binary(const Significand& s, uint64_t mantissa, int64_t binary_exponent) {
  const int64_t decimal_exponent = s.point - static_cast<int64_t>(s.digits.size());
  BigInteger left = BigInteger::from_digits(s.digits);
  BigInteger right(mantissa);
  // digits * 5^d * 2^d against mantissa * 2^b: each 5 power to its side, then the 2 powers.
  if (decimal_exponent >= 0) {
    left.multiply_by_power_of_5(decimal_exponent);
  } else {
    right.multiply_by_power_of_5(-decimal_exponent);
  }
  const int64_t lowest = std::min(decimal_exponent, binary_exponent);
  left.shift_left(decimal_exponent - lowest);
  right.shift_left(binary_exponent - lowest);
  return compare(left, right);
}

// A decimal of more than this many digits before its point is surely infinite as a double; one
// of fewer than LOWEST_POINT (below 10^-330) surely rounds to zero.
constexpr int64_t HIGHEST_POINT = 309, LOWEST_POINT = -330;

// Whether the number is at least the midpoint between the largest double and 2^1024, which
// rounds to infinity.
bool rounds_to_infinity(const Significand& s) {
  if (s.digits.empty() || s.point < HIGHEST_POINT) return false;
  if (s.point > HIGHEST_POINT) return true;
  return compare_with_binary(s, (uint64_t{1} << 54) - 1, 970) >= 0;
}

// The midpoint between a finite, non-negative double and the next one up, as 2m+1 times a power
// of two: every such double is m * 2^e, with e = -1074 below the smallest normal one.
int compare_with_midpoint_above(const Significand& s, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  const auto biased_exponent = static_cast<int64_t>(bits >> 52);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int64_t exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  return compare_with_binary(s, 2 * mantissa + 1, exponent - 1);
}

// The double nearest to a finite, non-negative decimal (ties to the even one).
double nearest_double(const Significand& s) {
  if (s.digits.empty() || s.point < LOWEST_POINT) return 0.0;
  // A first guess from the first 19 digits, within a few steps of the answer.
  uint64_t leading = 0;
  const size_t count = std::min<size_t>(s.digits.size(), 19);
  for (char c : std::string_view(s.digits).substr(0, count)) leading = leading * 10 + (c - '0');
  const int64_t scale = s.point - static_cast<int64_t>(count);
  long double power = 1, base = 10;
  for (int64_t n = scale < 0 ? -scale : scale; n != 0; n >>= 1, base *= base) {
    if (n & 1) power *= base;
  }
  long double guess = scale < 0 ? leading / power : leading * power;
  double value = static_cast<double>(std::min<long double>(guess, DBL_MAX));
  // Down while the number lies below the midpoint under the value, up while above the one over.
  const auto even = [](double v) { return (std::bit_cast<uint64_t>(v) & 1) == 0; };
  while (value > 0) {
    const double below = std::nextafter(value, 0.0);
    const int side = compare_with_midpoint_above(s, below);
    if (side > 0 || (side == 0 && even(value))) break;
    value = below;
  }
  while (value < DBL_MAX) {
    const int side = compare_with_midpoint_above(s, value);
    if (side < 0 || (side == 0 && even(value))) break;
    value = std::nextafter(value, DBL_MAX);
  }
  return value;
}

// --- Shortest doubles --------------------------------------------------------------------------
// Grisu2 (Loitsch, "Printing Floating-Point Numbers Quickly and Accurately with Integers", PLDI
// 2010) with its boundaries and its rounding step: the digits come out exactly as the JSON library
// the page contract was written against prints them, shortest in almost every case and always
// reading back as the same double.

// f * 2^e
struct DiyFp {
  uint64_t f = 0;
  int e = 0;
};

// Gives the upper 64 bits of the 128-bit product, put together from four 32-bit partial products;
// the 64 added to the exponent stands for the dropped half. Two significands of 2^63 give 2^62, so
// the result need not be normalized.
DiyFp multiply(DiyFp x, DiyFp y) {
  const uint64_t a = x.f >> 32, b = x.f & 0xFFFFFFFFu, c = y.f >> 32, d = y.f & 0xFFFFFFFFu;
  const uint64_t ac = a * c, bc = b * c, ad = a * d, bd = b * d;
  // Three terms below 2^32 and the rounding bit fit easily in 64 bits; the carry is what reaches
  // the result through middle >> 32.
  uint64_t middle = (bd >> 32) + (ad & 0xFFFFFFFFu) + (bc & 0xFFFFFFFFu);
  middle += uint64_t{1} << 31;  // round half up
  return {ac + (ad >> 32) + (bc >> 32) + (middle >> 32), x.e + y.e + 64};
}

// Shifts until the top bit is set and lowers the exponent to match, so the value stays the same. A
// zero significand would loop forever; grisu2 passes none, since its value is above 0.
DiyFp normalized(DiyFp x) {
  while ((x.f >> 63) == 0) {
    x.f <<= 1;
    --x.e;
  }
  return x;
}

// f * 2^e stands for 10^k. The entry for k = 4 is exact: 0x9C40 is 40000, and 40000 * 2^48 * 2^-50
// = 10000.
struct CachedPower {
  uint64_t f;
  int e;
  int k;
};

// The significands of 10^k for k = -300, -292, ..., 324, 64 bits rounded to nearest; each one's
// binary exponent follows from k (see cached_power_for).
constexpr std::array<uint64_t, 79> CACHED_SIGNIFICANDS = {
    0xAB70FE17C79AC6CA, 0xFF77B1FCBEBCDC4F, 0xBE5691EF416BD60C, 0x8DD01FAD907FFC3C,
    0xD3515C2831559A83, 0x9D71AC8FADA6C9B5, 0xEA9C227723EE8BCB, 0xAECC49914078536D,
    0x823C12795DB6CE57, 0xC21094364DFB5637, 0x9096EA6F3848984F, 0xD77485CB25823AC7,
    0xA086CFCD97BF97F4, 0xEF340A98172AACE5, 0xB23867FB2A35B28E, 0x84C8D4DFD2C63F3B,
    0xC5DD44271AD3CDBA, 0x936B9FCEBB25C996, 0xDBAC6C247D62A584, 0xA3AB66580D5FDAF6,
    0xF3E2F893DEC3F126, 0xB5B5ADA8AAFF80B8, 0x87625F056C7C4A8B, 0xC9BCFF6034C13053,
    0x964E858C91BA2655, 0xDFF9772470297EBD, 0xA6DFBD9FB8E5B88F, 0xF8A95FCF88747D94,
    0xB94470938FA89BCF, 0x8A08F0F8BF0F156B, 0xCDB02555653131B6, 0x993FE2C6D07B7FAC,
    0xE45C10C42A2B3B06, 0xAA242499697392D3, 0xFD87B5F28300CA0E, 0xBCE5086492111AEB,
    0x8CBCCC096F5088CC, 0xD1B71758E219652C, 0x9C40000000000000, 0xE8D4A51000000000,
    0xAD78EBC5AC620000, 0x813F3978F8940984, 0xC097CE7BC90715B3, 0x8F7E32CE7BEA5C70,
    0xD5D238A4ABE98068, 0x9F4F2726179A2245, 0xED63A231D4C4FB27, 0xB0DE65388CC8ADA8,
    0x83C7088E1AAB65DB, 0xC45D1DF942711D9A, 0x924D692CA61BE758, 0xDA01EE641A708DEA,
    0xA26DA3999AEF774A, 0xF209787BB47D6B85, 0xB454E4A179DD1877, 0x865B86925B9BC5C2,
    0xC83553C5C8965D3D, 0x952AB45CFA97A0B3, 0xDE469FBD99A05FE3, 0xA59BC234DB398C25,
    0xF6C69A72A3989F5C, 0xB7DCBF5354E9BECE, 0x88FCF317F22241E2, 0xCC20CE9BD35C78A5,
    0x98165AF37B2153DF, 0xE2A0B5DC971F303A, 0xA8D9D1535CE3B396, 0xFB9B7CD9A4A7443C,
    0xBB764C4CA7A44410, 0x8BAB8EEFB6409C1A, 0xD01FEF10A657842C, 0x9B10A4E5E9913129,
    0xE7109BFBA19C0C9D, 0xAC2820D9623BF429, 0x80444B5E7AA7CF85, 0xBF21E44003ACDD2D,
    0x8E679C2F5E44FF8F, 0xD433179D9C8CB841, 0x9E19DB92B4E31BA9,
};

// The cached power c with -60 <= c.e + e + 64 <= -32.
CachedPower cached_power_for(int e) {
  const int f = -60 - e - 1;
  const int k = (f * 78913) / (1 << 18) + static_cast<int>(f > 0);  // ceil(f * log10(2))
  const size_t index = static_cast<size_t>((300 + k + 7) / 8);
  const int power = -300 + 8 * static_cast<int>(index);
  // floor(power * log2(10)) - 63: the exponent that puts the significand's top bit at 2^63.
  const int exponent = ((power * 217706) >> 16) - 63;
  return {CACHED_SIGNIFICANDS[index], exponent, power};
}

// Moves the last digit towards the value while the result stays inside the boundaries.
void round_towards(char* digits, int length, uint64_t distance, uint64_t delta, uint64_t rest,
                   uint64_t ten_k) {
  // `rest` is how far the digits lie below the upper boundary and `distance` how far the value
  // does. A step is taken while the digits are above the value, one unit less stays inside, and
  // that brings them closer. With distance 50, delta 80, rest 10 and ten_k 30, one step gives rest
  // 40; a second would end 20 past the value instead of 10 before it, so the loop stops.
  while (rest < distance && delta - rest >= ten_k &&
         (rest + ten_k < distance || distance - rest > rest + ten_k - distance)) {
    --digits[length - 1];
    rest += ten_k;
  }
}

// The digits of a value within (low, high) (both sharing high.e, in -60..-32), closest to w.
void generate_digits(char* digits, int& length, int& exponent, DiyFp low, DiyFp w, DiyFp high) {
  uint64_t delta = high.f - low.f;
  uint64_t distance = high.f - w.f;
  // Splits high at its binary point. With a shift of 32 to 60 the integral part fits 32 bits, and
  // the fraction stays below 2^60, so that multiplying it by ten cannot overflow.
  const int shift = -high.e;
  const uint64_t one = uint64_t{1} << shift;
  auto integral = static_cast<uint32_t>(high.f >> shift);
  uint64_t fraction = high.f & (one - 1);

  uint32_t power = 1;
  int count = 1;
  // Finds the largest power of ten not above the integral part. The limit of 10 digits keeps power
  // at 10^9 or less, as 10^10 would not fit 32 bits.
  while (count < 10 && integral / power >= 10) {
    power *= 10;
    ++count;
  }
  for (int n = count; n > 0;) {
    digits[length++] = static_cast<char>('0' + integral / power);
    integral %= power;
    --n;
    const uint64_t rest = (uint64_t{integral} << shift) + fraction;
    // `rest` is what the digits written so far leave out of high. Once it is no more than delta,
    // those digits followed by zeros lie within the interval, and n integral places remain for the
    // exponent.
    if (rest <= delta) {
      exponent += n;
      round_towards(digits, length, distance, delta, rest, uint64_t{power} << shift);
      return;
    }
    power /= 10;
  }
  int m = 0;
  for (;;) {
    fraction *= 10;
    digits[length++] = static_cast<char>('0' + (fraction >> shift));
    fraction &= one - 1;
    ++m;
    // The interval is scaled along with the fraction to keep the two comparable. It cannot
    // overflow, because the loop goes on only while delta is smaller than the fraction.
    delta *= 10;
    distance *= 10;
    if (fraction <= delta) break;
  }
  // Each digit after the point moved the decimal exponent down by one.
  exponent -= m;
  round_towards(digits, length, distance, delta, fraction, one);
}

// value = digits * 10^exponent for a finite value > 0.
void grisu2(double value, char* digits, int& length, int& exponent) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The sign bit has to be clear, or it would land in the biased exponent; append_double strips
  // the sign first.
  const uint64_t biased = bits >> 52, fraction = bits & ((uint64_t{1} << 52) - 1);
  // A biased exponent of 0 marks a subnormal, which has no implicit leading bit. For 1.0 the
  // biased exponent is 1023, which gives 2^52 * 2^-52.
  const DiyFp v = biased == 0
                      ? DiyFp{fraction, -1074}
                      : DiyFp{fraction + (uint64_t{1} << 52), static_cast<int>(biased) - 1075};
  // Just below a power of two doubles lie twice as dense, so the lower boundary is half as far
  // away. At biased exponent 1 the spacing below is the same, hence the exclusion.
  const bool lower_is_closer = fraction == 0 && biased > 1;
  // The boundaries are the midpoints to the neighbouring doubles; a decimal between them reads
  // back as this value.
  const DiyFp plus = normalized({2 * v.f + 1, v.e - 1});
  DiyFp minus = lower_is_closer ? DiyFp{4 * v.f - 1, v.e - 2} : DiyFp{2 * v.f - 1, v.e - 1};
  // Both boundaries need one exponent, since generate_digits subtracts their significands
  // directly. Normalizing has made plus.e the smaller one, so the shift is not negative.
  minus = {minus.f << (minus.e - plus.e), plus.e};

  const CachedPower cached = cached_power_for(plus.e);
  const DiyFp c{cached.f, cached.e};
  const DiyFp w = multiply(normalized(v), c);
  DiyFp low = multiply(minus, c), high = multiply(plus, c);
  // The cached power and the products are rounded, so the interval is narrowed by one unit at each
  // end to keep the digits within the true boundaries.
  ++low.f;
  --high.f;
  // The value was scaled by 10^k, which the decimal exponent has to undo.
  exponent = -cached.k;
  length = 0;
  generate_digits(digits, length, exponent, low, w, high);
}

// Writes a sign and at least two digits: -7 becomes -07 and 21 becomes +21. Three digits are
// enough for a double's decimal exponent.
void append_exponent(std::string& out, int e) {
  out += e < 0 ? '-' : '+';
  e = std::abs(e);
  if (e >= 100) out += static_cast<char>('0' + e / 100);
  out += static_cast<char>('0' + e / 10 % 10);
  out += static_cast<char>('0' + e % 10);
}

// Fixed notation for 10^-5 < |value| < 10^15 (whole values with ".0"), otherwise d.ddde+XX.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which a comparison with 0 would miss; it is written as
  // -0.0.
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  // Zero has to leave here, because grisu2 works on values above 0 and normalizing a zero would
  // not end.
  if (value == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits of a double number at most 17, so they fit; the buffer has no terminator
  // and is read through its length k.
  char buffer[20];
  int k = 0, exponent = 0;
  grisu2(value, buffer, k, exponent);
  std::string_view digits(buffer, static_cast<size_t>(k));
  const int n = k + exponent;  // the decimal point sits after n digits
  constexpr int MIN_EXP = -4, MAX_EXP = 15;
  // A whole value: 1500 has the digits 15 and exponent 2, so n = 4 and two zeros are added, giving
  // 1500.0.
  if (k <= n && n <= MAX_EXP) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= MAX_EXP) {
    // The point falls among the digits: 1.25 has the digits 125 and exponent -2, so n = 1.
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (MIN_EXP < n && n <= 0) {
    // The point lies before the digits: 0.05 has the digit 5 and exponent -2, so n = -1 and one
    // zero follows the point.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Scientific form puts the point after the first digit, hence n - 1: 10^21 has n = 22 and
    // becomes 1e+21, and 10^-5 has n = -4 and becomes 1e-05.
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    append_exponent(out, n - 1);
  }
}

// Fills the buffer from its end, as the lowest digit comes first. Twenty characters hold the
// largest 64-bit value, and the do loop makes 0 print as one digit.
template <class Unsigned>
void append_decimal(std::string& out, Unsigned value) {
  char buffer[20];
  size_t at = sizeof buffer;
  do {
    buffer[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(buffer + at, sizeof buffer - at);
}

// FNV-1a.
size_t key_hash(std::string_view key) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3u;
  return static_cast<size_t>(hash);
}

// --- Parser ------------------------------------------------------------------------------------

// One grammar for both readings: a value goes into `out` when one is given and is only checked
// otherwise, so that the member reading keeps nothing it does not need.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // Reading moves at_ and does not reset it, so a parser serves one document; the && qualifier
  // makes callers give it up.
  std::optional<JsonValue> document() && {
    JsonValue result;
    skip_space();
    if (!value(&result, 0)) return std::nullopt;
    if (!at_document_end()) return std::nullopt;
    return result;
  }

  std::optional<JsonMemberRead> member_document(std::string_view key, size_t max_string_bytes) && {
    JsonMemberRead result;
    skip_space();
    if (peek() != '{') return std::nullopt;
    // Keys are kept only up to one byte past the wanted length: for the key "mode", "modelName" is
    // held as "model" and compares unequal. Values of other members are still checked in full, so
    // a fault anywhere refuses the document.
    const bool read = members(1, key.size(), [&](std::string&& name) {
      if (name != key) return value(nullptr, 1);
      // The last of repeated members counts, as in the whole document.
      result.member.reset();
      return kept_member(result.member, max_string_bytes);
    });
    if (!read || !at_document_end()) return std::nullopt;
    return result;
  }

 private:
  // Gives '\0' at the end, as a NUL byte in the text would; where the two must differ, at_end is
  // asked.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool at_end() const { return at_ >= text_.size(); }
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }
  bool at_document_end() {
    skip_space();
    return at_end();
  }
  bool take_word(std::string_view word) {
    // substr shortens at the end of the text, so a cut word simply compares unequal. Letters after
    // the word, as in "truex", are refused by the caller, which expects a separator, a bracket or
    // the end.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Expects at_ on the first byte of the value, spaces already skipped. `depth` counts the
  // containers around it; an object or array goes one deeper and checks the bound itself, before
  // reading its content.
  bool value(JsonValue* out, int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(out ? &text : nullptr)) return false;
        if (out) *out = JsonValue(std::move(text));
        return true;
      }
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case 'n': return literal("null", nullptr, out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, JsonValue value, JsonValue* out) {
    if (!take_word(word)) return false;
    if (out) *out = std::move(value);
    return true;
  }

  // The member kept by member_document: scalars and strings of at most `max_bytes` bytes.
  bool kept_member(std::optional<JsonValue>& member, size_t max_bytes) {
    // A container is checked but not kept; `member` is already empty, because member_document
    // resets it before this call.
    if (peek() == '{' || peek() == '[') return value(nullptr, 1);
    if (peek() == '"') {
      std::string text;
      if (!string(&text, max_bytes)) return false;
      // An overlong string arrives with max_bytes + 1 bytes, which is how it is recognised. It
      // leaves the member empty but does not fail the document.
      if (text.size() <= max_bytes) member = JsonValue(std::move(text));
      return true;
    }
    JsonValue scalar;
    if (!value(&scalar, 1)) return false;
    member = std::move(scalar);
    return true;
  }

  // The members of an object at `depth`, from its '{': each key (kept up to `key_limit` bytes,
  // see string) goes to `read_member`, which reads the value after the colon.
  template <class ReadMember>
  bool members(int depth, size_t key_limit, ReadMember read_member) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++at_;
    skip_space();
    // The empty object is accepted only here. After a comma the loop insists on a key, so {"a":1,}
    // is refused.
    if (take('}')) return true;
    for (;;) {
      skip_space();
      std::string key;
      // The quote is tested first because string() skips its opening byte unchecked.
      if (peek() != '"' || !string(&key, key_limit)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!read_member(std::move(key))) return false;
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool object(JsonValue* out, int depth) {
    // With a key limit of 0, no more than one byte of each key is stored while checking.
    if (!out) return members(depth, 0, [&](std::string&&) { return value(nullptr, depth); });
    // Members are gathered first and repeated keys settled in one go by object_of; adding them
    // through operator[] would scan all earlier members each time.
    std::vector<JsonValue::Member> kept;
    const bool read = members(depth, SIZE_MAX, [&](std::string&& key) {
      JsonValue member;
      if (!value(&member, depth)) return false;
      kept.emplace_back(std::move(key), std::move(member));
      return true;
    });
    if (read) *out = JsonValue::object_of(std::move(kept));
    return read;
  }

  // The empty array is accepted before the loop; after a comma an item has to follow, so [1,]
  // fails in value().
  bool array(JsonValue* out, int depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++at_;
    if (out) *out = JsonValue::array();
    skip_space();
    if (take(']')) return true;
    for (;;) {
      skip_space();
      if (!item(out, depth)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // One item, appended to `array` when one is given.
  bool item(JsonValue* array, int depth) {
    if (!array) return value(nullptr, depth);
    JsonValue item;
    if (!value(&item, depth)) return false;
    array->push_back(std::move(item));
    return true;
  }

  bool hex4(uint32_t& out) {
    // at_ is never past the end, so the subtraction cannot wrap; with four bytes present the loop
    // needs no further end checks.
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      out = out * 16 + digit;
    }
    return true;
  }

  // After the backslash of a \u escape: one code point, a surrogate pair as one.
  bool unicode_escape(char32_t& out) {
    uint32_t unit;
    if (!hex4(unit)) return false;
    // A low surrogate cannot come first; a high one must be followed directly by an escaped low
    // one.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each surrogate carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    out = unit;
    return true;
  }

  // Appends to a kept string; past `limit` bytes it keeps `limit` + 1 of them and no more, so
  // that a huge string costs no memory and still reads as longer than the limit.
  static void keep(std::string*& out, size_t limit, std::string_view bytes) {
    if (!out) return;
    // While `out` is set its size is at most `limit`, so the subtraction cannot wrap. With the
    // default limit this branch is the one taken.
    if (bytes.size() <= limit - out->size()) {
      out->append(bytes);
      return;
    }
    // With limit 4 and "abc" held, the piece "defg" adds "de", five bytes in all. Clearing the
    // caller's pointer then drops later pieces, while the string is still checked to its end.
    out->append(bytes.substr(0, limit - out->size() + 1));
    out = nullptr;
  }

  // ASCII that a string holds as it is: no quote, backslash or control character.
  static bool is_plain(char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  }

  // A string from its opening quote; its text goes to `out` when one is given (see keep).
  bool string(std::string* out, size_t limit = SIZE_MAX) {
    ++at_;  // the opening quote
    for (;;) {
      // A run of plain ASCII goes in one step: long strings are the common case of big files.
      const size_t run = at_;
      while (!at_end() && is_plain(text_[at_])) ++at_;
      keep(out, limit, text_.substr(run, at_ - run));
      if (at_end()) return false;
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // A raw control character is refused in a string; it has to be written as an escape.
      if (static_cast<uint8_t>(c) < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (at_end()) return false;
        char escape = text_[at_++];
        char32_t code_point = 0;
        switch (escape) {
          case '"': code_point = '"'; break;
          case '\\': code_point = '\\'; break;
          case '/': code_point = '/'; break;
          case 'b': code_point = '\b'; break;
          case 'f': code_point = '\f'; break;
          case 'n': code_point = '\n'; break;
          case 'r': code_point = '\r'; break;
          case 't': code_point = '\t'; break;
          case 'u':
            if (!unicode_escape(code_point)) return false;
            break;
          default: return false;
        }
        if (out) {
          std::string bytes;
          win::append_utf8(bytes, code_point);
          keep(out, limit, bytes);
        }
        continue;
      }
      // Only bytes from 0x80 up get here, so this validates one multi-byte sequence before it is
      // kept.
      const win::Utf8Sequence sequence = win::decode_utf8(text_, at_);
      if (!sequence.valid) return false;
      keep(out, limit, text_.substr(at_, sequence.length));
      at_ += sequence.length;
    }
  }

  // At least one digit is required, which refuses "1." and "1e".
  bool digits() {
    size_t start = at_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  // Integers as 64-bit integers while they fit, otherwise (and with a fraction or an exponent)
  // as a double, correctly rounded; a number that rounds to infinity is refused.
  bool number(JsonValue* out) {
    const size_t start = at_;
    const bool negative = take('-');
    if (take('0')) {
      if (!at_end() && peek() >= '0' && peek() <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    Decimal decimal;
    const size_t integer_start = start + (negative ? 1 : 0);
    decimal.integer_digits = text_.substr(integer_start, at_ - integer_start);
    bool integral = true;
    if (take('.')) {
      integral = false;
      const size_t fraction_start = at_;
      if (!digits()) return false;
      decimal.fraction_digits = text_.substr(fraction_start, at_ - fraction_start);
    }
    if (take('e') || take('E')) {
      integral = false;
      bool negative_exponent = false;
      if (!take('+')) negative_exponent = take('-');
      const size_t exponent_start = at_;
      if (!digits()) return false;
      for (char c : text_.substr(exponent_start, at_ - exponent_start)) {
        decimal.exponent = std::min<int64_t>(decimal.exponent * 10 + (c - '0'), 1'000'000'000);
      }
      if (negative_exponent) decimal.exponent = -decimal.exponent;
    }
    JsonValue parsed;
    if (integral && integer(text_.substr(start, at_ - start), negative, parsed)) {
      if (out) *out = std::move(parsed);
      return true;
    }
    const Significand significand = significand_of(decimal);
    if (rounds_to_infinity(significand)) return false;
    if (out) {
      const double magnitude = nearest_double(significand);
      *out = negative ? -magnitude : magnitude;
    }
    return true;
  }

  static bool integer(std::string_view text, bool negative, JsonValue& out) {
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    for (char c : text) {
      auto digit = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 read so
      // far, a digit 5 just reaches the 64-bit maximum and a digit 6 is refused.
      if (magnitude > (UINT64_MAX - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    // A number without a minus sign is held as unsigned, so a parsed 1 does not equal
    // JsonValue(1), which is signed: operator== compares the held alternative too.
    if (!negative) {
      out = magnitude;
      return true;
    }
    if (magnitude > uint64_t{1} << 63) return false;
    // 2^63 has no positive int64_t form to negate, so the minimum is given directly. The text -0
    // becomes the integer 0 and loses its sign.
    out = magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return true;
  }

  // A view of the caller's bytes, which must outlive the parser; at_ counts from after a byte
  // order mark.
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

JsonValue JsonValue::object() {
  JsonValue value;
  value.type_ = Type::object;
  return value;
}

JsonValue JsonValue::object_of(std::vector<Member> members) {
  // An open-addressing table of kept positions finds each repeated key in constant expected time.
  size_t capacity = 8;
  while (capacity < members.size() * 2) capacity *= 2;
  std::vector<size_t> slots(capacity, SIZE_MAX);
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    size_t slot = key_hash(members[i].first) & (capacity - 1);
    while (slots[slot] != SIZE_MAX && members[slots[slot]].first != members[i].first) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (slots[slot] != SIZE_MAX) {
      members[slots[slot]].second = std::move(members[i].second);
      continue;
    }
    slots[slot] = kept;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<ptrdiff_t>(kept), members.end());
  JsonValue value = object();
  value.members_ = std::move(members);
  return value;
}

JsonValue JsonValue::array() {
  JsonValue value;
  value.type_ = Type::array;
  return value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case JsonValue::Type::null: return true;
    case JsonValue::Type::boolean: return a.scalar_.boolean == b.scalar_.boolean;
    case JsonValue::Type::integer:
    case JsonValue::Type::unsigned_integer:
      return a.scalar_.unsigned_integer == b.scalar_.unsigned_integer;
    case JsonValue::Type::floating: return a.scalar_.floating == b.scalar_.floating;
    default: return a.string_ == b.string_ && a.items_ == b.items_ && a.members_ == b.members_;
  }
}

bool JsonValue::as_bool() const { return is_boolean() && scalar_.boolean; }

double JsonValue::as_double() const {
  switch (type()) {
    case Type::integer: return static_cast<double>(scalar_.integer);
    case Type::unsigned_integer: return static_cast<double>(scalar_.unsigned_integer);
    case Type::floating: return scalar_.floating;
    default: return 0;
  }
}

// A value of another type keeps these empty, so they serve as its empty string, items and members.
const std::string& JsonValue::as_string() const { return string_; }

const std::vector<JsonValue::Member>& JsonValue::members() const { return members_; }

const std::vector<JsonValue>& JsonValue::items() const { return items_; }

// Scans the members in order, and the pointer holds only until the object's members are changed.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const Member& member : members()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonValue& JsonValue::operator[](std::string_view key) {
  if (!is_object()) *this = object();
  std::vector<Member>& members = members_;
  for (Member& member : members) {
    if (member.first == key) return member.second;
  }
  members.emplace_back(std::string(key), JsonValue());
  return members.back().second;
}

void JsonValue::push_back(JsonValue item) {
  if (!is_array()) *this = array();
  items_.push_back(std::move(item));
}

void JsonValue::dump_to(std::string& out) const {
  switch (type()) {
    case Type::null: out += "null"; break;
    case Type::boolean: out += scalar_.boolean ? "true" : "false"; break;
    case Type::integer: {
      const int64_t value = scalar_.integer;
      if (value < 0) out += '-';
      append_decimal(out,
                     value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
      break;
    }
    case Type::unsigned_integer: append_decimal(out, scalar_.unsigned_integer); break;
    case Type::floating: append_double(out, scalar_.floating); break;
    case Type::string: append_quoted(out, string_); break;
    case Type::array: {
      const std::vector<JsonValue>& items = items_;
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        items[i].dump_to(out);
      }
      out += ']';
      break;
    }
    case Type::object: {
      const std::vector<Member>& members = members_;
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        append_quoted(out, members[i].first);
        out += ':';
        members[i].second.dump_to(out);
      }
      out += '}';
      break;
    }
  }
}

std::string JsonValue::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

std::string& JsonObjectText::key(std::string_view key) {
  if (out_.size() > 1) out_ += ',';
  append_quoted(out_, key);
  out_ += ':';
  return out_;
}

JsonObjectText& JsonObjectText::text(std::string_view key, std::string_view value) {
  append_quoted(this->key(key), value);
  return *this;
}

JsonObjectText& JsonObjectText::flag(std::string_view key, bool value) {
  this->key(key) += value ? "true" : "false";
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view key, int64_t value) {
  JsonValue(value).dump_to(this->key(key));
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view key, uint64_t value) {
  append_decimal(this->key(key), value);
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view key, double value) {
  append_double(this->key(key), value);
  return *this;
}

JsonObjectText& JsonObjectText::null(std::string_view key) {
  this->key(key) += "null";
  return *this;
}

JsonObjectText& JsonObjectText::json(std::string_view key, std::string_view json_text) {
  this->key(key) += json_text;
  return *this;
}

std::string JsonObjectText::finish() && {
  out_ += '}';
  return std::move(out_);
}

std::string json_quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow further.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string json_number(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

// The result owns its strings, so `text` is needed only during the call.
std::optional<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

std::optional<JsonMemberRead> read_json_member(std::string_view text, std::string_view key,
                                               size_t max_string_bytes) {
  return Parser(text).member_document(key, max_string_bytes);
}

}  // namespace setup
