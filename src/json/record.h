#pragma once
// Records, words and tagged records: each is declared by a small table and
// read and written by the one set of rules below.
//
// A plain record lists its fields in declaration order (the order keys are
// written and array-form values are read):
//
//   template <> struct json::Record<RecordedSegment> {
//     static constexpr std::string_view name = "RecordedSegment";  // only if read
//     static inline const auto fields = std::tuple{
//         json::required("text", &RecordedSegment::text),
//         json::required("startMs", &RecordedSegment::start_ms),
//         json::defaulted("revision", &Note::revision, 1),
//         json::optional("archivedAt", &Note::archived_at),
//         json::defaulted("path", &Note::path).omit_when_absent(),
//     };
//     static constexpr bool refuse_unknown = true;  // optional; skipped otherwise
//   };
//
// required: a missing key (or array element) fails with "missing field" (or
// "invalid length"). optional (a std::optional member): a missing key or
// null is absent, but the array form still needs the element. defaulted: a
// missing key or a missing element at the end of the array form takes the
// default (the member type's empty value unless given). omit_when_absent:
// an absent value is left out instead of written as null. `field` is for
// records that are only written.
//
// The expecting text is "struct {name}", or `expecting` when the record
// gives one; the array-form text adds " with N elements".
//
// A word list: enum values 0..N-1 in declaration order,
//   template <> struct json::Words<JobState> {
//     static constexpr std::array<std::string_view, 8> words{"queued", ...};
//   };
//
// A tagged record is a std::variant of plain records, one per variant word:
//   using Root = std::variant<RootApp, RootFolder, RootTree>;
//   template <> struct json::Tagged<Root> {
//     static constexpr std::string_view tag = "kind";
//     static constexpr std::string_view name = "Root";  // only if read
//     static constexpr std::array<std::string_view, 3> words{"app", "folder", "tree"};
//   };
// It is written as the tag entry, then the variant's fields; a variant that
// is read gives its record an `expecting` such as "struct variant Root::Folder".

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/kinds.h"
#include "json/value_reader.h"

namespace quarl::json {

template <class T>
struct Record {};
template <class T>
struct Words {};
template <class T>
struct Tagged {};

template <class T>
concept has_record = requires {
  Record<T>::fields;
};
template <class T>
concept has_words = requires {
  Words<T>::words;
};
template <class T>
concept has_tagged = requires {
  Tagged<T>::tag;
};

enum class Need { required, optional, defaulted };

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

template <class R, class M, Need N, bool Omit = false>
struct Field {
  using member_type = M;
  static constexpr Need need = N;
  static constexpr bool omit_absent = Omit;

  std::string_view key;
  M R::*member;
  M fallback{};  // a defaulted field's default

  // Leaves the key out when the value is absent, instead of writing null.
  Field<R, M, N, true> omit_when_absent() const requires is_optional_v<M> {
    return {key, member, fallback};
  }
};

template <class R, class M>
Field<R, M, Need::required> required(std::string_view key, M R::*member) {
  return {key, member, M{}};
}

template <class R, class M>
requires is_optional_v<M> Field<R, M, Need::optional> optional(std::string_view key, M R::*member) {
  return {key, member, M{}};
}

template <class R, class M>
Field<R, M, Need::defaulted> defaulted(std::string_view key, M R::*member,
                                       std::type_identity_t<M> fallback = M{}) {
  return {key, member, std::move(fallback)};
}

// A field of a record that is only written.
template <class R, class M>
Field<R, M, Need::required> field(std::string_view key, M R::*member) {
  return {key, member, M{}};
}

namespace detail {

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Record<T>::fields)>;
template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<FieldsOf<T>>;

template <class T>
std::string expecting_text() {
  if constexpr (requires { Record<T>::expecting; }) {
    return std::string(Record<T>::expecting);
  } else {
    return "struct " + std::string(Record<T>::name);
  }
}

template <class T>
std::string array_form_text() {
  constexpr std::size_t n = field_count<T>;
  return expecting_text<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class T>
constexpr bool refuses_unknown() {
  if constexpr (requires { Record<T>::refuse_unknown; }) {
    return Record<T>::refuse_unknown;
  } else {
    return false;
  }
}

template <class T>
std::array<std::string_view, field_count<T>> keys_of() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, field_count<T>>{f.key...}; },
      Record<T>::fields);
}

template <class T>
constexpr bool record_may_fail() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (may_fail_to_write<typename std::tuple_element_t<I, FieldsOf<T>>::member_type> || ... ||
            false);
  }
  (std::make_index_sequence<field_count<T>>{});
}

template <class F, class T>
Result<void> read_field(Reader& r, const F& f, T& out) {
  return Kind<typename F::member_type>::read(r, out.*f.member);
}

// What a field takes when its key is missing.
template <class F, class T>
Result<void> fill_missing(Reader& r, const F& f, T& out) {
  if constexpr (F::need == Need::required) {
    return r.error(missing_field(f.key));
  } else if constexpr (F::need == Need::optional) {
    (out.*f.member).reset();
    return {};
  } else {
    out.*f.member = f.fallback;
    return {};
  }
}

