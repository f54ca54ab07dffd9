// The texts the services hand the pages: cut arguments in error texts,
// lossy UTF-8, and the JSON of replies and of kept replies.
#include "services_fixture.hpp"

#include "shell/json_write.hpp"
#include "shell/text.hpp"

using services_test::Services;

using shell::json;

namespace {

TEST_F(Services, ArgumentsInErrorTextsAreCut) {
  const std::string huge(1 << 20, 'a');
  for (const auto &[cmd, args] : std::vector<std::pair<std::string, json>>{
           {"shell:fs|read_text_file", {{"path", "/" + huge}}},
           {"shell:fs|read_text_file", {{"path", huge}}},
           {"shell:http|fetch", {{"url", "ftp://" + huge}}},
           {"shell:http|fetch", {{"url", "http://x/"}, {"timeout", huge}}},
           {"shell:window|show", {{"label", huge}}},
           {"shell:" + huge + "|x", json::object()},
       }) {
    const auto r = h.call(cmd, args);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    EXPECT_LT(r.value.get<std::string>().size(), 400u) << cmd;
  }
}

TEST(ServiceRules, LossyText) {
  EXPECT_EQ(shell::utf8_lossy("a\xE5\x9B\xBE\xFF"
                              "b\xC0\xAF"),
            "a\xE5\x9B\xBE\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(shell::valid_utf8("\xED\xA0\x80")); // a surrogate
  EXPECT_TRUE(shell::valid_utf8("\xF0\x9F\x98\x80"));
  const std::pair<std::string, bool> validity[] = {
      {"", true},
      {"plain ascii", true},
      {"a\xE5\x9B\xBE b", true},
      {"cut \xE5\x9B", false},      // a sequence cut off at the end
      {"\xC0\xAF", false},          // an overlong form
      {"ok\xFF then ascii", false}, // a byte that starts nothing
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto &[text, valid] : validity) {
    EXPECT_EQ(shell::valid_utf8(text), valid) << text;
    EXPECT_EQ(shell::utf8_lossy(text) == text, valid) << text;
  }
}

// Every reply and event goes to the pages as this text: the general
// writer's, letter for letter, bad bytes replaced as it replaces them.
TEST(ServiceRules, PageTextIsTheGeneralWritersText) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c)
    controls += c;
  std::vector<json> values = {
      json::parse(
          R"({"a":1,"b":[true,false,null],"c":{"d":-5,"e":18446744073709551615,"f":[]},"g":{}})"),
      json{{"floats", {1.5, 1e300, -0.0, 0.1, -2.5e-7}}},
      json(controls + "\"\\/\x7f"),
      json("\xE6\xB1\x89\xE5\xAD\x97 \xF0\x9F\x98\x80 \xC3\xA9"),
      json("a\xFF"
           "b\xE6\xB1"),                  // bad bytes in a value
      json{{"k\xC0\xAF", "v"}, {"", ""}}, // and in a key
  };
  // A byte to escape at every place in and around an 8-byte word.
  for (std::size_t i = 0; i < 18; ++i)
    values.push_back(
        json(std::string(i, 'x') + "\"\n" + std::string(17 - i, 'y') + "\xE6\xB1\x89"));
  for (const auto &v : values) {
    std::string out = "prefix ";
    shell::append_json(out, v);
    EXPECT_EQ(out, "prefix " + v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

// What a large reply is kept as: the same JSON in ASCII, read back by any
// JSON reader as the text it was.
TEST(ServiceRules, AsciiJsonMeansTheSame) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":"plain","n":[1,2]})", R"({"a":"plain","n":[1,2]})"},
      {"\"\xE6\xB1\x89\xE5\xAD\x97\"", R"("\u6c49\u5b57")"},
      {"\"\xC3\xA9 \xF0\x9F\x98\x80\"",
       R"("\u00e9 \ud83d\ude00")"}, // beyond U+FFFF: a surrogate pair
      {"\"a\xFF"
       "b\xE6\xB1\"",
       R"("a\ufffdb\ufffd")"}, // malformed: one U+FFFD each
      {R"("\n\" kept")", R"("\n\" kept")"},
  };
  for (const auto &[text, ascii] : cases) {
    EXPECT_EQ(shell::ascii_json(text), ascii) << text;
    if (shell::valid_utf8(text))
      EXPECT_EQ(json::parse(shell::ascii_json(text)), json::parse(text)) << text;
  }
}

} // namespace
