#pragma once
// The one wrapper every command is made from: it takes the row's parameters
// in order, calls the body and answers the page, on the calling thread
// (sync) or in a task of the async runtime (async).
//
// A body is any callable whose parameters are the row's values in order
// (T& for a state or a seam, paths::Resolved for a folder, process::Emit
// for the emitter, framework::Runtime& for the runtime, framework::Opener*
// and framework::Dialogs* for the plugins, framework::EmbeddedPage for the
// page, the argument types of arguments.h, const framework::Payload& for
// the payload), answering one of
//   R                             a result that cannot fail, written as JSON
//   std::expected<R, std::string> a result or one sentence
//   void, std::expected<void, std::string>   written as null
// R is anything the JSON writer writes (a record, a list, an optional, a
// text...). A body whose parameters are not the row's, in order, or whose
// answer is not one of the above, fails to compile.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/params.h"
#include "app/commands/texts.h"
#include "base/diag.h"
#include "framework/app.h"
#include "framework/invoke.h"
#include "json/json.h"

namespace quarl::commands {

enum class Mode { sync, async };

// One row of the command table.
struct Command {
  using Run = std::function<void(const framework::App&, framework::InvokeCall&)>;

  std::string_view name;
  Mode mode;
  std::vector<Param> params;  // in the order they are taken
  // Sync: answers the call before it returns. Async: hands the call to a
  // task, which answers it when it ends.
  Run run;
  // The first state the row injects that `app` has not registered, by its
  // type's name; none when all are.
  std::function<std::optional<std::string_view>(const framework::App&)> unmanaged;
};

namespace detail {

template <class T>
inline constexpr bool is_expected = false;
template <class T>
inline constexpr bool is_expected<std::expected<T, std::string>> = true;

template <class T>
framework::Answer compact(const T& value) {
  return json::try_to_compact(value);
}

// The body's answer as the page receives it.
template <class R>
framework::Answer written(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return "null";
    } else {
      return compact(*result);
    }
  } else {
    return compact(result);
  }
}

template <class Body, class... D>
framework::Answer answer(const Body& body, const std::tuple<D...>& params, Taking& taking) {
  std::tuple<std::optional<value_of<D>>...> values;
  std::string failure;
  const bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto v = take(taking, std::get<I>(params));
      if (!v) {
        failure = std::move(v.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*v));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<D...>{});
  if (!taken) return std::unexpected(std::move(failure));

  static_assert(std::is_invocable_v<const Body&, value_of<D>&&...>,
                "a body takes its row's parameters, in the row's order");
  return [&]<std::size_t... I>(std::index_sequence<I...>)->framework::Answer {
    using R = std::invoke_result_t<const Body&, value_of<D>&&...>;
    if constexpr (std::is_void_v<R>) {
      std::invoke(body, std::move(*std::get<I>(values))...);
      return "null";
    } else {
      return written(std::invoke(body, std::move(*std::get<I>(values))...));
    }
  }
  (std::index_sequence_for<D...>{});
}

// Answers the call. Nothing thrown gets past here: the page still gets an
// answer, and the failure goes to the log.
template <class Body, class... D>
void respond(std::string_view name, const Body& body, const std::tuple<D...>& params,
             const framework::App& app, framework::InvokeCall& call) {
  framework::Answer result;
  try {
    Taking taking(app, call);
    result = answer(body, params, taking);
  } catch (const std::exception& e) {
    diag("command " + std::string(name) + " failed: " + e.what());
    result = std::unexpected(failed_unexpectedly_text(name));
  } catch (...) {
    diag("command " + std::string(name) + " failed");
    result = std::unexpected(failed_unexpectedly_text(name));
  }
  call.reply.send(std::move(result));
}

}  // namespace detail

template <Mode M, class Body, class... D>
Command command(std::string_view name, Body body, D... params) {
  auto run = [name, body = std::move(body), params = std::tuple<D...>(params...)](
                 const framework::App& app, framework::InvokeCall& call) {
    if constexpr (M == Mode::sync) {
      detail::respond(name, body, params, app, call);
    } else {
      // The task owns the call and looks at nothing of it before it runs. A
      // command without parameters is given only the reply.
      framework::InvokeCall owned;
      if constexpr (sizeof...(D) == 0) {
        owned.command = call.command;
        owned.reply = std::move(call.reply);
      } else {
        owned = std::move(call);
      }
      app.runtime().spawn([body, params, name, app, owned = std::move(owned)]() mutable {
        detail::respond(name, body, params, app, owned);
      });
    }
  };
  auto unmanaged = [params = std::tuple<D...>(params...)](
                       const framework::App& app) -> std::optional<std::string_view> {
    std::optional<std::string_view> first;
    std::apply([&](const auto&... p) { ((first = first ? first : needed_state(app, p)), ...); },
               params);
    return first;
  };
  return Command{name, M, {describe(params)...}, std::move(run), std::move(unmanaged)};
}

}  // namespace quarl::commands
