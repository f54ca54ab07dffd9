#include "shell/qt/qt_backend.hpp"
#include "shell/kept_replies.hpp"
#include "shell/qt/qt_clipboard.hpp"
#include "shell/qt/qt_edges.hpp"
#include "shell/qt/qt_services.hpp"
#include "shell/qt/qt_session_bus.hpp"
#include "shell/services/services.hpp"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace shell::qt {

namespace {

// The origin of an address, looking through "blob:" to the page that made it.
std::string url_origin(const QUrl &url) {
  if (url.scheme() == QStringLiteral("blob"))
    return origin_of(url.path().toStdString());
  return origin_of(url.toString().toStdString());
}

} // namespace

PageBridge::PageBridge(App &app, std::string label, QWebEnginePage *page)
    : QObject(page), app_(app), label_(std::move(label)), page_(page) {}

void PageBridge::look_at_address() {
  // The members start as what an empty address gives.
  QUrl url = page_->url();
  if (url == seen_url_)
    return;
  caller_origin_ = origin_of(url.toString().toStdString());
  on_app_url_ = url_origin(url) == app_.app_origin();
  seen_url_ = std::move(url);
}

void PageBridge::post(const QString &message) { post_text(message.toUtf8()); }

void PageBridge::take_piece(const QString &piece, bool last) {
  // "<call name> <index>\n<text>"
  const auto head_end = piece.indexOf(QLatin1Char('\n'));
  const auto head = QStringView(piece).first(std::max<qsizetype>(head_end, 0));
  const auto space = head.lastIndexOf(QLatin1Char(' '));
  bool numbered = false;
  const auto index = space < 0 ? -1 : head.sliced(space + 1).toLongLong(&numbered);
  const auto name = head.first(std::max<qsizetype>(space, 0));
  if (numbered && index == 0) {
    if (!pieces_name_.isEmpty())
      std::cerr << "dropped a call whose last piece never came\n";
    pieces_name_ = name.toString();
    pieces_.clear();
  } else if (!numbered || pieces_name_.isEmpty() || name != pieces_name_ || index != next_piece_) {
    // A piece out of its place (of a call the page began before it was
    // reloaded): the call is dropped whole, never run cut or spliced.
    if (!pieces_name_.isEmpty() || last)
      std::cerr << "dropped a call that came in pieces out of order\n";
    pieces_name_.clear();
    pieces_.clear();
    return;
  }
  next_piece_ = index + 1;
  pieces_ += head_end < 0 ? QByteArray() : QStringView(piece).sliced(head_end + 1).toUtf8();
  if (static_cast<std::size_t>(pieces_.size()) > App::kLargestPageMessage) {
    std::cerr << "dropped a call of over " << (App::kLargestPageMessage >> 20) << " MiB\n";
    pieces_name_.clear();
    pieces_.clear();
    return;
  }
  if (!last)
    return;
  pieces_name_.clear();
  post_text(std::exchange(pieces_, QByteArray()));
}

void PageBridge::post_text(const QByteArray &text) {
  look_at_address();
  // Read where it was converted: a call may carry tens of MiB, and every
  // copy of it is time the event loop spends.
  app_.handle_page_message(
      label_, caller_origin_,
      std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

bool PageBridge::page_on_app_url() {
  look_at_address();
  return on_app_url_;
}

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

QString read_resource(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw ShellError("missing resource " + path.toStdString());
  return QString::fromUtf8(f.readAll());
}

QString json_string(const std::string &s) { return QString::fromStdString(json(s).dump()); }

// The script world that holds the page's web channel: not the page's own.
constexpr auto kChannelWorld = QWebEngineScript::ApplicationWorld;

// Calls longer than this many characters cross the channel in pieces
// (PageBridge::part): a 10,000-row batch of sessions in about 16.
constexpr int kCallPieceChars = 256 * 1024;

// A page that stays on the App URL: the pages may not take a window to
// another site (that site would inherit the window's bridge); such addresses
// go to the system's handler instead, when the open pattern allows them.
class ShellPage : public QWebEnginePage {
public:
  ShellPage(App &app, QWebEngineProfile *profile, QObject *parent)
      : QWebEnginePage(profile, parent), app_(app) {}

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool main_frame) override {
    // Typed loads come from the host itself (always App URL pages) or a debugger.
    if (!main_frame || type == NavigationTypeTyped || url_origin(url) == origin_of(app_.app_url()))
      return true;
    const auto address = url.toString().toStdString();
    if (services::open_allowed(app_.config().scopes.open_pattern, address)) {
      try {
        services::desktop(app_).open_url(address);
      } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
      }
    }
    return false;
  }

private:
  App &app_;
};

