/*
 * Tests the free-space lookup on a tmpfs of known size, and the command that wraps it for the data
 * folder. The fixture unshares the mount namespace and mounts a 4 MiB tmpfs over a temporary
 * directory, skipping when either step is not permitted. The tests then write or remove files and
 * compare the room reported.
 */
#include "commands/disk_space.h"

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "common/contract.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A 4 MiB file system of the test's own, seen by this thread alone (its own mount namespace).
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here";
    // Makes every mount private first, so the tmpfs does not propagate back to the original
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", tmp_.path().c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount(tmp_.path().c_str());
  }
  nb::test::TempDir tmp_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, ReadsTheRoomLeftAndFollowsWhatIsWritten) {
  const fs::path data = tmp_.path() / "share" / "app";
  // Not made yet: the room is that of the disk it will be made on.
  auto empty = nb::commands::free_bytes(data);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 4 * kMiB);

  fs::create_directories(data);
  nb::test::write_file(data / "fill", std::string(3 * kMiB, 'x'));
  auto filled = nb::commands::free_bytes(data);
  ASSERT_TRUE(filled);
  // The bound is at most 1 MiB rather than exactly 1 MiB, since tmpfs bookkeeping may use some
  // room.
  EXPECT_LE(*filled, 1 * kMiB);
  EXPECT_GT(*filled, 0u);

  fs::remove(data / "fill");
  EXPECT_EQ(*nb::commands::free_bytes(data), 4 * kMiB);
}

TEST(DataFolderRoom, TheCommandAnswersANumberAndNamesAMissingFolder) {
  nb::test::TempDir tmp;
  auto room = nb::commands::data_folder_free_bytes(tmp.path() / "not-yet");
  ASSERT_TRUE(room) << room.error();
  EXPECT_TRUE(room->is_number_unsigned());
  // An empty path stands for no data folder and gives an error, not a count of zero.
  auto none = nb::commands::data_folder_free_bytes({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no data folder");
}

}  // namespace
