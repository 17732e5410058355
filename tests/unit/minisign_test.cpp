/*
 * Checks verify_signature against real key and signature files that the minisign command writes
 * once per suite into a temporary folder: two key pairs, a prehashed and a legacy signature of the
 * package by the first key, and one by the second. A file is read as lines (untrusted comment,
 * Base64 signature, trusted comment, Base64 global signature). One line may be replaced, and the
 * whole file is Base64 encoded again, since verify_signature takes each file's text in Base64.
 * Results are reduced to "ok" or the error message.
 */
#include "shell/plugins/updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/plugins/updater/base64.h"
#include "tests/support/update_signing.h"

namespace {

namespace fs = std::filesystem;
using shell::testing::read_file;
using shell::testing::write_file;
using shell::updater::verify_signature;

// Decodes with the updater's own Base64 decoder; on failure it records the failure and returns an
// empty string, so the test carries on.
std::string unbase64(std::string_view text) {
  auto bytes = shell::updater::base64_decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// getline drops each '\n' but keeps a '\r', so CRLF files come back with '\r' at each line's end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + std::string(ending);
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys and signatures made by the minisign tool itself, the peer that release builds are signed
// with.
class Minisign : public ::testing::Test {
 protected:
  // -G -W makes a key pair without a password, -S signs, -l asks for the legacy form, -x names the
  // signature file and -t sets the trusted comment.
  static void SetUpTestSuite() {
    ASSERT_EQ(sodium_init() >= 0, true);
    char pattern[] = "/tmp/pelsor-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new fs::path(pattern);
    using namespace std::string_literals;
    // Bytes that are not text: a zero byte among them, and one above 0x7f.
    package_ = new std::string("package bytes\n\x00\x01\xff the rest"s);
    // The s suffix on the literal above keeps the zero byte and everything after it; a plain char
    // pointer would end there.
    write_file(*dir_ / "package", *package_);

    run("minisign -G -W -p key.pub -s key.sec");
    run("minisign -G -W -p other.pub -s other.sec");
    run("minisign -S -s key.sec -m package -x prehashed.minisig -t 'release 0.1.3558'");
    run("minisign -S -l -s key.sec -m package -x legacy.minisig -t 'release 0.1.3558'");
    run("minisign -S -s other.sec -m package -x other.minisig");
  }

  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete package_;
  }

  static void run(const std::string& command) {
    // Runs in the suite folder with output discarded and input from /dev/null, so the tool cannot
    // wait for typing; a non-zero exit fails.
    std::string full = "cd '" + dir_->string() + "' && " + command + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  static std::string file(const char* name) { return read_file(*dir_ / name); }
  static std::string file_base64(const char* name) { return shell::testing::base64_encode(file(name)); }

  static std::string verify(const std::string& package, const std::string& signature_base64,
                            const std::string& key_base64) {
    auto result = verify_signature(bytes_of(package), signature_base64, key_base64);
    return result ? "ok" : result.error().message;
  }

  // The signature file with one line replaced.
  static std::string signature_with_line(const char* name, std::size_t index, const std::string& line) {
    // at throws for an index past the last line; the lines are rejoined with '\n' and the whole
    // file is re-encoded.
    auto lines = lines_of(file(name));
    lines.at(index) = line;
    return shell::testing::base64_encode(join_lines(lines));
  }

  static fs::path* dir_;
  static std::string* package_;
};

fs::path* Minisign::dir_ = nullptr;
std::string* Minisign::package_ = nullptr;

TEST_F(Minisign, SignatureFilesOfBothFormsVerify) {
  // The tool's default signs the BLAKE2b-512 digest ("ED"); -l signs the bytes themselves ("Ed").
  EXPECT_EQ(unbase64(lines_of(file("prehashed.minisig")).at(1)).substr(0, 2), "ED");
  EXPECT_EQ(unbase64(lines_of(file("legacy.minisig")).at(1)).substr(0, 2), "Ed");
  EXPECT_EQ(verify(*package_, file_base64("prehashed.minisig"), file_base64("key.pub")), "ok");
  EXPECT_EQ(verify(*package_, file_base64("legacy.minisig"), file_base64("key.pub")), "ok");
}

TEST_F(Minisign, AnyChangedByteOfThePackageFails) {
  for (const char* sig : {"prehashed.minisig", "legacy.minisig"}) {
    // Flips the lowest bit at the first, middle and last byte: with the 26-byte package these are
    // indices 0, 13 (the newline) and 25.
    for (std::size_t i : {std::size_t{0}, package_->size() / 2, package_->size() - 1}) {
      std::string changed = *package_;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      EXPECT_EQ(verify(changed, file_base64(sig), file_base64("key.pub")), "InvalidSignature") << sig << " " << i;
    }
    EXPECT_EQ(verify(*package_ + "x", file_base64(sig), file_base64("key.pub")), "InvalidSignature") << sig;
    EXPECT_EQ(verify("", file_base64(sig), file_base64("key.pub")), "InvalidSignature") << sig;
  }
}

TEST_F(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  auto sig = signature_with_line("prehashed.minisig", 2, "trusted comment: release 9.9.9");
  EXPECT_EQ(verify(*package_, sig, file_base64("key.pub")), "InvalidSignature");
}

// Flips the top bit of the last byte of the signature line and of the global line. That byte lies
// past the algorithm tag and key id, so the id check passes and the cryptographic check fails.
TEST_F(Minisign, ChangedSignatureBytesFail) {
  for (std::size_t line : {std::size_t{1}, std::size_t{3}}) {
    std::string bytes = unbase64(lines_of(file("prehashed.minisig")).at(line));
    bytes.back() = static_cast<char>(bytes.back() ^ 0x80);
    EXPECT_EQ(verify(*package_, signature_with_line("prehashed.minisig", line, shell::testing::base64_encode(bytes)),
                     file_base64("key.pub")),
              "InvalidSignature")
        << line;
  }
}

TEST_F(Minisign, ASignatureByAnotherKeyNamesAnUnexpectedKeyId) {
  EXPECT_EQ(verify(*package_, file_base64("other.minisig"), file_base64("key.pub")), "UnexpectedKeyId");
  EXPECT_EQ(verify(*package_, file_base64("prehashed.minisig"), file_base64("other.pub")), "UnexpectedKeyId");
  // The other key's id on this key's signature: the id is compared before any verification.
  std::string line = unbase64(lines_of(file("prehashed.minisig")).at(1));
  // Bytes 2 to 9 of a decoded signature or key line hold the key id, after the two-byte algorithm
  // tag. Copying in the other key's id turns what would be InvalidSignature into UnexpectedKeyId.
  line.replace(2, 8, unbase64(lines_of(file("other.pub")).at(1)).substr(2, 8));
  EXPECT_EQ(verify(*package_, signature_with_line("prehashed.minisig", 1, shell::testing::base64_encode(line)),
                   file_base64("key.pub")),
            "UnexpectedKeyId");
}

// Setting the key's second byte to 'D' still verifies the legacy ('Ed') signature, so the key's
// algorithm letter is not matched against the signature's.
TEST_F(Minisign, KeysMarkedWithEitherAlgorithmLetterAreRead) {
  auto key_lines = lines_of(file("key.pub"));
  std::string key = unbase64(key_lines.at(1));
  key[1] = 'D';
  key_lines.at(1) = shell::testing::base64_encode(key);
  EXPECT_EQ(verify(*package_, file_base64("legacy.minisig"), shell::testing::base64_encode(join_lines(key_lines))),
            "ok");
}

TEST_F(Minisign, FilesWithCarriageReturnsVerify) {
  auto crlf = [](const std::string& text) { return shell::testing::base64_encode(join_lines(lines_of(text), "\r\n")); };
  EXPECT_EQ(verify(*package_, crlf(file("prehashed.minisig")), crlf(file("key.pub"))), "ok");
  EXPECT_EQ(verify(*package_, crlf(file("legacy.minisig")), crlf(file("key.pub"))), "ok");
  // Without a final line ending, and with only the signature in CRLF form.
  auto lines = lines_of(file("legacy.minisig"));
  std::string last_open = join_lines(lines, "\r\n");
  last_open.resize(last_open.size() - 2);
  EXPECT_EQ(verify(*package_, shell::testing::base64_encode(last_open), file_base64("key.pub")), "ok");
}

// Each case is a whole key file, Base64 encoded. Encoding faults: empty, comment line only, key
// bytes one short or one long, a trailing space, a '!' in the Base64 line, a lone '\r'. Algorithm
// faults: second byte 'x', or a lowercase first byte.
TEST_F(Minisign, MalformedKeyFilesAreRefused) {
  auto key_lines = lines_of(file("key.pub"));
  std::string key = unbase64(key_lines.at(1));
  struct Case {
    std::string file;
    const char* message;
  };
  std::string wrong_algorithm = key;
  wrong_algorithm[1] = 'x';
  std::string lower_first = key;
  lower_first[0] = 'e';
  const Case cases[] = {
      {"", "InvalidEncoding"},
      {key_lines.at(0), "InvalidEncoding"},
      {key_lines.at(0) + "\n", "InvalidEncoding"},
      {key_lines.at(0) + "\n" + shell::testing::base64_encode(key.substr(0, 41)) + "\n", "InvalidEncoding"},
      {key_lines.at(0) + "\n" + shell::testing::base64_encode(key + "x") + "\n", "InvalidEncoding"},
      {key_lines.at(0) + "\n" + key_lines.at(1) + " \n", "InvalidEncoding"},
      {key_lines.at(0) + "\n" + key_lines.at(1).substr(0, 20) + "!" + key_lines.at(1).substr(21) + "\n",
       "InvalidEncoding"},
      // A lone carriage return is no line ending.
      {key_lines.at(0) + "\r" + key_lines.at(1) + "\n", "InvalidEncoding"},
      {key_lines.at(0) + "\n" + shell::testing::base64_encode(wrong_algorithm) + "\n", "UnsupportedAlgorithm"},
      {key_lines.at(0) + "\n" + shell::testing::base64_encode(lower_first) + "\n", "UnsupportedAlgorithm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(*package_, file_base64("prehashed.minisig"), shell::testing::base64_encode(c.file)), c.message)
        << c.file;
  }
}

// Cases: empty, global line missing with or without a final newline, signature or global bytes one
// short or one long, a line that is not Base64, a trusted comment prefix lacking its space or
// capitalised, and second byte 'd' + 1, neither 'd' nor 'D'.
TEST_F(Minisign, MalformedSignatureFilesAreRefused) {
  auto lines = lines_of(file("prehashed.minisig"));
  std::string sig = unbase64(lines.at(1));
  std::string global = unbase64(lines.at(3));
  auto with = [&](std::size_t index, const std::string& line) {
    return signature_with_line("prehashed.minisig", index, line);
  };
  std::string wrong_algorithm = sig;
  wrong_algorithm[1] = 'd' + 1;
  struct Case {
    std::string signature_base64;
    const char* message;
  };
  const Case cases[] = {
      {shell::testing::base64_encode(""), "InvalidEncoding"},
      {shell::testing::base64_encode(lines.at(0) + "\n" + lines.at(1) + "\n" + lines.at(2) + "\n"), "InvalidEncoding"},
      {shell::testing::base64_encode(lines.at(0) + "\n" + lines.at(1) + "\n" + lines.at(2)), "InvalidEncoding"},
      {with(1, shell::testing::base64_encode(sig.substr(0, 73))), "InvalidEncoding"},
      {with(1, shell::testing::base64_encode(sig + "x")), "InvalidEncoding"},
      {with(1, "not base64"), "InvalidEncoding"},
      {with(2, "trusted comment:release 0.1.3558"), "InvalidEncoding"},
      {with(2, "Trusted comment: release 0.1.3558"), "InvalidEncoding"},
      {with(3, shell::testing::base64_encode(global.substr(0, 63))), "InvalidEncoding"},
      {with(3, shell::testing::base64_encode(global + "x")), "InvalidEncoding"},
      {with(1, shell::testing::base64_encode(wrong_algorithm)), "UnsupportedAlgorithm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(*package_, c.signature_base64, file_base64("key.pub")), c.message) << c.signature_base64;
  }
}

// Faults of the outer Base64 layer surface as the decoder's own text: '!' is symbol 33 at offset
// 4, and "Zg" lacks its padding.
TEST_F(Minisign, OuterBase64FaultsAndNonTextAreReportedAsSuch) {
  EXPECT_EQ(verify(*package_, file_base64("prehashed.minisig"), "Zm9v!"), "Invalid symbol 33, offset 4.");
  EXPECT_EQ(verify(*package_, "Zg", file_base64("key.pub")), "Invalid padding");
  // The bare key line (Base64 of binary key bytes) instead of the Base64 of the key file.
  std::string bare_key = lines_of(file("key.pub")).at(1);
  // The bare key line decodes to binary bytes rather than UTF-8 text; the message must quote the
  // input and contain both phrases checked below.
  auto key_result = verify_signature(bytes_of(*package_), file_base64("prehashed.minisig"), bare_key);
  ASSERT_FALSE(key_result);
  EXPECT_NE(key_result.error().message.find("`" + bare_key + "`"), std::string::npos) << key_result.error().message;
  EXPECT_NE(key_result.error().message.find("cannot be decoded as Base64 text"), std::string::npos);
  EXPECT_NE(key_result.error().message.find("signature file"), std::string::npos);
  // Overlong encodings and surrogates are no UTF-8 text either.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xe2\x82"}) {
    // Each of these decodes from Base64 but is not valid UTF-8, so it is refused as non-text.
    auto r = verify_signature(bytes_of(*package_), shell::testing::base64_encode(bad), file_base64("key.pub"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("cannot be decoded as Base64 text"), std::string::npos) << r.error().message;
  }
}

}  // namespace
