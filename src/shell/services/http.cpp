// shell:http — the pages' HTTP client. It runs in the host, so the web
// view's cross-origin rules do not apply; only http and https addresses of
// the configured scope are fetched.
#include "shell/http_limits.hpp"
#include "shell/json_write.hpp"
#include "shell/services/services.hpp"
#include "shell/text.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace shell::services {

namespace fs = std::filesystem;

// A body taken in is never more than a page message may be.
static_assert(kLargestAnswer <= App::kLargestPageMessage);

// ---- the client ---------------------------------------------------------------------

namespace {

struct Upload {
  std::optional<std::string> path; // a local file, read by the host
  std::optional<std::string> bytes;
  std::string name;
  std::optional<std::string> mime;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<Upload> file;
  std::uint64_t timeout_ms = 0;
};

struct Response {
  long status = 0;
  std::string url;
  json headers = json::object();
  std::string body;
  bool too_large = false; // the body went past kLargestAnswer
};

constexpr std::uint64_t kDefaultTimeoutMs = 60'000;

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

Upload read_upload(Invoke &inv) {
  const auto form = inv.arg<json>("form");
  if (!form.is_object() || !form.contains("file") || !form["file"].is_object())
    throw ShellError("invalid args `form` for command `" + inv.command +
                     "`: expected {\"file\": {\"path\"} or {\"bytes\", \"name\"}}");
  Invoke part{inv.app, inv.window, inv.command, form["file"]};
  Upload u;
  u.path = part.arg<std::optional<std::string>>("path");
  if (!u.path) {
    u.bytes = part.arg<Bytes>("bytes").data;
    u.name = part.arg<std::string>("name");
  }
  u.mime = part.arg<std::optional<std::string>>("mime");
  return u;
}

Request read_request(Invoke &inv) {
  Request r;
  r.method = inv.arg<std::optional<std::string>>("method").value_or("GET");
  if (!is_token(r.method))
    throw ShellError("invalid HTTP method: " + shown_value(r.method));
  r.url = inv.arg<std::string>("url");
  for (auto &[name, value] :
       inv.arg<std::optional<std::map<std::string, std::string>>>("headers").value_or(
           std::map<std::string, std::string>{})) {
    if (!is_token(name))
      throw ShellError("invalid header name: " + shown_value(name));
    if (value.find_first_of("\r\n") != std::string::npos)
      throw ShellError("invalid value of header " + shown_value(name));
    r.headers.emplace_back(name, value);
  }
  r.body = inv.arg<std::optional<std::string>>("body");
  if (inv.arg<std::optional<json>>("form"))
    r.file = read_upload(inv);
  if (r.body && r.file)
    throw ShellError("a request has either a body or a form, not both");
  // No request waits for ever: without a time-out of its own (or with 0) it
  // gets the default one, and none gets more than the longest.
  const auto timeout = inv.arg<std::optional<std::uint64_t>>("timeout").value_or(0);
  const auto longest = static_cast<std::uint64_t>(longest_request_time().count());
  r.timeout_ms = std::min(timeout == 0 ? kDefaultTimeoutMs : timeout, longest);
  return r;
}

std::once_flag curl_ready;

struct CurlFree {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
  void operator()(curl_mime *m) const { curl_mime_free(m); }
};

// The body as decoded; returning less than was given ends the transfer.
std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto &r = *static_cast<Response *>(user);
  if (r.body.size() + size * count > kLargestAnswer) {
    r.too_large = true;
    return 0;
  }
  r.body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
  auto &r = *static_cast<Response *>(user);
  auto &headers = r.headers;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    headers = json::object(); // a new answer (after a redirect or a 100)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const auto name = ascii_lower(std::string(line.substr(0, colon)));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    auto text = utf8_lossy(value);
    // Room for the announced body at once: grown piece by piece, an answer
    // of megabytes is copied over and over into fresh memory.
    if (name == "content-length") {
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size() && length <= kLargestAnswer)
        r.body.reserve(length);
    }
    if (headers.contains(name))
      headers[name] = headers[name].get<std::string>() + ", " + text;
    else
      headers[name] = std::move(text);
  }
  return size * count;
}

std::size_t read_upload_part(char *buffer, std::size_t size, std::size_t count, void *user) {
  const int fd = static_cast<Fd *>(user)->get();
  for (;;) {
    const auto n = ::read(fd, buffer, size * count);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return CURL_READFUNC_ABORT;
  }
}

int seek_upload_part(void *user, curl_off_t offset, int origin) {
  return ::lseek(static_cast<Fd *>(user)->get(), static_cast<off_t>(offset), origin) < 0
             ? CURL_SEEKFUNC_FAIL
             : CURL_SEEKFUNC_OK;
}

