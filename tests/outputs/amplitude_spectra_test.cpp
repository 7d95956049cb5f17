// The spectrum file "slip_a.csv" written through each vector variant of the
// spectrum's exponentials is, byte for byte, the file of the scalar path.
#include "outputs/amplitude_spectra.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"
#include "spectrum/exponential.hpp"
#include "support/tool_process.hpp"
#include "support/vector_sets.hpp"

namespace model {
// Test names and messages show the variant (an instruction set) by name.
void PrintTo(InstructionSet how, std::ostream* os) {
  *os << name(how);
}
}  // namespace model

namespace {

using spectrum::Exponential;
namespace fs = std::filesystem;

// The samples of the tool's grid for a run's answers, by the model's code.
std::vector<float> samples(float fmax, float slip, float vm, float ts) {
  model::Samples tm{}, rate{};
  model::set_grid(tm);
  model::vslip(std::span(tm.data(), model::nt), slip, model::peak_time(fmax), vm,
               model::decay_start(ts), ts, std::span(rate.data(), model::nt));
  return {rate.begin(), rate.begin() + model::nt};
}

// The spectrum file written in a fresh directory with the given variant.
std::string spectrum_file(std::span<const float> rate, Exponential how) {
  testing_support::TempDir dir;
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    textio::Io io(null, null);
    outputs::write_spectrum(io, rate, how);
    ::close(null);
  }
  fs::current_path(here);
  return testing_support::read_file(dir / "slip_a.csv");
}

// The vector variants, each skipped where this processor cannot run it.
class VectorVariant : public testing_support::ForEachVectorSet {};

INSTANTIATE_TEST_SUITE_P(Variants, VectorVariant, testing_support::vector_sets(),
                         testing_support::set_name);

TEST_P(VectorVariant, WritesTheSpectrumFileOfTheScalarPath) {
  for (const auto& rate : {samples(6, 4.65f, 4.32f, 2.8f), samples(1, 3, 0.5f, 3)}) {
    const std::string reference = spectrum_file(rate, Exponential::scalar);
    ASSERT_EQ(reference.size(), 50 + 2512 * 58u);  // " " + 48-character header + "\n"
    EXPECT_TRUE(testing_support::same_text(reference, spectrum_file(rate, GetParam())));
  }
}

}  // namespace