// Where pages fetch the values of large replies from.
constexpr char kReplyScheme[] = "shell-reply";

// A kept value as the engine reads it: from the one copy, not a copy of it.
class KeptValue final : public QBuffer {
public:
  KeptValue(std::string value, QObject *parent) : QBuffer(parent), value_(std::move(value)) {
    setData(QByteArray::fromRawData(value_.data(), static_cast<qsizetype>(value_.size())));
    open(QIODevice::ReadOnly);
  }

private:
  std::string value_;
};

// Hands a kept reply value over once, and only to a page of the App URL: a
// page of another site, a token already used or one never given gets nothing.
class ReplyHandler final : public QWebEngineUrlSchemeHandler {
public:
  ReplyHandler(App &app, KeptReplies &kept, QObject *parent)
      : QWebEngineUrlSchemeHandler(parent), app_(app), kept_(kept) {}

  void requestStarted(QWebEngineUrlRequestJob *job) override {
    const auto initiator = job->initiator().toString(QUrl::FullyEncoded).toStdString();
    if (initiator.empty() || origin_of(initiator) != app_.app_origin() ||
        job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto token = job->requestUrl().path().toStdString();
    if (!token.empty() && token.front() == '/')
      token.erase(0, 1);
    auto value = kept_.take(token);
    if (!value) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply("application/json", new KeptValue(std::move(*value), job)); // owned by the job
  }

private:
  App &app_;
  KeptReplies &kept_;
};

class ShellWindow : public QWidget {
public:
  std::function<void()> on_closed;

protected:
  void closeEvent(QCloseEvent *event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted() && on_closed)
      on_closed();
  }
};

constexpr const char *kProcessModels[] = {"--process-per-site", "--process-per-tab",
                                          "--site-per-process", "--single-process",
                                          "--renderer-process-limit"};

