// What a batch's reading keeps for the next batch, and what it gives back:
// a parser and a record buffer are kept while they are of a batch's size,
// and freed after a larger one.
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A JSON list of about `bytes` bytes, padded for the parser.
std::string list_of(std::size_t bytes) {
  std::string text = "[";
  while (text.size() < bytes)
    text += "\"some text\",";
  text.back() = ']';
  return core::padded_copy(text);
}

// Reads `text` whole with the lent parser.
void read_with(const core::ParserLease &parser, const std::string &text) {
  core::od::document doc;
  ASSERT_FALSE(parser->iterate(text.data(), text.size(), text.capacity()).get(doc));
  core::od::value root;
  ASSERT_FALSE(doc.get_value().get(root));
  ASSERT_TRUE(core::walk(root, core::kMaxDepth));
}

TEST(KeptBuffers, AParserIsKeptAfterABatchAndFreedAfterALargerText) {
  const std::string batch = list_of(2u << 20);
  const std::string larger = list_of(core::ParserLease::kKeptParserText + 1);
  {
    const core::ParserLease parser;
    read_with(parser, batch);
  }
  // Another thread's reader, as a worker's after the loop thread's, reads in
  // the same memory.
  std::size_t lent = 0;
  std::thread([&] {
    const core::ParserLease parser;
    lent = parser->capacity();
    read_with(parser, larger);
  }).join();
  EXPECT_GE(lent, batch.size());
  const core::ParserLease after;
  EXPECT_LT(after->capacity(), larger.size());
}

TEST(KeptBuffers, ARecordBufferIsKeptForTheNextListOfItsTypeRecordsAndAll) {
  using Kept = core::KeptVector<std::string>;
  const std::string text(100, 'x');
  std::vector<std::string> first = Kept::take();
  first.assign(5000, text);
  const auto *buffer = first.data();
  const auto *record_text = first[4999].data();
  {
    const Kept done(std::move(first), 600000);
    EXPECT_EQ((*done)[4999], text);
  }
  std::thread([&] {
    // Another thread's reader writes over the same records.
    auto next = Kept::take();
    ASSERT_EQ(next.size(), 5000u);
    EXPECT_EQ(next.data(), buffer);
    EXPECT_EQ(next[4999].data(), record_text);
    // Records read from more text than is kept leave only their buffer.
    const Kept from_more(std::move(next), Kept::kKeptBytes + 1);
  }).join();
  auto again = Kept::take();
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.data(), buffer);
  // A buffer too large to keep is freed.
  again.resize(Kept::kKeptBytes / sizeof(std::string) + 1);
  { const Kept larger(std::move(again), 0); }
  EXPECT_EQ(Kept::take().capacity(), 0u);
}

} // namespace
