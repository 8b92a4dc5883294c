// The simdjson readers against the strict ones: whatever the fast reader accepts, the strict reader accepts
// with the same values; what it refuses, the public readers still read by the strict rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/update/records/records.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

namespace launcher::update {
namespace {

std::optional<GameManifest> fast_manifest(const std::string& text) {
  std::string padded = text + std::string(simd::kPadding, ' ');
  return simd::read_game_manifest(std::string_view(padded.data(), text.size()));
}

std::optional<std::vector<LocalManifestFile>> fast_cache(const std::string& text) {
  std::string padded = text + std::string(simd::kPadding, ' ');
  std::vector<LocalManifestFile> out;
  const bool read = simd::LocalManifestReader().read(
      std::string_view(padded.data(), text.size()), true, [&out](const simd::CacheRecordView& r) {
        out.push_back({std::string(r.path), std::string(r.hash), r.size, r.modified});
      });
  if (!read) return std::nullopt;
  return out;
}

void expect_same(const GameManifest& a, const GameManifest& b, const std::string& text) {
  EXPECT_EQ(a.version, b.version) << text;
  ASSERT_EQ(a.files.size(), b.files.size()) << text;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    EXPECT_EQ(a.files[i].path, b.files[i].path) << text;
    EXPECT_EQ(a.files[i].hash, b.files[i].hash) << text;
    EXPECT_EQ(a.files[i].size, b.files[i].size) << text;
  }
}

const std::string kEntry = R"({"path":"a/b.bin","hash":"ABcd","size":12})";
std::string manifest_with(const std::string& files, const std::string& extra = "") {
  return R"({"version":"1.0",)" + extra + R"("files":[)" + files + "]}";
}

// Forms a manifest server may well write: the fast reader must take them itself.
TEST(FastReaders, TakeTheUsualFormsThemselves) {
  const std::string cases[] = {
      manifest_with(kEntry + "," + kEntry),
      "{\n  \"version\": \"1.0\",\n  \"files\": [\n    {\n      \"path\": \"x\",\n      \"hash\": \"00\",\n"
      "      \"size\": 0\n    }\n  ]\n}\n",
      R"({"version": "1", "files": [{"path": "Пример/файл.pak", "hash": "ff", "size": 18446744073709551615}]})",
      R"({"files":[],"version":"v"})",
      R"(["7",[["a","h",1]]])",
      manifest_with(R"({"path":"q\"uote\\d\/\u00e9\ud83d\ude00","hash":"h","size":1})"),
      manifest_with(R"({"p\u0061th":"a","hash":"h","size":1})"),
      manifest_with(kEntry, R"("extra":{"a":[1,-2.5e-3,true,false,null,{"b":"\u0041"}],"a":2},)"),
  };
  for (const std::string& text : cases) {
    auto fast = fast_manifest(text);
    ASSERT_TRUE(fast) << text;
    auto strict = strict_read_game_manifest(text);
    ASSERT_TRUE(strict) << text << ": " << strict.error();
    expect_same(*fast, strict.value(), text);
  }
  auto escaped = fast_manifest(manifest_with(R"({"p\u0061th":"q\"\u00e9","hash":"h","size":1})"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->files[0].path, "q\"\xC3\xA9");
}

// Valid JSON that simdjson does not take, or takes no further than our own nesting limit: the fast reader
// refuses it, and the public reader reads it all the same.
TEST(FastReaders, WhatTheyRefuseTheStrictReaderStillDecides) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string cases[] = {
      manifest_with(kEntry, R"("big":123456789012345678901234567890,)"),
      manifest_with(kEntry, R"("deep":)" + deep + ","),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(fast_manifest(text)) << text;
    auto m = read_game_manifest(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].path, "a/b.bin");
  }
}

