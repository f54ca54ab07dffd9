// The window style's system calls on Windows.
#ifdef _WIN32

#include "common/window.hpp"

#include <windows.h>

#include <dwmapi.h>

namespace common {

namespace {

// Not in the SDK headers: the record SetWindowCompositionAttribute takes.
struct CompositionAttributeData {
  DWORD attribute;
  PVOID data;
  SIZE_T size;
};

// The accent policy as user32 reads it.
struct WinAccentPolicy {
  DWORD accent_state;
  DWORD accent_flags;
  DWORD gradient_color;
  DWORD animation_id;
};
// Four DWORDs must add up to exactly the 16 bytes passed as the payload size.
static_assert(sizeof(WinAccentPolicy) == 16);

using RtlGetVersionFn = LONG(WINAPI *)(PRTL_OSVERSIONINFOW);
using SetWindowCompositionAttributeFn = BOOL(WINAPI *)(HWND, CompositionAttributeData *);

template <class Fn> Fn as_function(FARPROC proc) {
  // GetProcAddress hands back a generic function pointer.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// A library reference from LoadLibraryW, given back on scope exit.
class LoadedLibrary {
public:
  // module_ is null when loading fails. operator bool reports this, and the destructor frees only
  // a loaded module. Copying is deleted, so each load is freed once.
  explicit LoadedLibrary(const wchar_t *name) : module_(LoadLibraryW(name)) {}
  ~LoadedLibrary() {
    if (module_)
      FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary &) = delete;
  LoadedLibrary &operator=(const LoadedLibrary &) = delete;
  explicit operator bool() const { return module_ != nullptr; }
  FARPROC find(const char *symbol) const { return GetProcAddress(module_, symbol); }

private:
  HMODULE module_;
};

HWND hwnd(NativeHandle window) { return reinterpret_cast<HWND>(window); }

class Win32WindowSystem final : public WindowSystem {
public:
  // Returns 0 when ntdll is not found, when RtlGetVersion is not exported, or when it returns a
  // non-zero status.
  std::uint32_t build_number() override {
    // GetVersionEx lies to programs without a manifest; RtlGetVersion does not.
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
      return 0;
    const auto get_version = as_function<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!get_version || get_version(&info) != 0)
      return 0;
    return static_cast<std::uint32_t>(info.dwBuildNumber);
  }

  // Copies the four margins into the DWM structure. The HRESULT is discarded.
  void extend_frame(NativeHandle window, const Margins &margins) override {
    MARGINS m{};
    m.cxLeftWidth = margins.left;
    m.cxRightWidth = margins.right;
    m.cyTopHeight = margins.top;
    m.cyBottomHeight = margins.bottom;
    (void)DwmExtendFrameIntoClientArea(hwnd(window), &m);
  }

  void set_backdrop_attribute(NativeHandle window, std::uint32_t attribute,
                              std::uint32_t value) override {
    // The value is copied into a DWORD so that the pointer and size passed describe exactly four
    // bytes.
    const DWORD v = value;
    (void)DwmSetWindowAttribute(hwnd(window), attribute, &v, sizeof(v));
  }

  // Loads user32 on every call and releases it on return. Returns false only when the library or
  // its export is missing. It returns true even if the call itself fails, since that result is
  // discarded.
  bool set_composition_attribute(NativeHandle window, const AccentPolicy &policy) override {
    const LoadedLibrary user32(L"user32.dll");
    if (!user32)
      return false;
    const auto set_attribute =
        as_function<SetWindowCompositionAttributeFn>(user32.find("SetWindowCompositionAttribute"));
    if (!set_attribute)
      return false;
    WinAccentPolicy accent{policy.accent_state, policy.accent_flags, policy.gradient_color,
                           policy.animation_id};
    CompositionAttributeData data{kAccentPolicyAttribute, &accent, sizeof(accent)};
    (void)set_attribute(hwnd(window), &data);
    return true;
  }
};

} // namespace

// A function-local static: it is built once on first call, and every call returns that same
// object.
WindowSystem &platform_window_system() {
  static Win32WindowSystem system;
  return system;
}

} // namespace common

#endif // _WIN32