void set(CURLcode rc) {
  if (rc != CURLE_OK)
    throw ShellError(curl_easy_strerror(rc));
}

// One request's easy handle and everything it reads or writes while it runs.
// Built on the caller's thread, then handed to the fetch loop, whose thread
// alone touches it until the transfer ends.
struct Transfer {
  Response out;
  char error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, CurlFree> headers;
  std::unique_ptr<Fd> upload; // outlives the transfer that reads it
  std::unique_ptr<curl_mime, CurlFree> mime;
  // Called once on the loop's thread with the answer or the failure text.
  std::function<void(std::optional<Response>, std::string)> done;
  std::unique_ptr<CURL, CurlFree> easy; // last: cleaned up before what it uses
};

std::unique_ptr<Transfer> prepare(App &app, const Request &r) {
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto t = std::make_unique<Transfer>();
  t->easy.reset(curl_easy_init());
  if (!t->easy)
    throw ShellError("the HTTP client could not be created");
  CURL *c = t->easy.get();
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error));
  set(curl_easy_setopt(c, CURLOPT_URL, r.url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(limit_http_handle(c));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ms)));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t->out));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t->out));

  auto add_header = [&headers = t->headers](const std::string &line) {
    curl_slist *next = curl_slist_append(headers.get(), line.c_str());
    if (!next)
      throw ShellError("out of memory");
    (void)headers.release();
    headers.reset(next);
  };
  bool has_type = false;
  for (const auto &[name, value] : r.headers) {
    const bool is_type = ascii_lower(name) == "content-type";
    // The form's own type carries its boundary; a page-given one would lose it.
    if (is_type && r.file)
      continue;
    has_type = has_type || is_type;
    add_header(name + (value.empty() ? ";" : ": " + value));
  }
  if (r.body && !has_type)
    add_header("Content-Type: application/json");

  if (r.file) {
    t->mime.reset(curl_mime_init(c));
    curl_mimepart *part = curl_mime_addpart(t->mime.get());
    set(curl_mime_name(part, "file"));
    fs::path name;
    if (r.file->path) {
      // libcurl reads the file that passed, through its descriptor: it never
      // opens the path again by name.
      t->upload = std::make_unique<Fd>(open_readable(app, *r.file->path));
      struct stat st {};
      if (::fstat(t->upload->get(), &st) != 0)
        throw ShellError(os_error_text(std::error_code(errno, std::generic_category())));
      set(curl_mime_data_cb(part, static_cast<curl_off_t>(st.st_size), read_upload_part,
                            seek_upload_part, nullptr, t->upload.get()));
      name = fs::path(*r.file->path).filename();
      set(curl_mime_filename(part, name.c_str()));
    } else {
      set(curl_mime_data(part, r.file->bytes->data(), r.file->bytes->size()));
      set(curl_mime_filename(part, r.file->name.c_str()));
      name = r.file->name;
    }
    const auto type = r.file->mime.value_or(content_type_for(name));
    set(curl_mime_type(part, type.c_str()));
    set(curl_easy_setopt(c, CURLOPT_MIMEPOST, t->mime.get()));
  } else if (r.body) {
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size())));
    set(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, r.body->c_str()));
  }
  if (r.method == "HEAD")
    set(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
  else if (r.method != "GET" || r.body || r.file)
    set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
  if (t->headers)
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers.get()));
  return t;
}

// The answer of a finished transfer, or the text of why it failed.
void finish(Transfer &t, CURLcode rc) {
  if (t.out.too_large) {
    t.done(std::nullopt,
           "the answer is larger than " + std::to_string(kLargestAnswer) + " bytes once decoded");
    return;
  }
  if (rc != CURLE_OK) {
    t.done(std::nullopt, t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(rc)));
    return;
  }
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &t.out.status);
  char *effective = nullptr;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    t.out.url = effective;
  t.done(std::move(t.out), {});
}

// Every page request runs on one thread that drives them all through one
// multi handle: a request to a silent server holds a socket, not a thread,
// so no number of them makes the next request wait. That thread alone
// touches the multi handle and the easy handles in it; other threads only
// queue new transfers and wake it.
class FetchLoop {
public:
  static FetchLoop &get() {
    static FetchLoop loop;
    return loop;
  }

  // Thread-safe. The transfer's `done` runs on the loop's thread.
  void start(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_.get());
  }

  FetchLoop(const FetchLoop &) = delete;
  FetchLoop &operator=(const FetchLoop &) = delete;

  ~FetchLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
  }

