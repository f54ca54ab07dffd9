// The services suites' fixture: the pages' shell services behind the
// command road, with a desktop that keeps its data folder in a temporary
// directory.
#pragma once

#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace services_test {

// A Desktop that runs nothing on the machine. It reports the temporary data folder it was built
// with and a fixed desktop path, ignores window calls, and returns no files from the open dialog.
class TestDesktop final : public shell::services::Desktop {
public:
  explicit TestDesktop(std::string data) : data_(std::move(data)) {}
  std::string app_data_dir() override { return data_; }
  std::string desktop_dir() override { return "/desk"; }
  void minimize(const std::string &) override {}
  void toggle_maximize(const std::string &) override {}
  bool is_maximized(const std::string &) override { return false; }
  void start_dragging(const std::string &) override {}
  std::optional<std::vector<std::string>>
  open_files(const std::string &, const shell::services::OpenDialogOptions &) override {
    return std::nullopt;
  }
  // Each address the opener service passes on is appended to opened, in call order, so a test can
  // compare the whole list afterwards.
  void open_url(const std::string &url) override { opened.push_back(url); }
  void relaunch() override {}
  std::vector<std::string> opened;

private:
  std::string data_;
};

class Services : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/vorlan-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp = pattern;
    data = tmp + "/data"; // no trailing separator: the service adds it
    std::filesystem::create_directories(data);
    // data2 is a sibling whose name begins with "data". A path inside it shares data's text as a
    // prefix but must still count as outside.
    std::filesystem::create_directories(tmp + "/data2");
    // data/up leads back to tmp. A path that goes through it can leave the data folder
    // (data/up/outside.txt) or come back into it (data/up/data/…).
    std::filesystem::create_directory_symlink(tmp, data + "/up");
    std::ofstream(tmp + "/outside.txt") << "outside";
    shell::services::register_all(*h.app);
    desktop = std::make_shared<TestDesktop>(data);
    // The app is given this TestDesktop as its Desktop, so services that need one get this object.
    h.app->manage<shell::services::Desktop>(desktop);
  }
  void TearDown() override { std::filesystem::remove_all(tmp); }

  testing_support::Harness h;
  std::shared_ptr<TestDesktop> desktop;
  std::string tmp, data;
};

} // namespace services_test
