// The bare reference of the start-up benchmark: a Qt WebEngine program and
// nothing else. It shows one view of the address it is given and opens one
// more view of that address at every SIGUSR1.
//
//   bare_webview http://127.0.0.1:PORT/page.html
//
// startup_bench.mjs runs it beside the program and reads the pages' timings
// over the DevTools protocol, as it does for the program's windows.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

volatile std::sig_atomic_t open_requests = 0;

void on_usr1(int) { open_requests = open_requests + 1; }

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview URL\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QUrl url(QString::fromLocal8Bit(argv[1]));
  std::vector<std::unique_ptr<QWebEngineView>> views;
  auto open = [&] {
    auto view = std::make_unique<QWebEngineView>();
    view->resize(800, 600);
    view->load(url);
    view->show();
    views.push_back(std::move(view));
  };
  open();

  std::signal(SIGUSR1, on_usr1);
  QTimer poll; // a signal handler may not touch Qt; the event loop looks here
  QObject::connect(&poll, &QTimer::timeout, [&] {
    while (open_requests > 0) {
      open_requests = open_requests - 1;
      open();
    }
  });
  poll.start(5);
  return app.exec();
}
