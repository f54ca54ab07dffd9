/*
 * Appends a value's compact JSON text through the library's dump, replacing invalid UTF-8.
 */
#include "shell/json_write.hpp"

#include <nlohmann/json.hpp>

namespace shell {

void append_json(std::string &out, const nlohmann::ordered_json &value) {
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace shell