// Texts one byte away from readable ones, each a breach: the fast reader must refuse every one, and the
// public reader fails with the strict reader's own text.
TEST(FastReaders, NeverAcceptWhatTheStrictReaderRefuses) {
  const std::string cases[] = {
      manifest_with(R"({"path":"a","hash":"h","size":-0})"),
      manifest_with(R"({"path":"a","hash":"h","size":1.0})"),
      manifest_with(R"({"path":"a","hash":"h","size":1E2})"),
      manifest_with(R"({"path":"a","hash":"h","size":01})"),
      manifest_with(R"({"path":"a","hash":"h","size":18446744073709551616})"),
      manifest_with(R"({"path":"a","hash":"h","size":"1"})"),
      manifest_with(R"({"path":"a","hash":"h","size":1,"size":1})"),
      manifest_with(R"({"path":"a","hash":"h","size":1,"x":1,"x":1})"),
      manifest_with(R"({"path":"a","p\u0061th":"b","hash":"h","size":1})"),
      manifest_with(R"({"path":"a","hash":"h"})"),
      manifest_with(R"(["a","h"])"),
      manifest_with(R"(["a","h",1,1])"),
      manifest_with(R"({"path":"\ud800","hash":"h","size":1})"),
      manifest_with(R"({"path":"\udc00","hash":"h","size":1})"),
      manifest_with(R"({"path":"\x","hash":"h","size":1})"),
      manifest_with("{\"path\":\"a\tb\",\"hash\":\"h\",\"size\":1}"),
      manifest_with("{\"path\":\"\xC0\xAF\",\"hash\":\"h\",\"size\":1}"),
      manifest_with(kEntry, R"("skipped":tru,)"),
      manifest_with(kEntry, R"("skipped":nul,)"),
      manifest_with(kEntry, R"("skipped":[1,],)"),
      manifest_with(kEntry, R"("skipped":[1 2],)"),
      manifest_with(kEntry, R"("skipped":{"a" 1},)"),
      manifest_with(kEntry, R"("skipped":"\q",)"),
      manifest_with(kEntry, R"("skipped":1.,)"),
      manifest_with(kEntry, R"("skipped":-,)"),
      manifest_with(kEntry, R"("skipped":1e400,)"),  // nlohmann-json takes no number beyond a double either
      manifest_with(kEntry) + " x",
      manifest_with(kEntry) + std::string(1, '\0'),
      manifest_with(kEntry) + "{}",
      "\xEF\xBB\xBF" + manifest_with(kEntry),
      manifest_with(kEntry).substr(1),
      manifest_with(kEntry + ","),
      R"({"version":"1","files":[)" + kEntry,
      R"("x")",
      "[" + kEntry + "]",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(fast_manifest(text)) << text;
    auto m = read_game_manifest(text);
    auto strict = strict_read_game_manifest(text);
    ASSERT_FALSE(strict) << text;
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error(), strict.error()) << text;
  }
}

// A string without escapes is taken from the text as it stands and left to the parser to pass over, which
// takes a string followed by ":" for a key and skips the value after it too, up to a closing bracket. So
// each of these texts once read as a record with that string in it, although none is JSON. Neither reader
// accepts them, and the public readers fail with the strict reader's text.
TEST(FastReaders, AStringTakenFromTheTextMustBeFollowedByWhatJsonAllowsThere) {
  struct Case {
    const char* where;
    std::string text;
  };
  // Neither reader accepts the text, and the public reader fails with the strict reader's text.
  auto refused = [](const Case& c, auto fast, auto strict_read, auto public_read) {
    SCOPED_TRACE(c.where);
    EXPECT_FALSE(fast(c.text)) << c.text;
    auto strict = strict_read(c.text);
    ASSERT_FALSE(strict) << c.text;
    auto read = public_read(c.text);
    EXPECT_FALSE(read) << c.text;
    if (!read) {
      EXPECT_EQ(read.error(), strict.error());
    }
  };
  const Case manifests[] = {
      {"the version", R"({"files":[],"version":"x":{}]})"},
      {"the version, with blanks", R"({"files":[],"version":"x"  :  0 }})"},
      {"the version of an array record", R"(["x":{}],[]])"},
      {"a path", R"({"version":"1","files":[{"path":"a":1],"hash":"h","size":1}]})"},
      {"a hash", R"({"version":"1","files":[{"path":"a","hash":"h":0},"size":1}]})"},
      {"a path of an array record", R"({"version":"1","files":[["a":{}],"h",1]]})"},
      {"a hash of an array record", R"(["1",[["a","h":0],1]]])"},
      {"a key", R"({"version" "1","files":[]})"},
  };
  for (const Case& c : manifests) {
    refused(c, fast_manifest, strict_read_game_manifest, [](const std::string& t) { return read_game_manifest(t); });
  }
  const Case caches[] = {
      {"a path", R"([{"path":"a":0],"hash":"h","size":1,"modified":[1,2]}])"},
      {"a hash", R"([{"path":"a","hash":"h":0},"size":1,"modified":[1,2]}])"},
      {"a path of an array record", R"([["a":0],"h",1,[1,2]]])"},
      {"a hash of an array record", R"([["a","h":0],1,[1,2]]])"},
      {"a key", R"([{"path":"a","hash" "h","size":1,"modified":[1,2]}])"},
  };
  for (const Case& c : caches) {
    refused(c, fast_cache, strict_read_local_manifest, [](const std::string& t) { return read_local_manifest(t); });
  }
}

