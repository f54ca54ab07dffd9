// A list argument read from the call's text by a strict reader, and where
// it left records to the general reader (core/json_read.hpp), whose
// failure texts are the ones the pages see.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// Text with room behind it: the reader loads a few dozen bytes past the end.
struct PaddedText {
  std::string_view text;
  std::size_t capacity = 0; // readable bytes from text.data()
};

// A padded copy of `text`, to hand to the reader as padded_view(*copy, *copy).
std::string padded_copy(std::string_view text);
// `inside` (a view into `owner`, a padded_copy) with the room behind it.
PaddedText padded_view(const std::string &owner, std::string_view inside);

// The member `key` of the arguments object `args` when it is there once and
// is a string, and the rest is well-formed; else none (the general reader
// then reads the arguments, with its failure texts).
std::optional<std::string> string_member(PaddedText args, std::string_view key);

// A list of records whose buffer, once the list is done with, is kept for
// the next list of its type, records and all. A batch's records fill
// megabytes, and every worker thread allocates from memory of its own: a
// buffer freed by one was fresh pages again to the next, and so was each
// record's text, slower to fill than the records are to read. The next
// reader writes over the kept records, whose texts keep their memory. One
// buffer of at most kKeptBytes is kept per type, and its records' texts
// only when the list was read from at most kKeptBytes of text.
template <class T> class KeptVector {
public:
  static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

  // The kept buffer, if there is one, with the last list's records in it.
  static std::vector<T> take() {
    auto &p = pool();
    std::lock_guard lock(p.mutex);
    return std::exchange(p.idle, {});
  }

  // `items` read from `text_size` bytes of text.
  KeptVector(std::vector<T> items, std::size_t text_size)
      : items_(std::move(items)), text_size_(text_size) {}
  ~KeptVector() { give(std::move(items_), text_size_); }
  KeptVector(KeptVector &&) noexcept = default;
  KeptVector &operator=(KeptVector &&other) noexcept {
    give(std::exchange(items_, std::move(other.items_)), text_size_);
    text_size_ = other.text_size_;
    return *this;
  }

  const std::vector<T> &operator*() const { return items_; }
  const std::vector<T> *operator->() const { return &items_; }

private:
  struct Pool {
    std::mutex mutex;
    std::vector<T> idle; // guarded by mutex
  };
  static Pool &pool() {
    static Pool p;
    return p;
  }
  // Keeps the larger of `items`' buffer and the one kept; the other is freed
  // outside the lock.
  static void give(std::vector<T> items, std::size_t text_size) {
    if (items.capacity() == 0 || items.capacity() > kKeptBytes / sizeof(T))
      return;
    if (text_size > kKeptBytes)
      items.clear();
    auto &p = pool();
    std::lock_guard lock(p.mutex);
    if (items.capacity() > p.idle.capacity())
      std::swap(items, p.idle);
  }

  std::vector<T> items_;
  std::size_t text_size_ = 0;
};

template <class Rec> struct TextList {
  // A record (or the list itself, at kWhole) that the strict reader does not
  // take as it stands (another form, a mistyped value, a missing or repeated
  // key): `text` is its JSON text, for the general reader.
  struct Irregular {
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
    std::size_t index = kWhole;
    std::string_view text;
  };
  // The arguments are not well-formed JSON (or nested too deeply).
  bool malformed = false;
  // The key is there (its last occurrence is the one read).
  bool present = false;
  // The irregular ones hold what the strict reader took of them, for the
  // general reader to replace. Its buffer is KeptVector<Rec>'s.
  std::vector<Rec> records;
  std::vector<Irregular> irregular;
};

} // namespace core
