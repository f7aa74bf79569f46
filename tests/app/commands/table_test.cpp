// The command table as the page relies on it: every name, its kind, and its
// parameters with their names and types in the order the body takes them.
#include "app/commands/table.h"

#include <gtest/gtest.h>

#include <set>

namespace quarl::commands {
namespace {

// The protocol, row by row.
const char* const ROWS[] = {
    "create_note sync: store NotesStore; id text; body text; source text",
    "get_note sync: store NotesStore; id text",
    "list_notes sync: store NotesStore",
    "update_note sync: store NotesStore; id text; body text; expectedRevision whole number",
    "delete_note sync: store NotesStore; media NoteMedia; deleted NoteDeleted; images folder; "
    "video folder; id text",
    "store_apply sync: store NotesStore; note record Note",
    "set_note_formatted sync: store NotesStore; id text; formatted optional text; formattedFor "
    "optional whole number; model optional text",
    "set_note_starred sync: store NotesStore; id text; starred yes or no",
    "set_note_archived sync: store NotesStore; id text; archived yes or no",
    "set_note_recording sync: store NotesStore; id text; recordingMs optional whole number; "
    "segments optional list of RecordedSegment",
    "versions_read sync: store NotesStore; id text",
    "versions_write sync: store NotesStore; id text; text text",
    "apply_command_mutation sync: store NotesStore; request record ApplyCommandRequest",
    "undo_command_mutation sync: store NotesStore; mutationId text",
    "latest_command_mutation sync: store NotesStore",
    "library_reveal sync: opener plugin; store NotesStore; library folder; files Files",
    "sync_put_file sync: media NoteMedia; recordings folder; images folder; kind text; name text; "
    "base64 text",
    "capture_model_status sync: models folder; files Files; state CaptureState",
    "capture_refine_model_status sync: models folder; files Files; state CaptureState",
    "ai_fetch_model async: state AiState; catalogue Catalogue; fixed FixedMirrors; manifest "
    "ManifestMirrors; files Files; clock Clock; models folder; emit emitter; runtime runtime; id "
    "text",
    "capture_start async: models folder; files Files; emit emitter; runtime runtime; latch "
    "ExitLatch; state CaptureState; system SystemAudio",
    "capture_push sync: state CaptureState; system SystemAudio; request whole request",
    "capture_stop async: recordings folder; files Files; runtime runtime; state CaptureState; "
    "system SystemAudio; recordAs optional text; append optional yes or no",
    "capture_cancel async: runtime runtime; state CaptureState; system SystemAudio",
    "capture_rewind async: state CaptureState; toMs count",
    "capture_refine async: models folder; recordings folder; files Files; emit emitter; runtime "
    "runtime; state CaptureState; id text; fromMs count; promptTail text",
    "capture_fetch_model async: models folder; files Files; clock Clock; emit emitter; runtime "
    "runtime; manifest ManifestMirrors; state CaptureState",
    "capture_fetch_refine_model async: models folder; files Files; clock Clock; emit emitter; "
    "runtime runtime; manifest ManifestMirrors; state CaptureState",
    "capture_discard_recording async: recordings folder; files Files; runtime runtime; id text",
    "capture_reassign_recording async: recordings folder; files Files; runtime runtime; fromId "
    "text; toId text; append optional yes or no",
    "transcribe_wav async: models folder; files Files; clock Clock; runtime runtime; state "
    "CaptureState; path text",
    "recording_delete async: recordings folder; jobs folder; files Files; runtime runtime; ids "
    "list of text",
    "recording_digest async: recordings folder; files Files; runtime runtime; id text",
    "recording_job_state sync: jobs folder; files Files",
    "recording_result_take sync: jobs folder; files Files; id text",
    "ai_keep_job_config sync: jobs folder; files Files; config record JobConfig",
    "system_audio_available sync: none",
    "system_audio_start async: state SystemAudio",
    "system_audio_stop async: state SystemAudio",
    "system_audio_status sync: state SystemAudio",
    "ai_models sync: catalogue Catalogue; files Files; models folder",
    "ai_device sync: files Files",
    "ai_generate async: state AiState; engine engine::Cell; catalogue Catalogue; files Files; "
    "models folder; emit emitter; runtime runtime; request record GenerateRequest",
    "ai_infer_command async: state AiState; engine engine::Cell; catalogue Catalogue; files "
    "Files; models folder; runtime runtime; request record CommandInferenceRequest",
    "ai_cancel sync: state AiState; id text",
    "ai_delete_model async: state AiState; engine engine::Cell; catalogue Catalogue; files Files; "
    "models folder; id text",
    "ai_unload sync: engine engine::Cell",
    "save_image sync: files Files; picked folder; images folder; path text",
    "save_image_data async: files Files; images folder; base64 text",
    "save_video async: files Files; clock Clock; picked folder; video folder; images folder; "
    "path text; poster text",
    "discard_picked sync: files Files; clock Clock; picked folder; path text",
    "ota_status sync: page assets and ota origin; ota folder; files Files; environment "
    "Environment; state OtaState",
    "ota_check async: page assets and ota origin; ota folder; files Files; clock Clock; runtime "
    "runtime; environment "
    "Environment; state OtaState",
    "ota_claim_boot sync: page assets and ota origin; ota folder; files Files; state OtaState",
    "ota_boot_ok sync: ota folder; files Files; state OtaState; build optional text",
    "ota_boot_failed sync: ota folder; files Files; state OtaState; build text; reason text",
    "ota_revert sync: ota folder; files Files; state OtaState",
    "ota_fetch_apk async: ota folder; updates folder; files Files; clock Clock; emit emitter; "
    "runtime runtime; environment Environment; state OtaState",
    "library_root sync: data folder; files Files; store NotesStore",
    "library_inspect async: store NotesStore; pick FolderPick; uri text",
    "library_choose_folder async: dialogs plugin; data folder; files Files; locks FolderLocks; "
    "clock "
    "Clock; store NotesStore; pick FolderPick",
    "library_move async: data folder; files Files; locks FolderLocks; clock Clock; store "
    "NotesStore; pick FolderPick",
    "library_use_app_folder async: data folder; files Files; locks FolderLocks; clock Clock; store "
    "NotesStore; copy yes or no",
    "export_save async: dialogs plugin; files Files; clock Clock; store NotesStore; data folder; "
    "emit "
    "emitter; jobs LongJobs; latch ExitLatch; state ExportState; request record ExportRequest",
    "export_fd async: request record ExportRequest; fd short whole number",
    "export_cancel sync: state ExportState",
    "backup_drives async: volumes VolumeSource; files Files",
    "backup_run async: volumes VolumeSource; files Files; clock Clock; store NotesStore; data "
    "folder; emit emitter; jobs LongJobs; latch ExitLatch; state BackupState; request record "
    "BackupRequest",
    "backup_files async: volumes VolumeSource; files Files; drive optional text; tree optional "
    "text",
    "backup_last async: volumes VolumeSource; files Files; drive optional text; tree optional "
    "text",
    "backup_eject async: volumes VolumeSource; state BackupState; drive text",
    "backup_cancel sync: state BackupState",
    "link_preview async: settings link_preview::Settings; clock Clock; runtime runtime; url text",
    "geocode_place async: settings geocode::Settings; clock Clock; runtime runtime; lat number; "
    "lon number; zoom small count; lang text",
    "notion_request async: settings notion::Settings; files Files; clock Clock; runtime runtime; "
    "data folder; config folder; request record Request",
    "notion_account sync: files Files; data folder; config folder",
    "notion_save_account sync: files Files; data folder; config folder; account record Account",
    "notion_disconnect sync: files Files; data folder",
    "slack_channels sync: files Files; data folder; config folder",
    "slack_save_channel sync: settings slack::Settings; files Files; data folder; config folder; "
    "id text; url text",
    "slack_forget_channel sync: files Files; data folder; config folder; id text",
    "slack_post async: settings slack::Settings; files Files; clock Clock; runtime runtime; data "
    "folder; config folder; id text; payload any JSON value",
    "links_take sync: waiting Waiting",
    "reset_local_data sync: files Files; locks FolderLocks; clock Clock; store NotesStore; data "
    "folder; "
    "recordings folder; images folder; video folder; jobs folder; picked folder; models folder; "
    "models yes or no",
};

TEST(CommandTable, HoldsEveryCommandWithItsKindAndParameters) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 84u);
  ASSERT_EQ(std::size(ROWS), 84u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(describe(table[i]), ROWS[i]);

  // Each name once, and found as its own row.
  std::set<std::string_view> names;
  for (const Command& c : table) {
    names.insert(c.name);
    EXPECT_EQ(find_command(c.name), &c);
  }
  EXPECT_EQ(names.size(), 84u);
}

TEST(CommandTable, FindsNamesByteForByte) {
  for (const char* name : {"link_previeww", "Link_preview", "link_preview ", " link_preview",
                           "link", "", "plugin:opener|open_url"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace quarl::commands
