// Buffers of megabytes that are filled once and dropped soon after (a file's
// slice, the text of a large reply).
//
// Where every first write to a 4 KiB page of fresh memory traps to the system
// (tens of microseconds each on some virtual machines), filling 30 MiB costs
// far longer than writing it. Such a buffer asks for huge pages before its
// first write.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

// Asks for huge pages behind the whole huge pages within [data, data + size),
// where the system gives them to a program that asks; a buffer of only a few
// is left as it is.
void advise_huge(void *data, std::size_t size);

// Gives the empty `buffer` room for `count` elements, asked for as above.
template <class Buffer> void reserve_large(Buffer &buffer, std::size_t count) {
  buffer.reserve(count);
  advise_huge(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

// Resizes the empty `buffer` to `size` zero elements, asked for as above.
template <class Buffer> void resize_large(Buffer &buffer, std::size_t size) {
  reserve_large(buffer, size);
  buffer.resize(size);
}

} // namespace core
