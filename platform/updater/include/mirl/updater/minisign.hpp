#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirl/updater/error.hpp"

// minisign public keys and signatures, verified with Ed25519 (OpenSSL).
//
// A public key is held as the Base64 text of the two-line minisign public-key file
// ("untrusted comment: ..." then the key line). A signature is held as the Base64 text of
// the four-line signature file: untrusted comment, signature line, "trusted comment: ...",
// global signature line. Both algorithms are accepted: "Ed" signs the file itself, "ED"
// signs the BLAKE2b-512 hash of the file.

namespace mirl::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (with padding, no white space). Fails on anything else.
Result<std::string> decode_base64(std::string_view text);

// Reads the Base64 form of a public-key file. Error kind Config.
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Reads the Base64 form of a signature file. Error kind Signature.
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the key identifier, the signature of the data and the trusted comment's global
// signature, in that order. Error kind Signature, with a text naming what failed.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace mirl::updater
