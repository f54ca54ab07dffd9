// Round trip of a command from a page to the host and back, over our command
// road, beside a bare QWebChannel echo measured in the same run.
//
//   xvfb-run -a build/bench/command_roundtrip_bench
//
// Prints the mean, p50 and p99 of 2,000 sequential calls for each, and their
// ratios. The page's timer counts in steps of 0.1 ms, so the mean (the whole
// loop's time over the calls) is the figure to compare. The bare echo carries
// a text as long as the road's call message, built before the loop, and is
// called by its full signature (by index, the web channel's quickest call).
//
// An async command answers later than a sync one by the time of its two
// thread hand-offs (to a worker and back to the event loop), and by then the
// web view's own threads have gone idle. A sync echo that answers 80 us late
// shows what that lateness alone costs, and the two hand-offs are also timed
// alone, in the host, with no page in the way.
#include "free_port.hpp"
#include "localhost_plugin.hpp"
#include "shell/app.hpp"
#include "shell/local_guard.hpp"
#include "shell/qt/qt_backend.hpp"

#include <QApplication>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int kCalls = 2000;

// Runs the loop in the page and hands the timings (ms) to `report`.
const char *kLoop = R"JS(
async function measure(call, report) {
  for (let i = 0; i < 50; i++) await call(i);  // warm-up
  const times = [];
  for (let i = 0; i < %1; i++) {
    const t0 = performance.now();
    await call(i);
    times.push(performance.now() - t0);
  }
  report(times);
}
)JS";

struct Stats {
  double mean, p50, p99;
};

Stats stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[static_cast<std::size_t>(q * (t.size() - 1))]; };
  double sum = 0;
  for (double v : t)
    sum += v;
  return {sum / static_cast<double>(t.size()), at(0.50), at(0.99)};
}

void print(const char *what, const Stats &s) {
  std::printf("%-28s mean %8.4f ms   p50 %8.3f ms   p99 %8.3f ms\n", what, s.mean, s.p50, s.p99);
}

std::vector<double> to_times(const shell::json &j) {
  std::vector<double> out;
  for (const auto &v : j)
    out.push_back(v.get<double>());
  return out;
}

std::optional<Stats> road, road_sync, road_late, hops;

constexpr auto kLate = std::chrono::microseconds(80);

// The bare comparison: a page with a QWebChannel object that echoes.
class Echo : public QObject {
  Q_OBJECT
public:
  Q_INVOKABLE QString echo(const QString &s) { return s; }
  Q_INVOKABLE void report(const QString &times) {
    const auto bare = stats(to_times(shell::json::parse(times.toStdString())));
    print("bare QWebChannel echo", bare);
    std::printf("%-28s mean x%.2f (target x1.3)   p50 x%.2f   p99 x%.2f\n", "command road / bare",
                road->mean / bare.mean, road->p50 / bare.p50, road->p99 / bare.p99);
    std::printf("%-28s mean x%.2f\n", "sync command / bare", road_sync->mean / bare.mean);
    std::printf("%-28s mean x%.2f\n", "late sync echo / bare", road_late->mean / bare.mean);
    std::printf("%-28s mean x%.2f\n", "two hand-offs alone / bare", hops->mean / bare.mean);
    std::fflush(stdout);
    std::_Exit(0);
  }
};

std::unique_ptr<QWebEngineView> bare_view;
std::unique_ptr<QWebChannel> bare_channel;
std::unique_ptr<Echo> bare_echo;

void start_bare() {
  bare_view = std::make_unique<QWebEngineView>();
  bare_channel = std::make_unique<QWebChannel>();
  bare_echo = std::make_unique<Echo>();
  bare_channel->registerObject(QStringLiteral("echo"), bare_echo.get());
  bare_view->page()->setWebChannel(bare_channel.get());
  const QString html =
      QStringLiteral(R"(<!doctype html><script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>%1
const texts = Array.from({ length: %2 }, (_, i) =>
  JSON.stringify({ id: 'k3x9q2m7w1z8p4.' + (i + 1), cmd: 'plugin:bench|echo', args: { i } }));
new QWebChannel(qt.webChannelTransport, (ch) => {
  const e = ch.objects.echo;
  const echo = e['echo(QString)'];
  measure((i) => new Promise((r) => echo(texts[i], r)), (t) => e.report(JSON.stringify(t)));
});
</script>)")
          .arg(QString::fromUtf8(kLoop).arg(kCalls))
          .arg(kCalls);
  bare_view->setHtml(html, QUrl(QStringLiteral("qrc:///bench.html")));
  bare_view->resize(200, 100);
  bare_view->show();
}

