#include "shell/qt/qt_backend.hpp"
#include "shell/kept_replies.hpp"
#include "shell/qt/qt_clipboard.hpp"
#include "shell/qt/qt_engine_flags.hpp"
#include "shell/qt/qt_local_guard.hpp"
#include "shell/qt/qt_page_bridge.hpp"
#include "shell/qt/qt_reply_scheme.hpp"
#include "shell/qt/qt_services.hpp"
#include "shell/qt/qt_session_bus.hpp"
#include "shell/qt/qt_windows.hpp"
#include "shell/services/services.hpp"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>

#include <chrono>
#include <iostream>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace shell::qt {

namespace {

std::function<void(const std::string &)> fatal_at_startup;
QtMessageHandler previous_handler = nullptr;

void startup_messages(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (type == QtFatalMsg && fatal_at_startup)
    fatal_at_startup(text.toStdString());
  if (previous_handler)
    previous_handler(type, context, text);
  else
    std::cerr << text.toStdString() << '\n';
}

class QtBackend final : public Backend {
public:
  explicit QtBackend(App &app) : app_(app), relay_(start_local_relay(app)) {
    // The web engine reads its flags when it starts, with the first profile.
    add_engine_flags(relay_->port());
    static int argc = 1;
    static char name[] = "vorlan";
    static char *argv[] = {name, nullptr};
    qapp_ = std::make_unique<QApplication>(argc, argv);
    // Qt counts only visible windows; the shell's last window may be a
    // hidden one (the sign-in window while the splash closes), so the end
    // of the process follows the shell's own window table (forget()).
    QApplication::setQuitOnLastWindowClosed(false);
    loop_thread_ = QThread::currentThread();
    clipboard_ = make_clipboard(app_);
    // Every window without an icon of its own shows the program's icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128x128.png")));
    context_ = std::make_unique<QObject>();
    // Storage for the pages (local storage, IndexedDB) lives in the
    // application's data folder and survives restarts.
    const auto data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("vorlan"));
    profile_->setPersistentStoragePath(data + QStringLiteral("/webview"));
    install_asset_handler(*profile_, app_);
    install_reply_handler(*profile_, app_, kept_);
    install_local_guard(*profile_, app_);
    install_file_drop_filter(app_);
    app_.manage(make_desktop([this](const std::string &label) { return windows_->widget(label); }));
    profile_->setCachePath(data + QStringLiteral("/webview-cache"));
    install_bridge_scripts(*profile_, app_);
    // Opening windows leaves tens of MiB of freed heap in the main process.
    // It goes back to the system once the pages have been quiet a while:
    // trimming takes the loop thread for a moment, so never during a load.
    trim_ = std::make_unique<QTimer>();
    trim_->setSingleShot(true);
    trim_->setInterval(2000);
#ifdef __GLIBC__
    QObject::connect(trim_.get(), &QTimer::timeout, [] { malloc_trim(0); });
#endif
    windows_ = std::make_unique<Windows>(
        app_, *profile_, [this](const std::string &label) { forget(label); },
        [this] { trim_->start(); });
  }

  ~QtBackend() override {
    windows_.reset();
    profile_.reset();
  }

  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
  }

  bool on_event_loop_thread() const override { return QThread::currentThread() == loop_thread_; }

  void create_window(const WindowConfig &c, const std::string &url) override {
    windows_->create(c, url);
  }
  bool has_window(const std::string &label) const override { return windows_->has(label); }
  std::vector<std::string> window_labels() const override { return windows_->labels(); }
  void show(const std::string &label) override { windows_->show(label); }
  void hide(const std::string &label) override { windows_->hide(label); }
  void close(const std::string &label) override { windows_->close(label); }
  void focus(const std::string &label) override { windows_->focus(label); }
  void set_size(const std::string &label, double width, double height) override {
    windows_->set_size(label, width, height);
  }
  bool is_visible(const std::string &label) const override { return windows_->is_visible(label); }
  void request_attention(const std::string &label, bool critical) override {
    windows_->request_attention(label, critical);
  }
  NativeHandle native_handle(const std::string &label) override {
    return static_cast<NativeHandle>(windows_->widget(label)->winId());
  }

  std::optional<std::string> read_embedded(const std::string &key) const override {
    // Keys come from request paths: nothing outside the front end is reachable.
    if (key.find("..") != std::string::npos || key.find('\\') != std::string::npos)
      return {};
    const QString path = QStringLiteral(":/frontend/") + QString::fromStdString(key);
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
      return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      return {};
    const QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }

  void send_to_page(const std::string &label, const std::string &message) override {
    auto *bridge = windows_->bridge(label);
    // A page that is no longer one of the app's gets nothing, even when it
    // listens on the web channel the app's page left behind.
    if (bridge && bridge->page_on_app_url())
      emit bridge->message(QString::fromStdString(message));
  }

  bool keeps_replies() const override { return true; }

  std::string keep_reply(const std::string &label, std::string value) override {
    auto token = kept_.keep(label, std::move(value));
    // Whatever is not fetched in time is freed.
    post([this] {
      QTimer::singleShot(KeptReplies::kLifetime + std::chrono::seconds(1), context_.get(),
                         [this] { kept_.drop_expired(); });
    });
    return reply_address(token);
  }

  ClipboardBackend &clipboard() override { return *clipboard_; }

  int run() override {
    // From here on a fatal error is no longer a failed start.
    qInstallMessageHandler(previous_handler);
    const int code = QApplication::exec();
    // The process ends without tearing the backend down: no tunnel outlives
    // the event loop.
    relay_.reset();
    return code;
  }
  void exit(int code) override { QApplication::exit(code); }

private:
  // A window has closed and left the table.
  void forget(const std::string &label) {
    kept_.drop_window(label);
    services::window_destroyed(app_, label);
    if (windows_->empty())
      QApplication::exit(0);
  }

  App &app_;
  std::unique_ptr<SocksRelay> relay_; // outlives the profile
  std::unique_ptr<QApplication> qapp_;
  std::unique_ptr<ClipboardBackend> clipboard_;
  QThread *loop_thread_ = nullptr;
  std::unique_ptr<QObject> context_;
  KeptReplies kept_; // read by the profile's reply handler
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QTimer> trim_;
  std::unique_ptr<Windows> windows_;
};

} // namespace

std::unique_ptr<Backend> make_backend(App &app) { return std::make_unique<QtBackend>(app); }

void prepare_before_event_loop(std::function<void(const std::string &)> on_fatal) {
  fatal_at_startup = std::move(on_fatal);
  previous_handler = qInstallMessageHandler(startup_messages);
  QCoreApplication::setApplicationName(QString::fromStdString(compiled_config().identifier));
  QCoreApplication::setOrganizationName(QString());
  forgo_unreachable_session_bus();
  choose_scene_graph();
  register_asset_scheme();
  register_reply_scheme();
}

} // namespace shell::qt
