#include "sound/tone_queue.h"

#include <gtest/gtest.h>

namespace talkbell {
namespace {

TEST(ToneQueue, KeepsOrderAndDropsTheUntakenTonesOfAnEarlierBell) {
  ToneQueue queue{};
  BellCounter counter{};
  post_tone(queue, number_tone(counter, 0, 200, 1000));
  post_tone(queue, number_tone(counter, 1000000, 201, 1000));  // back to back: same bell
  post_tone(queue, number_tone(counter, 6000000, 202, 1000));  // a caller 3 s late: same bell
  ToneRequest tone;
  ASSERT_TRUE(take_tone(queue, &tone));
  EXPECT_EQ(tone.frequency, 200);
  post_tone(queue, number_tone(counter, 60000000, 203, 1000));  // the next bell
  ASSERT_TRUE(take_tone(queue, &tone));
  EXPECT_EQ(tone.frequency, 203);
  EXPECT_EQ(tone.bell, 2u);
  EXPECT_FALSE(take_tone(queue, &tone));
}

}  // namespace
}  // namespace talkbell
