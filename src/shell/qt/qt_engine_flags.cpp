#include "shell/qt/qt_engine_flags.hpp"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QtGlobal>

#include <algorithm>
#include <iterator>

namespace shell::qt {

namespace {

// Each of these would take the engine's connections off the relay.
constexpr const char *kProxySettings[] = {"--proxy-server", "--proxy-bypass-list",
                                          "--no-proxy-server", "--proxy-pac-url",
                                          "--proxy-auto-detect"};

constexpr const char *kProcessModels[] = {"--process-per-site", "--process-per-tab",
                                          "--site-per-process", "--single-process",
                                          "--renderer-process-limit"};

// With the engine's GPU off its frames come as bitmaps; the views then draw
// them with the software scene graph instead of uploading them to OpenGL,
// and the process opens no OpenGL at all. Here that GL is the software
// driver, which starts a thread per core and compiles its shaders with LLVM:
// some 70 MiB of the main process with three windows, and a new window's
// first frames waited for it. A scene graph chosen from outside is kept.
bool draws_in_software() {
  return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-gpu") &&
         qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
         qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}

} // namespace

// Every window shows a page of the one App URL site, so all of them can live
// in one renderer process: a new window starts no process of its own and
// finds the app's scripts compiled, and three windows take about a fifth less
// memory. The price is one main thread and one crash for all the pages. This
// is sound only because nothing of one window rides on a page's scripts (see
// install_bridge_scripts). A process model given from outside is kept.
//
// The audio service runs in this process, not in one of its own: without
// the sandbox the engine starts such a process by forking this one, and for
// a good while after a fork every page of memory this process writes to
// costs it a fault (after the forks of a message sound, a quarter of the
// loop thread's time as a window opened). A process of its own would also
// take some 15 MiB more while a sound plays. An audio setting given from
// outside is kept.
//
// Every connection, loopback ones too (the engine would otherwise bypass a
// proxy for those), goes through the relay, which connects only where the
// local-address rule allows; the engine's own request gate sees a
// redirect's target only after the engine has followed it. The engine's
// SOCKS5 client leaves names to the relay to resolve. So the pages reach
// the network directly from here, never through a proxy of the system's.
void add_engine_flags(std::uint16_t relay_port) {
  constexpr char kFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
  QByteArray flags;
  const auto add = [&flags](const QByteArray &flag) {
    if (!flags.isEmpty())
      flags += ' ';
    flags += flag;
  };
  for (const auto &flag : qgetenv(kFlags).split(' ')) {
    if (!flag.isEmpty() && std::none_of(std::begin(kProxySettings), std::end(kProxySettings),
                                        [&flag](const char *s) { return flag.startsWith(s); }))
      add(flag);
  }
  add("--proxy-server=socks5://127.0.0.1:" + QByteArray::number(relay_port));
  add("--proxy-bypass-list=<-loopback>");
  if (std::none_of(std::begin(kProcessModels), std::end(kProcessModels),
                   [&flags](const char *model) { return flags.contains(model); }))
    add("--process-per-site");
  if (!flags.contains("AudioServiceOutOfProcess")) {
    // The engine reads one list of disabled features: join one given from outside.
    constexpr char kDisable[] = "--disable-features=";
    if (const auto at = flags.indexOf(kDisable); at >= 0)
      flags.insert(at + qsizetype(sizeof kDisable) - 1, "AudioServiceOutOfProcess,");
    else
      add("--disable-features=AudioServiceOutOfProcess");
  }
  qputenv(kFlags, flags);
}

void choose_scene_graph() {
  if (draws_in_software()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Else the X11 platform still opens GLX, and with it the driver, for
    // windows that never draw with it.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
      qputenv("QT_XCB_GL_INTEGRATION", "none");
  } else {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
}

} // namespace shell::qt
