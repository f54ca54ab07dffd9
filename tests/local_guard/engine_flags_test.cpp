// The engine's flags as the shell leaves them: every connection on the relay,
// whatever proxy setting came from outside.
#include "shell/qt/qt_engine_flags.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string flags_after(const char *given) {
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", given, 1);
  shell::qt::add_engine_flags(41234);
  return std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(EngineFlags, PutEveryConnectionOnTheRelay) {
  struct Case {
    const char *given;
    const char *left;
  };
  const Case cases[] = {
      {"", "--proxy-server=socks5://127.0.0.1:41234 --proxy-bypass-list=<-loopback> "
           "--process-per-site --disable-features=AudioServiceOutOfProcess"},
      {"--disable-gpu  --single-process",
       "--disable-gpu --single-process --proxy-server=socks5://127.0.0.1:41234 "
       "--proxy-bypass-list=<-loopback> --disable-features=AudioServiceOutOfProcess"},
      // A proxy setting from outside would take the connections off the relay.
      {"--proxy-server=http://10.0.0.1:3128 --disable-gpu --proxy-bypass-list=* --no-proxy-server "
       "--proxy-pac-url=http://wpad/wpad.dat --proxy-auto-detect --disable-features=Foo",
       "--disable-gpu --disable-features=AudioServiceOutOfProcess,Foo "
       "--proxy-server=socks5://127.0.0.1:41234 --proxy-bypass-list=<-loopback> "
       "--process-per-site"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(flags_after(c.given), c.left) << c.given;
}

} // namespace
