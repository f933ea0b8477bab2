/*
 * Tests the file commands directly: save_file writing into the download folder named by a
 * user-dirs file, read_file_base64, and the device label. The DownloadFolder fixture builds a
 * temporary home holding Downloads, a user-dirs entry and a .bashrc, then points HOME and
 * XDG_CONFIG_HOME at it. Each test therefore sees only its own files and can check that nothing
 * outside Downloads changed.
 */
#include "commands/files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "common/base64.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nb::test::read_file;
using nb::test::TempDir;
using nb::test::write_file;

namespace {

// Points the download folder at <tmp>/home/Downloads through the user-dirs file.
class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    downloads = home / "Downloads";
    fs::create_directories(downloads);
    write_file(tmp.path() / "config" / "user-dirs.dirs", "# user dirs\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    // A file one level above Downloads, so a name that climbs out of the folder would overwrite
    // it.
    write_file(home / ".bashrc", "original");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  }

  // Every regular file below the temporary root, relative to it.
  std::set<std::string> all_files() {
    std::set<std::string> out;
    // Symlinks are listed too, so a link left behind shows up.
    for (auto& e : fs::recursive_directory_iterator(tmp.path()))
      if (e.is_regular_file() || e.is_symlink()) out.insert(fs::relative(e.path(), tmp.path()).string());
    return out;
  }

  TempDir tmp;
  fs::path home, downloads;
};

