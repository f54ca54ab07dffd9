// shell:clipboard — clipboard text for the pages' copy buttons, through the
// shell's clipboard back end.
#include "shell/clipboard.hpp"
#include "shell/services/services.hpp"
#include "shell/text.hpp"

namespace shell::services {

namespace {

Task<json> read_text_op(Invoke inv) {
  co_return co_await blocking([&] {
    try {
      return json(utf8_lossy(inv.app->backend().clipboard().read_text()));
    } catch (const ClipboardError &e) {
      // No text on the clipboard is an answer, not a failure.
      if (e.kind() == ClipboardError::Kind::content_not_available)
        return json(nullptr);
      throw;
    }
  });
}

Task<json> write_text_op(Invoke inv) {
  const auto text = inv.arg<std::string>("text");
  co_await blocking([&] { inv.app->backend().clipboard().write_text(text); });
  co_return json(nullptr);
}

} // namespace

Service clipboard_service() {
  Service s;
  s.name = "clipboard";
  s.commands.emplace("read_text", async_command(read_text_op));
  s.commands.emplace("write_text", async_command(write_text_op));
  return s;
}

} // namespace shell::services
