// Fuzz entry point: a minisign public-key file, a signature file and the signed data, each
// in the Base64 form the update service keeps them in, cut at lines "--mirl--". Reading
// never fails otherwise than with an error value, and whatever verifies stops verifying
// when the data changes. Then the same data is signed for real with a fixed test key and
// the input's first line as trusted comment: that signature, in both algorithms, verifies.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input.hpp"
#include "mirl/updater/minisign.hpp"

namespace {

using mirl::fuzz::check;
namespace updater = mirl::updater;

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t bits = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) bits |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) bits |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += digits[(bits >> 18) & 63];
    out += digits[(bits >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(bits >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[bits & 63] : '=';
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The fixed test key of this target (never a key of a release).
EVP_PKEY* test_key() {
  static const std::unique_ptr<EVP_PKEY, PkeyFree> key([] {
    std::array<unsigned char, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  }());
  return key.get();
}

std::string sign(std::string_view message) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, test_key()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    mirl::fuzz::fail("signing with the test key failed");
  }
  return signature;
}

std::string blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             EVP_blake2b512(), nullptr);
  return digest;
}

constexpr std::string_view kKeyId = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";

std::string public_key_file() {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(test_key(), reinterpret_cast<unsigned char*>(raw.data()), &length);
  return base64("untrusted comment: minisign public key\n" +
                base64("Ed" + std::string(kKeyId) + raw) + "\n");
}

std::string signature_file(std::string_view data, bool prehashed, std::string_view comment) {
  const std::string signature = sign(prehashed ? blake2b512(data) : std::string(data));
  const std::string global = sign(signature + std::string(comment));
  return base64("untrusted comment: signature from minisign secret key\n" +
                base64((prehashed ? "ED" : "Ed") + std::string(kKeyId) + signature) +
                "\ntrusted comment: " + std::string(comment) + "\n" + base64(global) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mirl::fuzz::bytes(data, size);
  const auto parts = mirl::fuzz::parts(input, "\n--mirl--\n", 3);
  (void)updater::decode_base64(input);
  const auto key = updater::parse_public_key(parts[0]);
  const auto signature = updater::parse_signature(parts[1]);
  if (key && signature && updater::verify(*key, *signature, parts[2])) {
    check(!updater::verify(*key, *signature, std::string(parts[2]) + "x"),
          "a signature verifies for other data");
  }

  const auto test_public = updater::parse_public_key(public_key_file());
  check(test_public.has_value(), "the test key does not read");
  // One line of the file: a line ends at "\n" or "\r\n".
  const std::string_view comment = input.substr(0, input.find_first_of("\r\n"));
  for (const bool prehashed : {false, true}) {
    const auto made = updater::parse_signature(signature_file(parts[2], prehashed, comment));
    check(made.has_value(), "a real signature does not read");
    check(made->trusted_comment == comment, "the trusted comment differs");
    check(updater::verify(*test_public, *made, parts[2]).has_value(),
          "a real signature does not verify");
    check(!updater::verify(*test_public, *made, std::string(parts[2]) + "x"),
          "a real signature verifies for other data");
  }
  return 0;
}
