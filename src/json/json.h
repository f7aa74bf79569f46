#pragma once
// The JSON forms of the program's records, in one include:
//
//   Result<T> read_text<T>(bytes)      a file's whole text: exactly one value,
//                                      white space around it; errors end in
//                                      " at line L column C"
//   Result<T> read_value<T>(value)     an already parsed argument (no position)
//   std::string to_compact(v), to_pretty(v)        for types that cannot fail
//   Result<std::string> try_to_compact(v), try_to_pretty(v)   for any type
//   Result<Value> parse_argument(text) a call's arguments text in argument
//                                      form: keys sorted, the last of a
//                                      repeated key kept, nesting bounded
//
// T is any kind of kinds.h or record.h: a record, a list of them, an
// optional one (absent is null), a word, a Value, a text...

#include <string>
#include <string_view>

#include "json/kinds.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace quarl::json {

template <class T>
Result<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto ok = Kind<T>::read(r, out); !ok) return fail(ok.error());
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return out;
}

template <class T>
Result<T> read_value(const Value& value) {
  ValueReader r(value);
  T out{};
  if (auto ok = Kind<T>::read(r, out); !ok) return fail(ok.error());
  return out;
}

// About how long the text of `v` will be: what a function
// `json_size_hint(const T&)`, found beside the type, tells (a list of notes
// does); 0 when there is none.
template <class T>
std::size_t size_hint(const T& v) {
  if constexpr (requires { json_size_hint(v); }) {
    return json_size_hint(v);
  } else {
    return 0;
  }
}

template <class T>
Result<std::string> try_write(const T& v, Layout layout) {
  Writer w(layout, size_hint(v));
  Kind<T>::write(w, v);
  if (w.failure()) return fail(*w.failure());
  return w.take();
}

template <class T>
Result<std::string> try_to_compact(const T& v) {
  return try_write(v, Layout::compact);
}

template <class T>
Result<std::string> try_to_pretty(const T& v) {
  return try_write(v, Layout::pretty);
}

template <class T>
requires(!may_fail_to_write<T>) std::string to_compact(const T& v) {
  return *try_write(v, Layout::compact);
}

template <class T>
requires(!may_fail_to_write<T>) std::string to_pretty(const T& v) {
  return *try_write(v, Layout::pretty);
}

inline Result<Value> parse_argument(std::string_view text) { return read_text<Value>(text); }

}  // namespace quarl::json
