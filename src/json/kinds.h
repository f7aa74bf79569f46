#pragma once
// The field kinds: how each C++ type of a record's member is read and
// written. Kind<T> gives, for a type T:
//   static Result<void> read(Reader&, T&);
//   static void write(Writer&, const T&);
//   static constexpr bool may_fail;  // true when writing can fail (paths)
// Records, words and tagged records add their own kinds (record.h).
//
//   std::string            text                    "a string"
//   std::filesystem::path  path text               "a string"
//   bool                   boolean                 "a boolean"
//   integers               by width, range-checked "i64", "u64", "u32", "i32", "u16", ...
//   float, double          any JSON number         "f32", "f64"
//   std::optional<T>       null or a T; absent written as null
//   std::vector<T>         a JSON array            "a sequence"
//   std::map<std::string, T>  an object, byte order, a key given twice keeps the last  "a map"
//   std::pair<A, B>        an array of exactly two "a tuple of size 2"
//   Value                  any JSON value, objects in argument form

#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/error_words.h"
#include "json/reader.h"
#include "base/utf8.h"
#include "json/writer.h"

namespace quarl::json {

template <class T>
struct Kind;

template <class T>
inline constexpr bool may_fail_to_write = Kind<T>::may_fail;

template <>
struct Kind<bool> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, bool& out) {
    auto v = r.read_bool("a boolean");
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Kind<std::string> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, std::string& out) {
    auto v = r.read_string("a string");
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Kind<std::filesystem::path> {
  static constexpr bool may_fail = true;
  static Result<void> read(Reader& r, std::filesystem::path& out) {
    auto v = r.read_string("a string");
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static void write(Writer& w, const std::filesystem::path& v) {
    const std::string& bytes = v.native();
    if (!base::valid_utf8(bytes)) w.fail("path contains invalid UTF-8 characters");
    w.string(bytes);
  }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Kind<T> {
  static constexpr bool may_fail = false;
  static constexpr std::string_view what = std::is_signed_v<T> ? (sizeof(T) == 8   ? "i64"
                                                                  : sizeof(T) == 4 ? "i32"
                                                                  : sizeof(T) == 2 ? "i16"
                                                                                   : "i8")
                                                               : (sizeof(T) == 8   ? "u64"
                                                                  : sizeof(T) == 4 ? "u32"
                                                                  : sizeof(T) == 2 ? "u16"
                                                                                   : "u8");

  static Result<void> read(Reader& r, T& out) {
    auto n = r.read_number(what);
    if (!n) return fail(n.error());
    switch (n->kind()) {
      case Number::Kind::unsigned_int:
        if (n->unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return r.error(invalid_value(describe(*n), what));
        }
        out = static_cast<T>(n->unsigned_value());
        return {};
      case Number::Kind::signed_int:
        if (!std::is_signed_v<T> ||
            n->signed_value() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return r.error(invalid_value(describe(*n), what));
        }
        out = static_cast<T>(n->signed_value());
        return {};
      case Number::Kind::floating: break;
    }
    return r.error(invalid_type(describe(*n), what));
  }

  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

// The nearest float to a double; beyond the float range, the largest float
// or infinity as rounding to nearest gives them (a plain cast is undefined
// there).
inline float nearest_float(double d) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    const double half_step = std::ldexp(1.0, 103);  // half the spacing of floats at FLT_MAX
    const float edge = std::fabs(d) < static_cast<double>(FLT_MAX) + half_step
                           ? FLT_MAX
                           : std::numeric_limits<float>::infinity();
    return d < 0 ? -edge : edge;
  }
  return static_cast<float>(d);
}

template <>
struct Kind<double> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, double& out) {
    auto n = r.read_number("f64");
    if (!n) return fail(n.error());
    out = n->as_double();
    return {};
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Kind<float> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, float& out) {
    auto n = r.read_number("f32");
    if (!n) return fail(n.error());
    switch (n->kind()) {
      case Number::Kind::unsigned_int: out = static_cast<float>(n->unsigned_value()); break;
      case Number::Kind::signed_int: out = static_cast<float>(n->signed_value()); break;
      case Number::Kind::floating: out = nearest_float(n->float_value()); break;
    }
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Kind<Value> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, Value& out) {
    auto v = r.read_any();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Kind<std::optional<T>> {
  static constexpr bool may_fail = Kind<T>::may_fail;
  static Result<void> read(Reader& r, std::optional<T>& out) {
    auto null = r.take_null();
    if (!null) return fail(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    T v{};
    if (auto ok = Kind<T>::read(r, v); !ok) return ok;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Kind<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static constexpr bool may_fail = Kind<T>::may_fail;
  static Result<void> read(Reader& r, std::vector<T>& out) {
    if (auto ok = r.begin_array("a sequence"); !ok) return ok;
    out.clear();
    for (;;) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return {};
      T v{};
      if (auto ok = Kind<T>::read(r, v); !ok) return ok;
      out.push_back(std::move(v));
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Kind<T>::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Kind<std::map<std::string, T>> {
  static constexpr bool may_fail = Kind<T>::may_fail;
  static Result<void> read(Reader& r, std::map<std::string, T>& out) {
    if (auto ok = r.begin_object("a map"); !ok) return ok;
    out.clear();
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) return {};
      T v{};
      if (auto ok = Kind<T>::read(r, v); !ok) return ok;
      out.insert_or_assign(std::move(**key), std::move(v));
    }
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Kind<T>::write(w, e);
    }
    w.end_object();
  }
};

template <class A, class B>
struct Kind<std::pair<A, B>> {
  static constexpr bool may_fail = Kind<A>::may_fail || Kind<B>::may_fail;
  static constexpr std::string_view what = "a tuple of size 2";
  static Result<void> read(Reader& r, std::pair<A, B>& out) {
    if (auto ok = r.begin_array(what); !ok) return ok;
    auto element = [&](auto& slot, std::size_t position) -> Result<void> {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return r.error(invalid_length(position, what));
      return Kind<std::remove_cvref_t<decltype(slot)>>::read(r, slot);
    };
    if (auto ok = element(out.first, 0); !ok) return ok;
    if (auto ok = element(out.second, 1); !ok) return ok;
    return r.end_array();
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Kind<A>::write(w, v.first);
    Kind<B>::write(w, v.second);
    w.end_array();
  }
};

}  // namespace quarl::json
