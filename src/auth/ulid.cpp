#include "auth/ulid.hpp"

#include "auth/bytes.hpp"

namespace movantra::auth {

Result<std::string> newULID(std::chrono::system_clock::time_point now) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  auto rnd = randomBytes(10);
  if (!rnd) return std::unexpected(rnd.error());
  uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  // 128 bits: 48 of time then 80 of randomness, written 5 bits at a time
  // from the top (the first character carries the top 3 bits only).
  unsigned char raw[16];
  for (int i = 0; i < 6; ++i) raw[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) raw[6 + i] = static_cast<unsigned char>((*rnd)[i]);
  std::string out(26, '0');
  for (int c = 0; c < 26; ++c) {
    int bitEnd = 130 - 5 * c;  // the character covers bits [bitEnd-5, bitEnd) of a 130-bit number
    int v = 0;
    for (int b = bitEnd - 1; b >= bitEnd - 5; --b) {
      int bit = 0;
      if (b < 128) bit = (raw[15 - b / 8] >> (b % 8)) & 1;
      v = (v << 1) | bit;
    }
    out[c] = kAlphabet[v];
  }
  return out;
}

}  // namespace movantra::auth
