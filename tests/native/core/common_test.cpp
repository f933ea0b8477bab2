/*
 * Checks shared helpers against fixed expectations: base64 encoding and strict decoding, the log
 * level a filter spec gives each target, and the modes the private-folder helper sets. Each test
 * builds its inputs inline and compares the helper's result. The folder test works in a temporary
 * directory and changes the process umask, setting it back at its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/base64.h"
#include "common/fs_util.h"
#include "common/logging.h"
#include "test_support.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  // Each pair is checked both ways, so padding is covered for input lengths with remainder 0, 1
  // and 2 modulo 3.
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(nb::base64_encode(plain), encoded);
    EXPECT_EQ(nb::base64_decode(encoded).value(), plain) << encoded;
  }
  std::string all;
  // All 256 byte values, so NUL and bytes above 127 must survive the round trip too.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 0, 37, 74, 111, 148, 185 and 222 have remainders 0, 1, 2, 0, 1, 2, 0 modulo 3, so
  // every padding case also meets arbitrary bytes.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(nb::base64_decode(nb::base64_encode(part)).value(), part);
  }
}

TEST(Base64, StrictDecodingRejects) {
  // The strict decoder must refuse padding errors, whitespace, the URL-safe alphabet, symbols
  // outside the alphabet and nonzero leftover bits in the last symbol.
  const std::vector<std::string> bad = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zg==",  // padding inside
      "Zm9v\n",    // line break
      "Zm 9v",     // blank
      "-_8=",      // URL-safe alphabet
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "not*base64",
  };
  for (const auto& text : bad) EXPECT_FALSE(nb::base64_decode(text).has_value()) << text;
  // 33 is the byte value of '!', which sits at zero-based index 2 of "ab!d".
  EXPECT_EQ(nb::base64_decode("ab!d").error(), "Invalid symbol 33, offset 2.");
}

TEST(LogFilter, LevelsByTarget) {
  using L = spdlog::level::level_enum;
  const std::string commands = "nembrook_desktop_linux::commands";
  const std::string clipboard = "nembrook_desktop_linux::clipboard";
  const std::string x11 = "nembrook_desktop_linux::clipboard::x11";
  struct Case {
    std::string spec, target;
    L expected;
  };
  // An empty spec gives err. A bare level sets the default. target=level covers that target and
  // its children, matching whole path segments only, so clip does not cover clipboard. The most
  // specific match wins whatever the order. A bare target means trace. An unknown level leaves the
  // default err. Blanks around items are trimmed.
  const std::vector<Case> cases = {
      {"", commands, L::err},
      {"debug", commands, L::debug},
      {"INFO", x11, L::info},
      {"nembrook_desktop_linux::clipboard=debug", x11, L::debug},
      {"nembrook_desktop_linux::clipboard=debug", commands, L::err},
      {"warn,nembrook_desktop_linux::clipboard=info", commands, L::warn},
      {"warn,nembrook_desktop_linux::clipboard=info", x11, L::info},
      {"nembrook_desktop_linux::clipboard=info,warn", x11, L::info},
      {"nembrook_desktop_linux::clipboard=info,warn", commands, L::warn},
      {"nembrook_desktop_linux=info,nembrook_desktop_linux::clipboard::x11=debug", x11, L::debug},
      {"nembrook_desktop_linux=info,nembrook_desktop_linux::clipboard::x11=debug", clipboard, L::info},
      {"nembrook_desktop_linux::clip=debug", clipboard, L::err},
      {"nembrook_desktop_linux::clip", clipboard, L::err},
      {"nembrook_desktop_linux::tray", "nembrook_desktop_linux::tray", L::trace},
      {"nembrook_desktop_linux=off", x11, L::off},
      {"nembrook_desktop_linux::clipboard=bogus", clipboard, L::err},
      {" debug , nembrook_desktop_linux::commands=warn ", commands, L::warn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nb::log::level_for(c.spec, c.target), c.expected) << "'" << c.spec << "' for " << c.target;
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  // lstat reads a link's own mode, not its target's. The mask keeps only the permission bits. A
  // failed call yields 0xFFFF, which no masked mode can equal, so any comparison then fails.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// The folders of the program's own data: private under the usual umask, an older install's
// tightened inside, nothing outside them touched.
TEST(PrivateFolder, MadePrivateAndTightenedInside) {
  namespace fs = std::filesystem;
  nb::test::TempDir tmp;
  // Under umask 022, ordinary creation gives 0755 folders and 0644 files, so a mode of 0700 can
  // only come from the helper.
  const mode_t old_umask = ::umask(022);
  const fs::path fresh = tmp.path() / "share" / "app";
  ASSERT_TRUE(nb::make_private_folder(fresh)) << "fresh";
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh.parent_path()), 0755u) << "the shared parent keeps its mode";

  const fs::path old = tmp.path() / "old";
  const fs::path outside = tmp.path() / "outside.txt";
  nb::test::write_file(old / "localstorage" / "deep" / "x.sqlite3", "history");
  nb::test::write_file(old / "localstorage" / "x.sqlite3-wal", "wal");
  nb::test::write_file(old / "tool", "#!/bin/sh");
  nb::test::write_file(outside, "not ours to change");
  ::chmod((old / "tool").c_str(), 0755);
  ::chmod((old / "localstorage").c_str(), 0777);
  fs::create_symlink(outside, old / "link");
  // Loosens these folders so the helper must also tighten folders that already exist.
  for (const auto& p : {old, old / "localstorage" / "deep"}) ::chmod(p.c_str(), 0755);
  ASSERT_TRUE(nb::make_private_folder(old)) << "old";
  const std::vector<std::pair<fs::path, unsigned>> want = {
      {old, 0700},
      {old / "localstorage", 0700},
      {old / "localstorage" / "deep", 0700},
      {old / "localstorage" / "deep" / "x.sqlite3", 0600},
      {old / "localstorage" / "x.sqlite3-wal", 0600},
      {old / "tool", 0700},
      {outside, 0644},
  };
  // Folders and the executable become 0700 and other files 0600. The link is not followed, so the
  // outside file keeps the 0644 it was written with.
  for (const auto& [p, m] : want) EXPECT_EQ(mode_of(p), m) << p;

  // A link the user made to a folder of their own is followed; one to another user's is refused.
  const fs::path target = tmp.path() / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, tmp.path() / "linked");
  EXPECT_TRUE(nb::make_private_folder(tmp.path() / "linked"));
  EXPECT_EQ(mode_of(target), 0700u);
  // Gives the folder to uid 65534, so it is no longer owned by the user running the test.
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ::chmod(target.c_str(), 0755);
  auto foreign = nb::make_private_folder(tmp.path() / "linked");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), (tmp.path() / "linked").string() + " belongs to another user");
  // The refusal leaves the target's mode unchanged.
  EXPECT_EQ(mode_of(target), 0755u);
  nb::test::write_file(tmp.path() / "plain", "");
  EXPECT_EQ(nb::make_private_folder(tmp.path() / "plain").error(),
            (tmp.path() / "plain").string() + " is not a directory");
  ::umask(old_umask);
}

}  // namespace
