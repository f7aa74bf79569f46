#pragma once
// The native folder and save dialogs: GtkFileChooserNative (the desktop's
// portal where there is one), shown on the event loop's thread over the
// window while the calling task waits for the choice. The loop goes on
// serving the page meanwhile. A dialog still open when the loop ends closes
// without a choice.
//
// The plugin's page script puts the page's alert and confirm on its
// commands, "plugin:dialog|message" and "plugin:dialog|confirm", each with
// the text as `message`, so they pass the access control like any call.

#include <memory>

#include "framework/plugins.h"
#include "framework/webkit/webkit_shell.h"

namespace quarl::framework::webkit {

class NativeDialogs final : public Dialogs {
 public:
  explicit NativeDialogs(std::shared_ptr<WebkitShell> shell);

  // Called on the loop's thread they would wait forever: they refuse.
  Choice pick_folder(std::string_view title) override;
  Choice save_file(std::string_view title, std::string_view file_name,
                   const Filter& filter) override;

  // The page's alert and confirm, for the bridge (bridge.h): alert sends
  // its call and returns; confirm waits for the answer and is true only for
  // a yes, so a refusal answers false.
  std::string page_script() const;

  struct Request {
    bool save = false;
    std::string title;
    std::string file_name;
    Filter filter;
  };

 private:
  Choice show(Request request);
  std::shared_ptr<WebkitShell> shell_;
};

}  // namespace quarl::framework::webkit
