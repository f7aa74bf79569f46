#pragma once
// How a float is written: the shortest decimal digits that read back to the
// same value of its width, laid out so that a whole number keeps ".0" (3.0)
// and very large or very small magnitudes take an exponent (1e21, 1.5e-7).
// Integers are plain decimal at full width.

#include <cstdint>
#include <string>

namespace quarl::json {

// Shortest round-trip text of a finite double; "NaN", "inf" or "-inf" for
// the others (the writers put null there instead; only error words show these).
std::string format_f64(double v);
// The same for a 32-bit float, with digits that are shortest for its width.
std::string format_f32(float v);

std::string format_integer(std::int64_t v);
std::string format_integer(std::uint64_t v);

}  // namespace quarl::json
