// A call split from its message: arguments that are a container are their
// own text, from their first bracket to their last, whatever white space
// surrounds them.
#include "shell/page_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(PageMessage, TheArgumentsOfASplitCallAreTheirOwnText) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"cmd":"c","args":{"models":[1,2]}})", R"({"models":[1,2]})"},
      {R"({"id":1,"cmd":"c","args":{"models":[1,2]} })", R"({"models":[1,2]})"},
      {"{\"id\":1,\"cmd\":\"c\",\"args\":[1, 2]\n\t}", "[1, 2]"},
      {R"({"args":{"a":{}} ,"id":"k.1","cmd":"c"})", R"({"a":{}})"},
  };
  for (const auto &[message, args] : cases) {
    const std::string padded = shell::padded_message(message);
    EXPECT_EQ(core::json::parse(padded), core::json::parse(message)) << message;
    const auto call = shell::split_call(padded, [](const std::string &cmd) { return cmd == "c"; });
    ASSERT_TRUE(call) << message;
    EXPECT_EQ(call->args, args) << message;
    EXPECT_EQ(call->cmd, "c");
  }
}

} // namespace
