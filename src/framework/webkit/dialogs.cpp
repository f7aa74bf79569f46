/*
 * Shows a native folder or save chooser and blocks the calling thread until the user answers. The
 * caller posts a job to the event loop, which builds the dialog there, and then waits on a future
 * whose promise sits in a shared Open state. A response, the end of the loop, or the destruction
 * of a job that never ran fulfils that promise. Cancelling and ending early both give an empty
 * path rather than an error. The file also supplies the page script that routes alert and confirm
 * to dialog commands.
 */
#include "framework/webkit/dialogs.h"

#include <gtk/gtk.h>

#include <future>

namespace quarl::framework::webkit {
namespace {

// alert sends its message and returns at once, whereas confirm must hand a boolean back to its
// caller and so uses invokeNow. Only an answered call whose value is exactly true counts as yes; a
// failed one is logged and returns false. With no arguments the message is an empty string, not
// "undefined".
constexpr const char* ALERT_AND_CONFIRM = R"JS(
  const said = (args) => (args.length === 0 ? "" : String(args[0]));
  window.alert = function alert(...args) {
    invoke("plugin:dialog|message", { message: said(args) }).catch((why) => console.error(why));
  };
  window.confirm = function confirm(...args) {
    const [answered, value] = invokeNow("plugin:dialog|confirm", { message: said(args) });
    if (!answered) console.error(value);
    return answered && value === true;
  };
)JS";

// One dialog on screen. It answers once: with the user's choice, or with
// none when the loop ends first.
struct Open {
  std::promise<Dialogs::Choice> answer;
  bool answered = false;
  GtkFileChooserNative* dialog = nullptr;
  std::shared_ptr<WebkitShell> shell;
  std::uint64_t ender = 0;

  void settle(Dialogs::Choice choice) {
    // A promise throws if it is set twice, so whichever of the response and the loop's end comes
    // second must stop here.
    if (answered) return;
    answered = true;
    shell->forget(ender);
    answer.set_value(std::move(choice));
  }
};

// Distinguishes three results: no file gives an empty choice, a file without a local path (a
// remote location, for instance) gives an error, and anything else gives its path. The GFile and
// the string from GLib are both owned here and released once copied.
Dialogs::Choice chosen(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::optional<std::filesystem::path>();
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return std::unexpected(not_a_path_text());
  std::filesystem::path out(path);
  g_free(path);
  return std::optional<std::filesystem::path>(std::move(out));
}

void show_on_loop(const std::shared_ptr<Open>& open, const NativeDialogs::Request& request) {
  WebkitShell& shell = *open->shell;
  const GtkFileChooserAction action =
      request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  open->dialog = gtk_file_chooser_native_new(request.title.c_str(), shell.window(), action,
                                             request.save ? "_Save" : "_Choose", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.file_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    if (!request.filter.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter.label.c_str());
      for (const auto& ext : request.filter.extensions) {
        // Extensions are expected without a dot: "png" becomes the pattern "*.png".
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }
  // The dialog's signal holds one reference to the state until it answers.
  auto* held = new std::shared_ptr<Open>(open);
  g_signal_connect_data(
      open->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
        auto& o = *static_cast<std::shared_ptr<Open>*>(data);
        o->settle(response == GTK_RESPONSE_ACCEPT
                      ? chosen(GTK_FILE_CHOOSER(d))
                      : Dialogs::Choice(std::optional<std::filesystem::path>()));
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Open>*>(data); },
      GConnectFlags(0));
  // The shell gets only a weak reference, because Open already owns the shell and a strong one
  // would tie the two in a cycle.
  std::weak_ptr<Open> weak = open;
  // Registered before the dialog is shown, so ender is already set when a response makes settle
  // forget it.
  open->ender = shell.at_end([weak] {
    if (auto o = weak.lock()) {
      if (o->dialog != nullptr) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(o->dialog));
      o->settle(std::optional<std::filesystem::path>());
    }
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
}

}  // namespace

NativeDialogs::NativeDialogs(std::shared_ptr<WebkitShell> shell) : shell_(std::move(shell)) {}

Dialogs::Choice NativeDialogs::pick_folder(std::string_view title) {
  return show({.save = false, .title = std::string(title), .file_name = {}, .filter = {}});
}

Dialogs::Choice NativeDialogs::save_file(std::string_view title, std::string_view file_name,
                                         const Filter& filter) {
  return show({.save = true,
               .title = std::string(title),
               .file_name = std::string(file_name),
               .filter = filter});
}

Dialogs::Choice NativeDialogs::show(Request request) {
  // Waiting here would block the very loop that has to show the dialog and deliver its response.
  if (shell_->on_loop_thread()) {
    return std::unexpected(std::string("a dialog cannot wait on the event loop's thread"));
  }
  auto open = std::make_shared<Open>();
  open->shell = shell_;
  std::future<Choice> answer = open->answer.get_future();
  // A job the loop never ran still answers: the dialog was never shown.
  struct ShowJob {
    std::shared_ptr<Open> open;
    Request request;
    ShowJob(std::shared_ptr<Open> o, Request r) : open(std::move(o)), request(std::move(r)) {}
    // Moving leaves the source's open null, so its destructor does nothing and only the final
    // holder of the job can answer.
    ShowJob(ShowJob&&) noexcept = default;
    ~ShowJob() {
      if (open && !open->answered) {
        open->answered = true;
        open->answer.set_value(std::optional<std::filesystem::path>());
      }
    }
    void operator()() {
      // Empties the job before showing, otherwise its destructor would answer with a cancel while
      // the dialog is still on screen.
      auto o = std::move(open);
      show_on_loop(o, request);
    }
  };
  const bool posted = shell_->post(ShowJob(open, std::move(request)));
  if (!posted) return std::optional<std::filesystem::path>();
  try {
    Choice choice = answer.get();
    // The dialog is released on the loop's thread, where GTK objects must be used. Dropping it
    // also frees the signal's reference to Open; the one captured here keeps the state alive until
    // the pointer is cleared.
    shell_->post([open] {
      if (open->dialog != nullptr) {
        g_object_unref(open->dialog);
        open->dialog = nullptr;
      }
    });
    return choice;
  } catch (const std::future_error&) {
    return std::optional<std::filesystem::path>();  // the loop ended before showing it
  }
}

std::string NativeDialogs::page_script() const { return ALERT_AND_CONFIRM; }

}  // namespace quarl::framework::webkit
