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

// Resizes the empty `buffer` to `size` zero bytes, backed by huge pages where
// the system gives them to a program that asks.
void resize_large(std::string &buffer, std::size_t size);
void resize_large(std::vector<std::uint8_t> &buffer, std::size_t size);

} // namespace core
