/*
 * Converts sample rates. When out/in reduces to at most 4096 phases, a table of 32-tap
 * Blackman-windowed sinc filters, one row per phase, is built, and each output sums the 32 inputs
 * around its position. Otherwise linear interpolation is used. Equal rates copy the input, and
 * empty input or a non-positive rate gives an empty result.
 */
#include "resample.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace lirra::voxcpm {

namespace {

constexpr int HALF_TAPS = 16;
constexpr long MAX_PHASES = 4096;

double sinc(double x) {
  if (std::fabs(x) < 1e-9) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Blackman window over [-1, 1].
double window(double x) {
  if (std::fabs(x) >= 1.0) return 0.0;
  const double a = std::numbers::pi * (x + 1.0);
  return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
}

std::vector<float> linear(std::span<const float> in, int in_rate, int out_rate) {
  // The length is in.size() * out/in, truncated; positions past the end repeat the last input
  // sample.
  const auto n_out = static_cast<size_t>(static_cast<double>(in.size()) * out_rate / in_rate);
  std::vector<float> out(n_out);
  for (size_t n = 0; n < n_out; ++n) {
    const double t = static_cast<double>(n) * in_rate / out_rate;
    const auto i = static_cast<size_t>(t);
    const double f = t - static_cast<double>(i);
    const float a = in[std::min(i, in.size() - 1)];
    const float b = in[std::min(i + 1, in.size() - 1)];
    out[n] = static_cast<float>(a + (b - a) * f);
  }
  return out;
}

}  // namespace

std::vector<float> resample(std::span<const float> in, int in_rate, int out_rate) {
  if (in.empty() || in_rate <= 0 || out_rate <= 0) return {};
  if (in_rate == out_rate) return {in.begin(), in.end()};
  // For 22050 to 48000: gcd 150, up 320, down 147, so output n lies at input position n * 147 /
  // 320.
  const long g = std::gcd(in_rate, out_rate);
  const long up = out_rate / g;   // phases per input step
  const long down = in_rate / g;  // input advance per output sample, in phases
  if (up > MAX_PHASES) return linear(in, in_rate, out_rate);

  // Cut below the lower of the two Nyquist rates, with a little room for the transition band.
  const double cutoff = 0.95 * std::min(1.0, static_cast<double>(out_rate) / in_rate);
  const int taps = 2 * HALF_TAPS;
  std::vector<float> table(static_cast<size_t>(up * taps));
  for (long p = 0; p < up; ++p) {
    const double frac = static_cast<double>(p) / up;  // output sits this far past input tap 0
    for (int k = 0; k < taps; ++k) {
      // Tap k reads input base - 15 + k, so x is the distance from the output position to that
      // input, in input samples.
      const double x = frac - (k - HALF_TAPS + 1);
      table[static_cast<size_t>(p * taps + k)] =
          static_cast<float>(cutoff * sinc(cutoff * x) * window(x / HALF_TAPS));
    }
  }

  // 22050 samples converted from 22050 to 48000 Hz give 22050 * 320 / 147 = 48000 outputs.
  const auto n_out = static_cast<size_t>(static_cast<double>(in.size()) * up / down);
  std::vector<float> out(n_out);
  const auto n_in = static_cast<long>(in.size());
  for (size_t n = 0; n < n_out; ++n) {
    // pos counts in 1/up of an input sample: base is the input at or before the output, and phase
    // picks the filter row.
    const long pos = static_cast<long>(n) * down;
    const long base = pos / up;
    const long phase = pos % up;
    const float* coeffs = &table[static_cast<size_t>(phase * taps)];
    float acc = 0.0f;
    const long first = base - HALF_TAPS + 1;
    // Away from the ends the 32 inputs are read directly; near either end, taps outside the input
    // count as zero.
    if (first >= 0 && first + taps <= n_in) {
      const float* x = in.data() + first;
      for (int k = 0; k < taps; ++k) acc += x[k] * coeffs[k];
    } else {
      for (int k = 0; k < taps; ++k) {
        const long i = first + k;
        if (i >= 0 && i < n_in) acc += in[static_cast<size_t>(i)] * coeffs[k];
      }
    }
    out[n] = acc;
  }
  return out;
}

}  // namespace lirra::voxcpm
