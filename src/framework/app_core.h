#pragma once
// What an application is made of; shared by every App handle. Internal to
// the framework layer.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/builder.h"

namespace quarl::framework {

struct AppCore {
  AppCore(Context context, PathResolver paths, Runtime::Options runtime)
      : context(std::move(context)), paths(std::move(paths)), runtime(runtime) {}

  Context context;
  PathResolver paths;
  std::shared_ptr<Shell> shell;
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  SetupHook setup;
  InvokeHandler invoke_handler;
  StateRegistry states;
  Runtime runtime;
  std::atomic<bool> ran{false};
};

}  // namespace quarl::framework
