#pragma once
// Deep links on the desktop: the links of the application's schemes among
// the arguments it was started with, and those of every later launch by the
// same user, which GtkApplication hands to the running instance (the later
// launch then ends). A desktop entry with MimeType x-scheme-handler/<scheme>
// makes the desktop start the application with the link as an argument.

#include <mutex>
#include <string>
#include <vector>

#include "framework/plugins.h"

namespace quarl::framework::webkit {

class WindowDeepLink final : public DeepLink {
 public:
  explicit WindowDeepLink(std::vector<std::string> schemes);

  std::expected<std::optional<std::vector<std::string>>, std::string> get_current() override;
  void on_open_url(Listener listener) override;
  // get_current: the links the application was started with, or null.
  bool handle(const App&, std::string_view command, InvokeCall& call) override;

  // From the window, on the loop's thread: the command line the application
  // was started with, and then that of each later launch. A later launch
  // with links raises "deep-link://new-url" to the listeners.
  void opened_with(const std::vector<std::string>& args);
  void arrived(const std::vector<std::string>& args);

  // The arguments after the program whose scheme (the text before the first
  // ":", letter case ignored) is one of `schemes`, in order, as given.
  static std::vector<std::string> links_in(const std::vector<std::string>& args,
                                           const std::vector<std::string>& schemes);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
  // Links of later launches that came before anyone listened (the setup,
  // which listens, runs off the loop): the first listener gets them.
  std::vector<std::string> early_;
};

// The JSON array of `links`, as "deep-link://new-url" carries them.
std::string links_payload(const std::vector<std::string>& links);

}  // namespace quarl::framework::webkit
