#pragma once
// Access control: which page may make which call. It is consulted for every
// call before any command or plugin code runs. The caller's address comes
// from the window's engine, never from the page's own data, and the
// framework alone decides whether that address is the application's own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::framework {

// Where a call comes from, as the transport saw it.
struct Caller {
  std::string window = "main";   // label of the calling window
  std::string webview = "main";  // label of the calling webview
  std::string url{};             // address of the calling page
};

// What an admitted call may touch: the scope values (JSON texts) of the
// entries that admitted it, those of the command first, then the plugin's.
// Plugin commands read them; the application's own commands do not.
struct Grant {
  std::vector<std::string> allowed{};
  std::vector<std::string> denied{};
};

class AccessControl {
 public:
  virtual ~AccessControl() = default;
  // Admits or refuses `command` (the name exactly as the page sent it) from
  // `caller`; `local` says whether the page is one the application serves
  // itself. A refusal is the text the page's call is rejected with.
  virtual std::expected<Grant, std::string> admit(std::string_view command, const Caller& caller,
                                                  bool local) const = 0;
  // The opener's check: whether the scopes of `grant` (one this access
  // control gave) let a call open `url`, with the program `with` when one
  // is named. A refusal is open_url_refused_text. Here: nothing is let open.
  virtual std::expected<void, std::string> may_open_url(const Grant& grant, std::string_view url,
                                                        std::optional<std::string_view> with) const;
};

// "Command <name> not allowed by ACL".
std::string not_allowed_text(std::string_view command);

// "Not allowed to open url <url>", and " with <program>" when one is named.
std::string open_url_refused_text(std::string_view url, std::optional<std::string_view> with);

// Admits every call from the application's own pages, with no scopes, and
// refuses every call from anywhere else; the compiled-in capability set takes
// its place.
class LocalOnlyAccess final : public AccessControl {
 public:
  std::expected<Grant, std::string> admit(std::string_view command, const Caller& caller,
                                          bool local) const override;
};

}  // namespace quarl::framework
