// shell:updater — check: fetch the manifest at the configured address and
// compare its version with ours; install: download the package of the last
// check with progress events, verify its signature against the compiled-in
// public key and swap it in over the program's folder. The page relaunches
// through shell:process afterwards.
//
// A build without a public key has no updates: check answers "no update".
#include "shell/services/updater.hpp"
#include "core/base64.hpp"
#include "shell/services/services.hpp"
#include "shell/services/update_download.hpp"

#include <atomic>
#include <charconv>
#include <chrono>

namespace shell::services {

namespace fs = std::filesystem;
using namespace update;

// ---- versions -------------------------------------------------------------------

namespace update {

namespace {
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Leading zeros such as "01" are refused, as semantic versions require, and values past 64 bits
// fail in from_chars.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (!digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}
// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece
// that the callers then refuse.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto end = s.find(by, at);
    out.push_back(s.substr(at, end - at));
    if (end == std::string_view::npos)
      return out;
    at = end + 1;
  }
}
bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}
} // namespace

// Build data after '+' is checked and then dropped; pre-release parts follow the first '-'.
// "1.2.3-rc.1+b5" gives 1, 2, 3 and parts "rc" and "1".
std::optional<SemVer> parse_semver(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier(part))
        return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // All-digit parts must have no leading zero ("rc.01" fails); "0a" passes because it is not
      // all digits.
      if (!identifier(part) || (digits(part) && !number(part)))
        return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3)
    return std::nullopt;
  const auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c)
    return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Returns -1, 0 or 1.
int compare(const SemVer &a, const SemVer &b) {
  const auto three = [](const SemVer &v) { return std::tie(v.major, v.minor, v.patch); };
  if (three(a) != three(b))
    return three(a) < three(b) ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y)
      continue;
    const bool nx = digits(x), ny = digits(y);
    if (nx && ny)
      return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    if (nx != ny)
      return nx ? -1 : 1; // numeric identifiers rank below alphanumeric ones
    return x < y ? -1 : 1;
  }
  // With equal shared parts, the longer list ranks higher: alpha < alpha.1.
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

// ---- the manifest -------------------------------------------------------------------

std::string platform_key() {
#if defined(_WIN32)
  const std::string os = "windows";
#elif defined(__APPLE__)
  const std::string os = "darwin";
#else
  const std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  // The key, such as "linux-x86_64", selects the manifest's "platforms" entry and must match the
  // platform in the trusted comment.
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

namespace {
// A missing or null member gives "" when optional and throws when required; a non-text value
// always throws.
std::string text_member(const json &o, const char *key, bool required) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (required)
      throw ShellError(std::string("the update manifest has no \"") + key + "\"");
    return "";
  }
  if (!it->is_string())
    throw ShellError(std::string("the update manifest's \"") + key + "\" is not a text");
  return it->get<std::string>();
}

// RFC 3339 as "date time offset", the form the pages split at blanks.
std::string date_text(const std::string &rfc3339) {
  // "YYYY-MM-DDTHH:MM:SS" + optional fraction + "Z" or "+HH:MM"; '#' is a digit.
  const auto fits = [](std::string_view text, std::string_view form) {
    // Equal length, and each '#' must be a digit while every other character must match itself;
    // only digit positions are checked, not ranges.
    return text.size() == form.size() &&
           std::equal(text.begin(), text.end(), form.begin(),
                      [](char c, char f) { return f == '#' ? c >= '0' && c <= '9' : c == f; });
  };
  std::string_view t = rfc3339;
  const bool head = t.size() >= 19 && fits(t.substr(0, 10), "####-##-##") &&
                    (t[10] == 'T' || t[10] == 't' || t[10] == ' ') &&
                    fits(t.substr(11, 8), "##:##:##");
  std::string_view rest = head ? t.substr(19) : std::string_view();
  // A fraction is dropped from the result; a '.' without digits leaves `rest` empty, which fails
  // below.
  if (head && !rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
      ++n;
    rest = n > 1 ? rest.substr(n) : std::string_view();
  }
  const bool zulu = rest == "Z" || rest == "z";
  if (!head || !(zulu || ((rest.substr(0, 1) == "+" || rest.substr(0, 1) == "-") &&
                          fits(rest.substr(1), "##:##"))))
    throw ShellError("the update manifest's \"pub_date\" is not an RFC 3339 date: " + rfc3339);
  // "YYYY-MM-DDTHH:MM:SS.fffZ" becomes "YYYY-MM-DD HH:MM:SS +00:00"; a numeric offset is kept as
  // written.
  return std::string(t.substr(0, 10)) + " " + std::string(t.substr(11, 8)) + " " +
         (zulu ? std::string("+00:00") : std::string(rest));
}
} // namespace

