#pragma once
// A JSON value as the program holds it: integers keep their full 64-bit
// width with unsigned and signed apart, floats stay doubles, and an object
// keeps its members in the order they were put in (a parsed argument has
// them sorted by key; see parse.h).

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarl::json {

// A JSON number. A non-negative integer is always held unsigned, so a value
// has one form whichever constructor made it; `signed_int` holds negatives.
class Number {
 public:
  enum class Kind { unsigned_int, signed_int, floating };

  Number() = default;
  static Number of_unsigned(std::uint64_t v);
  static Number of_signed(std::int64_t v);
  static Number of_float(double v);

  Kind kind() const { return kind_; }
  std::uint64_t unsigned_value() const { return u_; }  // kind unsigned_int
  std::int64_t signed_value() const { return i_; }     // kind signed_int
  double float_value() const { return f_; }            // kind floating
  // The value as a double, whatever its kind.
  double as_double() const;

  bool operator==(const Number& other) const;

 private:
  Kind kind_ = Kind::unsigned_int;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double f_ = 0;
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  // Defined below, once Member is complete: clang instantiates the
  // variant's members (and with them std::vector<Member>'s destructor)
  // where a constructor is defined.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // For an object: the value of the last member named `key`, or null when
  // there is none or this is not an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  template <class T>
  static Number from_integer(T n) {
    if constexpr (std::is_signed_v<T>) {
      return Number::of_signed(static_cast<std::int64_t>(n));
    } else {
      return Number::of_unsigned(static_cast<std::uint64_t>(n));
    }
  }

  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;

  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(Number n) : v_(n) {}
template <std::integral T>
requires(!std::same_as<T, bool>) inline Value::Value(T n) : v_(from_integer(n)) {}
inline Value::Value(double d) : v_(Number::of_float(d)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}

// Argument form: ascending byte order of the keys, a key given twice keeping
// its last value. sort_keys orders one object; sort_objects every object
// inside a value.
void sort_keys(Object& obj);
void sort_objects(Value& v);

}  // namespace quarl::json
