/*
 * Lists the commands the page can call, each with a name, a mode, the function that does the work
 * and the parameters it is given. make_table builds the list, command_table keeps it, and
 * find_command looks names up through an index of pointers into it, so the list must not change
 * once built. The constants and small functions ahead of the list only describe where an argument
 * comes from; the value itself is fetched when a call is taken. every_state_managed holds the same
 * list against an application, and describe writes one entry as text.
 */
#include "app/commands/table.h"

#include <map>

#include "base/settings.h"
#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "process/exiting.h"
#include "process/long_jobs.h"
#include "process/paths.h"

#include "app/links/links.h"
#include "app/links/waiting.h"
#include "app/reset.h"
#include "archive/backup/request.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/commands.h"
#include "archive/backup_commands/run.h"
#include "archive/backup_commands/state.h"
#include "archive/export_commands/export_everything.h"
#include "archive/export_commands/request.h"
#include "archive/export_commands/state.h"
#include "library/location/folder_pick.h"
#include "library/location/library_folder.h"
#include "library/location/library_root.h"
#include "library/store/mutation_records.h"
#include "library/store/note.h"
#include "library/commands/note_commands.h"
#include "library/commands/note_deleted.h"
#include "library/commands/note_media.h"
#include "library/store/notes_store.h"
#include "llm/ai_commands/commands.h"
#include "llm/ai_commands/device.h"
#include "llm/ai_commands/infer_command.h"
#include "llm/ai_commands/state.h"
#include "llm/engine.h"
#include "llm/generation.h"
#include "llm/intent.h"
#include "llm/model.h"
#include "media/images/commands.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_downloads/settings.h"
#include "media/videos/film_commands.h"
#include "ota/apk.h"
#include "ota/boot_commands.h"
#include "ota/check_and_install.h"
#include "ota/state.h"
#include "speech/capture_commands/capture.h"
#include "speech/capture_commands/models.h"
#include "speech/capture_commands/recording.h"
#include "speech/capture_commands/refine.h"
#include "speech/capture_commands/state.h"
#include "speech/capture_commands/transcribe.h"
#include "speech/recording_commands/commands.h"
#include "speech/recording_commands/job_files.h"
#include "speech/system_audio/commands.h"
#include "speech/system_audio/state.h"
#include "web/geocode/command.h"
#include "web/geocode/settings.h"
#include "web/link_preview/command.h"
#include "web/link_preview/settings.h"
#include "web/notion/account.h"
#include "web/notion/commands.h"
#include "web/notion/request.h"
#include "web/notion/settings.h"
#include "web/slack/commands.h"
#include "web/slack/settings.h"

