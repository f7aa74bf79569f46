// Samples of a figure and its floor taken in turn: round by round, the two
// alternate which goes first (ABBA...), so a change of the machine's load
// falls on both. The ratio quoted is the median of the rounds' own ratios,
// and the spread is their least and greatest.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quarl::bench {

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double mean_of(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// The nearest-rank percentile (0 < p <= 100).
inline double percentile_of(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Milliseconds `f` took, by the steady clock.
template <class F>
double time_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<F>(f)();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The figure's and the floor's samples of each round, and their ratios.
struct InTurn {
  std::vector<double> figure, floor;

  std::size_t rounds() const { return std::min(figure.size(), floor.size()); }
  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < rounds(); ++i) {
      out.push_back(floor[i] > 0 ? figure[i] / floor[i] : 0);
    }
    return out;
  }
  double figure_median() const { return median_of(figure); }
  double floor_median() const { return median_of(floor); }
  // The median of the paired ratios.
  double ratio() const { return median_of(ratios()); }
  double least() const {
    const auto r = ratios();
    return r.empty() ? 0 : *std::min_element(r.begin(), r.end());
  }
  double greatest() const {
    const auto r = ratios();
    return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
  }
  // "spread 0.95-1.10 over 9 rounds"
  std::string spread() const {
    char text[96];
    std::snprintf(text, sizeof text, "spread %.2f-%.2f over %zu rounds", least(), greatest(),
                  rounds());
    return text;
  }
  void add(double figure_sample, double floor_sample) {
    figure.push_back(figure_sample);
    floor.push_back(floor_sample);
  }
};

// `rounds` rounds of the figure and the floor, each a callable answering
// its sample (a time or a rate); the figure goes first in even rounds, the
// floor in odd ones.
template <class Figure, class Floor>
InTurn in_turn(int rounds, Figure&& figure, Floor&& floor) {
  InTurn out;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    if (r % 2 == 0) {
      a = figure();
      b = floor();
    } else {
      b = floor();
      a = figure();
    }
    out.add(a, b);
  }
  return out;
}

// The same, each side timed whole in milliseconds.
template <class Figure, class Floor>
InTurn timed_in_turn(int rounds, Figure&& figure, Floor&& floor) {
  return in_turn(
      rounds, [&] { return time_ms(figure); }, [&] { return time_ms(floor); });
}

}  // namespace quarl::bench
