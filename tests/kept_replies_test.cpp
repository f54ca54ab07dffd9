// Reply values kept for a page to fetch: once, by an unguessable token, and
// never past their window or their time.
#include "shell/kept_replies.hpp"

#include <gtest/gtest.h>

#include <set>

using shell::KeptReplies;

// Only the exact token takes its value: the empty string, the token one character short and the
// token with one character added all fail. Each value comes out once, in any order, and the store
// is empty afterwards.
TEST(KeptReplies, AValueIsTakenOnceByItsTokenAndByNoOther) {
  KeptReplies kept;
  const auto a = kept.keep("main", "[1,2]");
  const auto b = kept.keep("main", "[3]");
  EXPECT_FALSE(kept.take(""));
  EXPECT_FALSE(kept.take(a.substr(0, a.size() - 1)));
  EXPECT_FALSE(kept.take(a + "0"));
  EXPECT_EQ(kept.take(b), "[3]");
  EXPECT_FALSE(kept.take(b));
  EXPECT_EQ(kept.take(a), "[1,2]");
  EXPECT_FALSE(kept.take(a));
  EXPECT_EQ(kept.size(), 0u);
}

TEST(KeptReplies, TokensAre128RandomBitsInHex) {
  KeptReplies kept;
  std::set<std::string> tokens;
  std::set<char> digits;
  for (int i = 0; i < 1000; ++i) {
    const auto token = kept.keep("main", "0");
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
    digits.insert(token.begin(), token.end());
  }
  // All 1000 tokens differ, and all sixteen hex digits occur among them.
  EXPECT_EQ(tokens.size(), 1000u);
  EXPECT_EQ(digits.size(), 16u);
}

TEST(KeptReplies, AClosedWindowsValuesAreFreedAndNoOthers) {
  KeptReplies kept;
  const auto mine = kept.keep("main", "1");
  const auto other = kept.keep("chat", "2");
  // Dropping a window frees only the values kept under that window's name, so the "chat" value is
  // still taken.
  kept.drop_window("main");
  EXPECT_FALSE(kept.take(mine));
  EXPECT_EQ(kept.take(other), "2");
}

TEST(KeptReplies, ValuesNotFetchedInTimeAreFreed) {
  KeptReplies kept;
  const auto start = KeptReplies::Clock::now();
  const auto early = kept.keep("main", "1", start);
  const auto late = kept.keep("main", "2", start + std::chrono::seconds(10));
  // Expiry is inclusive. One millisecond before start + kLifetime both values remain. At exactly
  // start + kLifetime the early value is gone, while the late one, kept 10 s later, still has time
  // left.
  kept.drop_expired(start + KeptReplies::kLifetime - std::chrono::milliseconds(1));
  EXPECT_EQ(kept.size(), 2u);
  kept.drop_expired(start + KeptReplies::kLifetime);
  EXPECT_FALSE(kept.take(early));
  EXPECT_EQ(kept.take(late), "2");
}

TEST(KeptReplies, AValueIsTakenInPartsEachOnceAndForgottenAfterTheLast) {
  KeptReplies kept;
  const auto token = kept.keep("main", "0123456789");
  // A count of zero, an index not below the count, and a count above kMostParts are refused. None
  // of these fixes the count, since the later request with count 4 still succeeds.
  EXPECT_FALSE(kept.take_part(token, 0, 0));
  EXPECT_FALSE(kept.take_part(token, 4, 4));
  EXPECT_FALSE(kept.take_part(token, 0, KeptReplies::kMostParts + 1));
  // Ten bytes in four parts gives parts of three bytes, the last one shorter. So part 2 is bytes 6
  // to 8, "678", and part 3 is the single byte "9".
  const auto third = kept.take_part(token, 2, 4);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->text, "678");
  EXPECT_FALSE(kept.take_part(token, 2, 4)) << "each part once";
  EXPECT_FALSE(kept.take_part(token, 0, 3)) << "the first part fixed the count";
  EXPECT_FALSE(kept.take(token)) << "no longer whole";
  std::string joined;
  // Parts may be taken in any order. The value is forgotten only once the last of the four has
  // been taken.
  for (const std::size_t index : {3, 0, 1}) {
    const auto part = kept.take_part(token, index, 4);
    ASSERT_TRUE(part) << index;
    joined += std::string(part->text) + "|";
  }
  EXPECT_EQ(joined, "9|012|345|");
  EXPECT_EQ(kept.size(), 0u);
  // What was handed out stays readable after the value is forgotten.
  EXPECT_EQ(third->text, "678");
}

TEST(KeptReplies, PartsPastTheEndAreEmpty) {
  KeptReplies kept;
  const auto token = kept.keep("main", "ab");
  std::string joined;
  // Joining all eight parts of "ab" gives "ab", so the parts past the end are empty. They are
  // still granted, and the value is forgotten only after the eighth.
  for (std::size_t i = 0; i < 8; ++i) {
    const auto part = kept.take_part(token, i, 8);
    ASSERT_TRUE(part) << i;
    joined += part->text;
  }
  EXPECT_EQ(joined, "ab");
  EXPECT_EQ(kept.size(), 0u);
}

TEST(KeptReplies, AValueTakenWholeHasNoParts) {
  KeptReplies kept;
  const auto token = kept.keep("main", "[1]");
  // Taking the value whole removes it, so no part can follow.
  EXPECT_EQ(kept.take(token), "[1]");
  EXPECT_FALSE(kept.take_part(token, 0, 1));
}