namespace quarl::commands {

namespace {

// The injected values, by the names the table gives them.
constexpr OpenerPlugin opener{};
// Reaches the body as a pointer that may be null. needed_state has no case for plugins, so
// every_state_managed does not report a missing one, and library_choose_folder and export_save
// have to deal with it during the call.
constexpr DialogsPlugin dialogs{};
// The embedded page and the address the bundles' scheme is served at.
constexpr Page page{"ota"};
// Gives a reference to the call's own payload, not a copy, so a body must not keep it past the
// call. capture_push is the one entry that takes it, and it has no keyed page arguments beside it.
constexpr Payload payload{};
// Injected values are found by their C++ type, not by the quoted words. Two constants of one type
// therefore give the same object, and changing the words alters messages and descriptions but not
// what is found.
constexpr Inject<files::Files> files{"files", "Files"};
constexpr Inject<clock::Clock> clock{"clock", "Clock"};
// library_choose_folder, library_move, library_use_app_folder and reset_local_data all list this
// and are given the same FolderLocks; separate objects could not keep one of them out of another's
// way.
constexpr Inject<files::FolderLocks> locks{"locks", "FolderLocks"};
// Once the application is gone, the function this gives sends nothing and answers false, so a task
// that outlives the application can still call it.
constexpr Emitter emit{};
constexpr Inject<process::ExitLatch> latch{"latch", "ExitLatch"};
// Described by the same word as jobs_folder; the type tells them apart. export_save shows "jobs
// LongJobs", recording_delete shows "jobs folder".
constexpr Inject<process::LongJobs> long_jobs{"jobs", "LongJobs"};
constexpr RuntimeHandle runtime{};
// The application's folders, resolved as the call is taken.
constexpr Folder data_folder{"data", paths::data_dir};
// Folders stand before the page arguments in the list and are resolved in that order. A
// recording_digest call without an id has already had this folder resolved when the missing id
// ends it.
constexpr Folder recordings_folder{"recordings", paths::recordings_dir};
constexpr Folder images_folder{"images", paths::images_dir};
constexpr Folder video_folder{"video", paths::video_dir};
constexpr Folder models_folder{"models", paths::models_dir};
constexpr Folder ota_folder{"ota", paths::ota_dir};
constexpr Folder jobs_folder{"jobs", paths::jobs_dir};
constexpr Folder picked_folder{"picked", paths::picked_dir};
constexpr Folder updates_folder{"updates", paths::updates_dir};
constexpr Folder config_folder{"config", paths::config_dir};
constexpr Inject<library::NotesStore> store{"store", "NotesStore"};
constexpr Inject<library::FolderPick> pick{"pick", "FolderPick"};
constexpr Inject<library::NoteMedia> note_media{"media", "NoteMedia"};
constexpr Inject<library::NoteDeleted> note_deleted{"deleted", "NoteDeleted"};
constexpr Folder library_folder{"library", paths::library_dir};
constexpr Inject<links::Waiting> waiting{"waiting", "Waiting"};
// Several constants use the word "state". The lookup goes by type, and the text for a state that
// is not managed also carries the command, which shows which one was meant.
constexpr Inject<capture_commands::CaptureState> capture_state{"state", "CaptureState"};
constexpr Inject<system_audio::SystemAudio> audio_state{"state", "SystemAudio"};
// The same object as audio_state under a second word. The capture commands that take it also take
// capture_state, and their description would otherwise show two parameters called "state".
constexpr Inject<system_audio::SystemAudio> system{"system", "SystemAudio"};
constexpr Inject<ai_commands::AiState> ai_state{"state", "AiState"};
// ai_unload lists nothing but this, and so reaches the same cell that ai_generate,
// ai_infer_command and ai_delete_model work through.
constexpr Inject<llm::engine::Cell> engine{"engine", "engine::Cell"};
constexpr Inject<llm::model::Catalogue> catalogue{"catalogue", "Catalogue"};
constexpr Inject<model_downloads::FixedMirrors> fixed_mirrors{"fixed", "FixedMirrors"};
constexpr Inject<model_downloads::ManifestMirrors> manifest_mirrors{"manifest", "ManifestMirrors"};
constexpr Inject<ota::OtaState> ota_state{"state", "OtaState"};
// Read on each call: the update sources' setting may change while the
// application runs.
constexpr Inject<base::Environment> environment{"environment", "Environment"};
// Shared by export_save and export_cancel: the cancel is a sync command and can reach this state
// while a save is still going on in its task.
constexpr Inject<export_commands::ExportState> export_state{"state", "ExportState"};
// One object for backup_run, backup_eject and backup_cancel, so the other two can look at or
// change the state of a run that has not ended.
constexpr Inject<backup_commands::BackupState> backup_state{"state", "BackupState"};
constexpr Inject<backup::VolumeSource> volumes{"volumes", "VolumeSource"};
// The four web settings are separate types that happen to share the name Settings, so each finds
// its own object. The type text carries the namespace because a plain "Settings" would read the
// same for all four, both in descriptions and in the answer of every_state_managed.
constexpr Inject<link_preview::Settings> preview_settings{"settings", "link_preview::Settings"};
constexpr Inject<geocode::Settings> geocode_settings{"settings", "geocode::Settings"};
constexpr Inject<notion::Settings> notion_settings{"settings", "notion::Settings"};
constexpr Inject<slack::Settings> slack_settings{"settings", "slack::Settings"};

// The page arguments, by the types the table gives them (arguments.h).
Arg<std::string> text(std::string_view key) { return {key}; }
// Left out and null look the same to the body: set_note_formatted cannot tell a "formatted" that
// was not sent from one sent as null.
Arg<std::optional<std::string>> optional_text(std::string_view key) { return {key}; }
// Signed, so a negative expectedRevision is converted and handed on; judging it is left to
// update_note.
Arg<std::int64_t> whole(std::string_view key) { return {key}; }
Arg<std::optional<std::int64_t>> optional_whole(std::string_view key) { return {key}; }
// Unsigned, so a "toMs" of -1 is refused before capture_rewind runs and the body never sees a
// negative position.
Arg<std::uint64_t> count(std::string_view key) { return {key}; }
// Holds 0 to 255. A "zoom" of 256 ends the call, while 255 is handed on, so a tighter limit has to
// come from geocode_place.
Arg<std::uint8_t> small_count(std::string_view key) { return {key}; }
// Signed 32 bits: 2147483647 is the largest "fd" export_fd can be given, and one more is refused.
// A negative number passes the conversion.
Arg<std::int32_t> short_whole(std::string_view key) { return {key}; }
Arg<double> number(std::string_view key) { return {key}; }
Arg<bool> yes_no(std::string_view key) { return {key}; }
// Used for "append", which the page may leave out. The body then gets no value, not false, so the
// default is the body's to choose; yes_no would refuse such a call.
Arg<std::optional<bool>> optional_yes_no(std::string_view key) { return {key}; }
Arg<std::vector<std::string>> text_list(std::string_view key) { return {key}; }
// Not checked for shape: slack_post gets whatever JSON stands under "payload", null included, and
// must do its own checking.
Arg<json::Value> any_value(std::string_view key) { return {key}; }
// R has to be written out, as in record<Note>("note"), because the key alone does not tell the
// compiler which type is meant. A type without an ArgumentType entry does not compile here.
template <class R>
Arg<R> record(std::string_view key) {
  return {key};
}
// Keeps "no list" apart from "empty list": set_note_recording gets no value when "segments" is
// left out or null, and a list of length zero for [].
template <class R>
Arg<std::optional<std::vector<R>>> optional_list(std::string_view key) {
  return {key};
}

// The body has finished and answered before invoke_handler returns, so the caller waits for all of
// its work. The parameters are taken by value, which lets an entry be made from copies of the
// shared constants.
template <class Body, class... D>
Command sync(std::string_view name, Body body, D... params) {
  return command<Mode::sync>(name, std::move(body), std::move(params)...);
}
// The body works on in a task after invoke_handler has returned. Other commands may be called
// meanwhile, so a state it shares with them must stand being used by both.
template <class Body, class... D>
Command async(std::string_view name, Body body, D... params) {
  return command<Mode::async>(name, std::move(body), std::move(params)...);
}

// Lookup, start-up check and descriptions are all drawn from this list, so one entry here makes a
// command known to them. The keys of page arguments are kept as views, not copied: they must be
// literals or other text that lives as long as the table, and a key made from a temporary string
// would dangle.
std::vector<Command> make_table() {
  // The vector copies its elements out of this braced list, so a Command must be copyable. Order
  // within an entry matters twice: it is the order of the body's arguments and the order in which
  // they are fetched. For update_note that is store, "id", "body", "expectedRevision", so a call
  // lacking both "id" and "body" is refused over "id".
  return {
      // Notes.
      sync("create_note", library::commands::create_note, store, text("id"), text("body"),
           text("source")),
      sync("get_note", library::commands::get_note, store, text("id")),
      sync("list_notes", library::commands::list_notes, store),
      sync("update_note", library::commands::update_note, store, text("id"), text("body"),
           whole("expectedRevision")),
      sync("delete_note", library::commands::delete_note, store, note_media, note_deleted,
           images_folder, video_folder, text("id")),
      sync("store_apply", library::commands::store_apply, store, record<Note>("note")),
      sync("set_note_formatted", library::commands::set_note_formatted, store, text("id"),
           optional_text("formatted"), optional_whole("formattedFor"), optional_text("model")),
      sync("set_note_starred", library::commands::set_note_starred, store, text("id"),
           yes_no("starred")),
      sync("set_note_archived", library::commands::set_note_archived, store, text("id"),
           yes_no("archived")),
      sync("set_note_recording", library::commands::set_note_recording, store, text("id"),
           optional_whole("recordingMs"), optional_list<RecordedSegment>("segments")),
      sync("versions_read", library::commands::versions_read, store, text("id")),
      sync("versions_write", library::commands::versions_write, store, text("id"), text("text")),
      sync("apply_command_mutation", library::commands::apply_command_mutation, store,
           record<library::ApplyCommandRequest>("request")),
      sync("undo_command_mutation", library::commands::undo_command_mutation, store,
           text("mutationId")),
      sync("latest_command_mutation", library::commands::latest_command_mutation, store),
      sync("library_reveal", library::commands::library_reveal, opener, store, library_folder,
           files),
      sync("sync_put_file", library::commands::sync_put_file, note_media, recordings_folder,
           images_folder, text("kind"), text("name"), text("base64")),

      // Model files.
      sync("capture_model_status", capture_commands::capture_model_status, models_folder, files,
           capture_state),
      sync("capture_refine_model_status", capture_commands::capture_refine_model_status,
           models_folder, files, capture_state),
      async("ai_fetch_model", ai_commands::ai_fetch_model, ai_state, catalogue, fixed_mirrors,
            manifest_mirrors, files, clock, models_folder, emit, runtime, text("id")),

      // Capture, recordings and the computer's sound.
      async("capture_start", capture_commands::capture_start, models_folder, files, emit, runtime,
            latch, capture_state, system),
      sync("capture_push", capture_commands::capture_push, capture_state, system, payload),
      async("capture_stop", capture_commands::capture_stop, recordings_folder, files, runtime,
            capture_state, system, optional_text("recordAs"), optional_yes_no("append")),
      async("capture_cancel", capture_commands::capture_cancel, runtime, capture_state, system),
      async("capture_rewind", capture_commands::capture_rewind, capture_state, count("toMs")),
      async("capture_refine", capture_commands::capture_refine, models_folder, recordings_folder,
            files, emit, runtime, capture_state, text("id"), count("fromMs"), text("promptTail")),
      async("capture_fetch_model", capture_commands::capture_fetch_model, models_folder, files,
            clock, emit, runtime, manifest_mirrors, capture_state),
      async("capture_fetch_refine_model", capture_commands::capture_fetch_refine_model,
            models_folder, files, clock, emit, runtime, manifest_mirrors, capture_state),
      async("capture_discard_recording", capture_commands::capture_discard_recording,
            recordings_folder, files, runtime, text("id")),
      async("capture_reassign_recording", capture_commands::capture_reassign_recording,
            recordings_folder, files, runtime, text("fromId"), text("toId"),
            optional_yes_no("append")),
      async("transcribe_wav", capture_commands::transcribe_wav, models_folder, files, clock,
            runtime, capture_state, text("path")),
      async("recording_delete", recording_commands::recording_delete, recordings_folder,
            jobs_folder, files, runtime, text_list("ids")),
      async("recording_digest", recording_commands::recording_digest, recordings_folder, files,
            runtime, text("id")),
      sync("recording_job_state", recording_commands::recording_job_state, jobs_folder, files),
      sync("recording_result_take", recording_commands::recording_result_take, jobs_folder, files,
           text("id")),
      sync("ai_keep_job_config", recording_commands::ai_keep_job_config, jobs_folder, files,
           record<recording_commands::JobConfig>("config")),
      sync("system_audio_available", system_audio::system_audio_available),
      async("system_audio_start", system_audio::system_audio_start, audio_state),
      async("system_audio_stop", system_audio::system_audio_stop, audio_state),
      sync("system_audio_status", system_audio::system_audio_status, audio_state),

      // Language models.
      sync("ai_models", ai_commands::ai_models, catalogue, files, models_folder),
      sync("ai_device", ai_commands::ai_device, files),
      async("ai_generate", ai_commands::ai_generate, ai_state, engine, catalogue, files,
            models_folder, emit, runtime, record<llm::GenerateRequest>("request")),
      async("ai_infer_command", ai_commands::ai_infer_command, ai_state, engine, catalogue, files,
            models_folder, runtime, record<llm::CommandInferenceRequest>("request")),
      sync("ai_cancel", ai_commands::ai_cancel, ai_state, text("id")),
      async("ai_delete_model", ai_commands::ai_delete_model, ai_state, engine, catalogue, files,
            models_folder, text("id")),
      sync("ai_unload", ai_commands::ai_unload, engine),

      // Pictures and films.
      sync("save_image", images::save_image, files, picked_folder, images_folder, text("path")),
      async("save_image_data", images::save_image_data, files, images_folder, text("base64")),
      async("save_video", videos::save_video, files, clock, picked_folder, video_folder,
            images_folder, text("path"), text("poster")),
      sync("discard_picked", videos::discard_picked, files, clock, picked_folder, text("path")),

      // Updates of the page.
      sync("ota_status", ota::ota_status, page, ota_folder, files, environment, ota_state),
      async("ota_check", ota::check_and_install, page, ota_folder, files, clock, runtime,
            environment, ota_state),
      sync("ota_claim_boot", ota::ota_claim_boot, page, ota_folder, files, ota_state),
      sync("ota_boot_ok", ota::ota_boot_ok, ota_folder, files, ota_state, optional_text("build")),
      sync("ota_boot_failed", ota::ota_boot_failed, ota_folder, files, ota_state, text("build"),
           text("reason")),
      sync("ota_revert", ota::ota_revert, ota_folder, files, ota_state),
      async("ota_fetch_apk", ota::apk::fetch_apk, ota_folder, updates_folder, files, clock, emit,
            runtime, environment, ota_state),

      // Where the library lives.
      sync("library_root", library::library_root, data_folder, files, store),
      async("library_inspect", library::library_inspect, store, pick, text("uri")),
      async("library_choose_folder", library::choose_folder, dialogs, data_folder, files, locks,
            clock, store, pick),
      async("library_move", library::move_to, data_folder, files, locks, clock, store, pick),
      async("library_use_app_folder", library::use_app_folder, data_folder, files, locks, clock,
            store, yes_no("copy")),

      // Export and backup.
      async("export_save", export_commands::export_everything, dialogs, files, clock, store,
            data_folder, emit, long_jobs, latch, export_state,
            record<export_commands::ExportRequest>("request")),
      async("export_fd", export_commands::export_fd,
            record<export_commands::ExportRequest>("request"), short_whole("fd")),
      sync("export_cancel", export_commands::export_cancel, export_state),
      async("backup_drives", backup_commands::backup_drives, volumes, files),
      async("backup_run", backup_commands::backup_run, volumes, files, clock, store, data_folder,
            emit, long_jobs, latch, backup_state, record<backup::BackupRequest>("request")),
      async("backup_files", backup_commands::backup_files, volumes, files, optional_text("drive"),
            optional_text("tree")),
      async("backup_last", backup_commands::backup_last, volumes, files, optional_text("drive"),
            optional_text("tree")),
      async("backup_eject", backup_commands::backup_eject, volumes, backup_state, text("drive")),
      sync("backup_cancel", backup_commands::backup_cancel, backup_state),

      // The web.
      async("link_preview", link_preview::link_preview, preview_settings, clock, runtime,
            text("url")),
      async("geocode_place", geocode::geocode_place, geocode_settings, clock, runtime,
            number("lat"), number("lon"), small_count("zoom"), text("lang")),
      async("notion_request", notion::notion_request, notion_settings, files, clock, runtime,
            data_folder, config_folder, record<notion::Request>("request")),
      sync("notion_account", notion::notion_account, files, data_folder, config_folder),
      sync("notion_save_account", notion::notion_save_account, files, data_folder, config_folder,
           record<notion::Account>("account")),
      sync("notion_disconnect", notion::notion_disconnect, files, data_folder),
      sync("slack_channels", slack::slack_channels, files, data_folder, config_folder),
      sync("slack_save_channel", slack::slack_save_channel, slack_settings, files, data_folder,
           config_folder, text("id"), text("url")),
      sync("slack_forget_channel", slack::slack_forget_channel, files, data_folder, config_folder,
           text("id")),
      async("slack_post", slack::slack_post, slack_settings, files, clock, runtime, data_folder,
            config_folder, text("id"), any_value("payload")),

      // Deep links and starting over.
      sync("links_take", links::links_take, waiting),
      sync("reset_local_data", app::reset_local_data, files, locks, clock, store, data_folder,
           recordings_folder, images_folder, video_folder, jobs_folder, picked_folder,
           models_folder, yes_no("models")),
  };
}

}  // namespace

// Needs no application, since entries only say where values come from; the list can be read before
// setup has registered anything.
const std::vector<Command>& command_table() {
  // Built on the first call. The language lets one thread initialise a local static while others
  // wait, so calls arriving together still get one table.
  static const std::vector<Command> table = make_table();
  return table;
}

// Answers a pointer into the table, which the caller does not own, or null for a name that is not
// listed. The comparison is exact: "get_note" is found, "Get_note" is not.
const Command* find_command(std::string_view name) {
  // Calling command_table within this initialiser completes the table first. Statics are destroyed
  // in reverse order, so at exit the index goes before the entries it points to.
  static const std::map<std::string_view, const Command*> by_name = [] {
    std::map<std::string_view, const Command*> m;
    // The addresses stay good because the vector is const and never grows. emplace keeps the first
    // entry of a name: a second one with the same name would remain in the table but could not be
    // called.
    for (const Command& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// Finds a forgotten registration for the whole table at once, where otherwise it would show only
// when the page called a command that needs the state. It must run after the states are
// registered, or it reports one that is merely not there yet.
std::expected<void, std::string> every_state_managed(const framework::App& app) {
  for (const Command& c : command_table()) {
    // Stops at the first gap in table order. Without a NotesStore that is the very first entry,
    // and the answer reads "setup registered no NotesStore, which create_note takes", however many
    // later commands take it too. The type is named because the word "state" would fit several.
    if (auto missing = c.unmanaged(app)) {
      return std::unexpected("setup registered no " + std::string(*missing) + ", which " +
                             std::string(c.name) + " takes");
    }
  }
  return {};
}

// Gives one line, with the parameters in the order they are taken: "get_note sync: store
// NotesStore; id text". A command without parameters ends in "none", as in "system_audio_available
// sync: none".
std::string describe(const Command& command) {
  std::string out(command.name);
  out += command.mode == Mode::sync ? " sync: " : " async: ";
  if (command.params.empty()) out += "none";
  for (std::size_t i = 0; i < command.params.size(); ++i) {
    // Put before each parameter but the first, so the line never ends in a separator.
    if (i > 0) out += "; ";
    out += command.params[i].name + " " + command.params[i].type;
  }
  return out;
}

}  // namespace quarl::commands
