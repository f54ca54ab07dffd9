#include "shell/qt/qt_reply_scheme.hpp"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <utility>

namespace shell::qt {

namespace {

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

} // namespace

void register_reply_scheme() {
  QWebEngineUrlScheme replies(kReplyScheme);
  replies.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so that pages of a secure origin may fetch it; CORS, so that the
  // fetch API takes it at all.
  replies.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(replies);
}

void install_reply_handler(QWebEngineProfile &profile, App &app, KeptReplies &kept) {
  profile.installUrlSchemeHandler(kReplyScheme,
                                  new ReplyHandler(app, kept, &profile)); // owned by the profile
}

std::string reply_address(const std::string &token) {
  return std::string(kReplyScheme) + "://localhost/" + token;
}

} // namespace shell::qt
