#pragma once
// A command's parameters and how each is taken out of a call. The command
// table lists them in the order the body takes them, injected values first;
// they are taken in that order and the first that cannot be had ends the
// call.
//
//   Inject<T>{"store", "NotesStore"}  managed state T, the seams among them
//                                     (app/seams.h: files::Files,
//                                     clock::Clock, files::FolderLocks); the
//                                     name serves only in the not-managed text
//   Folder{"recordings", paths::recordings_dir}
//                                     one of the application's folders,
//                                     resolved (paths::Resolved): its path or
//                                     the resolver's sentence, for the body to
//                                     answer; never fails itself
//   Emitter{}                         process::Emit, to the page's events
//   RuntimeHandle{}                   the async runtime (framework::Runtime&)
//   OpenerPlugin{}                    the opener plugin (framework::Opener*),
//                                     nullptr when none is registered, for
//                                     the body to answer; never fails
//   DialogsPlugin{}                   the dialogs plugin (framework::Dialogs*),
//                                     likewise
//   Page{"ota"}                       the embedded page's assets and the
//                                     address the scheme is served at
//                                     (framework::EmbeddedPage); never fails
//   Arg<T>{"expectedRevision"}        page argument of type T (arguments.h)
//   Payload{}                         the request's payload as it came (JSON
//                                     text or raw bytes)

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/arguments.h"
#include "app/commands/texts.h"
#include "framework/app.h"
#include "framework/embedded_page.h"
#include "framework/invoke.h"
#include "framework/plugins.h"
#include "process/emit.h"
#include "process/paths.h"

namespace quarl::commands {

template <class T>
struct Inject {
  std::string_view name;
  std::string_view type;
};

struct Folder {
  std::string_view name;
  paths::Resolved (*resolve)(const framework::PathResolver&);
};

struct Emitter {};

struct RuntimeHandle {};

struct OpenerPlugin {};

struct DialogsPlugin {};

struct Page {
  std::string_view scheme;
};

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

inline Param describe(OpenerPlugin) { return {"opener", "plugin"}; }
inline Param describe(DialogsPlugin) { return {"dialogs", "plugin"}; }
inline Param describe(const Page& p) {
  return {"page", "assets and " + std::string(p.scheme) + " origin"};
}
inline Param describe(const Folder& p) { return {std::string(p.name), "folder"}; }
inline Param describe(Emitter) { return {"emit", "emitter"}; }
inline Param describe(RuntimeHandle) { return {"runtime", "runtime"}; }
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

inline Taken<framework::Opener*> take(Taking& t, OpenerPlugin) {
  return t.app.plugin<framework::Opener>();
}

inline Taken<framework::Dialogs*> take(Taking& t, DialogsPlugin) {
  return t.app.plugin<framework::Dialogs>();
}

inline Taken<framework::EmbeddedPage> take(Taking& t, const Page& p) {
  return framework::EmbeddedPage{t.app.assets(), t.app.origin(p.scheme)};
}

inline Taken<paths::Resolved> take(Taking& t, const Folder& p) {
  return Taken<paths::Resolved>(std::in_place, p.resolve(t.app.path()));
}

// Through a weak handle: a body may keep the emitter in a state the
// application holds (a capture's worker), which must not hold it in turn.
inline Taken<process::Emit> take(Taking& t, Emitter) {
  return process::Emit([weak = t.app.weak()](std::string event, std::string payload_json) {
    auto live = weak.lock();
    return live && live->emit(std::move(event), std::move(payload_json));
  });
}

inline Taken<std::reference_wrapper<framework::Runtime>> take(Taking& t, RuntimeHandle) {
  return std::ref(t.app.runtime());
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

// The state type a parameter needs registered, or none.
template <class D>
std::optional<std::string_view> needed_state(const framework::App&, const D&) {
  return std::nullopt;
}
template <class T>
std::optional<std::string_view> needed_state(const framework::App& app, const Inject<T>& p) {
  if (app.state<T>() == nullptr) return p.type;
  return std::nullopt;
}

// The value a parameter gives the body.
template <class D>
using value_of =
    typename decltype(take(std::declval<Taking&>(), std::declval<const D&>()))::value_type;

}  // namespace quarl::commands
