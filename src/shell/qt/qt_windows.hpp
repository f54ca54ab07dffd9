// The shell's windows: each a top-level widget around one web view.
#pragma once

#include "shell/app.hpp"

#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QWebEngineProfile;

namespace shell::qt {

class PageBridge;

class ShellWindow : public QWidget {
public:
  std::function<void()> on_closed;

protected:
  void closeEvent(QCloseEvent *event) override;
};

// The table of the open windows by label. Operations on a label not in the
// table throw ShellError.
class Windows {
public:
  // `on_closed` runs once a window has closed and left the table;
  // `on_loaded` whenever a window's page has finished loading.
  Windows(App &app, QWebEngineProfile &profile, std::function<void(const std::string &)> on_closed,
          std::function<void()> on_loaded);

  void create(const WindowConfig &c, const std::string &url);
  bool has(const std::string &label) const { return windows_.count(label) > 0; }
  bool empty() const { return windows_.empty(); }
  std::vector<std::string> labels() const;

  void show(const std::string &label);
  void hide(const std::string &label);
  void close(const std::string &label) { widget(label)->close(); }
  void focus(const std::string &label);
  void set_size(const std::string &label, double width, double height);
  bool is_visible(const std::string &label) const;
  void request_attention(const std::string &label, bool critical);
  QWidget *widget(const std::string &label) { return entry(label).window.get(); }
  // The bridge of a window's page, or nullptr when there is no such window.
  PageBridge *bridge(const std::string &label) const;

private:
  struct Entry {
    std::unique_ptr<ShellWindow> window;
    bool fixed_size = false;
    PageBridge *bridge = nullptr; // owned by the window's page
    std::function<void()> reveal; // set while the window waits for its page
  };

  static constexpr std::chrono::milliseconds kRevealAtMost{1500};

  Entry &entry(const std::string &label);
  void forget(const std::string &label);

  App &app_;
  QWebEngineProfile &profile_;
  std::function<void(const std::string &)> on_closed_;
  std::function<void()> on_loaded_;
  std::map<std::string, Entry> windows_;
};

} // namespace shell::qt
