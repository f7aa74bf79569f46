/*
 * Checks the catalogue of downloadable language models and the report of whether one is on disk.
 * The hub address is chosen from an environment lookup, goes into the compiled-in catalogue, and
 * becomes the start of each model's download address. Ids are then looked up in that catalogue,
 * and a model found there is compared with a file in a folder to give its status.
 */
#include "llm/model.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"

namespace quarl::llm::model {
namespace {

// Order is part of the contract, since rows are compared by index. A new or changed model needs
// its row edited here as well.
TEST(Catalogue, CompiledInTableHoldsItsFourModelsInOrderAndInForm) {
  const Catalogue c = compiled_in(MODEL_HUB);
  struct Expected {
    const char* id;
    const char* file;
    std::uint64_t bytes;
    const char* repository;
  } const rows[] = {
      {"qwen3.5-2b", "Qwen3.5-2B-Q4_K_M.gguf", 1'280'835'840, "Qwen3.5-2B-GGUF"},
      {"qwen3.5-4b", "Qwen3.5-4B-Q4_K_M.gguf", 2'740'937'888, "Qwen3.5-4B-GGUF"},
      {"qwen3.5-9b", "Qwen3.5-9B-Q4_K_M.gguf", 5'680'522'464, "Qwen3.5-9B-GGUF"},
      {"gemma-4-e4b", "gemma-4-E4B-it-Q4_K_M.gguf", 4'977'171'584, "gemma-4-E4B-it-GGUF"},
  };
  // Must stop the test on a mismatch, because the loop below indexes the catalogue by row.
  ASSERT_EQ(c.models.size(), std::size(rows));
  const std::regex digest("[0-9a-f]{64}");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const LanguageModel& m = c.models[i];
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, rows[i].id);
    EXPECT_EQ(m.file, rows[i].file);
    EXPECT_EQ(m.bytes, rows[i].bytes);
    EXPECT_TRUE(std::regex_match(m.sha256, digest)) << m.sha256;
    // https, the hub's host, the repository, a pinned commit, no trailing "/".
    const std::regex hub(std::string("https://huggingface\\.co/unsloth/") + rows[i].repository +
                         "/resolve/[0-9a-f]{40}");
    // `regex_match` has to cover the whole text, so a trailing slash or a branch name in place of
    // the 40 hex digits fails.
    EXPECT_TRUE(std::regex_match(m.hub, hub)) << m.hub;
    const auto spec = m.spec();
    EXPECT_EQ(spec.file, m.file);
    EXPECT_EQ(spec.sha256, m.sha256);
    EXPECT_EQ(spec.bytes, m.bytes);
  }
}

// No trimming, case folding or prefix matching takes place: `qwen3.5` finds nothing although three
// ids start with it. An empty id is refused like the others, with the message ending in "called
// .".
TEST(Catalogue, IdsMatchByteForByteAndTheRefusalCarriesTheIdAsSent) {
  const Catalogue c = compiled_in(MODEL_HUB);
  for (const char* known : {"qwen3.5-2b", "qwen3.5-4b", "qwen3.5-9b", "gemma-4-e4b"}) {
    ASSERT_TRUE(find(c, known)) << known;
    EXPECT_EQ(model_by_id(c, known)->id, known);
  }
  for (const char* unknown : {"qwen3.5-2B", " qwen3.5-2b", "qwen3.5-2b ", "", "qwen3.5"}) {
    EXPECT_FALSE(find(c, unknown)) << unknown;
    EXPECT_EQ(model_by_id(c, unknown).error(),
              std::string("Quarl does not know a model called ") + unknown + ".");
  }
}

// A refused value falls back to the default host without an error. One trailing slash is dropped,
// because the repository path is joined on with a slash of its own.
TEST(Catalogue, HubHostIsASettingThatTakesOnlyHttpsOrALoopbackHost) {
  struct Row {
    const char* value;  // none: unset
    const char* hub;
  } const rows[] = {
      {nullptr, "https://huggingface.co"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://localhost:9/", "http://localhost:9"},
      {"https://mirror.example", "https://mirror.example"},
      {"http://mirror.example", "https://huggingface.co"},
      {"ftp://127.0.0.1", "https://huggingface.co"},
      {"not an address", "https://huggingface.co"},
  };
  for (const auto& r : rows) {
    // Answers an empty string for an unset variable, which `model_hub` treats as no setting. The
    // test of `r.value` also keeps a null pointer from being made into a string.
    auto env = [&](const char* name) -> std::string {
      return std::string(name) == "QUARL_MODEL_HUB" && r.value ? r.value : "";
    };
    EXPECT_EQ(model_hub(env), r.hub) << (r.value ? r.value : "(unset)");
  }
  EXPECT_EQ(compiled_in("http://127.0.0.1:8123").models[0].hub,
            "http://127.0.0.1:8123/unsloth/Qwen3.5-2B-GGUF/resolve/"
            "f6d5376be1edb4d416d56da11e5397a961aca8ae");
}

TEST(Catalogue, StatusIsPresentOnlyForAFileOfExactlyTheSizeInAResolvedFolder) {
  testing::TempDir dir;
  // The digest is a dummy that the four bytes "abcd" do not hash to, yet that file counts as
  // present: status goes by size and does not check the content.
  const LanguageModel m{"tiny", "tiny.gguf", std::string(64, 'a'), 4, "https://hub.example"};
  struct Row {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    bool present;
  } const rows[] = {
      {"absent", std::nullopt, false},
      {"one byte short", "abc", false},
      {"exact", "abcd", true},
      {"one byte over", "abcde", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(dir / "tiny.gguf");
    if (r.bytes) testing::write_file(dir / "tiny.gguf", *r.bytes);
    auto s = ai_model_status(dir.path(), m, files::system());
    EXPECT_EQ(s.id, "tiny");
    EXPECT_EQ(s.file, "tiny.gguf");
    // The size reported is the catalogue's, not the file's: the three-byte file still gives 4. The
    // path is likewise filled in when the file is absent.
    EXPECT_EQ(s.bytes, 4u);
    EXPECT_EQ(s.present, r.present);
    EXPECT_EQ(s.path, (dir / "tiny.gguf").string());
  }
  // A folder in the file's place is not the model.
  std::filesystem::remove(dir / "tiny.gguf");
  // The last row left a five-byte file under this name, so it has to be removed before a folder
  // can take its place.
  std::filesystem::create_directory(dir / "tiny.gguf");
  EXPECT_FALSE(ai_model_status(dir.path(), m, files::system()).present);
  // No folder: absent, with no path, whatever is on disk.
  auto none = ai_model_status(std::nullopt, m, files::system());
  EXPECT_FALSE(none.present);
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.bytes, 4u);
}

}  // namespace
}  // namespace quarl::llm::model
