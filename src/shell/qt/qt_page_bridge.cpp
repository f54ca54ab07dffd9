#include "shell/qt/qt_page_bridge.hpp"
#include "shell/qt/qt_page.hpp"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <utility>

namespace shell::qt {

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

// The script world that holds the page's web channel: not the page's own.
constexpr auto kChannelWorld = QWebEngineScript::ApplicationWorld;

// Calls longer than this many characters cross the channel in pieces
// (PageBridge::part): a 10,000-row batch of sessions in about 16.
constexpr int kCallPieceChars = 256 * 1024;

QString read_resource(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw ShellError("missing resource " + path.toStdString());
  return QString::fromUtf8(f.readAll());
}

// A bridge script with each blank filled in, in order; every blank must be
// there. The inserted files come last, so that nothing in them is taken for
// a blank.
QString bridge_script(const QString &name,
                      std::initializer_list<std::pair<QString, QString>> blanks) {
  QString script = read_resource(QStringLiteral(":/shell/") + name);
  for (const auto &[blank, value] : blanks) {
    if (!script.contains(blank))
      throw ShellError(name.toStdString() + " lacks " + blank.toStdString());
    script.replace(blank, value);
  }
  return script;
}

} // namespace

PageBridge *attach_page_bridge(App &app, const std::string &label, QWebEnginePage &page) {
  auto *channel = new QWebChannel(&page);           // owned by the page
  auto *bridge = new PageBridge(app, label, &page); // owned by the page
  channel->registerObject(QStringLiteral("shell_bridge"), bridge);
  page.setWebChannel(channel, kChannelWorld);
  return bridge;
}

// The window's label comes over the page's own channel (PageBridge::label).
// The channel's transport lives in a script world of its own, out of reach
// of any page's scripts, and only on pages of the app does that world open
// the channel: a page of another site that the window was taken to finds no
// transport to talk to, and once the window comes home the new document
// gets the bridge again. The page's world and the channel's world share
// only the DOM, so the bridge's texts cross as the detail of events.
void install_bridge_scripts(QWebEngineProfile &profile, const App &app) {
  const auto add = [&profile](const char *name, QWebEngineScript::ScriptWorldId world,
                              const QString &source) {
    QWebEngineScript script;
    script.setName(QString::fromLatin1(name));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    profile.scripts()->insert(script);
  };
  const auto origin = QString::fromStdString(json(app.app_origin()).dump());
  add("shell-bridge", QWebEngineScript::MainWorld,
      bridge_script(
          QStringLiteral("page_side.js"),
          {{QStringLiteral("__SHELL_APP_ORIGIN__"), origin},
           {QStringLiteral("__SHELL_CALL_PIECE_CHARS__"), QString::number(kCallPieceChars)},
           {QStringLiteral("/* insert: bridge.js */"),
            read_resource(QStringLiteral(":/shell/bridge.js"))}}));
  add("shell-channel", kChannelWorld,
      bridge_script(QStringLiteral("channel_side.js"),
                    {{QStringLiteral("__SHELL_APP_ORIGIN__"), origin},
                     {QStringLiteral("/* insert: qwebchannel.js */"),
                      read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))}}));
}

} // namespace shell::qt
