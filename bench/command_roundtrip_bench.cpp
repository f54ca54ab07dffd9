// Round trip of a command from a page to the host and back, over our command
// road, beside a bare QWebChannel echo measured in the same run.
//
//   xvfb-run -a build/bench/command_roundtrip_bench
//
// Prints the mean, p50 and p99 of 2,000 sequential calls for each, and their
// ratios. The calls go in blocks of 200 that take turns (road async, bare,
// road sync, road late), so that a machine whose load changes during the run
// weighs on each figure alike. The page's timer counts in steps of 0.1 ms, so
// the mean (the whole loop's time over the calls) is the figure to compare.
// The bare echo carries a text as long as the road's call message, built
// before the loop, and is called by its full signature (by index, the web
// channel's quickest call).
//
// An async command answers later than a sync one by the time of its two
// thread hand-offs (to a worker and back to the event loop), and by then the
// web view's own threads have gone idle. A sync echo that answers 80 us late
// shows what that lateness alone costs, and the two hand-offs are also timed
// alone, in the host, with no page in the way.
//
// Beside the times, the host process's processor time per call of each turn
// (user and system, every thread of the process, the web engine's included),
// and that of an async command that waits 2 ms on the blocking pool, as a
// store command does: what an awake worker costs where it cannot help.
#include "free_port.hpp"
#include "localhost_plugin.hpp"
#include "shell/app.hpp"
#include "shell/qt/qt_backend.hpp"
#include "shell/services/services.hpp"

#include <QApplication>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 10;
constexpr int kBlock = 200; // calls timed per block
constexpr int kCalls = kRounds * kBlock;

// Times `calls` sequential calls after a few untimed ones (the threads of
// the other page's turn have gone idle) and hands the times (ms) to `report`.
const char *kBlockScript = R"JS(
async function block(call, calls, report) {
  for (let i = 0; i < 20; i++) await call(i);
  const times = [];
  for (let i = 0; i < calls; i++) {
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

void append_times(std::vector<double> &to, const shell::json &j) {
  for (const auto &v : j)
    to.push_back(v.get<double>());
}

constexpr auto kLate = std::chrono::microseconds(80);

// The turns, in order, by the name of what is timed; "bare" is the bare
// echo's page, the others the road's commands.
const std::vector<std::string> kTurns = {"echo", "bare", "sync_echo", "late_echo", "slow_echo"};

// The process's processor time so far, in microseconds.
double cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval &t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}
// Per turn: the processor time spent while its blocks ran, and when the
// running block began.
std::map<std::string, double> cpu_spent;
double block_cpu_start = 0;

shell::App *the_app = nullptr;
std::map<std::string, std::vector<double>> timed;
std::optional<Stats> hops;
std::vector<double> to_worker; // of the hops, the first alone
std::size_t turn = 0;
int pages_ready = 0;

void report_and_exit() {
  std::printf("%d sequential calls each, in %d blocks taking turns\n", kCalls, kRounds);
  const auto road = stats(timed["echo"]);
  const auto sync = stats(timed["sync_echo"]);
  const auto late = stats(timed["late_echo"]);
  const auto bare = stats(timed["bare"]);
  print("command road (async echo)", road);
  print("command road (sync echo)", sync);
  print("sync echo, 80 us late", late);
  print("two hand-offs alone", *hops);
  print("  the first alone", stats(to_worker));
  print("bare QWebChannel echo", bare);
  std::printf("%-28s mean x%.2f (target x1.3)   p50 x%.2f   p99 x%.2f\n", "command road / bare",
              road.mean / bare.mean, road.p50 / bare.p50, road.p99 / bare.p99);
  std::printf("%-28s mean x%.2f\n", "sync command / bare", sync.mean / bare.mean);
  std::printf("%-28s mean x%.2f\n", "late sync echo / bare", late.mean / bare.mean);
  std::printf("%-28s mean x%.2f\n", "two hand-offs alone / bare", hops->mean / bare.mean);
  const auto slow = stats(timed["slow_echo"]);
  print("async, 2 ms blocking wait", slow);
  std::printf("host processor time per call (us):");
  for (const auto &what : kTurns)
    std::printf("  %s %.1f", what.c_str(), cpu_spent[what] / kCalls);
  std::printf("\n");
  std::fflush(stdout);
  std::_Exit(0);
}

// The bare comparison: a page with a QWebChannel object that echoes.
class Echo : public QObject {
  Q_OBJECT
public:
  Q_INVOKABLE QString echo(const QString &s) { return s; }
  Q_INVOKABLE void ready();
  Q_INVOKABLE void done(const QString &times);
signals:
  void go(int calls);
};

std::unique_ptr<QWebEngineView> bare_view;
std::unique_ptr<QWebChannel> bare_channel;
std::unique_ptr<Echo> bare_echo;

void next_turn() {
  if (turn == kTurns.size() * kRounds)
    report_and_exit();
  const auto &what = kTurns[turn++ % kTurns.size()];
  block_cpu_start = cpu_us();
  if (what == "bare")
    emit bare_echo->go(kBlock);
  else
    the_app->emit_to("bench", "bench-go", {{"command", what}, {"calls", kBlock}});
}

void page_ready() {
  if (++pages_ready == 2)
    next_turn();
}

void Echo::ready() { page_ready(); }
void Echo::done(const QString &times) {
  cpu_spent["bare"] += cpu_us() - block_cpu_start;
  append_times(timed["bare"], shell::json::parse(times.toStdString()));
  next_turn();
}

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
  e.go.connect((calls) =>
    block((i) => new Promise((r) => echo(texts[i], r)), calls, (t) => e.done(JSON.stringify(t))));
  e.ready();
});
</script>)")
          .arg(QString::fromUtf8(kBlockScript))
          .arg(kCalls);
  bare_view->setHtml(html, QUrl(QStringLiteral("qrc:///bench.html")));
  bare_view->resize(200, 100);
  bare_view->show();
}

