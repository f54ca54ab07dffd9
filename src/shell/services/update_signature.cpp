// Ed25519 signatures in minisign's file forms, checked with OpenSSL 3.
//
// Public key line: base64 of "Ed" + key id (8) + key (32). Signature file:
//   untrusted comment: ...
//   base64 of algorithm ("Ed" legacy, "ED" prehashed) + key id (8) + signature (64)
//   trusted comment: <text>
//   base64 of the global signature (64) over signature + <text>
// A prehashed signature signs the file's BLAKE2b-512 digest, a legacy one the file.
#include "core/base64.hpp"
#include "shell/services/updater.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace shell::services::update {

namespace fs = std::filesystem;

namespace {

// Empty lines are dropped after a trailing \r is removed, so the indexes below count only lines
// with text.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty())
      lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A single deleter serves both OpenSSL types through overloads.
struct Free {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey &key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, Free> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  // Ed25519 is set up without a digest, in OpenSSL's one-shot form; only a setup failure throws,
  // and a bad signature just returns false.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw ShellError("the signature check could not be set up");
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                          message.size()) == 1;
}

std::ifstream open_package(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw ShellError("the update package could not be read");
  return in;
}

std::string blake2b512_of(const fs::path &file) {
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    throw ShellError("the signature check could not be set up");
  auto in = open_package(file);
  std::vector<char> buf(1 << 16);
  // The loop ends at end of file, which sets failbit; badbit means a read error.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad())
    throw ShellError("the update package could not be read");
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(digest.data()), &len);
  digest.resize(len);
  return digest;
}

std::string whole(const fs::path &file) {
  // The legacy form signs the file itself, so the whole package is held in memory.
  auto in = open_package(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kTrusted = "trusted comment: ";
const std::string kNotVerified = "the update package's signature does not verify";

} // namespace

PublicKey parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  // One line, or two with a comment line first; the key is always the last line with text.
  if (lines.empty() || lines.size() > 2)
    throw ShellError("the update public key is not a minisign public key");
  const auto raw = core::base64_decode(lines.back(), core::Base64Padding::required);
  // 42 = 2 (algorithm) + 8 (key id) + 32 (key).
  if (!raw.ok() || raw.bytes.size() != 42 || raw.bytes.compare(0, 2, "Ed") != 0)
    throw ShellError("the update public key is not a minisign public key");
  PublicKey key;
  std::copy_n(raw.bytes.begin() + 2, 8, key.id.begin());
  std::copy_n(raw.bytes.begin() + 10, 32, key.key.begin());
  return key;
}

std::string verify_signature(const PublicKey &key, std::string_view signature_text,
                             const fs::path &file) {
  const auto lines = lines_of(signature_text);
  const auto malformed = ShellError("the update package's signature is malformed");
  // Exactly four lines with text; the first is not read, and the third must begin with the trusted
  // prefix.
  if (lines.size() != 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw malformed;
  const auto sig_text = core::base64_decode(lines[1], core::Base64Padding::required);
  const auto global = core::base64_decode(lines[3], core::Base64Padding::required);
  // 74 = 2 + 8 + 64, and the global signature is 64 bytes.
  if (!sig_text.ok() || sig_text.bytes.size() != 74 || !global.ok() || global.bytes.size() != 64)
    throw malformed;
  const std::string &sig = sig_text.bytes;
  const auto algorithm = sig.substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    throw malformed;
  // A different key id is refused before any hashing.
  if (std::memcmp(key.id.data(), sig.data() + 2, key.id.size()) != 0)
    throw ShellError("the update package was signed with another key");
  const std::string_view signature = std::string_view(sig).substr(10);
  // "ED" signs the file's 64-byte BLAKE2b digest, and "Ed" signs the file itself.
  const std::string message = algorithm == "ED" ? blake2b512_of(file) : whole(file);
  if (!ed25519_verify(key, signature, message))
    throw ShellError(kNotVerified);
  // The trusted comment is signed too; minisign refuses a file whose comment was changed.
  const std::string trusted(lines[2].substr(kTrusted.size()));
  // The global signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this signature.
  if (!ed25519_verify(key, global.bytes, std::string(signature) + trusted))
    throw ShellError(kNotVerified);
  // The comment without its prefix, as signed_version reads it.
  return trusted;
}

} // namespace shell::services::update