shell::Task<shell::json> echo(shell::Invoke inv) { co_return inv.args; }

shell::Task<void> hand_back(shell::App *app, std::function<void()> back) {
  app->backend().post(std::move(back));
  co_return;
}

// The async road's two hand-offs with nothing on them, as many times as the
// page calls: the loop thread starts a task on a worker, which hands back to
// the loop; between two, the loop goes round once, as between two calls.
void time_hops(shell::App *app, std::shared_ptr<std::vector<double>> times,
               std::function<void(shell::CommandReply)> reply) {
  if (times->size() == static_cast<std::size_t>(kCalls)) {
    hops = stats(*times);
    reply(shell::CommandReply::success(nullptr));
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  shell::Runtime::get().spawn(hand_back(app, [app, times, reply, t0] {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    times->push_back(took.count());
    app->backend().post([app, times, reply] { time_hops(app, times, reply); });
  }));
}

shell::Plugin bench_plugin() {
  shell::Plugin p;
  p.name = "bench";
  p.commands["echo"] = shell::async_command(echo);
  p.commands["sync_echo"] = shell::sync_command([](shell::Invoke &inv) { return inv.args; });
  p.commands["late_echo"] = shell::sync_command([](shell::Invoke &inv) {
    const auto until = std::chrono::steady_clock::now() + kLate;
    while (std::chrono::steady_clock::now() < until) {
    } // busy, as a hand-off keeps the answer back without the loop sleeping
    return inv.args;
  });
  p.commands["hops"] = shell::loop_command([](shell::Invoke inv, auto reply) {
    time_hops(inv.app, std::make_shared<std::vector<double>>(), std::move(reply));
  });
  p.commands["report"] = shell::sync_command([](shell::Invoke &inv) {
    road = stats(to_times(inv.args["times"]));
    std::printf("%d sequential calls each\n", kCalls);
    print("command road (async echo)", *road);
    road_sync = stats(to_times(inv.args["sync"]));
    print("command road (sync echo)", *road_sync);
    road_late = stats(to_times(inv.args["late"]));
    print("sync echo, 80 us late", *road_late);
    print("two hand-offs alone", *hops);
    std::fflush(stdout);
    inv.app->backend().post(start_bare);
    return shell::json(nullptr);
  });
  return p;
}

} // namespace

int main() {
  const auto port = vorlan::find_free_port();
  if (!port)
    return 1;
  const std::string page = std::string("<!doctype html><script>") +
                           QString::fromUtf8(kLoop).arg(kCalls).toStdString() + R"(
window.__shell.invoke('plugin:bench|hops').then(() =>
measure((i) => window.__shell.invoke('plugin:bench|echo', { i }), (times) =>
  measure((i) => window.__shell.invoke('plugin:bench|sync_echo', { i }), (sync) =>
    measure((i) => window.__shell.invoke('plugin:bench|late_echo', { i }), (late) =>
      window.__shell.invoke('plugin:bench|report', { times, sync, late })))));
</script>)";
  shell::Config config = shell::compiled_config();
  config.dev_path = shell::app_url_for_port(*port);
  config.windows.clear();
  shell::WindowConfig w;
  w.label = "bench";
  w.url = "index.html";
  w.width = 200;
  w.height = 100;
  config.windows.push_back(w);

  shell::qt::prepare_before_event_loop();
  shell::App app(std::move(config), shell::qt::make_backend);
  // The web view's request guard reads the allowed origins; the services
  // plugin that keeps them is not registered here.
  app.manage(std::make_shared<shell::ServerOrigins>());
  shell::Plugin server;
  server.name = "localhost";
  server.setup = [p = *port, page](shell::App &) {
    std::thread([p, page] {
      localhost_plugin::run_server(
          [page](const std::string &key) -> std::optional<std::string> {
            if (key == "index.html")
              return page;
            return std::nullopt;
          },
          p, nullptr);
    }).detach();
  };
  app.register_plugin(std::move(server));
  app.register_plugin(bench_plugin());
  return app.run();
}

#include "command_roundtrip_bench.moc"