private:
  struct MultiFree {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
  };

  FetchLoop() {
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_.reset(curl_multi_init());
    if (!multi_)
      throw ShellError("the HTTP client could not be created");
    thread_ = std::thread([this] { run(); });
  }

  // Takes in what was queued; false once the loop is to stop.
  bool take_incoming() {
    std::deque<std::unique_ptr<Transfer>> fresh;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
      stop = stopping_;
    }
    for (auto &t : fresh) {
      const CURLMcode rc = curl_multi_add_handle(multi_.get(), t->easy.get());
      if (rc != CURLM_OK) {
        t->done(std::nullopt, curl_multi_strerror(rc));
        continue;
      }
      CURL *key = t->easy.get();
      running_.emplace(key, std::move(t));
    }
    return !stop;
  }

  void end(CURL *easy, CURLcode rc) {
    const auto it = running_.find(easy);
    if (it == running_.end())
      return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_.get(), easy);
    finish(*t, rc);
  }

  void run() {
    while (take_incoming()) {
      int still_running = 0;
      curl_multi_perform(multi_.get(), &still_running);
      int left = 0;
      while (CURLMsg *m = curl_multi_info_read(multi_.get(), &left))
        if (m->msg == CURLMSG_DONE)
          end(m->easy_handle, m->data.result);
      // Woken early by start() and the destructor; time-outs are libcurl's.
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    // Nobody is left to wait for what still runs: each is answered.
    while (!running_.empty())
      end(running_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
  }

  std::unique_ptr<CURLM, MultiFree> multi_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;      // under mutex_
  bool stopping_ = false;                               // under mutex_
  std::map<CURL *, std::unique_ptr<Transfer>> running_; // the loop's thread only
  std::thread thread_;
};

// Runs the transfer on the fetch loop; the awaiting task resumes on its own
// executor. Built outside any coroutine, as runtime.hpp's start_blocking is.
asio::awaitable<void> start_transfer(std::unique_ptr<Transfer> t,
                                     std::shared_ptr<shell::detail::Outcome<Response>> out) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [t = std::move(t), out](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        t->done = [out, ex, h](std::optional<Response> answer, std::string failure) {
          if (answer)
            out->set(std::move(*answer));
          else
            out->error = std::make_exception_ptr(ShellError(failure));
          asio::post(ex, [h]() mutable { (*h)(); });
        };
        FetchLoop::get().start(std::move(t));
      },
      asio::use_awaitable);
}

// The answer as the page reads it: {status, url, headers, body}, where a
// caller that reads the body as JSON anyway (args "json": true) gets a body
// that is well-formed JSON as the value "json" instead of the text "body".
// Written around the body rather than built as a value: as a text inside the
// answer a body of megabytes was escaped, and the page parsed it twice.
JsonText answer_text(Response r, bool as_json) {
  // Header names are kept in lower case; the body is decoded by its charset.
  const std::string type = r.headers.contains("content-type")
                               ? r.headers["content-type"].get<std::string>()
                               : std::string();
  auto body = decode_body(std::move(r.body), type);
  json head;
  head["status"] = r.status;
  head["url"] = r.url;
  head["headers"] = std::move(r.headers);
  std::string text;
  append_json(text, head);
  text.pop_back(); // the closing brace: the body comes after
  if (as_json && json::accept(body)) {
    text += R"(,"json":)";
    text.reserve(text.size() + body.size() + 1);
    text += body;
  } else {
    text += R"(,"body":)";
    append_json(text, json(std::move(body)));
  }
  text += '}';
  return {std::move(text)};
}

Task<JsonText> fetch_op(Invoke inv) {
  const Request request = read_request(inv);
  const bool as_json = inv.arg<std::optional<bool>>("json").value_or(false);
  if (!http_allowed(inv.app->config().scopes.http_allow, request.url))
    throw ShellError("address not allowed: " + shown_value(request.url) +
                     " (only http and https addresses)");
  // A file to send is opened (the data-folder walk) off the workers.
  std::unique_ptr<Transfer> transfer;
  if (request.file && request.file->path)
    transfer = co_await blocking([&] { return prepare(*inv.app, request); });
  else
    transfer = prepare(*inv.app, request);
  auto outcome = std::make_shared<shell::detail::Outcome<Response>>();
  co_await start_transfer(std::move(transfer), outcome);
  co_return answer_text(outcome->take(), as_json);
}

} // namespace

Service http_service() {
  Service s;
  s.name = "http";
  s.commands.emplace("fetch", async_written_command(fetch_op));
  return s;
}

} // namespace shell::services