TEST_F(DownloadFolder, SaveFileNamesStayInsideAndNeverOverwrite) {
  struct Case {
    std::string filename;
    std::string saved_as;
  };
  // Calls run in order and share one folder, so each repeat sees the earlier files. Only the last
  // path part is kept, and empty, . and .. become file. A name already taken gets " (n)" before
  // its last extension: archive.tar.gz becomes archive.tar (1).gz, and name. becomes name (1)..
  const std::vector<Case> calls = {
      {"../../.bashrc", ".bashrc"},
      {"../../.bashrc", ".bashrc (1)"},
      {"/etc/passwd", "passwd"},
      {"", "file"},
      {"..", "file (1)"},
      {".", "file (2)"},
      {"dir/sub/", "sub"},
      {"photo.png", "photo.png"},
      {"photo.png", "photo (1).png"},
      {"photo.png", "photo (2).png"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README"},
      {"README", "README (1)"},
      {"name.", "name."},
      {"name.", "name (1)."},
  };
  int i = 0;
  for (const auto& c : calls) {
    std::string content = "content " + std::to_string(i++);
    auto r = nb::commands::save_file(nb::base64_encode(content), c.filename);
    ASSERT_TRUE(r.has_value()) << c.filename << ": " << r.error();
    // The result is the full path that was written.
    EXPECT_EQ(r->get<std::string>(), (downloads / c.saved_as).string()) << c.filename;
    EXPECT_EQ(read_file(downloads / c.saved_as), content) << c.filename;
  }
  EXPECT_EQ(read_file(home / ".bashrc"), "original");
  // Only these files may exist afterwards.
  std::set<std::string> expected = {"config/user-dirs.dirs", "home/.bashrc"};
  for (const auto& c : calls) expected.insert("home/Downloads/" + c.saved_as);
  EXPECT_EQ(all_files(), expected);
}

TEST_F(DownloadFolder, DanglingLinkIsNotWrittenThrough) {
  fs::path outside = tmp.path() / "outside.txt";
  // A link to a file that does not exist. Its name counts as taken, so the write goes to link
  // (1).txt and the target is never created.
  fs::create_symlink(outside, downloads / "link.txt");
  auto r = nb::commands::save_file(nb::base64_encode("x"), "link.txt");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->get<std::string>(), (downloads / "link (1).txt").string());
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(DownloadFolder, SaveFileDataEdgeCases) {
  // '*' is not a base64 character; a decode error writes nothing.
  auto bad = nb::commands::save_file("not*base64", "bad.bin");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Base64 decode error: ")) << bad.error();
  EXPECT_FALSE(fs::exists(downloads / "bad.bin"));

  // Empty data still creates an empty file.
  auto empty = nb::commands::save_file("", "empty.txt");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(fs::exists(downloads / "empty.txt"));
  EXPECT_EQ(fs::file_size(downloads / "empty.txt"), 0u);

  std::string binary;
  for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  auto bin = nb::commands::save_file(nb::base64_encode(binary), "all.bin");
  ASSERT_TRUE(bin.has_value()) << bin.error();
  EXPECT_EQ(read_file(downloads / "all.bin"), binary);
}

TEST_F(DownloadFolder, FolderFallbackAndWriteError) {
  // No user-dirs entry: the home folder.
  fs::remove(tmp.path() / "config" / "user-dirs.dirs");
  auto r = nb::commands::save_file(nb::base64_encode("h"), "in-home.txt");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->get<std::string>(), (home / "in-home.txt").string());

  // The download folder is not created when missing.
  write_file(tmp.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n");
  auto err = nb::commands::save_file(nb::base64_encode("x"), "a.txt");
  ASSERT_FALSE(err.has_value());
  // The error text carries the system message and its errno.
  EXPECT_EQ(err.error(), "File write error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home / "Gone"));
}

TEST(ReadFileBase64, ContentsAndErrors) {
  TempDir tmp;
  write_file(tmp.path() / "empty", "");
  write_file(tmp.path() / "three", "abc");
  std::string binary;
  // 70000 bytes of varied values, round-tripped through read and decode.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7));
  write_file(tmp.path() / "big", binary);

  EXPECT_EQ(nb::commands::read_file_base64((tmp.path() / "empty").string()).value(), "");
  EXPECT_EQ(nb::commands::read_file_base64((tmp.path() / "three").string()).value(), "YWJj");
  auto big = nb::commands::read_file_base64((tmp.path() / "big").string());
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(nb::base64_decode(big->get<std::string>()).value(), binary);

  EXPECT_EQ(nb::commands::read_file_base64((tmp.path() / "missing").string()).error(),
            "Failed to read file: No such file or directory (os error 2)");
  EXPECT_EQ(nb::commands::read_file_base64(tmp.path().string()).error(),
            "Failed to read file: Is a directory (os error 21)");
  // This runs on the GTK thread: a FIFO with no writer must fail at once, not wait.
  const auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero, a device, is refused the same way as the FIFO.
  for (std::string path : {fifo.string(), std::string("/dev/zero")})
    EXPECT_EQ(nb::commands::read_file_base64(path).error(), "Failed to read file: not a regular file") << path;
}

TEST(DeviceLabel, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no host-name file
    std::optional<std::string> env;
    std::string expected;
  };
  const std::string long_name(150, 'a');
  std::string long_utf8;
  for (int i = 0; i < 150; ++i) long_utf8 += "\xc3\xa9";  // é
  // The file wins when it is valid UTF-8 and not blank, trimmed. Otherwise a non-empty env value
  // is used as given, and without either the label is "Linux Desktop". Labels are cut to 100
  // characters, not bytes: 150 two-byte é give 100 characters, which is 200 bytes.
  const std::vector<Case> cases = {
      {"TrimmedFile", "  myhost \n", "other", "myhost"},
      {"EmptyFileUsesEnvUntrimmed", "", "  spaced  ", "  spaced  "},
      {"BlankFileUsesEnv", " \n\t", "envhost", "envhost"},
      {"NoFileNoEnv", std::nullopt, std::nullopt, "Linux Desktop"},
      {"EmptyEnv", std::nullopt, "", "Linux Desktop"},
      {"InvalidUtf8FileUsesEnv", "host\xff\n", "envhost", "envhost"},
      {"LongCut", long_name + "\n", std::nullopt, std::string(100, 'a')},
      {"LongCutByCharacters", long_utf8, std::nullopt, long_utf8.substr(0, 200)},
      {"LongEnvCut", std::nullopt, long_name, std::string(100, 'a')},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so a case without a file finds none.
    TempDir tmp;
    fs::path file = tmp.path() / "hostname";
    if (c.file) write_file(file, *c.file);
    EXPECT_EQ(nb::commands::device_label_from(file, c.env), c.expected) << c.name;
  }
  // The real host gives a non-empty label.
  auto real = nb::commands::get_device_label();
  ASSERT_TRUE(real.has_value());
  EXPECT_FALSE(real->get<std::string>().empty());
}

}  // namespace
