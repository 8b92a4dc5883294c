/*
 * Tests the minisign reader: decode_public_key takes the Base64 of a minisign public-key file as
 * held in configuration, parse_signature_file splits a signature file into its fields, and verify
 * checks a package's bytes against a signature file and a decoded key. Signatures come from the
 * KeyPair helpers, and tables of damaged keys and signature files name the fragment of failure
 * text each must give. Some tests also run the minisign program on the same files, so that the
 * line ends, comments and Base64 accepted here match what minisign itself verifies.
 */
#include "framework/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "signing.hpp"

namespace launcher::framework::updater {
namespace {

using namespace updater_test;

// Made on first call and kept for the rest of the process, so every test signs and decodes with
// the same key.
const KeyPair& our_key() {
  static const KeyPair pair = KeyPair::build_or_new();
  return pair;
}
// A default-built second pair, also made once, whose signatures carry a key id other than
// our_key's.
const KeyPair& other_key() {
  static const KeyPair pair;
  return pair;
}

// The text with its first "/" replaced by the byte 0xAF, which libsodium's decoder reads as "/" too.
std::string high_byte_for_slash(std::string text) {
  const auto at = text.find('/');
  // Throws rather than return the text unchanged, so a case meant to hold a high byte cannot
  // quietly test an unchanged text.
  if (at == std::string::npos) throw std::runtime_error("no \"/\" in " + text);
  text[at] = '\xAF';
  return text;
}

// The lines of `text` (each ended by a line feed) ended by `end` instead, the last one only when
// `final_end`.
std::string with_line_ends(const std::string& text, const std::string& end, bool final_end) {
  std::string out;
  // Every line gets `end`; without final_end the last one is cut off again, so "a\nb\n" with
  // "\r\n" and no final end becomes "a\r\nb".
  for (const auto& line : lines_of(text)) out += line + end;
  if (!final_end) out.resize(out.size() - end.size());
  return out;
}

// The line ends that minisign reads, applied to a file written with line feeds.
struct LineEnds {
  const char* name;
  const char* end;
  bool final_end;
};
// The four forms are crossed over both the public-key file and the signature file in the line-end
// test.
constexpr LineEnds kLineEnds[] = {
    {"LF", "\n", true},
    {"LF, the last line without one", "\n", false},
    {"CR LF", "\r\n", true},
    {"CR LF, the last line without one", "\r\n", false},
};

// Whether Debian's minisign verifies `content` against the signature file and the public-key file texts.
bool minisign_verifies(const std::string& public_key_file, const std::string& signature, const std::string& content) {
  // Writes key, package and signature into a fresh scratch folder and runs minisign quietly in
  // verify mode on them; only exit status zero counts as verified.
  TempDir scratch;
  write_file(scratch / "key.pub", public_key_file);
  write_file(scratch / "package", content);
  write_file(scratch / "package.minisig", signature);
  return run({MINISIGN_PROGRAM, "-q", "-V", "-p", (scratch / "key.pub").string(), "-m", (scratch / "package").string(),
              "-x", (scratch / "package.minisig").string()}) == 0;
}

// Throws on a decode failure, so a key can be built in an initializer where ASSERT cannot stop the
// test.
PublicKey decoded(const std::string& config) {
  auto key = decode_public_key(config);
  if (!key) throw std::runtime_error(key.error());
  return key.value();
}

TEST(MinisignKey, TheConfiguredKeyDecodesAndSignaturesOfTheBuildsKeyVerifyWithIt) {
  // The key from build settings must decode; signing with our_key and verifying with this key is
  // checked only when TEST_MINISIGN_DIR is defined.
  auto key = decode_public_key(build_settings::kUpdaterPubkey);
  ASSERT_TRUE(key) << key.error();
#ifdef TEST_MINISIGN_DIR
  EXPECT_TRUE(verify(key.value(), our_key().sign("package"), "package"));
#endif
}

TEST(MinisignKey, OnlyTheExact114ByteTwoLineFileIsAKey) {
  // The configuration form is the Base64 of a 114-byte file: a 56-character comment, a line feed,
  // the 56-character Base64 key line and a line feed, which makes 152 Base64 characters.
  const std::string good = our_key().config_form();
  const std::string file = unbase64(good);
  const std::string comment = file.substr(0, 56), key_line = file.substr(57, 56);
  // The comment's characters from position 40 on, 16 of them, are the key id in hex, which
  // decoding must match.
  const std::string id = comment.substr(40);
  // The key line decodes to 42 bytes: a two-byte algorithm tag, the 8-byte key id and the 32-byte
  // Ed25519 key that the success check compares.
  const std::string raw_key = unbase64(key_line);
  // Our key id with an Ed25519 key of 0xFF bytes: a key line that is sure to hold "/".
  const std::string slashed_key_line = base64(raw_key.substr(0, 10) + std::string(32, '\xFF'));
  ASSERT_TRUE(decode_public_key(base64(comment + "\n" + slashed_key_line + "\n")));
  const struct {
    const char* name;
    std::string config;
    const char* error;  // empty: decodes
  } cases[] = {
      {"the configuration form", good, ""},
      {"one character short", good.substr(0, 151), "not the Base64 of a 114-byte"},
      {"not Base64", std::string(152, '*'), "not the Base64 of a 114-byte"},
      {"a line break inside the Base64", good.substr(0, 76) + "\n" + good.substr(76), "not the Base64 of a 114-byte"},
      {"minisign's own file (54-character comment)",
       base64("untrusted comment: minisign public key " + id + "\n" + key_line + "\n"), "not the Base64 of a 114-byte"},
      {"a carriage return alone ending the last line", base64(file.substr(0, 113) + "\r"),
       "not the Base64 of a 114-byte"},
      {"lines ended by CR CR LF", base64(comment + "\r\r\n" + key_line + "\r\r\n"), "not the Base64 of a 114-byte"},
      {"an empty line after the key", base64(file + "\n"), "not the Base64 of a 114-byte"},
      {"a blank after the key line", base64(comment + "\n" + key_line + " "), "not the Base64 of a 114-byte"},
      {"lines of 55 and 57 characters, CR LF", base64(comment.substr(0, 55) + "\r\n" + key_line + "A\r\n"),
       "two 56-character"},
      {"lines of 55 and 57 characters", base64(comment.substr(0, 55) + "\n" + key_line + "A\n"), "two 56-character"},
      {"a comment of another kind", base64("trusted comment: minisign public key: xx" + id + "\n" + key_line + "\n"),
       "does not begin with \"untrusted comment: \""},
      {"a key line that is not Base64", base64(comment + "\n" + std::string(56, '!') + "\n"), "not the Base64 of a 42"},
      {"another algorithm", base64(comment + "\n" + base64("ED" + raw_key.substr(2)) + "\n"), "not an Ed25519"},
      {"a comment naming another id", base64(comment.substr(0, 40) + "0123456789ABCDEF\n" + key_line + "\n"),
       "does not end with its key id"},
      {"a byte from 0x80 up in the Base64 (read as \"/\" by libsodium)", "\xC3" + good.substr(1),
       "not the Base64 of a 114-byte"},
      {"padding in the middle", good.substr(0, 3) + "=" + good.substr(4), "not the Base64 of a 114-byte"},
      {"padding where none belongs", good + "====", "not the Base64 of a 114-byte"},
      {"a key line holding a byte from 0x80 up where its Base64 has \"/\"",
       base64(comment + "\n" + high_byte_for_slash(slashed_key_line) + "\n"), "not the Base64 of a 42"},
      {"a key line with padding in the middle",
       base64(comment + "\n" + key_line.substr(0, 3) + "=" + key_line.substr(4) + "\n"), "not the Base64 of a 42"},
      {"the id in lower case",
       base64(comment.substr(0, 40) +
              [&] {
                // The same hex digits in lower case: the comment must carry the id exactly as
                // key_id_hex writes it.
                std::string lower = id;
                for (char& c : lower) c = static_cast<char>(std::tolower(c));
                return lower;
              }() +
              "\n" + key_line + "\n"),
       "does not end with its key id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = decode_public_key(c.config);
    if (*c.error == '\0') {
      ASSERT_TRUE(key) << key.error();
      // A decoded key must give back the id from the comment and the 32 bytes after the 10-byte
      // tag and id.
      EXPECT_EQ(key_id_hex(key->id), id);
      EXPECT_EQ(std::string(key->key.begin(), key->key.end()), raw_key.substr(10));
    } else {
      ASSERT_FALSE(key);
      EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
    }
  }
}

// Each case gives a signature file and content and names the failure constant or fragment; an
// empty fragment means verify must succeed.
TEST(MinisignVerify, EveryOutcome) {
  const PublicKey key = decoded(our_key().config_form());
  const std::string content = "the launcher's installer\n";
  const std::string hashed = our_key().sign(content);
  // Default signing gives the prehashed ED form; legacy gives the plain Ed form, and verify must
  // accept both.
  const std::string plain = our_key().sign(content, /*legacy=*/true);
  const std::string by_other = other_key().sign(content);
  // Our key id as eight raw bytes, written over another key's signature so that it passes the key
  // id check and fails at the Ed25519 check.
  const std::string our_id(reinterpret_cast<const char*>(key.id.data()), key.id.size());
  ASSERT_EQ(hashed.substr(hashed.find('\n') + 1, 2), "RU");  // "ED..." in Base64
  ASSERT_EQ(plain.substr(plain.find('\n') + 1, 2), "RW");    // "Ed..." in Base64

  const auto crlf = [](const std::string& sig) { return with_line_ends(sig, "\r\n", true); };
  // Replaces one line of the signature file by index and joins the lines again.
  const auto edit = [](const std::string& sig, std::size_t line, const std::string& text) {
    auto lines = lines_of(sig);
    lines[line] = text;
    return joined(lines);
  };
  // Swaps one Base64 character of the global signature between A and B, so the line changes yet
  // stays valid Base64 of 64 bytes; the expected outcome is the trusted-comment failure, as the
  // global signature covers the comment.
  const auto flip_global = [&](const std::string& sig) {
    auto lines = lines_of(sig);
    lines[3][10] = lines[3][10] == 'A' ? 'B' : 'A';
    return joined(lines);
  };
  // The lines of the prehashed file in order: untrusted comment, signature line, trusted comment,
  // global signature; the cases edit them by index.
  auto lines = lines_of(hashed);
  const struct {
    const char* name;
    std::string signature;
    std::string content;
    const char* error;  // empty: verifies
  } cases[] = {
      {"prehashed (ED)", hashed, content, ""},
      {"plain (Ed)", plain, content, ""},
      {"prehashed, with a trusted comment of our own", our_key().sign(content, false, "version 1.0.6"), content, ""},
      {"an empty package, prehashed", our_key().sign(""), "", ""},
      {"prehashed, the package changed", hashed, content + "!", kSignatureMismatch},
      {"plain, the package changed", plain, "The launcher's installer\n", kSignatureMismatch},
      {"prehashed, the package cut short", hashed, content.substr(0, 10), kSignatureMismatch},
      {"signed with another key", by_other, content, kKeyIdDiffers},
      {"another key's signature carrying our key id", with_signature_bytes(by_other, 2, our_id), content,
       kSignatureMismatch},
      {"a plain signature relabelled prehashed", with_signature_bytes(plain, 0, "ED"), content, kSignatureMismatch},
      {"a prehashed signature relabelled plain", with_signature_bytes(hashed, 0, "Ed"), content, kSignatureMismatch},
      {"the trusted comment altered", edit(hashed, 2, lines[2] + " "), content, kTrustedCommentAltered},
      {"the trusted comment taken from another signature", edit(hashed, 2, lines_of(plain)[2]), content,
       kTrustedCommentAltered},
      {"the global signature altered", flip_global(hashed), content, kTrustedCommentAltered},
      {"a wrong algorithm tag", with_signature_bytes(hashed, 0, "Eb"), content, "neither Ed nor ED"},
      {"a lower-case algorithm tag", with_signature_bytes(hashed, 0, "ed"), content, "neither Ed nor ED"},
      {"an empty file", "", content, "truncated"},
      {"two lines only", joined({lines[0], lines[1]}), content, "truncated"},
      {"three lines ended by line feeds", joined({lines[0], lines[1], lines[2]}), content, "truncated"},
      {"cut inside the global signature", hashed.substr(0, hashed.size() - 20), content, "not the Base64 of a 64-byte"},
      {"an extra line", hashed + "untrusted comment: more\n", content, "extra lines"},
      {"an extra line without a line feed", hashed + "x", content, "extra lines"},
      {"an empty extra line", hashed + "\n", content, "extra lines"},
      {"an empty extra line, CR LF", crlf(hashed) + "\r\n", content, "extra lines"},
      {"a carriage return alone ending the last line", crlf(hashed).substr(0, crlf(hashed).size() - 1), content,
       "not the Base64 of a 64-byte"},
      {"lines ended by CR CR LF", edit(edit(hashed, 1, lines[1] + "\r\r"), 3, lines[3] + "\r\r"), content,
       "not the Base64 of a 74-byte"},
      {"a carriage return inside the signature line",
       edit(hashed, 1, lines[1].substr(0, 50) + "\r" + lines[1].substr(50)), content, "not the Base64 of a 74-byte"},
      {"a blank line where the signature goes", joined({lines[0], "", lines[2], lines[3]}), content,
       "not the Base64 of a 74-byte"},
      {"a blank after the global signature", edit(hashed, 3, lines[3] + " "), content, "not the Base64 of a 64-byte"},
      {"no untrusted comment", edit(hashed, 0, "comment: x"), content, "does not begin with an untrusted comment"},
      {"no trusted comment", edit(hashed, 2, lines[2].substr(8)), content, "has no trusted comment"},
      {"a signature line of 73 bytes", edit(hashed, 1, base64(unbase64(lines[1]).substr(0, 73))), content,
       "not the Base64 of a 74-byte"},
      {"a global signature of 63 bytes", edit(hashed, 3, base64(unbase64(lines[3]).substr(0, 63))), content,
       "not the Base64 of a 64-byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Swapping ED and Ed on a genuine signature gives a mismatch, not a tag error, since both tags
    // are read and the signed bytes no longer check.
    const Status verified = verify(key, c.signature, c.content);
    if (*c.error == '\0') {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
  }
}

// Only standard Base64 with correct padding is read, although libsodium's decoder would take some
// high bytes as "/".
TEST(MinisignVerify, ReadsOnlyTheStandardBase64ThatMinisignWrites) {
  const PublicKey key = decoded(our_key().config_form());
  // A signature whose signature line and global signature line both hold a "/", so that a byte that
  // libsodium reads as "/" can stand in for it; about one package in two gives one.
  std::string content, genuine;
  // Up to 64 contents, each with its own trusted comment, are signed until one signature holds a
  // "/" in both its signature line and its global signature line.
  for (int n = 0; n < 64 && genuine.empty(); ++n) {
    content = "the launcher's installer, build " + std::to_string(n) + "\n";
    const std::string sig = our_key().sign(content, false, "build " + std::to_string(n));
    const auto lines = lines_of(sig);
    if (lines[1].find('/') != std::string::npos && lines[3].find('/') != std::string::npos) genuine = sig;
  }
  ASSERT_FALSE(genuine.empty());
  const auto lines = lines_of(genuine);
  ASSERT_EQ(lines[1].size(), 100u);  // 74 bytes: one "="
  ASSERT_EQ(lines[3].size(), 88u);   // 64 bytes: "=="
  const auto with_line = [&](std::size_t line, const std::string& text) {
    auto edited = lines;
    edited[line] = text;
    return joined(edited);
  };
  const auto with_char = [&](std::size_t line, std::size_t at, char c) {
    std::string text = lines[line];
    text[at] = c;
    return with_line(line, text);
  };
  // Position of the first "/" in a line, where the high-byte and URL-safe cases put their
  // character.
  const auto slash = [&](std::size_t line) { return lines[line].find('/'); };
  // First character that is not "/" from position 20, so that a non-slash replacement lands inside
  // the Base64 body.
  const auto not_slash = [&](std::size_t line) { return lines[line].find_first_not_of("/", 20); };
  // Whole texts are compared here: a damaged line must fail the Base64 check itself and not some
  // later check.
  constexpr const char* kLine = "the signature line is not the Base64 of a 74-byte minisign signature";
  constexpr const char* kGlobal = "the global signature is not the Base64 of a 64-byte signature";
  const struct {
    const char* name;
    std::string signature;
    std::string error;  // empty: verifies
  } cases[] = {
      {"the genuine signature", genuine, ""},
      {"signature line: 0x80 in place of a \"/\"", with_char(1, slash(1), '\x80'), kLine},
      {"signature line: 0xAF in place of a \"/\"", with_char(1, slash(1), '\xAF'), kLine},
      {"signature line: 0xFF in place of a \"/\"", with_char(1, slash(1), '\xFF'), kLine},
      {"signature line: 0xC3 in place of another character", with_char(1, not_slash(1), '\xC3'), kLine},
      {"signature line: a character of the URL-safe alphabet", with_char(1, slash(1), '_'), kLine},
      {"signature line: a character outside any alphabet", with_char(1, 20, '*'), kLine},
      {"signature line: padding in the middle", with_line(1, lines[1].substr(96) + lines[1].substr(0, 96)), kLine},
      {"signature line: padding missing", with_line(1, lines[1].substr(0, 99)), kLine},
      {"signature line: padding doubled", with_line(1, lines[1] + "===="), kLine},
      {"global signature: 0xAF in place of a \"/\"", with_char(3, slash(3), '\xAF'), kGlobal},
      {"global signature: 0xE9 in place of another character", with_char(3, not_slash(3), '\xE9'), kGlobal},
      {"global signature: a character outside the alphabet", with_char(3, 5, '.'), kGlobal},
      {"global signature: padding in the middle", with_line(3, lines[3].substr(84) + lines[3].substr(0, 84)), kGlobal},
      {"global signature: one padding character missing", with_line(3, lines[3].substr(0, 87)), kGlobal},
      {"global signature: padding missing", with_line(3, lines[3].substr(0, 86)), kGlobal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status verified = verify(key, c.signature, content);
    // An empty text stands for success, so each case must give exactly its expected failure.
    EXPECT_EQ(verified ? "" : verified.error(), c.error);
  }
}

// The genuine signature file and public-key file, written with each line end that minisign reads, verify
// here and with minisign itself; the trusted comment that is checked never holds the carriage return.
TEST(MinisignVerify, EveryLineEndThatMinisignReads) {
  const std::string content = "the launcher's installer\n";
  // The raw public-key file, the text minisign is given, before each line-end form is applied.
  const std::string key_file = unbase64(our_key().config_form());
  const std::string hashed = our_key().sign(content, false, "launcher 1.0.6");
  const std::string plain = our_key().sign(content, /*legacy=*/true, "launcher 1.0.6");
  // Four key forms by four signature forms by two signature kinds: 32 combinations, each checked
  // here and with minisign.
  for (const LineEnds& key_ends : kLineEnds) {
    SCOPED_TRACE(std::string("public key: ") + key_ends.name);
    const std::string key_text = with_line_ends(key_file, key_ends.end, key_ends.final_end);
    const auto key = decode_public_key(base64(key_text));
    ASSERT_TRUE(key) << key.error();
    // Line ends change neither the key id nor the key bytes that decoding yields.
    EXPECT_EQ(key->id, decoded(our_key().config_form()).id);
    EXPECT_EQ(key->key, decoded(our_key().config_form()).key);
    for (const LineEnds& sig_ends : kLineEnds) {
      SCOPED_TRACE(std::string("signature: ") + sig_ends.name);
      for (const std::string* genuine : {&hashed, &plain}) {
        const std::string signature = with_line_ends(*genuine, sig_ends.end, sig_ends.final_end);
        const auto parsed = parse_signature_file(signature);
        ASSERT_TRUE(parsed) << parsed.error();
        // The comment read back holds no carriage return from a CR LF end.
        EXPECT_EQ(parsed->trusted_comment, "launcher 1.0.6");
        const Status verified = verify(key.value(), signature, content);
        EXPECT_TRUE(verified) << verified.error();
        EXPECT_TRUE(minisign_verifies(key_text, signature, content));
        // Still bound to the package and the comment.
        const Status changed = verify(key.value(), signature, content + "!");
        // The changed package must give exactly the mismatch text, whatever the line ends.
        EXPECT_EQ(changed ? "" : changed.error(), kSignatureMismatch);
        auto lines = lines_of(*genuine);
        // A space added to the trusted comment of the LF form, then the same line ends applied,
        // must read as an altered comment.
        lines[2] += " ";
        const std::string altered = with_line_ends(joined(lines), sig_ends.end, sig_ends.final_end);
        const Status comment = verify(key.value(), altered, content);
        EXPECT_EQ(comment ? "" : comment.error(), kTrustedCommentAltered);
      }
    }
  }
}

// minisign signs no trusted comment that holds a carriage return and reads one only up to it: a comment
// with one inside is refused, whether what was signed holds it or stops before it, so that what verifies
// here is what minisign verifies and no byte of the comment goes unsigned.
TEST(MinisignVerify, ATrustedCommentHoldingACarriageReturnIsRefused) {
  const std::string content = "the launcher's installer\n";
  const PublicKey key = decoded(our_key().config_form());
  const std::string key_text = unbase64(our_key().config_form());
  const std::string genuine = our_key().sign(content);
  // with_trusted_comment replaces the comment and signs it anew, so the result differs from the
  // genuine file yet verifies here and with minisign.
  const std::string resigned = our_key().with_trusted_comment(genuine, "launcher 1.0.6");
  ASSERT_NE(resigned, genuine);
  ASSERT_TRUE(verify(key, resigned, content));  // the comment signed anew, as minisign would
  ASSERT_TRUE(minisign_verifies(key_text, resigned, content));

  // Signed with a carriage return inside: the parser keeps the whole comment, but minisign refuses
  // the file.
  const std::string with_cr = our_key().with_trusted_comment(genuine, "launcher\r1.0.6");
  ASSERT_EQ(parse_signature_file(with_cr)->trusted_comment, "launcher\r1.0.6");
  EXPECT_FALSE(minisign_verifies(key_text, with_cr, content));
  auto lines = lines_of(resigned);
  // A carriage return and text added to an already signed comment: minisign stops reading at the
  // carriage return and verifies, though the added bytes were never signed.
  lines[2] += "\r (added after signing)";
  const std::string added = joined(lines);
  EXPECT_TRUE(minisign_verifies(key_text, added, content));  // minisign stops reading the comment there
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"signed with the carriage return", with_cr},
      {"signed up to the carriage return", added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status verified = verify(key, c.signature, content);
    // Both files are refused with the altered-comment text, so nothing verifies here that minisign
    // would refuse, and no comment byte goes unverified.
    EXPECT_EQ(verified ? "" : verified.error(), kTrustedCommentAltered);
  }
}

TEST(MinisignVerify, ReadsTheFieldsOfTheSignatureFile) {
  // Default signing is prehashed; the tab shows the trusted comment is read back as it stands.
  const std::string sig = our_key().sign("x", false, "release 1.0.6\tlinux");
  const auto parsed = parse_signature_file(sig);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "release 1.0.6\tlinux");
  EXPECT_EQ(parsed->key_id, decoded(our_key().config_form()).id);
}

}  // namespace
}  // namespace launcher::framework::updater
