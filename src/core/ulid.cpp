#include "core/ulid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace movantra {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::mutex mu;
uint64_t lastMs = 0;
std::array<uint8_t, 10> lastRand{};

// From the kernel's generator, not the crypto library's: the first id
// (the event bus makes one at start) would otherwise start that library,
// its configuration read and its generator set up, in every process.
void fillRandom(std::array<uint8_t, 10>& out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("ulid: no randomness");
    got += size_t(n);
  }
}

}  // namespace

std::string newULID() { return newULID(std::chrono::system_clock::now()); }

std::string newULID(std::chrono::system_clock::time_point at) {
  uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  std::array<uint8_t, 16> b{};
  {
    std::lock_guard lock(mu);
    if (ms == lastMs) {
      // Same millisecond: increment the random part so ids stay ordered.
      int i = 9;
      while (i >= 0 && ++lastRand[size_t(i)] == 0) --i;
      if (i < 0) fillRandom(lastRand);
    } else {
      fillRandom(lastRand);
      lastMs = ms;
    }
    for (int i = 0; i < 10; ++i) b[size_t(6 + i)] = lastRand[size_t(i)];
  }
  for (int i = 0; i < 6; ++i) b[size_t(i)] = uint8_t(ms >> (8 * (5 - i)));
  // 128 bits -> 26 base32 digits, the first carrying 3 bits.
  std::string out(26, '0');
  unsigned __int128 v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  for (int i = 25; i >= 0; --i) {
    out[size_t(i)] = kAlphabet[unsigned(v & 31)];
    v >>= 5;
  }
  return out;
}

bool isULID(std::string_view s) {
  if (s.size() != 26 || s[0] > '7') return false;
  for (char c : s) {
    bool okChar = false;
    for (const char* p = kAlphabet; *p; ++p) okChar = okChar || *p == c;
    if (!okChar) return false;
  }
  return true;
}

}  // namespace movantra
