#include "shell/qt/qt_services.hpp"

#include "shell/services/services.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace shell::qt {

namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

// Starts the program in a session of its own, without this process's open
// descriptors (the local server's and the web engine's listening sockets among them).
void start_again(const QByteArray &program) {
#ifdef __linux__
  if (::fork() == 0) {
    ::setsid();
    ::close_range(3, ~0U, 0);
    char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
    ::execv(program.constData(), argv);
    ::_exit(127);
  }
#else
  QProcess::startDetached(QFile::decodeName(program), {});
#endif
}

class QtDesktop final : public services::Desktop {
public:
  // The program's path is taken now: an installed update moves the running
  // program's folder aside, and the one to start again is the one at this path.
  explicit QtDesktop(std::function<QWidget *(const std::string &)> find)
      : find_(std::move(find)), program_(QCoreApplication::applicationFilePath()) {}

  std::string app_data_dir() override {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  }
  std::string desktop_dir() override {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  }
  void minimize(const std::string &label) override { find_(label)->showMinimized(); }
  void toggle_maximize(const std::string &label) override {
    auto *w = find_(label);
    if (w->isMaximized())
      w->showNormal();
    else
      w->showMaximized();
  }
  bool is_maximized(const std::string &label) override { return find_(label)->isMaximized(); }
  void start_dragging(const std::string &label) override {
    auto *handle = find_(label)->windowHandle();
    // The window manager takes over only while a button is down.
    if (!handle || !handle->startSystemMove())
      throw ShellError("the window manager did not start moving window " + label);
  }

  std::optional<std::vector<std::string>>
  open_files(const std::string &label, const services::OpenDialogOptions &o) override {
    QWidget *parent = find_(label);
    QStringList filters;
    for (const auto &f : o.filters) {
      QStringList patterns;
      for (const auto &e : f.extensions)
        patterns << (e == "*" ? QStringLiteral("*") : QStringLiteral("*.") + qs(e));
      filters << qs(f.name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    const QString title = o.title ? qs(*o.title) : QString();
    const QString start = o.default_path ? qs(*o.default_path) : QString();
    QStringList picked;
    if (o.directory) {
      const auto dir = QFileDialog::getExistingDirectory(parent, title, start);
      if (!dir.isEmpty())
        picked << dir;
    } else if (o.multiple) {
      picked =
          QFileDialog::getOpenFileNames(parent, title, start, filters.join(QStringLiteral(";;")));
    } else {
      const auto file =
          QFileDialog::getOpenFileName(parent, title, start, filters.join(QStringLiteral(";;")));
      if (!file.isEmpty())
        picked << file;
    }
    if (picked.isEmpty())
      return std::nullopt;
    std::vector<std::string> out;
    for (const auto &p : picked)
      out.push_back(QDir::toNativeSeparators(p).toStdString());
    return out;
  }

  void open_url(const std::string &url) override {
    if (!QDesktopServices::openUrl(QUrl(qs(url), QUrl::StrictMode)))
      throw ShellError("the system could not open " + url);
  }

  // The new instance is started as this one leaves its event loop (the caller
  // ends it), so that it never meets this one's sockets and files still held.
  void relaunch() override {
    if (!QFileInfo(program_).isExecutable())
      throw ShellError("the program could not be started again");
    if (relaunch_armed_)
      return;
    relaunch_armed_ = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [program = QFile::encodeName(program_)] { start_again(program); });
  }

private:
  std::function<QWidget *(const std::string &)> find_;
  QString program_;
  bool relaunch_armed_ = false;
};

constexpr char kDropLabel[] = "shell_file_drop_label";

// Sees drags before the web view does, so a dropped file never reaches the
// page's own handlers in windows whose shell file-drop handler is on.
class FileDropFilter final : public QObject {
public:
  FileDropFilter(App &app, QObject *parent) : QObject(parent), app_(app) {}

protected:
  bool eventFilter(QObject *obj, QEvent *event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return false;
    auto *widget = qobject_cast<QWidget *>(obj);
    if (!widget)
      return false;
    const auto label = widget->window()->property(kDropLabel);
    if (!label.isValid())
      return false;
    auto *drop = static_cast<QDropEvent *>(event);
    if (!drop->mimeData()->hasUrls())
      return false;
    if (type != QEvent::Drop) {
      drop->acceptProposedAction();
      return true;
    }
    std::vector<std::string> paths;
    for (const auto &url : drop->mimeData()->urls())
      if (url.isLocalFile())
        paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
    drop->acceptProposedAction();
    services::files_dropped(app_, label.toString().toStdString(), paths);
    return true;
  }

private:
  App &app_;
};

class AssetHandler final : public QWebEngineUrlSchemeHandler {
public:
  AssetHandler(App &app, QObject *parent) : QWebEngineUrlSchemeHandler(parent), app_(app) {}

  void requestStarted(QWebEngineUrlRequestJob *job) override {
    // Only the app's own pages may read local files this way.
    const auto initiator = job->initiator().toString(QUrl::FullyEncoded).toStdString();
    if (initiator.empty() || origin_of(initiator) != origin_of(app_.app_url())) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const auto path =
        services::asset_path(job->requestUrl().toString(QUrl::FullyEncoded).toStdString());
    if (!path) {
      job->fail(QWebEngineUrlRequestJob::UrlInvalid);
      return;
    }
    const QString file_path = QString::fromStdString(*path);
    if (!QFileInfo(file_path).isFile()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto *file = new QFile(file_path, job); // owned by the job
    if (!file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // The engine's loader answers a "Range" request itself (206 with
    // Content-Range) by seeking this device, which is what lets media seek.
    job->reply(QByteArray::fromStdString(services::content_type_for(*path)), file);
  }

private:
  App &app_;
};

} // namespace

std::shared_ptr<services::Desktop>
make_desktop(std::function<QWidget *(const std::string &)> find) {
  return std::make_shared<QtDesktop>(std::move(find));
}

void register_asset_scheme() {
  QWebEngineUrlScheme scheme("asset");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void install_asset_handler(QWebEngineProfile &profile, App &app) {
  profile.installUrlSchemeHandler("asset", new AssetHandler(app, &profile));
}

void enable_file_drop(QWidget &window, const std::string &label) {
  window.setProperty(kDropLabel, QString::fromStdString(label));
}

void install_file_drop_filter(App &app) { qApp->installEventFilter(new FileDropFilter(app, qApp)); }

} // namespace shell::qt
