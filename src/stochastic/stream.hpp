// The random numbers of a realisation: a counter-based stream, so that every
// draw is a pure function of (seed, realisation, purpose, place) and of
// nothing else: not of the thread that draws it, not of the order of the
// draws, not of the other realisations. The stream is fully specified here,
// so that anyone can reproduce its bits:
//
//   block    Threefry-4x64 with 20 rounds (Salmon et al. 2011, "Parallel
//            random numbers: as easy as 1, 2, 3", SC'11; Random123's
//            r123::Threefry4x64, whose published known-answer vectors the
//            tests check), four 64-bit words from
//              key     = (seed, realisation, field, 0)
//              counter = (purpose, i, j, n)
//            where field numbers the random fields a realisation draws
//            (0 for its first, the only one of most descriptions; a draw
//            that belongs to no field takes 0), purpose is the Purpose's
//            number below, (i, j) the place
//            (a signed index is taken as its 64-bit two's complement) and n
//            the block's number at that place (0, then 1, 2... when a place
//            needs more than one block).
//   uniform  word w -> u = (2 floor(w / 2^12) + 1) 2^-53: the top 52 bits of
//            w, and half a step, so that u is one of the 2^52 odd multiples
//            of 2^-53 in (0, 1): never 0 or 1, exact in a double, and 1 - u
//            is again such a value.
//   phase    a direction (cos t, sin t) with t uniform on [0, 2 pi), drawn by
//            rejection with no trigonometric function: each block gives two
//            candidates, (x, y) = (2 u0 - 1, 2 u1 - 1) from words 0 and 1,
//            then from words 2 and 3 (both exact: odd multiples of 2^-52 in
//            (-1, 1)); the first with r2 = x x + y y <= 1 (r2 rounded once,
//            no fused multiply-add) is taken, and the direction is
//            (x / sqrt(r2), y / sqrt(r2)); if neither is, the next block n + 1
//            at the same place is drawn. Products, sums, the quotient and the
//            square root are IEEE operations rounded once, the same bits on
//            every machine. A point uniform in the disc has a uniform angle,
//            so t is uniform (to the 2^-52 grid of the candidates).
//
// There are no normal deviates: the library's one random field needs only
// phases (its amplitudes are the spectrum's), and a normal transform needs a
// logarithm, whose bits a libm does not fix.
#pragma once

#include <array>
#include <cstdint>

namespace stochastic {

// The largest seed: a seed is a whole number from 0 to 2^63 - 1.
inline constexpr std::uint64_t max_seed = (std::uint64_t{1} << 63) - 1;

// What a draw is for: its number is the counter's first word. The numbers
// are part of the stream's definition: a purpose keeps its number, and a
// number is never given to another purpose.
enum class Purpose : std::uint64_t {
  slip_phases = 1,  // the slip field's phases; place (p, q) a wavenumber's indices
  hypocentre = 2,   // a random hypocentre; place (0, 0): words 0 and 1 along and down
  segment = 3,      // the segment a hypocentre is drawn on; place (0, 0): word 0
};

// The uniform of a word: (2 floor(w / 2^12) + 1) 2^-53, in (0, 1).
constexpr double uniform(std::uint64_t word) {
  return static_cast<double>(((word >> 12) << 1) | 1) * 0x1p-53;
}

class Stream {
 public:
  // Throws std::out_of_range when `seed` > max_seed. `realisation` is any
  // whole number (the campaigns number theirs from 1); `field` the number
  // of the field the stream draws for (the key's third word).
  Stream(std::uint64_t seed, std::uint64_t realisation, std::uint64_t field = 0);

  std::uint64_t seed() const { return seed_; }
  std::uint64_t realisation() const { return realisation_; }
  std::uint64_t field() const { return field_; }
  // The same seed and realisation, for another field.
  Stream for_field(std::uint64_t field) const { return Stream(seed_, realisation_, field); }

  // Block n at place (i, j) for `purpose`: Threefry-4x64-20's four words.
  std::array<std::uint64_t, 4> block(Purpose purpose, std::uint64_t i, std::uint64_t j,
                                     std::uint64_t n = 0) const;

  // The four uniforms of block 0 at the place.
  std::array<double, 4> uniforms(Purpose purpose, std::uint64_t i, std::uint64_t j) const;

  // The phase at the place: {cos t, sin t}, t uniform on [0, 2 pi).
  std::array<double, 2> phase(Purpose purpose, std::uint64_t i, std::uint64_t j) const;

 private:
  std::uint64_t seed_;
  std::uint64_t realisation_;
  std::uint64_t field_;
};

}  // namespace stochastic
