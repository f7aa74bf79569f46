#pragma once
// A command's parameters, of four kinds, and how each is taken out of a
// call. The command table lists them in the order the body takes them,
// injected values first; they are taken in that order and the first that
// cannot be had ends the call.
//
//   Inject<T>{"store", "NotesStore"}  managed state T; the name serves only
//                                     in the not-managed text
//   AppHandle{}                       the application handle `app`; never fails
//   Arg<T>{"expectedRevision"}        page argument of type T (arguments.h)
//   Payload{}                         the request's payload as it came (JSON
//                                     text or raw bytes)

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/arguments.h"
#include "app/commands/texts.h"
#include "framework/app.h"
#include "framework/invoke.h"

namespace quarl::commands {

template <class T>
struct Inject {
  std::string_view name;
  std::string_view type;
};

struct AppHandle {};

template <page_argument T>
struct Arg {
  std::string_view key;
};

struct Payload {};

// One parameter as the table describes it: its name and its type.
struct Param {
  std::string name;
  std::string type;
  bool operator==(const Param&) const = default;
};

inline Param describe(AppHandle) { return {"app", "app"}; }
inline Param describe(Payload) { return {"request", "whole request"}; }
template <class T>
Param describe(const Inject<T>& p) {
  return {std::string(p.name), std::string(p.type)};
}
template <class T>
Param describe(const Arg<T>& p) {
  return {std::string(p.key), ArgumentType<T>::word()};
}

// One call while its parameters are taken.
struct Taking {
  const framework::App& app;
  const framework::InvokeCall& call;
  Arguments args;

  Taking(const framework::App& a, const framework::InvokeCall& c)
      : app(a), call(c), args(c.command, c.payload) {}
};

template <class T>
using Taken = std::expected<T, std::string>;

inline Taken<std::reference_wrapper<const framework::App>> take(Taking& t, AppHandle) {
  return std::cref(t.app);
}

inline Taken<std::reference_wrapper<const framework::Payload>> take(Taking& t, Payload) {
  return std::cref(t.call.payload);
}

template <class T>
Taken<std::reference_wrapper<T>> take(Taking& t, const Inject<T>& p) {
  T* state = t.app.state<T>();
  if (state == nullptr) return std::unexpected(state_not_managed_text(p.name, t.call.command));
  return std::ref(*state);
}

template <class T>
Taken<T> take(Taking& t, const Arg<T>& p) {
  return take_argument<T>(t.args, p.key);
}

// The value a parameter gives the body.
template <class D>
using value_of =
    typename decltype(take(std::declval<Taking&>(), std::declval<const D&>()))::value_type;

}  // namespace quarl::commands
