#include "stochastic/stream.hpp"

#include <Random123/threefry.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace stochastic {

namespace {

// Word w as the exact odd multiple of 2^-52 in (-1, 1) that 2 u - 1 is.
double centred(std::uint64_t word) {
  const auto odd = static_cast<std::int64_t>(((word >> 12) << 1) | 1);
  return static_cast<double>(odd - (std::int64_t{1} << 52)) * 0x1p-52;
}

}  // namespace

Stream::Stream(std::uint64_t seed, std::uint64_t realisation, std::uint64_t field)
    : seed_(seed), realisation_(realisation), field_(field) {
  if (seed > max_seed) {
    throw std::out_of_range("seed " + std::to_string(seed) + " above 2^63 - 1");
  }
}

std::array<std::uint64_t, 4> Stream::block(Purpose purpose, std::uint64_t i, std::uint64_t j,
                                           std::uint64_t n) const {
  using Threefry = r123::Threefry4x64_R<20>;
  const Threefry::ctr_type counter = {{static_cast<std::uint64_t>(purpose), i, j, n}};
  const Threefry::key_type key = {{seed_, realisation_, field_, 0}};
  const Threefry::ctr_type out = Threefry{}(counter, key);
  return {out.v[0], out.v[1], out.v[2], out.v[3]};
}

std::array<double, 4> Stream::uniforms(Purpose purpose, std::uint64_t i, std::uint64_t j) const {
  const auto w = block(purpose, i, j);
  return {uniform(w[0]), uniform(w[1]), uniform(w[2]), uniform(w[3])};
}

std::array<double, 2> Stream::phase(Purpose purpose, std::uint64_t i, std::uint64_t j) const {
  // Each candidate is inside the disc with probability pi/4, so a block fails
  // with probability (1 - pi/4)^2, about 0.046: the loop ends at once.
  for (std::uint64_t n = 0;; ++n) {
    const auto w = block(purpose, i, j, n);
    for (int c = 0; c < 4; c += 2) {
      const double x = centred(w[c]);
      const double y = centred(w[c + 1]);
      const double r2 = x * x + y * y;
      if (r2 <= 1) {
        const double r = std::sqrt(r2);
        return {x / r, y / r};
      }
    }
  }
}

}  // namespace stochastic
