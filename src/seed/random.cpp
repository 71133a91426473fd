/*
 * Turns a text label into a repeatable stream of pseudo-random numbers. seedRand hashes the label
 * with 64-bit FNV-1a and starts a Stream from the hash and a fixed second word. Each Uint64 call
 * advances the 128-bit state in hi_ and lo_ and mixes it into one word. Float64 and IntN draw from
 * Uint64, so the order of calls decides every value.
 */
#include "seed/random.hpp"

namespace movantra::seed {

namespace {
using U128 = unsigned __int128;

constexpr U128 wide(std::uint64_t hi, std::uint64_t lo) { return (U128(hi) << 64) | lo; }

constexpr U128 kMultiplier = wide(0x2360ED051FC65DA4ULL, 0x4385DF649FCCF645ULL);
constexpr U128 kIncrement = wide(0x5851F42D4C957F2DULL, 0x14057B7EF767814FULL);
constexpr std::uint64_t kCheapMultiplier = 0xDA942042E4DD58B5ULL;
}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::uint64_t Stream::Uint64() {
  U128 state = wide(hi_, lo_) * kMultiplier + kIncrement;
  hi_ = static_cast<std::uint64_t>(state >> 64);
  lo_ = static_cast<std::uint64_t>(state);
  std::uint64_t h = hi_;
  h ^= h >> 32;
  h *= kCheapMultiplier;
  h ^= h >> 48;
  h *= (lo_ | 1);
  return h;
}

double Stream::Float64() {
  // Keeping 53 bits makes the division exact and the result less than 1.
  constexpr std::uint64_t mask = (std::uint64_t{1} << 53) - 1;
  return static_cast<double>(Uint64() & mask) / static_cast<double>(std::uint64_t{1} << 53);
}

std::uint64_t Stream::IntN(std::uint64_t n) {
  if (n <= 1) {
    // n of 1 still consumes its word, as the power-of-two path does.
    Uint64();
    return 0;
  }
  if ((n & (n - 1)) == 0) return Uint64() & (n - 1);
  U128 product = U128(Uint64()) * n;
  auto low = static_cast<std::uint64_t>(product);
  if (low < n) {
    // This is 2^64 mod n, 6 for n = 10; redrawing low halves under it keeps all results equally
    // likely.
    std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = U128(Uint64()) * n;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

Stream seedRand(std::string_view label) { return Stream(fnv1a64(label), 0xC0FFEE); }

}  // namespace movantra::seed
