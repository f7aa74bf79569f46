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
    "delete_note sync: app app; store NotesStore; id text",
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
    "library_reveal sync: app app; store NotesStore",
    "sync_put_file sync: app app; kind text; name text; base64 text",
    "capture_model_status sync: app app",
    "capture_refine_model_status sync: app app",
    "ai_fetch_model async: app app; state AiState; id text",
    "capture_start async: app app; state CaptureState",
    "capture_push sync: state CaptureState; system SystemAudio; request whole request",
    "capture_stop async: app app; state CaptureState; recordAs optional text; append optional yes "
    "or no",
    "capture_cancel async: app app; state CaptureState",
    "capture_rewind async: state CaptureState; toMs count",
    "capture_refine async: app app; state CaptureState; id text; fromMs count; promptTail text",
    "capture_fetch_model async: app app; state CaptureState",
    "capture_fetch_refine_model async: app app; state CaptureState",
    "capture_discard_recording async: app app; id text",
    "capture_reassign_recording async: app app; fromId text; toId text; append optional yes or no",
    "transcribe_wav async: app app; state CaptureState; path text",
    "recording_delete async: app app; ids list of text",
    "recording_digest async: app app; id text",
    "recording_job_state sync: app app",
    "recording_result_take sync: app app; id text",
    "ai_keep_job_config sync: app app; config record JobConfig",
    "system_audio_available sync: none",
    "system_audio_start async: state SystemAudio",
    "system_audio_stop async: state SystemAudio",
    "system_audio_status sync: state SystemAudio",
    "ai_models sync: app app",
    "ai_device sync: app app",
    "ai_generate async: app app; state AiState; request record GenerateRequest",
    "ai_infer_command async: app app; state AiState; request record CommandInferenceRequest",
    "ai_cancel sync: state AiState; id text",
    "ai_delete_model async: app app; state AiState; id text",
    "ai_unload sync: none",
    "save_image sync: app app; path text",
    "save_image_data async: app app; base64 text",
    "save_video async: app app; path text; poster text",
    "discard_picked sync: app app; path text",
    "ota_status sync: app app; state OtaState",
    "ota_check async: app app; state OtaState",
    "ota_claim_boot sync: app app; state OtaState",
    "ota_boot_ok sync: app app; state OtaState; build optional text",
    "ota_boot_failed sync: app app; state OtaState; build text; reason text",
    "ota_revert sync: app app; state OtaState",
    "ota_fetch_apk async: app app; state OtaState",
    "library_root sync: app app; store NotesStore",
    "library_inspect async: store NotesStore; pick FolderPick; uri text",
    "library_choose_folder async: app app; store NotesStore; pick FolderPick",
    "library_move async: app app; store NotesStore; pick FolderPick",
    "library_use_app_folder async: app app; store NotesStore; copy yes or no",
    "export_save async: app app; state ExportState; request record ExportRequest",
    "export_fd async: app app; state ExportState; request record ExportRequest; fd short whole "
    "number",
    "export_cancel sync: state ExportState",
    "backup_drives async: none",
    "backup_run async: app app; state BackupState; request record BackupRequest",
    "backup_files async: drive optional text; tree optional text",
    "backup_last async: drive optional text; tree optional text",
    "backup_eject async: state BackupState; drive text",
    "backup_cancel sync: state BackupState",
    "link_preview async: settings link_preview::Settings; runtime runtime; url text",
    "geocode_place async: settings geocode::Settings; runtime runtime; lat number; lon number; "
    "zoom small count; lang text",
    "notion_request async: settings notion::Settings; files Files; runtime runtime; data folder; "
    "config folder; request record Request",
    "notion_account sync: files Files; data folder; config folder",
    "notion_save_account sync: files Files; data folder; config folder; account record Account",
    "notion_disconnect sync: files Files; data folder",
    "slack_channels sync: files Files; data folder; config folder",
    "slack_save_channel sync: settings slack::Settings; files Files; data folder; config folder; "
    "id text; url text",
    "slack_forget_channel sync: files Files; data folder; config folder; id text",
    "slack_post async: settings slack::Settings; files Files; runtime runtime; data folder; config "
    "folder; id text; payload any JSON value",
    "links_take sync: waiting Waiting",
    "reset_local_data sync: app app; store NotesStore; models yes or no",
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
