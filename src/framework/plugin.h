#pragma once
// A framework plugin: a named facility registered on the builder, in order.
// The page reaches a plugin's commands as "plugin:<name>|<command>", after
// the access control has admitted the call; native code reaches the plugin
// through App::plugin<T>().

#include <string_view>

namespace quarl::framework {

class App;
struct InvokeCall;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name the page's calls and the capability set know it by.
  virtual std::string_view name() const = 0;

  // Called once when the application is built, in registration order.
  virtual void init(const App&) {}

  // A page call of this plugin's `command`. Answers whether the plugin knows
  // it; when yes, it has taken charge of the call's reply. When no, the page
  // is answered "Command <command> not found".
  virtual bool handle(const App&, std::string_view /*command*/, InvokeCall&) { return false; }
};

}  // namespace quarl::framework
