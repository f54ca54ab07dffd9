#include "shell/qt/qt_reply_scheme.hpp"

#include <QBuffer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <optional>
#include <utility>

namespace shell::qt {

namespace {

constexpr char kReplyScheme[] = "shell-reply";

// A kept value, or a part of it, as the engine reads it: from the one copy,
// not a copy of it.
class KeptValue final : public QBuffer {
public:
  KeptValue(KeptReplies::Part part, QObject *parent) : QBuffer(parent), part_(std::move(part)) {
    setData(QByteArray::fromRawData(part_.text.data(), static_cast<qsizetype>(part_.text.size())));
    open(QIODevice::ReadOnly);
  }

private:
  KeptReplies::Part part_;
};

// A number of the query, as the page writes it: decimal digits only.
std::optional<std::size_t> query_number(const QUrlQuery &query, const QString &key) {
  const auto text = query.queryItemValue(key);
  bool ok = false;
  const auto n = text.toULongLong(&ok);
  if (!ok || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
      }))
    return std::nullopt;
  return static_cast<std::size_t>(n);
}

// The value, or the part of it that the address asks for with
// "?part=<index>&of=<count>"; none for any other query.
std::optional<KeptReplies::Part> take_asked(KeptReplies &kept, const std::string &token,
                                            const QUrl &address) {
  if (!address.hasQuery()) {
    auto value = kept.take(token);
    if (!value)
      return std::nullopt;
    auto whole = std::make_shared<const std::string>(std::move(*value));
    const std::string_view text = *whole;
    return KeptReplies::Part{std::move(whole), text};
  }
  const QUrlQuery query(address);
  if (query.queryItems().size() != 2)
    return std::nullopt;
  const auto index = query_number(query, QStringLiteral("part"));
  const auto count = query_number(query, QStringLiteral("of"));
  if (!index || !count)
    return std::nullopt;
  return kept.take_part(token, *index, *count);
}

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
    auto value = take_asked(kept_, token, job->requestUrl());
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
