// A note's recording arriving by sync, as the page hands it over: kept as
// recordings/<id>.wav, or refused with the sentence for what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "support/command_fixture.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::read_file;
using quarl::testing::TempDir;

std::string put_recording(Harness& h, const std::string& id, const std::string& base64) {
  const json::Value args(json::Object{{"kind", "recording"}, {"name", id}, {"base64", base64}});
  return shown(h.invoke("sync_put_file", json::to_compact(args)));
}

TEST(SyncRecording, KeepsAPlainIdsStrictBase64BeginningRiff) {
  Harness h(testing::surface(true));
  const auto dir = h.data_dir() / "recordings";
  const std::string longest(128, 'a');
  EXPECT_EQ(put_recording(h, longest, "UklGRg=="), "ok: null");
  EXPECT_EQ(read_file(dir / (longest + ".wav")), "RIFF");
  EXPECT_EQ(put_recording(h, "n1", " \r\n UklGRmRhdGE=\n\n "), "ok: null");
  EXPECT_EQ(read_file(dir / "n1.wav"), "RIFFdata");

  struct Case {
    std::string id;
    std::string base64;
    std::string answer;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::string(129, 'a'), "UklGRg==", "error: That is not a note id."},
           {"", "UklGRg==", "error: That is not a note id."},
           {"a.b", "UklGRg==", "error: That is not a note id."},
           {"n1", "UklG\nRg=", "error: That recording could not be read."},
           {"n1", "UklGRmRh\ndGE=", "error: That recording could not be read."},
           {"n1", "data:audio/wav;base64,UklGRg==", "error: That recording could not be read."},
           {"n1", "UklG", "error: That is not a recording Quarl can keep."},
           {"n1", "", "error: That is not a recording Quarl can keep."},
       }) {
    EXPECT_EQ(put_recording(h, c.id, c.base64), c.answer) << c.id << " " << c.base64;
  }
  // Every refusal left n1's recording as it was, and no write left a
  // temporary file behind.
  EXPECT_EQ(read_file(dir / "n1.wav"), "RIFFdata");
  EXPECT_EQ(TempDir::names_in(dir), (std::vector<std::string>{longest + ".wav", "n1.wav"}));
}

}  // namespace
}  // namespace quarl::library
