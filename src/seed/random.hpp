#pragma once
// The demo data's random streams: one per label, the same draws on every run
// and machine. A permuted congruential generator with 128 bits of state and
// the DXSM output; the label is hashed with FNV-1a 64 into the high word.
//
//   auto rng = seed::seedRand("saab");
//   double u = rng.Float64();      // [0, 1)
//   uint64_t k = rng.IntN(10);     // [0, 10)
//   rng.Shuffle(deck);
//
// Every draw consumes whole words in a fixed way, so a caller that draws in
// the same order gets the same values.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace movantra::seed {

// FNV-1a 64 of the bytes; the empty text gives the offset basis.
std::uint64_t fnv1a64(std::string_view bytes);

class Stream {
 public:
  Stream(std::uint64_t hi, std::uint64_t lo) : hi_(hi), lo_(lo) {}

  // Advances the state, then outputs a word from the new state.
  std::uint64_t Uint64();
  // The lowest 53 bits of one word over 2^53.
  double Float64();
  // An integer in [0, n), n >= 1: a mask for powers of two, else the high
  // word of word × n, redrawn while the low word is below (2^64 - n) mod n.
  std::uint64_t IntN(std::uint64_t n);
  // Fisher-Yates from the back: for i = m-1 … 1 swap i with IntN(i + 1).
  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      auto j = static_cast<std::size_t>(IntN(i));
      std::swap(items[i - 1], items[j]);
    }
  }

  std::uint64_t hi() const { return hi_; }
  std::uint64_t lo() const { return lo_; }

 private:
  std::uint64_t hi_;
  std::uint64_t lo_;
};

// The stream of a label: high word its FNV-1a hash, low word 0xC0FFEE.
Stream seedRand(std::string_view label);

}  // namespace movantra::seed