shell::Task<shell::json> echo(shell::Invoke inv) { co_return inv.args; }

shell::Task<shell::json> slow_echo(shell::Invoke inv) {
  co_await shell::blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  co_return inv.args;
}

shell::Task<void> hand_back(shell::App *app, std::chrono::steady_clock::time_point t0,
                            std::function<void()> back) {
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
  to_worker.push_back(took.count());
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
  shell::Runtime::get().spawn(hand_back(app, t0, [app, times, reply, t0] {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    times->push_back(took.count());
    app->backend().post([app, times, reply] { time_hops(app, times, reply); });
  }));
}

shell::Plugin bench_plugin() {
  shell::Plugin p;
  p.name = "bench";
  p.commands["echo"] = shell::async_command(echo);
  p.commands["slow_echo"] = shell::async_command(slow_echo);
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
  p.commands["ready"] = shell::sync_command([](shell::Invoke &) {
    page_ready();
    return shell::json(nullptr);
  });
  p.commands["done"] = shell::sync_command([](shell::Invoke &inv) {
    cpu_spent[inv.args["command"].get<std::string>()] += cpu_us() - block_cpu_start;
    append_times(timed[inv.args["command"].get<std::string>()], inv.args["times"]);
    inv.app->backend().post(next_turn);
    return shell::json(nullptr);
  });
  return p;
}

} // namespace

int main() {
  const auto port = vorlan::find_free_port();
  if (!port)
    return 1;
  const std::string page = std::string("<!doctype html><script>") + kBlockScript + R"(
window.__shell.listen('bench-go', ({ payload: { command, calls } }) =>
  block((i) => window.__shell.invoke('plugin:bench|' + command, { i }), calls, (times) =>
    window.__shell.invoke('plugin:bench|done', { command, times })));
window.__shell.invoke('plugin:bench|hops').then(() => window.__shell.invoke('plugin:bench|ready'));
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
  // The backend reads the shell's own state, as in the program.
  shell::services::register_all(app);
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
  the_app = &app;
  app.set_setup_hook([](shell::App &) { start_bare(); });
  return app.run();
}

#include "command_roundtrip_bench.moc"
