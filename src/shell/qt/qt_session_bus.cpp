#include "shell/qt/qt_session_bus.hpp"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

namespace shell::qt {

void forgo_unreachable_session_bus() {
#ifdef Q_OS_LINUX
  constexpr char kAddress[] = "DBUS_SESSION_BUS_ADDRESS";
  if (!qEnvironmentVariableIsEmpty(kAddress))
    return;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
    return;
  if (!QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty())
    return;
  // An address of no transport at all: the library refuses it at once.
  qputenv(kAddress, "disabled:");
#endif
}

} // namespace shell::qt