// The web engine's flags, added to any given from outside.
//
// Every window shows a page of the one App URL site, so all of them can live
// in one renderer process: a new window starts no process of its own and
// finds the app's scripts compiled, and three windows take about a fifth less
// memory. The price is one main thread and one crash for all the pages. This
// is sound only because nothing of one window rides on a page's scripts (see
// install_bridge_script). A process model given from outside is kept.
//
// The audio service runs in this process, not in one of its own: without
// the sandbox the engine starts such a process by forking this one, and for
// a good while after a fork every page of memory this process writes to
// costs it a fault (after the forks of a message sound, a quarter of the
// loop thread's time as a window opened). A process of its own would also
// take some 15 MiB more while a sound plays. An audio setting given from
// outside is kept.
void add_engine_flags() {
  constexpr char kFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
  QByteArray flags = qgetenv(kFlags);
  const auto add = [&flags](const char *flag) {
    if (!flags.isEmpty())
      flags += ' ';
    flags += flag;
  };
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

class QtBackend final : public Backend {
public:
  explicit QtBackend(App &app) : app_(app) {
    // The web engine reads its flags when it starts, with the first profile.
    add_engine_flags();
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
    profile_->installUrlSchemeHandler(
        kReplyScheme, new ReplyHandler(app_, kept_, profile_.get())); // owned by the profile
    install_file_drop_filter(app_);
    app_.manage(make_desktop([this](const std::string &label) { return widget(label); }));
    profile_->setCachePath(data + QStringLiteral("/webview-cache"));
    install_bridge_script();
    // Opening windows leaves tens of MiB of freed heap in the main process.
    // It goes back to the system once the pages have been quiet a while:
    // trimming takes the loop thread for a moment, so never during a load.
    trim_ = std::make_unique<QTimer>();
    trim_->setSingleShot(true);
    trim_->setInterval(2000);
#ifdef __GLIBC__
    QObject::connect(trim_.get(), &QTimer::timeout, [] { malloc_trim(0); });
#endif
  }

  ~QtBackend() override {
    windows_.clear();
    profile_.reset();
  }

  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
  }

  bool on_event_loop_thread() const override { return QThread::currentThread() == loop_thread_; }

  void create_window(const WindowConfig &c, const std::string &url) override {
    auto w = std::make_unique<ShellWindow>();
    Qt::WindowFlags flags = Qt::Window;
    if (!c.decorations)
      flags |= Qt::FramelessWindowHint;
    if (c.always_on_top)
      flags |= Qt::WindowStaysOnTopHint;
    if (c.skip_taskbar)
      flags |= Qt::Tool;
    if (!c.maximizable)
      flags |= Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
               Qt::WindowTitleHint;
    w->setWindowFlags(flags);
    w->setWindowTitle(QString::fromStdString(c.title));
    if (c.transparent)
      w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAcceptDrops(c.file_drop_enabled);
    if (c.file_drop_enabled)
      enable_file_drop(*w, c.label);

    auto *layout = new QVBoxLayout(w.get()); // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QWebEngineView(w.get());
    auto *page = new ShellPage(app_, profile_.get(), view);
    view->setPage(page);
    if (c.transparent)
      page->setBackgroundColor(Qt::transparent);
    // Dropped files never navigate the page away; with the shell's
    // file-drop handler on they become an event instead.
    view->setAcceptDrops(!c.file_drop_enabled);
    layout->addWidget(view);

    auto *channel = new QWebChannel(page);
    auto *bridge = new PageBridge(app_, c.label, page);
    channel->registerObject(QStringLiteral("shell_bridge"), bridge);
    page->setWebChannel(channel, kChannelWorld);

    const auto width = static_cast<int>(c.width), height = static_cast<int>(c.height);
    if (c.resizable) {
      w->resize(width, height);
      // Without a system frame the window manager offers no edges to drag.
      if (!c.decorations)
        enable_edge_resize(*w);
    } else {
      w->setFixedSize(width, height);
    }
    if (c.min_width && c.min_height)
      w->setMinimumSize(static_cast<int>(*c.min_width), static_cast<int>(*c.min_height));
    if (c.max_width && c.max_height)
      w->setMaximumSize(static_cast<int>(*c.max_width), static_cast<int>(*c.max_height));
    if (c.center) {
      if (auto *screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        w->move(area.center() - QPoint(width / 2, height / 2));
      }
    } else if (c.x && c.y) {
      w->move(static_cast<int>(*c.x), static_cast<int>(*c.y));
    }

    auto *raw = w.get();
    const auto label = c.label;
    w->on_closed = [this, label] { forget(label); };
    // The first window's page waits for the renderer process to start,
    // which leaves the loop thread free to show the window meanwhile.
    const bool first = windows_.empty();
    auto &e = windows_[label] = Entry{std::move(w), !c.resizable, bridge};
    QObject::connect(page, &QWebEnginePage::loadFinished, trim_.get(), qOverload<>(&QTimer::start));
    view->setUrl(QUrl(QString::fromStdString(url)));
    if (!c.visible)
      return;
    // A later window comes up once its page has loaded, not before: the
    // page's navigation waits on the loop thread, and showing a window takes
    // that thread for a while (a native window, its compositor, the first
    // frames of an empty page), so a window shown at once loads its page
    // several times slower. A page that has not loaded in a moment is shown
    // anyway.
    e.reveal = [raw, c] {
      if (c.maximized)
        raw->showMaximized();
      else if (c.fullscreen)
        raw->showFullScreen();
      else
        raw->show();
      if (c.focus)
        raw->activateWindow();
    };
    const auto reveal = [this, label] {
      auto it = windows_.find(label);
      if (it == windows_.end() || !it->second.reveal)
        return;
      // Taken out first: showing a window runs the event loop's handlers.
      const auto fn = std::exchange(it->second.reveal, nullptr);
      fn();
    };
    if (first) {
      reveal();
      return;
    }
    QObject::connect(page, &QWebEnginePage::loadFinished, raw, reveal, Qt::SingleShotConnection);
    QTimer::singleShot(kRevealAtMost, raw, reveal);
  }

  bool has_window(const std::string &label) const override { return windows_.count(label) > 0; }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto &[label, _] : windows_)
      out.push_back(label);
    return out;
  }

  void show(const std::string &label) override {
    auto &e = entry(label);
    // An explicit show or hide settles a window that waits for its page.
    e.reveal = nullptr;
    auto *w = e.window.get();
    w->show();
    w->raise();
    w->activateWindow();
  }
  void hide(const std::string &label) override {
    auto &e = entry(label);
    e.reveal = nullptr;
    e.window->hide();
  }
  void close(const std::string &label) override { widget(label)->close(); }
  void focus(const std::string &label) override {
    widget(label)->raise();
    widget(label)->activateWindow();
  }
  void set_size(const std::string &label, double width, double height) override {
    auto &e = entry(label);
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (e.fixed_size)
      e.window->setFixedSize(size);
    else
      e.window->resize(size);
  }
  bool is_visible(const std::string &label) const override {
    auto it = windows_.find(label);
    // A window waiting for its page to load counts as shown: it is on its way.
    return it != windows_.end() && (it->second.window->isVisible() || it->second.reveal);
  }
  void request_attention(const std::string &label, bool critical) override {
    // X11 maps this to the urgency hint; 0 keeps it until the window is active.
    QApplication::alert(widget(label), critical ? 0 : 3000);
  }
  NativeHandle native_handle(const std::string &label) override {
    return static_cast<NativeHandle>(widget(label)->winId());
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
    auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    auto *bridge = it->second.bridge;
    // A page that is no longer one of the app's gets nothing, even when it
    // listens on the web channel the app's page left behind.
    if (bridge->page_on_app_url())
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
    return std::string(kReplyScheme) + "://localhost/" + token;
  }

  ClipboardBackend &clipboard() override { return *clipboard_; }

  int run() override {
    // From here on a fatal error is no longer a failed start.
    qInstallMessageHandler(previous_handler);
    return QApplication::exec();
  }
  void exit(int code) override { QApplication::exit(code); }

