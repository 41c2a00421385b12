/*
 * Checks how an ErrorQuestion becomes its thread's current question for as long as it lives, how
 * it is claimed a single time, and how its stored answer is handed out only for the same code,
 * name and number. The last test pins which result codes count as success.
 */
#include "adapters/error_question.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ErrorQuestionTest, IsTheThreadsCurrentWhileItLivesAndNests) {
  EXPECT_EQ(ErrorQuestion::Current(), nullptr);
  {
    const ErrorQuestion outer("OES_Sign", 3);
    EXPECT_EQ(ErrorQuestion::Current(), &outer);
    {
      const ErrorQuestion inner("OES_Verify", 4);
      EXPECT_EQ(ErrorQuestion::Current(), &inner);
      // Another thread has none of its own.
      const ErrorQuestion* elsewhere = &inner;
      // The join makes the thread's write finish before the check reads it. Starting from &inner,
      // a null can only come from the thread.
      std::thread([&] { elsewhere = ErrorQuestion::Current(); }).join();
      EXPECT_EQ(elsewhere, nullptr);
    }
    EXPECT_EQ(ErrorQuestion::Current(), &outer);
  }
  EXPECT_EQ(ErrorQuestion::Current(), nullptr);
}

TEST(ErrorQuestionTest, IsClaimedOnceAndAnswersItsOwnQuestionOnce) {
  ErrorQuestion question("OES_GetSealList", 7);
  EXPECT_TRUE(question.Claim());
  EXPECT_FALSE(question.Claim());
  EXPECT_EQ(question.TakeAnswer(9, "OES_GetSealList", 7), std::nullopt);  // nothing answered yet
  question.Answer(9, "no seals");
  // Each of the next three lookups differs in one part: code 8 for 9, another name, 6 for 7. None
  // of them uses up the answer.
  EXPECT_EQ(question.TakeAnswer(8, "OES_GetSealList", 7), std::nullopt);
  EXPECT_EQ(question.TakeAnswer(9, "OES_GetCertList", 7), std::nullopt);
  EXPECT_EQ(question.TakeAnswer(9, "OES_GetSealList", 6), std::nullopt);
  EXPECT_EQ(question.TakeAnswer(9, "OES_GetSealList", 7), "no seals");
  EXPECT_EQ(question.TakeAnswer(9, "OES_GetSealList", 7), std::nullopt);
}

TEST(ErrorQuestionTest, SuccessCodesAreZeroOneAnd512) {
  for (const int32_t code : {0, 1, 512}) EXPECT_TRUE(IsSuccessCode(code)) << code;
  // 2, 511 and 513 lie next to accepted codes, so a range check in place of exact values would
  // fail here.
  for (const int32_t code : {-1, 2, 511, 513, 0x0EEEEEF0})
    EXPECT_FALSE(IsSuccessCode(code)) << code;
}

}  // namespace
