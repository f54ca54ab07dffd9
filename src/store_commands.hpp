// What the two store plugins share: the recorded database path of each, the
// two commands that every store answers the same way (`init_connect`: record
// the path, then create or migrate the file; `is_init`: whether a path is
// recorded), and the reading of a batch's list from the call's text.
//
// Thread-safety: the holders are process-wide and guarded by their own fair
// async locks (db/src/store.hpp says how long a lock is held).
#pragma once

#include "shell/app.hpp"

#include "core/text_list.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace store_commands {

// The path of each store's database file, empty until its init_connect.
// Created on first use.
shell::AsyncLocked<std::string> &SESSION_DB_PATH();
shell::AsyncLocked<std::string> &MSG_DB_PATH();

// Adds init_connect and is_init on `holder` to `plugin`; init_connect prints
// `printed` and the path it records.
void add_path_commands(shell::Plugin &plugin, shell::AsyncLocked<std::string> &holder,
                       std::string_view printed);

// The list argument `key` of a command that takes its arguments as text,
// read by `read(args, key)` (a core::TextList); the records it leaves, and
// all of them when the text is not well-formed, are read by the general
// reader, with its failure texts.
template <class Model, class Read>
core::KeptVector<Model> list_arg(shell::Invoke &inv, std::string_view key, Read read) {
  using Kept = core::KeptVector<Model>;
  if (!inv.message) // dispatched with its arguments parsed: of no known size
    return Kept(inv.arg<std::vector<Model>>(key), static_cast<std::size_t>(-1));
  const auto text = inv.args_text();
  auto list = read(text, key);
  bool general = list.malformed;
  if (!general && list.present) {
    for (const auto &irregular : list.irregular) {
      const auto value = shell::json::parse(irregular.text, nullptr, false);
      if ((general = value.is_discarded()))
        break;
      if (irregular.index == irregular.kWhole)
        return Kept(inv.read_arg<std::vector<Model>>(key, value), text.text.size());
      list.records[irregular.index] = inv.read_arg<Model>(key, value);
    }
    if (!general)
      return Kept(std::move(list.records), text.text.size());
  }
  if (general)
    inv.parse_args();
  return Kept(inv.arg<std::vector<Model>>(key), text.text.size());
}

} // namespace store_commands
