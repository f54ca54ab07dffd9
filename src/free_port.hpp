// Choosing the local port that the front end is served on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlan {

// A port free for TCP (listen) and UDP (bind) on [::] and 0.0.0.0, or none.
// Holds no socket when it returns. Start-up thread only.
std::optional<std::uint16_t> find_free_port();

// The same search with the random draw supplied, for tests.
std::optional<std::uint16_t> find_free_port_with(const std::function<std::uint16_t()> &draw);

// One candidate through the four probes (TCP [::], TCP 0.0.0.0, UDP [::],
// UDP 0.0.0.0), stopping at the first that fails.
bool probe_port(std::uint16_t port);

} // namespace vorlan