private:
  struct Entry {
    std::unique_ptr<ShellWindow> window;
    bool fixed_size = false;
    PageBridge *bridge = nullptr; // owned by the window's page
    std::function<void()> reveal; // set while the window waits for its page
  };

  static constexpr std::chrono::milliseconds kRevealAtMost{1500};

  Entry &entry(const std::string &label) {
    auto it = windows_.find(label);
    if (it == windows_.end())
      throw ShellError("window not found: " + label);
    return it->second;
  }
  QWidget *widget(const std::string &label) { return entry(label).window.get(); }

  void forget(const std::string &label) {
    auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    // The widget is still inside its own close handling; delete it later.
    it->second.window.release()->deleteLater();
    windows_.erase(it);
    kept_.drop_window(label);
    services::window_destroyed(app_, label);
    if (windows_.empty())
      QApplication::exit(0);
  }

  // Two scripts for every page of the profile, the same text for all: the
  // window's label comes over the page's own channel (PageBridge::label).
  // The channel's transport lives in a script world of its own, out of reach
  // of any page's scripts, and only on pages of the app does that world open
  // the channel: a page of another site that the window was taken to finds no
  // transport to talk to, and once the window comes home the new document
  // gets the bridge again. The page's world and the channel's world share
  // only the DOM, so the bridge's texts cross as the detail of events.
  void install_bridge_script() {
    const QString only_app =
        QStringLiteral("if (location.origin !== %1) return;\n").arg(json_string(app_.app_origin()));
    const QString page_side = QStringLiteral("(function () {\n") + only_app +
                              read_resource(QStringLiteral(":/shell/bridge.js")) +
                              QStringLiteral(R"(
window.addEventListener('shell-bridge:in', function (e) { window.__shellReceive(e.detail); });
window.addEventListener('shell-bridge:ready', function (e) {
  const out = function (kind, text) {
    window.dispatchEvent(new CustomEvent('shell-bridge:' + kind, { detail: text }));
  };
  // A call of megabytes crosses in pieces, a task each: in one, its text
  // held the page for a third of a second, every frame and input waiting.
  // Later calls wait behind it, so that the host takes them in order.
  const piece = %1;
  const callKey = Array.from(crypto.getRandomValues(new Uint32Array(2)), function (n) { return n.toString(36); }).join('');
  const queued = [];
  const tick = new MessageChannel();
  let nextCall = 0;
  let cutting = null;
  function next() {
    let end = Math.min(cutting.at + piece, cutting.text.length);
    // Never between the two halves of a character beyond U+FFFF.
    const last = cutting.text.charCodeAt(end - 1);
    if (end < cutting.text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    const head = cutting.name + ' ' + cutting.index++ + '\n';
    const text = head + cutting.text.slice(cutting.at, end);
    cutting.at = end;
    if (end < cutting.text.length) {
      out('part', text);
      tick.port2.postMessage(null);
      return;
    }
    out('lastPart', text);
    cutting = null;
    while (queued.length > 0 && cutting === null) send(queued.shift());
  }
  function send(text) {
    if (cutting !== null) queued.push(text);
    else if (text.length <= piece) out('out', text);
    else {
      cutting = { name: callKey + '.' + nextCall++, index: 0, text: text, at: 0 };
      next();
    }
  }
  tick.port1.onmessage = next;
  window.__shellConnect(send, e.detail);
});
})();)")
                                  .arg(kCallPieceChars);
    const QString channel_side = QStringLiteral("(function () {\n") + only_app +
                                 read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                                 QStringLiteral(R"(
new QWebChannel(qt.webChannelTransport, function (channel) {
  const bridge = channel.objects.shell_bridge;
  bridge.message.connect(function (text) {
    window.dispatchEvent(new CustomEvent('shell-bridge:in', { detail: text }));
  });
  window.addEventListener('shell-bridge:out', function (e) {
    if (typeof e.detail === 'string') bridge.call = e.detail;
  });
  window.addEventListener('shell-bridge:part', function (e) {
    if (typeof e.detail === 'string') bridge.part = e.detail;
  });
  window.addEventListener('shell-bridge:lastPart', function (e) {
    if (typeof e.detail === 'string') bridge.lastPart = e.detail;
  });
  window.dispatchEvent(new CustomEvent('shell-bridge:ready', { detail: bridge.label }));
});
})();)");
    const auto add = [this](const char *name, QWebEngineScript::ScriptWorldId world,
                            const QString &source) {
      QWebEngineScript script;
      script.setName(QString::fromLatin1(name));
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(world);
      script.setRunsOnSubFrames(false);
      script.setSourceCode(source);
      profile_->scripts()->insert(script);
    };
    add("shell-bridge", QWebEngineScript::MainWorld, page_side);
    add("shell-channel", kChannelWorld, channel_side);
  }

  App &app_;
  std::unique_ptr<QApplication> qapp_;
  std::unique_ptr<ClipboardBackend> clipboard_;
  QThread *loop_thread_ = nullptr;
  std::unique_ptr<QObject> context_;
  KeptReplies kept_; // read by the profile's reply handler
  std::unique_ptr<QWebEngineProfile> profile_;
  std::map<std::string, Entry> windows_;
  std::unique_ptr<QTimer> trim_;
};

} // namespace

std::unique_ptr<Backend> make_backend(App &app) { return std::make_unique<QtBackend>(app); }

void prepare_before_event_loop(std::function<void(const std::string &)> on_fatal) {
  fatal_at_startup = std::move(on_fatal);
  previous_handler = qInstallMessageHandler(startup_messages);
  QCoreApplication::setApplicationName(QString::fromStdString(compiled_config().identifier));
  QCoreApplication::setOrganizationName(QString());
  forgo_unreachable_session_bus();
  if (draws_in_software()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Else the X11 platform still opens GLX, and with it the driver, for
    // windows that never draw with it.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
      qputenv("QT_XCB_GL_INTEGRATION", "none");
  } else {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  register_asset_scheme();
  QWebEngineUrlScheme replies(kReplyScheme);
  replies.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so that pages of a secure origin may fetch it; CORS, so that the
  // fetch API takes it at all.
  replies.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(replies);
}

} // namespace shell::qt
