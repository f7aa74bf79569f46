#pragma once
// The access control every call from the page passes before anything runs.
//
// The transport tells it what it knows of a call: the command name exactly as
// sent, the labels of the calling window and webview, and whether the calling
// page is the application's own (local) or elsewhere (remote, with its
// address), as the engine reports it, never as the page's data says. It
// answers the refusal text, or how the call may proceed: to a plugin with the
// command part and the matched entries, whose scopes the plugin reads, or to
// the invoke handler of the application's own commands.
//
// The tables never change after construction: every member is const and may
// be called from any thread without a lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/acl/capability.h"
#include "config/acl/manifests.h"
#include "framework/access.h"

namespace quarl::acl {

struct CallOrigin {
  bool remote = false;
  std::string address;  // the calling page's address; used when remote

  static CallOrigin local() { return {}; }
  static CallOrigin remote_page(std::string address) { return {true, std::move(address)}; }
};

struct Call {
  std::string_view name;  // "plugin:window|close" or an own command
  std::string_view window;
  std::string_view webview;
  CallOrigin origin;
};

struct Admission {
  enum class Kind { plugin, own } kind;
  std::string plugin;                  // short name ("window"); empty for an own command
  std::string command;                 // the plugin's command part, or the own command's name
  std::vector<ResolvedEntry> entries;  // what the lookup matched, in order
};

// The scope values a plugin command sees: those of the command scopes its
// matched entries name, in entry order, and its plugin's global scope.
struct CallScopes {
  Scope command;
  Scope global;
};

// "Command {name} not allowed by ACL": the framework's refusal.
using framework::not_allowed_text;

class AccessControl {
 public:
  AccessControl(Manifests manifests, CapabilitySet set);

  // The fifteen compiled-in manifests and the capability set resolved from
  // the compiled-in capability. Fails only if the data does not resolve.
  static std::expected<AccessControl, std::string> builtin();

  // The entries of the allowed command `key` that apply to the call, in
  // order, or nothing when the key is denied, not allowed, or no entry
  // matches the origin and the window or webview label.
  std::optional<std::vector<ResolvedEntry>> lookup(std::string_view key, std::string_view window,
                                                   std::string_view webview,
                                                   const CallOrigin& origin) const;

  // Admits or refuses a call. The tables decide plugin calls, every call
  // from a remote page, and own commands when the check flag is on; such a
  // call that the lookup finds nothing for is refused with
  // not_allowed_text(name). Own commands of the local page pass.
  std::expected<Admission, std::string> admit(const Call& call) const;

  // The scopes of an admitted plugin call.
  CallScopes scopes(const Admission& admission) const;

  const Manifests& manifests() const { return manifests_; }
  const CapabilitySet& capability_set() const { return set_; }

 private:
  Manifests manifests_;
  CapabilitySet set_;
  // Short name in command keys -> manifest name, for the global scopes.
  std::map<std::string, std::string, std::less<>> plugin_by_short_name_;
};

}  // namespace quarl::acl
