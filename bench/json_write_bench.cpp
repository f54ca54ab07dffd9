// The pages' reply writer (shell::append_json) beside the general writer
// (nlohmann's dump with replacement of bad bytes) on a session list the size
// of a large get_all reply (about 3.5 MB). Prints figures only.
//
//   build/bench/json_write_bench
#include "shell/json_write.hpp"

#include "core/json_read.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using core::json;
using Clock = std::chrono::steady_clock;

// Builds n session objects of 19 fields each. The message text holds non-ASCII characters, a quote
// and a newline, so both writers must escape some bytes and pass multi-byte UTF-8 through. The ids
// and numbers grow with i, so no two entries are alike.
json sessions(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) {
    const std::string id = "user-" + std::to_string(i);
    const std::string text = "客户 " + id + " 的最后一条消息：\"你好\"\n";
    list.push_back({{"Id", i},
                    {"UserId", id},
                    {"UserHeadUrl", "https://img/" + id},
                    {"UserNick", text},
                    {"UserUserName", id},
                    {"RobotId", "r-1"},
                    {"RobotUserName", "robot"},
                    {"RobotNick", "机器人"},
                    {"RobotRobotType", 1},
                    {"RobotHeadUrl", "https://img/r"},
                    {"SessionOrder", 1714000000000 + i},
                    {"NewMsgType", 1},
                    {"NewMsgContent", text},
                    {"NewMsgTime", 1714000000000},
                    {"UpdateTime", 1714000000000},
                    {"IsStar", false},
                    {"StarTime", 0},
                    {"CsimRelpyTime", 0},
                    {"NewMsgModelId", "m-" + id}});
  }
  return list;
}

// Takes its own copy, sorts it and returns the element at size/2; with the 31 samples below that
// is index 15, the 16th smallest.
double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

} // namespace

int main() {
  const json reply = sessions(6500);
  std::vector<double> ours, general;
  std::size_t size = 0;
  // Each repetition times both writers once, one after the other, so a change in the machine's
  // load during the run falls on both lists alike.
  for (int rep = 0; rep < 31; ++rep) {
    auto t0 = Clock::now();
    std::string text;
    // A fresh empty string each time, so the string's growth while writing is part of the timed
    // work.
    shell::append_json(text, reply);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    // Indent -1 gives compact output with no newlines, false keeps non-ASCII as raw UTF-8 instead
    // of escapes, and replace substitutes invalid UTF-8 bytes instead of throwing; these are the
    // settings append_json's output is compared against.
    const std::string dumped = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    general.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The program exits with 1 and prints nothing if the two texts differ by any byte, so the
    // printed figures only ever come from identical outputs.
    if (text != dumped)
      return 1;
    // Taken from the last repetition; every repetition yields the same text, and it is divided by
    // 1e6 for decimal megabytes.
    size = text.size();
  }
  std::printf("session list reply, %.2f MB: append_json median %.2f ms, nlohmann dump median %.2f "
              "ms, x%.2f (median of 31, alternating)\n",
              static_cast<double>(size) / 1e6, median(ours), median(general),
              median(general) / median(ours));
}