template <class T>
Result<void> read_object_fields(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>;
  const auto& fields = Record<T>::fields;
  std::array<bool, n> seen{};
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    const std::string& k = **key;
    Result<void> res;
    const bool known = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((std::get<I>(fields).key == k &&
               (seen[I] ? (res = r.error(duplicate_field(k)), true)
                        : (seen[I] = true, res = read_field(r, std::get<I>(fields), out), true))) ||
              ... || false);
    }
    (std::make_index_sequence<n>{});
    if (!known) {
      if constexpr (refuses_unknown<T>()) {
        return r.error(unknown_field(k, keys_of<T>()));
      }
      res = r.skip();
    }
    if (!res) return res;
  }
  // After the last key: the first missing required field in declaration
  // order fails; the others take absent or their default.
  Result<void> res;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((seen[I] || (res = fill_missing(r, std::get<I>(fields), out)).has_value()) && ...);
  }
  (std::make_index_sequence<n>{});
  return res;
}

// The fields from an array whose opening bracket is read: one element each,
// in declaration order; a cut-off end takes the defaults.
template <class T>
Result<void> read_array_fields(Reader& r, T& out) {
  const auto& fields = Record<T>::fields;
  bool ended = false;
  Result<void> res;
  auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) -> bool {
    const auto& f = std::get<I>(fields);
    if (!ended) {
      auto more = r.next_element();
      if (!more) {
        res = fail(more.error());
        return false;
      }
      ended = !*more;
    }
    if (!ended) {
      res = read_field(r, f, out);
      return res.has_value();
    }
    if constexpr (std::remove_cvref_t<decltype(f)>::need == Need::defaulted) {
      out.*f.member = f.fallback;
      return true;
    } else {
      res = r.error(invalid_length(I, array_form_text<T>()));
      return false;
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(step(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<field_count<T>>{});
  if (!res) return res;
  if (!ended) return r.end_array();
  return {};
}

template <class T>
Result<void> read_record(Reader& r, T& out) {
  auto shape = r.begin_record(expecting_text<T>());
  if (!shape) return fail(shape.error());
  return *shape == Reader::Shape::object ? read_object_fields(r, out) : read_array_fields(r, out);
}

template <class T>
void write_fields(Writer& w, const T& v) {
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (F::omit_absent) {
            if (!(v.*field.member)) return;
          }
          w.key(field.key);
          Kind<typename F::member_type>::write(w, v.*field.member);
        };
        (one(f), ...);
      },
      Record<T>::fields);
}

template <class V>
std::string tagged_expecting_text() {
  if constexpr (requires { Tagged<V>::expecting; }) {
    return std::string(Tagged<V>::expecting);
  } else {
    return "internally tagged enum " + std::string(Tagged<V>::name);
  }
}

}  // namespace detail

template <class T>
requires has_record<T>
struct Kind<T> {
  static constexpr bool may_fail = detail::record_may_fail<T>();
  static Result<void> read(Reader& r, T& out) { return detail::read_record(r, out); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
  }
};

template <class E>
requires has_words<E>
struct Kind<E> {
  static constexpr bool may_fail = false;
  static Result<void> read(Reader& r, E& out) {
    auto index = r.read_word(Words<E>::words);
    if (!index) return fail(index.error());
    out = static_cast<E>(*index);
    return {};
  }
  static void write(Writer& w, E v) { w.string(Words<E>::words[static_cast<std::size_t>(v)]); }
};

template <class... A>
requires has_tagged<std::variant<A...>>
struct Kind<std::variant<A...>> {
  using V = std::variant<A...>;
  static_assert(Tagged<V>::words.size() == sizeof...(A), "one word per variant");
  static constexpr bool may_fail = (Kind<A>::may_fail || ...);

  static void write(Writer& w, const V& v) {
    w.begin_object();
    w.key(Tagged<V>::tag);
    w.string(Tagged<V>::words[v.index()]);
    std::visit([&](const auto& alt) { detail::write_fields(w, alt); }, v);
    w.end_object();
  }

  // Object form: the tag may stand anywhere, so the other entries are held
  // as written until it is known which variant reads them. Array form: the
  // tag word first, then the variant's values.
  static Result<void> read(Reader& r, V& out) {
    auto shape = r.begin_record(detail::tagged_expecting_text<V>());
    if (!shape) return fail(shape.error());
    if (*shape == Reader::Shape::array) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return r.error(missing_field(Tagged<V>::tag));
      auto index = read_tag(r);
      if (!index) return fail(index.error());
      return read_variant(*index, out,
                          [&](auto& alt) { return detail::read_array_fields(r, alt); });
    }
    std::optional<std::size_t> index;
    Object rest;
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == Tagged<V>::tag) {
        if (index) return r.error(duplicate_field(Tagged<V>::tag));
        auto i = read_tag(r);
        if (!i) return fail(i.error());
        index = *i;
        continue;
      }
      auto v = r.read_raw();
      if (!v) return fail(v.error());
      rest.push_back({std::move(**key), std::move(*v)});
    }
    if (!index) return r.error(missing_field(Tagged<V>::tag));
    const Value held(std::move(rest));
    ValueReader fields(held, &r);
    return read_variant(*index, out, [&](auto& alt) {
      if (auto ok = fields.begin_record(""); !ok) return Result<void>(fail(ok.error()));
      return detail::read_object_fields(fields, alt);
    });
  }

 private:
  static Result<std::size_t> read_tag(Reader& r) {
    auto word = r.read_string("variant identifier");
    if (!word) return fail(word.error());
    const auto& words = Tagged<V>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == *word) return i;
    }
    return r.error(unknown_variant(*word, words));
  }

  template <class Read>
  static Result<void> read_variant(std::size_t index, V& out, Read&& read) {
    Result<void> res;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (res = read(out.template emplace<I>()), true) : false) || ...);
    }
    (std::make_index_sequence<sizeof...(A)>{});
    return res;
  }
};

}  // namespace quarl::json