// A manifest of more than 1 MiB has its files read in ranges by several threads; whatever its layout, it
// reads as the strict reader reads it, breaches included.
TEST(FastReaders, ALargeManifestReadsAsTheStrictReaderReadsIt) {
  std::string files;
  for (int i = 0; i < 10'000; ++i) {
    if (i > 0) files += i % 2 ? ", " : ",";
    files += R"({"path": "dir/file)" + std::to_string(i) + R"(.bin", "hash": ")" + std::string(64, 'c') +
             R"(", "size": )" + std::to_string(i) + "}";
  }
  const std::string nested = R"({"path":"n","hash":"h","size":1,"x":[{"a":1}, {"b":[{}, {}]}]})";
  const std::size_t middle = files.find('}', files.size() / 2) + 1;  // the end of a record
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"usual layout", R"({"version": "1.0", "files": [)" + files + "]}\n"},
      {"files first", R"({"files": [)" + files + R"(], "version": "2"})"},
      {"files named in the version", R"({"version": "x\"files\": [", "files": [)" + files + "]}"},
      {"records with nested objects", R"({"version":"1","files":[)" + nested + "," + files + "," + nested + "]}"},
      {"array records among objects", R"({"version":"1","files":[["a","h",1],)" + files + R"(,["b","h",2]]})"},
      {"a breach at the start", R"({"version":"1","files":[{"path":"a","hash":"h","size":-1},)" + files + "]}"},
      {"a breach in the middle", R"({"version":"1","files":[)" + files.substr(0, files.size() / 2) +
                                     R"(, {"path":"a"}, )" + files.substr(files.size() / 2) + "]}"},
      {"a breach at the end", R"({"version":"1","files":[)" + files + R"(,{"path":"a","hash":1,"size":1}]})"},
      {"a string before a colon in the middle", R"({"version":"1","files":[)" + files.substr(0, middle) +
                                                    R"(, {"path":"a":1], "hash":"h", "size":1})" +
                                                    files.substr(middle) + "]}"},
      {"a trailing comma", R"({"version":"1","files":[)" + files + ",]}"},
      {"two files keys", R"({"version":"1","files":[],"files":[)" + files + "]}"},
      {"no version", R"({"files":[)" + files + "]}"},
      {"trailing text", R"({"version":"1","files":[)" + files + "]} x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), 1u << 20);
    auto read = read_game_manifest(c.text);
    auto strict = strict_read_game_manifest(c.text);
    ASSERT_EQ(read.ok(), strict.ok());
    if (strict) {
      expect_same(read.value(), strict.value(), c.name);
    } else {
      EXPECT_EQ(read.error(), strict.error());
    }
    // The ranges are cut in the text itself, which is as it was afterwards.
    std::string padded = c.text + std::string(simd::kPadding, ' ');
    EXPECT_EQ(simd::read_game_manifest(padded.data(), c.text.size()).has_value(), strict.ok());
    EXPECT_EQ(padded.substr(0, c.text.size()), c.text);
  }
}

TEST(FastReaders, CacheRecordsAsTheStrictReaderReadsThem) {
  const std::string good[] = {
      R"([{"path":"a","hash":"h","size":1,"modified":{"secs_since_epoch":1,"nanos_since_epoch":123456789}},
          ["b","H",0,[2,1000000000]],
          {"modified":[0,99],"size":5,"hash":"","path":"a","old":{"x":[null]}}])",
      "[]",
      " [ ] \r\n",
  };
  for (const std::string& text : good) {
    auto fast = fast_cache(text);
    ASSERT_TRUE(fast) << text;
    auto strict = strict_read_local_manifest(text);
    ASSERT_TRUE(strict) << text;
    ASSERT_EQ(fast->size(), strict->size()) << text;
    for (std::size_t i = 0; i < fast->size(); ++i) {
      EXPECT_EQ((*fast)[i].path, strict.value()[i].path);
      EXPECT_EQ((*fast)[i].hash, strict.value()[i].hash);
      EXPECT_EQ((*fast)[i].size, strict.value()[i].size);
      EXPECT_EQ((*fast)[i].modified, strict.value()[i].modified);
    }
  }
  const std::string record = R"({"path":"p","hash":"h","size":1,"modified":)";
  const std::string bad[] = {
      record + R"({"secs_since_epoch":1,"nanos_since_epoch":4294967296}})",
      record + R"({"secs_since_epoch":910692730085,"nanos_since_epoch":477580800}})",
      record + R"([18446744073709551615,1000000000]})",
      record + R"([1]})",
      record + R"({"secs_since_epoch":1,"secs_since_epoch":1,"nanos_since_epoch":0}})",
      record + "null}",
  };
  for (const std::string& rec : bad) {
    const std::string text = "[" + rec + "]";
    EXPECT_FALSE(fast_cache(text)) << text;
    EXPECT_FALSE(strict_read_local_manifest(text)) << text;
  }
  EXPECT_FALSE(fast_cache(R"({"path":"p"})"));
  EXPECT_FALSE(fast_cache("[]]"));
}

}  // namespace
}  // namespace launcher::update
