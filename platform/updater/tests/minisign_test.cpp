/*
 * Checks the Base64 decoder, the key and signature parsers and the verifier against files made by
 * the minisign tool. Two key pairs are generated for each fixture, so the tests can tell a wrong
 * signer from altered data. Forgeries are made by decoding a genuine file, changing one part and
 * encoding it again, which leaves a single reason for each refusal.
 */
#include "mirl/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace mirl::updater {
namespace {

using test::MinisignKey;

TEST(Base64, DecodesStrictStandardForm) {
  EXPECT_EQ(decode_base64("").value(), "");
  EXPECT_EQ(decode_base64("TQ==").value(), "M");
  EXPECT_EQ(decode_base64("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64("TWFu").value(), "Man");
  // In order: missing padding, data after padding, too much padding, a trailing newline, the URL
  // alphabet, leading padding, and a further group after a padded one.
  for (const char* bad : {"TWF", "TW=u", "T===", "TWFu\n", "TW-u", "=WFu", "TQ==TWFu"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last byte is `e` and the first `x`, so overwriting the end with `X` or dropping the
    // first byte really changes the data.
    test::write_file(file_, std::string(100000, 'x') + "update");
    ours_key_ = parse_public_key(ours_.public_key()).value();
  }

  // Parses before verifying, as the updater does, and passes on whichever error comes first.
  Result<void> check(const std::string& signature, const std::string& data) const {
    auto parsed = parse_signature(signature);
    if (!parsed) return std::unexpected(parsed.error());
    return verify(ours_key_, *parsed, data);
  }

  // Members are built in this order, so the folder exists before the two key pairs are generated
  // in it.
  test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "update.bin";
  // Each pair needs a folder of its own because the key files have the same names.
  MinisignKey ours_{dir_.path() / "ours"};
  MinisignKey other_{dir_.path() / "other"};
  PublicKey ours_key_;
};

TEST_F(Minisign, PublicKeyIsTheBase64OfTheTwoLineFile) {
  // The configured form is the base64 of the whole two-line file minisign writes (its length
  // varies with the key id in the comment line).
  ASSERT_TRUE(parse_public_key(ours_.public_key()).has_value());
  const Error bad{Error::Kind::Config, "The updater public key is not a valid minisign public key"};
  EXPECT_EQ(parse_public_key("").error(), bad);
  EXPECT_EQ(parse_public_key(test::base64("untrusted comment: x\n")).error(), bad);
  // The key line alone is not the configured form.
  const auto file = decode_base64(ours_.public_key()).value();
  // The key line holds 2 algorithm, 8 identifier and 32 key bytes: 42 bytes make 56 Base64
  // characters.
  EXPECT_EQ(parse_public_key(file.substr(file.find('\n') + 1, 56)).error(), bad);
}

TEST_F(Minisign, VerifiesBothAlgorithmsAndRefusesEveryForgery) {
  const std::string data = test::read_file(file_);
  const std::string mismatch = "The update signature does not match the downloaded update";
  const std::string wrong_id =
      "The update was signed with another key than the updater public key (key identifier "
      "mismatch)";
  // Both forms must give the same errors, so the table is rebuilt with signatures of each.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (prehashed)");
    const auto good = ours_.sign(file_, legacy);
    const auto by_other = other_.sign(file_, legacy);
    EXPECT_EQ(parse_signature(good)->prehashed, !legacy);
    EXPECT_TRUE(check(good, data));

    struct Case {
      const char* name;
      std::string signature;
      std::string data;
      std::string text;
    };
    // The two identifier swaps separate the checks. With our identifier on a foreign signature
    // only the signature check can refuse; with a foreign identifier on our good signature only
    // the identifier check can.
    const std::vector<Case> cases{
        {"tampered data", good, data.substr(0, data.size() - 1) + "X", mismatch},
        {"truncated data", good, data.substr(1), mismatch},
        {"signed by another key", by_other, data, wrong_id},
        {"another key under our identifier", test::with_key_id_of(by_other, good), data, mismatch},
        {"our key under another identifier", test::with_key_id_of(good, by_other), data, wrong_id},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(check(c.signature, c.data).error(), (Error{Error::Kind::Signature, c.text}))
          << c.name;
    }
  }
}

TEST_F(Minisign, TrustedCommentIsCoveredByTheGlobalSignature) {
  auto file = decode_base64(ours_.sign(file_, false, "timestamp:1")).value();
  // The new text has the same length and the data signature is untouched, so the refusal can only
  // come from the signature over the comment.
  file.replace(file.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(check(test::base64(file), test::read_file(file_)).error().message,
            "The trusted comment of the update signature does not verify");
}

TEST_F(Minisign, RefusesMalformedSignatures) {
  const auto file = decode_base64(ours_.sign(file_)).value();
  const std::string bad = "The update signature is not a valid minisign signature";
  // Every line counts: drop each one in turn.
  for (std::size_t line = 0; line < 4; ++line) {
    std::string shorter;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // One past the newline, so each copied line keeps its own ending and the remaining file
      // stays well formed.
      const auto end = file.find('\n', at) + 1;
      if (i != line) shorter += file.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(parse_signature(test::base64(shorter)).error().message, bad) << line;
  }
  EXPECT_EQ(parse_signature(file).error().message, bad);  // not Base64
  auto other_algorithm = file;
  const auto line_start = file.find('\n') + 1;
  // The signature line holds 2 + 8 + 64 = 74 bytes, which take 25 groups of four, so 100
  // characters.
  auto line = decode_base64(file.substr(line_start, 100)).value();
  // Changes the second algorithm byte, turning `ED` into `EX`. The length stays the same, so the
  // line fits back into its place.
  line[1] = 'X';
  other_algorithm.replace(line_start, 100, test::base64(line));
  EXPECT_EQ(parse_signature(test::base64(other_algorithm)).error().message,
            "The update signature uses an unsupported signature algorithm");
}

}  // namespace
}  // namespace mirl::updater
