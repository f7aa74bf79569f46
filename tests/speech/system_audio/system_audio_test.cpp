// The computer-sound feed: what mix_into adds to a pushed block and takes
// off the queue, the limiter's curve, and the reset.
#include "speech/system_audio/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "support/system_audio_feed.h"

namespace quarl::system_audio {
namespace {

using Feed = SystemAudio::TestFeed;

// Gives each sample its own value, so one mixed in at the wrong place shows. Each value is
// computed from its index instead of by repeated adding, which keeps rounding errors from piling
// up.
std::vector<float> ramp(std::size_t n, float from, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + step * static_cast<float>(i);
  return v;
}

// `block` after mixing `queued` into `before` sample by sample (sums kept
// below the knee, where they pass unchanged).
void expect_mixed(const std::vector<float>& block, const std::vector<float>& before,
                  const std::vector<float>& queued, std::size_t from, std::size_t n) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    // From n on the queue had run dry, so the block must be exactly as it was. The comparison is
    // exact, which holds only while sums stay below the knee.
    const float want = i < n ? queued[from + i] + before[i] : before[i];
    EXPECT_EQ(block[i], want) << i;
  }
}

TEST(SystemAudioMix, MixesTheQueueIntoTheFrontOfTheBlockAndConsumesIt) {
  // 100 queued samples meet a block of 160, so the last 60 must stay untouched.
  const auto queued = ramp(100, 0.1f, 0.001f);
  const auto before = ramp(160, -0.2f, 0.002f);
  SystemAudio feed;
  Feed::set_capturing(feed, true);
  Feed::queue(feed, queued);
  auto block = before;
  feed.mix_into(block);
  expect_mixed(block, before, queued, 0, 100);
  EXPECT_EQ(Feed::queued(feed), 0u);
  EXPECT_EQ(Feed::read_position(feed), 0u);

  // The queue is empty: the next block is left alone.
  block = before;
  feed.mix_into(block);
  EXPECT_EQ(block, before);
}

TEST(SystemAudioMix, AQueueLongerThanTheBlockWaitsForTheNextAndTheRingWraps) {
  // The first block takes 160 of the 300 and leaves 140; the second takes those 140, and its last
  // 20 samples keep their old values.
  const auto queued = ramp(300, 0.0f, 0.001f);
  const auto before = ramp(160, 0.1f, 0.0005f);
  SystemAudio feed;
  Feed::set_capturing(feed, true);
  Feed::queue(feed, queued);
  auto first = before;
  feed.mix_into(first);
  expect_mixed(first, before, queued, 0, 160);
  EXPECT_EQ(Feed::queued(feed), 140u);
  auto second = before;
  feed.mix_into(second);
  expect_mixed(second, before, queued, 160, 140);
  EXPECT_EQ(Feed::queued(feed), 0u);

  // 160 taken off a ring of 300, then 100 more queued: they wrap to the
  // ring's start and still come out after the 140 older ones.
  Feed::queue(feed, queued);
  first = before;
  feed.mix_into(first);
  // The wrap below depends on this: with reading at 160, the older samples fill places 160 to 299
  // and the new hundred has to go to the front.
  ASSERT_EQ(Feed::read_position(feed), 160u);
  const auto more = ramp(100, -0.3f, 0.001f);
  Feed::queue(feed, more);
  std::vector<float> older(queued.begin() + 160, queued.end());
  older.insert(older.end(), more.begin(), more.end());
  // 140 older samples plus 100 new ones make 240. Mixing into zeros gives back the queued values
  // themselves, so the order can be compared directly.
  const std::vector<float> silence(240, 0.0f);
  auto third = silence;
  feed.mix_into(third);
  EXPECT_EQ(third, older);
  EXPECT_EQ(Feed::queued(feed), 0u);
}

TEST(SystemAudioMix, NothingIsMixedOrTakenWhileNotCapturing) {
  SystemAudio feed;
  // Capturing was never switched on, so these samples must still be queued after the mix.
  Feed::queue(feed, ramp(50, 0.1f, 0.01f));
  const auto before = ramp(160, 0.2f, 0.001f);
  auto block = before;
  feed.mix_into(block);
  EXPECT_EQ(block, before);
  EXPECT_EQ(Feed::queued(feed), 50u);
}

TEST(SystemAudioMix, SumsAboveTheKneeBendTowardsOne) {
  struct Case {
    float sum;
    float result;
  };
  // The values follow 0.8 + 0.2 * tanh((sum - 0.8) / 0.2) above the knee at 0.8, mirrored for
  // negative sums. For 0.9 that is tanh(0.5), about 0.4621, giving 0.8924. At 3.0 the result
  // rounds to 1.0 as a float.
  const Case cases[] = {
      {0.5f, 0.5f},         {0.9f, 0.8924234f},
      {1.0f, 0.9523188f},   {1.2f, 0.9928055f},
      {2.0f, 0.9999976f},   {3.0f, 1.0f},
      {-1.0f, -0.9523188f}, {0.8f, 0.8f},
      {-0.8f, -0.8f},       {0.8000001f, 0.8000001f},
      {1000.0f, 1.0f},
  };
  std::vector<float> sums;
  for (const Case& c : cases) sums.push_back(c.sum);
  SystemAudio feed;
  Feed::set_capturing(feed, true);
  Feed::queue(feed, sums);
  std::vector<float> block(sums.size(), 0.0f);
  feed.mix_into(block);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // This comparison allows a few float steps of rounding, so the bound of 1 is checked
    // separately and without tolerance.
    EXPECT_FLOAT_EQ(block[i], cases[i].result) << cases[i].sum;
    EXPECT_LE(std::abs(block[i]), 1.0f) << cases[i].sum;
  }
  // The knee itself passes bit for bit.
  EXPECT_EQ(block[7], 0.8f);
}

TEST(SystemAudioStop, EmptiesTheQueueAndStopsCapturingButLeavesHeard) {
  SystemAudio feed;
  Feed::set_capturing(feed, true);
  Feed::set_heard(feed, true);
  Feed::queue(feed, ramp(300, 0.0f, 0.001f));
  std::vector<float> block(100, 0.0f);
  // Takes 100 of the 300, so stop meets a partly read queue: 200 samples left and a read position
  // away from 0.
  feed.mix_into(block);
  feed.stop();
  EXPECT_FALSE(feed.capturing());
  EXPECT_TRUE(feed.heard());
  EXPECT_EQ(Feed::queued(feed), 0u);
  EXPECT_EQ(Feed::read_position(feed), 0u);
}

TEST(SystemAudioStop, ThroughTheAppResetsTheRegisteredFeedAndIsQuietWithoutOne) {
  framework::testing::Harness bare{framework::Builder()};
  // With no feed registered, stop must neither fail nor register one, as the null state afterwards
  // shows.
  SystemAudio::stop(bare.app());
  EXPECT_EQ(bare.app().state<SystemAudio>(), nullptr);

  auto feed = std::make_shared<SystemAudio>();
  Feed::set_capturing(*feed, true);
  Feed::queue(*feed, ramp(10, 0.0f, 0.1f));
  framework::Builder b;
  // The hook shares ownership of the feed with the test, so the test can look at the very object
  // that stop finds through the app.
  b.setup([feed](const framework::App& app) -> std::expected<void, std::string> {
    app.manage(feed);
    return {};
  });
  framework::testing::Harness h{std::move(b)};
  SystemAudio::stop(h.app());
  EXPECT_FALSE(feed->capturing());
  EXPECT_EQ(Feed::queued(*feed), 0u);
}

}  // namespace
}  // namespace quarl::system_audio