Manifest parse_manifest(const json &j, std::string_view platform) {
  if (!j.is_object())
    throw ShellError("the update manifest is not a JSON object");
  Manifest m;
  m.version = text_member(j, "version", true);
  if (!parse_semver(m.version))
    throw ShellError("the update manifest's version is not a semantic version: " + m.version);
  m.notes = text_member(j, "notes", false);
  if (const auto date = text_member(j, "pub_date", false); !date.empty())
    m.date = date_text(date);
  const auto platforms = j.find("platforms");
  // The platform entry must be an object.
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[std::string(platform)].is_object())
    throw ShellError("the update manifest has no package for " + std::string(platform));
  const auto &entry = (*platforms)[std::string(platform)];
  m.url = text_member(entry, "url", true);
  auto signature =
      core::base64_decode(text_member(entry, "signature", true), core::Base64Padding::required);
  if (!signature.ok())
    throw ShellError("the update manifest's signature is not base64");
  m.signature = std::move(signature.bytes);
  return m;
}

} // namespace update

namespace {

// ---- the service -------------------------------------------------------------------

struct UpdaterState {
  fs::path program; // the running executable, as it was found at start-up
  std::mutex mutex;
  // Copied out under `mutex`, never used in place.
  std::optional<Manifest> pending; // the update the last check found
  // Keeps a second install from starting while one runs.
  std::atomic<bool> installing{false};
};

Task<json> check_op(Invoke inv) {
  const auto &config = inv.app->config();
  auto &state = inv.app->state<UpdaterState>();
  // Without an active updater, a key or an address, the answer is "no update", and `pending` keeps
  // its earlier value.
  if (!config.updater.active || config.updater.pubkey.empty() || config.updater.endpoints.empty())
    co_return json{{"available", false}};
  // If the running version is not a semantic version, any valid manifest counts as newer.
  const auto current = parse_semver(config.version);
  std::optional<Manifest> found;
  co_await blocking([&] {
    // Only the first address is asked.
    const auto manifest = fetch_manifest(config.updater, config.updater.endpoints.front());
    auto m = parse_manifest(manifest, platform_key());
    if (!current || compare(*parse_semver(m.version), *current) > 0)
      found = std::move(m);
  });
  {
    std::lock_guard lock(state.mutex);
    // Each completed check replaces the offer, and clears it when nothing newer was found.
    state.pending = found;
  }
  if (!found)
    co_return json{{"available", false}};
  co_return json{{"available", true},
                 {"version", found->version},
                 {"currentVersion", config.version},
                 {"date", found->date},
                 {"body", found->notes}};
}

Task<json> install_op(Invoke inv) {
  auto &state = inv.app->state<UpdaterState>();
  std::optional<Manifest> manifest;
  {
    std::lock_guard lock(state.mutex);
    // A copy taken under the lock, so a check running meanwhile cannot change this install's
    // manifest.
    manifest = state.pending;
  }
  if (!manifest)
    throw ShellError("there is no update to install: check for one first");
  // exchange returns the old value, so a second caller is refused; `done` clears the flag on every
  // exit after this, thrown or not.
  if (state.installing.exchange(true))
    throw ShellError("an update is already being installed");
  struct Done {
    std::atomic<bool> &flag;
    ~Done() { flag = false; }
  } done{state.installing};

  // The configured key is base64 of the key file's text, which parse_public_key then splits into
  // lines.
  const auto key =
      core::base64_decode(inv.app->config().updater.pubkey, core::Base64Padding::required);
  if (!key.ok())
    throw ShellError("the update public key is not base64");
  const PublicKey public_key = parse_public_key(key.bytes);
  const std::string running = inv.app->config().version;
  co_await blocking([&] {
    // The package file lives only inside this body, so its unnamed data goes when the body returns
    // or throws; path() reaches it as /proc/self/fd/N.
    const PackageFile file;
    download(*inv.app, inv.window, manifest->url, file.path());
    // The signature is checked before anything is unpacked.
    const auto comment = verify_signature(public_key, manifest->signature, file.path());
    // The signed version, not the manifest's word: an older package offered
    // as a newer one would install and be offered again for ever.
    install_package(file.path(), state.program.parent_path(), state.program.filename().string(),
                    [&](const std::string &marker) {
                      // Runs after unpacking and before the swap; a throw here leaves the
                      // program's folder as it was.
                      check_offered_version(signed_version(comment, marker, platform_key()),
                                            manifest->version, running);
                    });
  });
  // The page relaunches the program itself, so there is nothing to return.
  co_return nullptr;
}

} // namespace

Service updater_service(App &app) {
  auto state = std::make_shared<UpdaterState>();
  std::error_code ec;
  // On failure `program` stays empty; it is read once, at start-up.
  state->program = fs::read_symlink("/proc/self/exe", ec);
  app.manage(state);
  Service s;
  s.name = "updater";
  s.commands.emplace("check", async_command(check_op));
  s.commands.emplace("install", async_command(install_op));
  return s;
}

} // namespace shell::services
