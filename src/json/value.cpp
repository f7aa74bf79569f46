/*
 * Implements JSON numbers and values: building and comparing them, looking up members and putting
 * objects into sorted form. Lookup and sorting agree that the last of several equal keys wins, so
 * sorting does not change what find returns.
 */
#include "json/value.h"

#include <algorithm>

namespace quarl::json {

Number Number::of_unsigned(std::uint64_t v) {
  Number n;
  n.kind_ = Kind::unsigned_int;
  n.u_ = v;
  return n;
}

Number Number::of_signed(std::int64_t v) {
  // Zero and up switch to the unsigned kind, so 5 compares equal whichever function made it.
  if (v >= 0) return of_unsigned(static_cast<std::uint64_t>(v));
  Number n;
  n.kind_ = Kind::signed_int;
  n.i_ = v;
  return n;
}

Number Number::of_float(double v) {
  Number n;
  n.kind_ = Kind::floating;
  n.f_ = v;
  return n;
}

// Integers beyond 2^53 may be rounded.
double Number::as_double() const {
  switch (kind_) {
    case Kind::unsigned_int: return static_cast<double>(u_);
    case Kind::signed_int: return static_cast<double>(i_);
    case Kind::floating: return f_;
  }
  return 0;
}

bool Number::operator==(const Number& other) const {
  // Kinds must match first, so the integer 1 differs from the float 1.0.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::unsigned_int: return u_ == other.u_;
    case Kind::signed_int: return i_ == other.i_;
    case Kind::floating: return f_ == other.f_;
  }
  return false;
}

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  const Value* found = nullptr;
  for (const auto& m : as_object()) {
    // No early exit, so a later duplicate replaces an earlier match.
    if (m.key == key) found = &m.value;
  }
  return found;
}

// Member order counts for objects.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

void sort_keys(Object& obj) {
  // Stability keeps duplicates in their given order: a:1, b:2, a:3 sorts to a:1, a:3, b:2 and
  // merges to a:3, b:2.
  std::stable_sort(obj.begin(), obj.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  Object out;
  out.reserve(obj.size());
  for (auto& m : obj) {
    if (!out.empty() && out.back().key == m.key) {
      out.back().value = std::move(m.value);
    } else {
      out.push_back(std::move(m));
    }
  }
  obj = std::move(out);
}

void sort_objects(Value& v) {
  if (v.kind() == Value::Kind::array) {
    for (auto& e : v.as_array()) sort_objects(e);
  } else if (v.kind() == Value::Kind::object) {
    for (auto& m : v.as_object()) sort_objects(m.value);
    sort_keys(v.as_object());
  }
}

}  // namespace quarl::json
