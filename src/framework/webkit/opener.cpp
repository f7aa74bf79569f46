/*
 * Carries out the opener's requests, from native code or from the page, through the functions of
 * the launcher it was given. Page commands arrive in handle, which reads the arguments, asks the
 * access control about an address, and then uses the same methods native code calls. The script
 * returned by page_script feeds link clicks into that same command.
 */
#include "framework/webkit/opener.h"

#include "framework/app.h"
#include "framework/arguments.h"
#include "framework/invoke.h"

namespace quarl::framework::webkit {
namespace {

// Clicks the page has already handled are left alone, and composedPath also finds a link around
// the clicked element or inside an open shadow tree. preventDefault comes after the last test, so
// a link the rule does not take keeps its normal behaviour.
constexpr const char* CLICK_RULE = R"JS(
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Element && el.tagName === "A");
    if (!a || !a.hasAttribute("href") || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((why) => console.error(why));
  });
)JS";

}  // namespace

SystemOpener::SystemOpener(bool link_clicks, Launcher launcher)
    : link_clicks_(link_clicks), launcher_(std::move(launcher)) {}

// No access check happens here; handle makes it before calling, and native callers are not
// checked.
std::expected<void, std::string> SystemOpener::open_url(std::string_view url,
                                                        std::optional<std::string_view> with) {
  return launcher_.open(std::string(url), with);
}

std::expected<void, std::string> SystemOpener::open_path(const std::filesystem::path& path,
                                                         std::optional<std::string_view> with) {
  std::error_code ec;
  // Made absolute because the launcher turns the path into a file address, which has no working
  // directory to be relative to.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return launcher_.open_file(absolute, with);
}

std::expected<void, std::string> SystemOpener::reveal_item_in_dir(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(path.string() + " does not exist");
  return launcher_.reveal(std::filesystem::absolute(path, ec));
}

// False means the command is not the opener's and no reply was sent. True means the call was
// answered, with a result or an error, exactly once.
bool SystemOpener::handle(const App& app, std::string_view command, InvokeCall& call) {
  if (command != "open_url" && command != "reveal_item_in_dir") return false;
  Arguments args(command, call.payload);
  std::expected<void, std::string> done;
  if (command == "open_url") {
    auto url = args.take<std::string>("url");
    // The comma sends the reply first and then returns true, since a bad argument is still an
    // answered call.
    if (!url) return call.reply.err(url.error()), true;
    auto with = args.take<std::optional<std::string>>("with");
    if (!with) return call.reply.err(with.error()), true;
    std::optional<std::string_view> program;
    if (*with) program = **with;
    // The check must come before the launch and covers the program as well as the address.
    // `program` only views the text held by `with`, which therefore has to live until open_url
    // returns.
    done = app.access().may_open_url(call.grant, *url, program);
    if (done) done = open_url(*url, program);
  } else {
    auto path = args.take<std::string>("path");
    if (!path) return call.reply.err(path.error()), true;
    done = reveal_item_in_dir(*path);
  }
  if (done) {
    call.reply.ok("null");
  } else {
    call.reply.err(done.error());
  }
  return true;
}

std::string SystemOpener::page_script() const { return link_clicks_ ? CLICK_RULE : ""; }

}  // namespace quarl::framework::webkit
