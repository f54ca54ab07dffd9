// A process without a reachable session bus is told so before the toolkit
// starts; one with a bus, or with the means to start one, keeps its own.
#include "shell/qt/qt_session_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One row of the table. arrange turns the flags into a temporary environment, and expected is the
// bus address after the call, with nullopt meaning the variable is left unset.
struct Case {
  const char *what;
  std::optional<std::string> address; // DBUS_SESSION_BUS_ADDRESS as given
  bool runtime_dir;                   // XDG_RUNTIME_DIR set
  bool bus_socket;                    // ... with a "bus" in it
  bool launcher;                      // a "dbus-launch" on PATH
  bool launcher_executable;
  std::optional<std::string> expected;
};

// nullopt unsets the variable, while an empty string sets it to empty. The last case relies on
// that difference.
void set_or_unset(const char *name, const std::optional<std::string> &value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Keeps unset (nullopt) apart from set but empty ("").
std::optional<std::string> env(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class SessionBus : public testing::Test {
protected:
  // saved_ holds the address, the runtime folder and PATH in that order, and TearDown restores
  // them by the same indices. The root folder is named after the process id and the test, so
  // parallel runs do not collide.
  void SetUp() override {
    saved_ = {env("DBUS_SESSION_BUS_ADDRESS"), env("XDG_RUNTIME_DIR"), env("PATH")};
    root_ =
        fs::temp_directory_path() / ("session-bus-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override {
    set_or_unset("DBUS_SESSION_BUS_ADDRESS", saved_[0]);
    set_or_unset("XDG_RUNTIME_DIR", saved_[1]);
    set_or_unset("PATH", saved_[2]);
    fs::remove_all(root_);
  }

  // All cases share one root, so the previous case's bus file and launcher are removed first. The
  // bus is a plain file holding one NUL byte, not a socket; the expectations count its presence
  // alone as a bus.
  void arrange(const Case &c) {
    fs::remove(root_ / "run" / "bus");
    fs::remove(root_ / "bin" / "dbus-launch");
    if (c.bus_socket)
      std::ofstream(root_ / "run" / "bus").put('\0');
    if (c.launcher) {
      const auto launcher = root_ / "bin" / "dbus-launch";
      std::ofstream(launcher) << "#!/bin/sh\n";
      // Owner read only makes the launcher present but not runnable, which the "cannot run" case
      // needs.
      fs::permissions(launcher,
                      c.launcher_executable ? fs::perms::owner_all : fs::perms::owner_read);
    }
    set_or_unset("DBUS_SESSION_BUS_ADDRESS", c.address);
    set_or_unset("XDG_RUNTIME_DIR", c.runtime_dir
                                        ? std::optional<std::string>((root_ / "run").string())
                                        : std::nullopt);
    // Only the test's own folder: the machine's dbus-launch, if any, is not the case's.
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
  }

  fs::path root_;
  std::array<std::optional<std::string>, 3> saved_;
};

// An address that was given is kept as given. Where a bus file or a runnable launcher exists, an
// unset address stays unset. Only when neither exists, or the address is empty, is it set to
// "disabled:".
TEST_F(SessionBus, IsGivenUpOnlyWhereNoneCanBeReached) {
  const Case cases[] = {
      {"an address given", "unix:path=/tmp/elsewhere", false, false, false, false,
       "unix:path=/tmp/elsewhere"},
      {"an address given, nothing else", "unix:abstract=x", true, false, false, false,
       "unix:abstract=x"},
      {"the runtime folder's bus", std::nullopt, true, true, false, false, std::nullopt},
      {"a launcher on the path", std::nullopt, true, false, true, true, std::nullopt},
      {"a launcher, no runtime folder", std::nullopt, false, false, true, true, std::nullopt},
      {"nothing at all", std::nullopt, false, false, false, false, "disabled:"},
      {"a runtime folder without a bus", std::nullopt, true, false, false, false, "disabled:"},
      {"a launcher that cannot run", std::nullopt, true, false, true, false, "disabled:"},
      {"an empty address counts as none", "", true, false, false, false, "disabled:"},
  };
  for (const auto &c : cases) {
    arrange(c);
    shell::qt::forgo_unreachable_session_bus();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), c.expected) << c.what;
  }
}

} // namespace
