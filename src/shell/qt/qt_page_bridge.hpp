// The page bridge: the object each window's page reaches through its web
// channel, and the scripts that join the page to it.
#pragma once

#include "shell/app.hpp"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <string>

class QWebEnginePage;
class QWebEngineProfile;

namespace shell::qt {

// The object a page reaches through its web channel. One per window, so a
// message sent on it reaches only that window's page.
class PageBridge : public QObject {
  Q_OBJECT
  // The page writes each call into `call`. A property write is the web
  // channel's one message that gets no answer of its own; a method call would
  // cost a second message to the page for every call. Nothing reads it back.
  Q_PROPERTY(QString call READ call WRITE post NOTIFY callChanged)
  // A call of megabytes comes in pieces, each in a task of the page's own,
  // so that the page draws and answers input between them: all but the
  // last through `part`, the last through `lastPart`. Each piece starts with
  // "<call name> <index>\n"; a call is handed on only with every piece.
  Q_PROPERTY(QString part READ call WRITE add_piece NOTIFY callChanged)
  Q_PROPERTY(QString lastPart READ call WRITE end_pieces NOTIFY callChanged)
  // The window's label reaches its page over the page's own channel: the
  // bridge script is the same for every window, so nothing of one window
  // rides on what the renderer is handed for all of them.
  Q_PROPERTY(QString label READ label CONSTANT)

public:
  PageBridge(App &app, std::string label, QWebEnginePage *page);

  QString call() const { return {}; }
  QString label() const { return QString::fromStdString(label_); }
  // The caller's origin is taken from the page's own address on the host
  // side, never from the message.
  void post(const QString &message);
  void add_piece(const QString &piece) { take_piece(piece, false); }
  void end_pieces(const QString &piece) { take_piece(piece, true); }
  // Whether the page is on the App URL now, so that it may hear the host.
  bool page_on_app_url();

signals:
  void message(const QString &text);
  void callChanged(); // never sent: the property only carries calls in

private:
  // The page's address as last seen and what the checks make of it, worked
  // out again only when the address changes.
  void look_at_address();
  void post_text(const QByteArray &text);
  void take_piece(const QString &piece, bool last);

  App &app_;
  std::string label_;
  QWebEnginePage *page_;
  QUrl seen_url_;
  std::string caller_origin_;
  bool on_app_url_ = false;
  // The call coming in pieces: its name, the next piece's index, and the
  // text so far. An empty name: none, or one that lost a piece.
  QString pieces_name_;
  qsizetype next_piece_ = 0;
  QByteArray pieces_;
};

// Gives `page` its web channel and on it a bridge of its own, for the window
// `label`. The bridge is owned by the page.
PageBridge *attach_page_bridge(App &app, const std::string &label, QWebEnginePage &page);

// The two scripts every page of the profile runs (page_side.js and
// channel_side.js), the same text for all.
void install_bridge_scripts(QWebEngineProfile &profile, const App &app);

} // namespace shell::qt
