/*
 * Decodes minisign keys and signatures and checks data against them with OpenSSL. Both parsers
 * undo two layers of Base64, first the whole file and then its key or signature lines, and check
 * each decoded length before copying fixed slices. verify takes their results and needs two
 * Ed25519 checks to pass, one over the data or its hash and one over the trusted comment. Nothing
 * is shared between calls.
 */
#include "mirl/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace mirl::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Gives the six-bit value of a character, or -1 for one outside the alphabet. '=' also gives -1,
// so the decoder has to deal with padding first.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text, without their "\n" or "\r\n" ends; a last empty line is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while an empty line in the middle is kept and counts towards the line total.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N characters without checking, so callers must make sure that from holds at least
// that many.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::transform(from.begin(), from.begin() + N, to.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
}

Error signature_error(std::string text) { return {Error::Kind::Signature, std::move(text)}; }

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires a null one here.
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // The message goes in as one piece, since OpenSSL offers Ed25519 only in this one-shot form.
  // Only 1 means a match: 0 and negative results both count as failure.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

// Empty text decodes to an empty string, which the parsers then reject by their line and length
// checks. The error kind is Config, and the parsers put their own error in its place.
Result<std::string> decode_base64(std::string_view text) {
  const Error bad{Error::Kind::Config, "Invalid Base64 text"};
  if (text.size() % 4 != 0) return std::unexpected(bad);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding is accepted only in the third and fourth place of the last group. Its zero value
      // merely fills the bits that are not written out below.
      if (c == '=' && last && j >= 2) {
        ++padding;
        values[j] = 0;
        continue;
      }
      // A padding sign followed by a character is not Base64.
      if (padding > 0) return std::unexpected(bad);
      values[j] = base64_value(c);
      if (values[j] < 0) return std::unexpected(bad);
    }
    // Four six-bit values make 24 bits, or three bytes. "TWE=" has the values 19, 22, 4 and 0,
    // which give 0x4D6100; with one padding sign only 0x4D and 0x61 are written, the text "Ma".
    const unsigned bits =
        (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
        (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  const Error bad{Error::Kind::Config, "The updater public key is not a valid minisign public key"};
  const auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(bad);
  const auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(bad);
  const auto key_line = decode_base64(lines[1]);
  // 42 bytes are the two-letter algorithm, the 8-byte key identifier and the 32-byte key. A public
  // key is always marked "Ed", even when its signatures use "ED".
  if (!key_line || key_line->size() != 42 || !key_line->starts_with("Ed")) {
    return std::unexpected(bad);
  }
  PublicKey key;
  copy_bytes(std::string_view(*key_line).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*key_line).substr(10, 32), key.key);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  const Error bad = signature_error("The update signature is not a valid minisign signature");
  const auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(bad);
  const auto lines = split_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(bad);
  }
  const auto signature_line = decode_base64(lines[1]);
  const auto global_line = decode_base64(lines[3]);
  // 74 bytes are the algorithm, the 8-byte key identifier and the 64-byte signature. The global
  // line is a bare 64-byte signature with no header.
  if (!signature_line || signature_line->size() != 74 || !global_line ||
      global_line->size() != 64) {
    return std::unexpected(bad);
  }
  Signature signature;
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(
        signature_error("The update signature uses an unsupported signature algorithm"));
  }
  copy_bytes(std::string_view(*signature_line).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(*signature_line).substr(10, 64), signature.signature);
  // Kept without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(std::string_view(*global_line), signature.global_signature);
  return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // Comparing identifiers first gives a wrong key its own message; a match proves nothing until
  // the signatures are checked.
  if (signature.key_id != key.key_id) {
    return std::unexpected(signature_error(
        "The update was signed with another key than the updater public key (key identifier "
        "mismatch)"));
  }
  std::optional<std::string> hash;
  if (signature.prehashed) {
    hash = blake2b512(data);
    if (!hash) return std::unexpected(signature_error("Cannot hash the update with BLAKE2b-512"));
  }
  // A prehashed signature is checked over the 64 raw hash bytes, the other form over the data
  // itself. hash stays empty in the second case, which is what selects data here.
  if (!ed25519_verify(key.key, signature.signature, hash ? std::string_view(*hash) : data)) {
    return std::unexpected(
        signature_error("The update signature does not match the downloaded update"));
  }
  // The global signature covers the 64 signature bytes followed directly by the comment text, so a
  // 20-character comment makes an 84-byte message. This ties the comment to this signature: it
  // cannot be changed or moved to another one unnoticed.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, global_message)) {
    return std::unexpected(
        signature_error("The trusted comment of the update signature does not verify"));
  }
  return {};
}

}  // namespace mirl::updater
