/*
 * Estimates a speech clip's typical fundamental frequency. The samples are box-averaged down to
 * about 16 kHz and cut into 25 ms windows every 20 ms. Frames quieter than a tenth of the loudest
 * are dropped, and YIN looks for a period in each remaining frame. The median of the per-frame
 * pitches is the result, and too little signal or too few voiced frames gives nullopt.
 */
#include "pitch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lirra::voxcpm {

namespace {

constexpr double MIN_F0 = 60.0;
constexpr double MAX_F0 = 400.0;
constexpr double ANALYSIS_RATE = 16000.0;
constexpr double WINDOW_S = 0.025;
constexpr double HOP_S = 0.02;
constexpr double YIN_THRESHOLD = 0.15;

// Averages blocks of `factor` samples: a cheap low-pass and decimation, plenty for pitch.
std::vector<float> decimate(std::span<const float> in, int factor) {
  // A factor of 1 copies the input. Otherwise the tail shorter than one block is dropped, so 100
  // samples at factor 3 give 33.
  if (factor <= 1) return {in.begin(), in.end()};
  std::vector<float> out(in.size() / static_cast<size_t>(factor));
  for (size_t i = 0; i < out.size(); ++i) {
    float sum = 0.0f;
    for (int k = 0; k < factor; ++k)
      sum += in[i * static_cast<size_t>(factor) + static_cast<size_t>(k)];
    out[i] = sum / static_cast<float>(factor);
  }
  return out;
}

// YIN on one frame; nullopt when the frame has no clear period.
std::optional<double> frame_period(const float* x, int window, int min_tau, int max_tau) {
  // d[tau] is the squared difference between the window and itself shifted by tau, so the frame
  // must hold window + max_tau samples.
  std::vector<double> d(static_cast<size_t>(max_tau) + 1, 0.0);
  for (int tau = 1; tau <= max_tau; ++tau) {
    double sum = 0.0;
    for (int j = 0; j < window; ++j) {
      const double diff = static_cast<double>(x[j]) - x[j + tau];
      sum += diff * diff;
    }
    d[static_cast<size_t>(tau)] = sum;
  }
  // Cumulative mean normalised difference.
  std::vector<double> cmnd(d.size(), 1.0);
  double running = 0.0;
  for (int tau = 1; tau <= max_tau; ++tau) {
    running += d[static_cast<size_t>(tau)];
    // Dividing by the running mean of d starts the curve near 1 and makes dips comparable across
    // frames; while running is still 0 the value stays 1.
    cmnd[static_cast<size_t>(tau)] =
        running > 0 ? d[static_cast<size_t>(tau)] * tau / running : 1.0;
  }
  // The first tau under the threshold is taken and then followed downhill to its local minimum,
  // which prefers the shortest clear period.
  for (int tau = min_tau; tau < max_tau; ++tau) {
    if (cmnd[static_cast<size_t>(tau)] >= YIN_THRESHOLD) continue;
    while (tau + 1 < max_tau &&
           cmnd[static_cast<size_t>(tau) + 1] < cmnd[static_cast<size_t>(tau)]) {
      ++tau;
    }
    // Parabolic interpolation around the minimum.
    const double a = cmnd[static_cast<size_t>(tau) - 1];
    const double b = cmnd[static_cast<size_t>(tau)];
    const double c = cmnd[static_cast<size_t>(tau) + 1];
    const double denom = a - 2 * b + c;
    // The shift is kept within half a sample, and a flat curve (zero denominator) gives none.
    // Because min_tau is at least 2 and tau stays below max_tau, tau - 1 and tau + 1 both index
    // inside cmnd.
    const double shift = std::fabs(denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
    return tau + std::clamp(shift, -0.5, 0.5);
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> median_pitch_hz(std::span<const float> samples, int sample_rate) {
  if (sample_rate <= 0 || samples.empty()) return std::nullopt;
  // At 48 kHz the factor is 3 and the rate is 16 kHz. At 44.1 kHz the factor truncates to 2,
  // giving 22.05 kHz. Below 16 kHz nothing is decimated.
  const int factor = std::max(1, static_cast<int>(sample_rate / ANALYSIS_RATE));
  const std::vector<float> x = decimate(samples, factor);
  const double rate = static_cast<double>(sample_rate) / factor;
  const int window = static_cast<int>(WINDOW_S * rate);
  const int hop = static_cast<int>(HOP_S * rate);
  // At 16 kHz: window 400, hop 320, min_tau 40 (400 Hz) and max_tau 267 (about 59.9 Hz), so each
  // frame reads span = 668 samples.
  const int min_tau = std::max(2, static_cast<int>(rate / MAX_F0));
  const int max_tau = static_cast<int>(rate / MIN_F0) + 1;
  const int span = window + max_tau + 1;
  if (window <= 0 || hop <= 0 || static_cast<int>(x.size()) < span) return std::nullopt;

  // Only frames with a fair share of the clip's energy count as speech.
  std::vector<double> energy;
  // Frames start every hop while a whole span fits, so frame f starts at f * hop; the pitch loop
  // below relies on that.
  for (int start = 0; start + span <= static_cast<int>(x.size()); start += hop) {
    double sum = 0.0;
    for (int j = 0; j < window; ++j) sum += static_cast<double>(x[start + j]) * x[start + j];
    energy.push_back(std::sqrt(sum / window));
  }
  const double loudest = *std::max_element(energy.begin(), energy.end());
  // A clip that is all but silent is rejected here, because the relative threshold below would
  // otherwise let its noise through.
  if (loudest < 1e-4) return std::nullopt;

  std::vector<double> f0s;
  for (size_t f = 0; f < energy.size(); ++f) {
    if (energy[f] < 0.1 * loudest) continue;
    const float* frame = x.data() + f * static_cast<size_t>(hop);
    if (const auto period = frame_period(frame, window, min_tau, max_tau)) {
      f0s.push_back(rate / *period);
    }
  }
  if (f0s.size() < 5) return std::nullopt;
  // With an even count this picks the upper of the two middle values rather than their average.
  std::nth_element(f0s.begin(), f0s.begin() + static_cast<long>(f0s.size() / 2), f0s.end());
  return f0s[f0s.size() / 2];
}

}  // namespace lirra::voxcpm
