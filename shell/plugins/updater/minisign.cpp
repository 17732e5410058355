/*
 * Checks a package against a minisign signature. The public key and signature files arrive wrapped
 * in Base64; they are unwrapped into text, split into lines, and decoded into fixed-size structs.
 * verify_signature then checks that the key ids match, then the Ed25519 signature over the data
 * (or over its BLAKE2b-512 digest when prehashed), then the global signature over the signature
 * bytes followed by the trusted comment. Each format or verification failure maps to one of the
 * short error names below, and libsodium is initialised once before use. package_digest is a
 * separate SHA-256 helper built on the same library.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/base/fatal.h"
#include "shell/core/base/utf8.h"
#include "shell/plugins/updater/base64.h"

namespace shell::updater {

namespace {

constexpr std::string_view k_invalid_encoding = "InvalidEncoding";
constexpr std::string_view k_unsupported_algorithm = "UnsupportedAlgorithm";
constexpr std::string_view k_unexpected_key_id = "UnexpectedKeyId";
constexpr std::string_view k_invalid_signature = "InvalidSignature";
constexpr std::string_view k_trusted_comment_prefix = "trusted comment: ";

constexpr std::size_t k_key_id_size = 8;
constexpr std::size_t k_public_key_size = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t k_signature_size = crypto_sign_BYTES;
static_assert(k_public_key_size == 32 && k_signature_size == 64);
// A decoded line is laid out as two algorithm bytes, the 8-byte key id, then the key or the
// signature.
constexpr std::size_t k_key_line_size = 2 + k_key_id_size + k_public_key_size;       // 42
constexpr std::size_t k_signature_line_size = 2 + k_key_id_size + k_signature_size;  // 74

using KeyId = std::array<std::uint8_t, k_key_id_size>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, k_public_key_size> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": made over the BLAKE2b-512 digest of the data
  KeyId key_id{};
  std::array<std::uint8_t, k_signature_size> signature{};
  // The text after the prefix on the third line, without its line ending; global_signature covers
  // it.
  std::string trusted_comment;
  std::array<std::uint8_t, k_signature_size> global_signature{};
};

// The text of a minisign file, which callers hand over wrapped once more in Base64.
Result<std::string> decode_file_text(std::string_view base64_text) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // Only UTF-8 validity is checked here, and the lines are parsed later. The error quotes the
  // whole input as given.
  if (!is_utf8(text)) {
    return fail("`" + std::string(base64_text) +
                "` cannot be decoded as Base64 text: the decoded bytes are not UTF-8. Give the "
                "Base64 of the whole content of a signature file (or public key file), not of "
                "the bare key or signature.");
  }
  return text;
}

// Lines end at a line feed; a carriage return just before it belongs to the line ending.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Text without a final line feed still yields its last piece, and text ending in a line feed
  // yields an empty last line, so "a\nb\n" gives "a", "b" and "". A carriage return not directly
  // before a line feed stays in the line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
}

std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

bool is_supported_algorithm(const std::vector<std::uint8_t>& line) {
  // Callers pass lines already checked to their fixed sizes, so indexes 0 and 1 exist. "Ed" marks
  // a plain signature and "ED" a prehashed one; key lines accept either.
  return line[0] == 'E' && (line[1] == 'd' || line[1] == 'D');
}

Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = split_lines(text);
  // The first line is an untrusted comment and is not read; the key is on the second.
  if (lines.size() < 2) return fail(std::string(k_invalid_encoding));
  auto line = decode_line(lines[1], k_key_line_size);
  if (!line) return fail(std::string(k_invalid_encoding));
  if (!is_supported_algorithm(*line)) return fail(std::string(k_unsupported_algorithm));
  PublicKey key;
  std::memcpy(key.key_id.data(), line->data() + 2, k_key_id_size);
  std::memcpy(key.key.data(), line->data() + 2 + k_key_id_size, k_public_key_size);
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  auto lines = split_lines(text);
  // The expected layout is an untrusted comment, the signature line, the trusted comment line, and
  // the global signature line; extra lines are ignored. Encoding checks come before the algorithm
  // check, so a broken file with an unknown algorithm reports InvalidEncoding.
  if (lines.size() < 4) return fail(std::string(k_invalid_encoding));
  auto line = decode_line(lines[1], k_signature_line_size);
  if (!line || !lines[2].starts_with(k_trusted_comment_prefix)) {
    return fail(std::string(k_invalid_encoding));
  }
  auto global = decode_line(lines[3], k_signature_size);
  if (!global) return fail(std::string(k_invalid_encoding));
  if (!is_supported_algorithm(*line)) return fail(std::string(k_unsupported_algorithm));
  Signature sig;
  sig.prehashed = (*line)[1] == 'D';
  std::memcpy(sig.key_id.data(), line->data() + 2, k_key_id_size);
  std::memcpy(sig.signature.data(), line->data() + 2 + k_key_id_size, k_signature_size);
  sig.trusted_comment = std::string(lines[2].substr(k_trusted_comment_prefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), k_signature_size);
  return sig;
}

void ensure_sodium() {
  // The static is initialised once, on the first call, and C++ runs that initialisation only once
  // even with concurrent callers. sodium_init returns 0 on first success and 1 when already
  // initialised, so both pass; -1 stops the program through fatal.
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium could not be initialised");
}

}  // namespace

Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view public_key_base64) {
  ensure_sodium();

  auto key_text = decode_file_text(public_key_base64);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(key.error());

  auto signature_text = decode_file_text(signature_base64);
  if (!signature_text) return std::unexpected(signature_text.error());
  auto sig = read_signature(*signature_text);
  if (!sig) return std::unexpected(sig.error());

  // Key ids are compared before any cryptography, so a signature made with another key fails with
  // UnexpectedKeyId rather than InvalidSignature.
  if (sig->key_id != key->key_id) return fail(std::string(k_unexpected_key_id));

  int verified;
  // A prehashed signature signs the 64-byte unkeyed BLAKE2b digest of the data, not the data
  // itself.
  if (sig->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
  }
  if (verified != 0) return fail(std::string(k_invalid_signature));

  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes, so
  // changing the comment or pairing it with another signature fails here.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0) {
    return fail(std::string(k_invalid_signature));
  }
  return {};
}

PackageDigest package_digest(std::span<const std::uint8_t> bytes) {
  // This also uses libsodium, so it initialises it the same way. The static_assert ties
  // PackageDigest's 32 bytes to SHA-256's output size.
  ensure_sodium();
  static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<PackageDigest>);
  PackageDigest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

}  // namespace shell::updater
