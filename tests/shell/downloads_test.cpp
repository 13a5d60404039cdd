// The files of the view's downloads: a download is written where only the
// user can read it, lands in Downloads as the user's alone under a free name,
// leaves nothing behind when it fails, and a full disk is named as such.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/downloads.hpp"
#include "support/other_user.hpp"
#include "support/temp_home.hpp"

namespace qs = quenvart::shell;
namespace fs = std::filesystem;
using quenvart::testing::mode_bits;

namespace {

// What the web view does with a staged download: it writes the file (with
// its own mode, 0644 here).
void write_as_the_view(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms(0644));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Downloads, AreWrittenWhereOnlyTheUserCanReadThemAndLandAsTheUsersAlone) {
  const fs::path root = quenvart::testing::make_temp_dir("qv-downloads");
  fs::permissions(root, fs::perms(0755));
  const fs::path downloads = root / "Downloads";  // made by the first download

  const qs::StagedDownload first = qs::stage_download(downloads, "alpha_export.json");
  EXPECT_EQ(first.folder.parent_path(), downloads);
  EXPECT_EQ(first.file, first.folder / "alpha_export.json");
  EXPECT_EQ(mode_bits(first.folder), 0700u);
  write_as_the_view(first.file, "{\"version\":\"1.0.0\"}");
  if (::geteuid() == 0) {
    EXPECT_EQ(quenvart::testing::other_user_can_read(first.file), std::optional<bool>(false));
  }
  EXPECT_EQ(qs::land_download(first, downloads), downloads / "alpha_export.json");
  EXPECT_EQ(mode_bits(downloads / "alpha_export.json"), 0600u);
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"alpha_export.json"});

  // A name taken while the download was written (by the first, or by
  // anything else) is never replaced: the next free one is taken.
  const qs::StagedDownload second = qs::stage_download(downloads, "alpha_export.json");
  const qs::StagedDownload third = qs::stage_download(downloads, "../alpha_export.json");
  write_as_the_view(second.file, "second");
  write_as_the_view(third.file, "third");
  EXPECT_EQ(qs::land_download(second, downloads), downloads / "alpha_export (1).json");
  std::ofstream(downloads / "alpha_export (2).json") << "the user's own";
  EXPECT_EQ(qs::land_download(third, downloads), downloads / "alpha_export (3).json");
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"alpha_export (1).json", "alpha_export (2).json",
                                                          "alpha_export (3).json", "alpha_export.json"}));
  std::ifstream kept(downloads / "alpha_export (2).json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own");

  // A failed one leaves nothing.
  const qs::StagedDownload failed = qs::stage_download(downloads, "beta_export.json");
  write_as_the_view(failed.file, "part");
  qs::discard_download(failed);
  EXPECT_EQ(names_in(downloads).size(), 4u);

  // A Downloads folder that cannot be made: the system's reason.
  fs::remove_all(downloads);
  std::ofstream(downloads) << "not a folder";
  try {
    qs::stage_download(downloads, "alpha_export.json");
    ADD_FAILURE() << "staged under a file";
  } catch (const qs::DownloadError& e) {
    EXPECT_STREQ(e.what(), "Not a directory");
  }
  fs::remove_all(root);
}

// The folder of a download whose program was killed meanwhile goes at the
// next download; a live program's, a link and another account's stay.
TEST(Downloads, WhatAKilledProgramLeftIsRemovedAtTheNextDownload) {
  const fs::path root = quenvart::testing::make_temp_dir("qv-downloads");
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = ".quenvart-download-" + std::to_string(ended) + "-";
  fs::create_directories(downloads / (dead + "aaaaaa"));
  std::ofstream(downloads / (dead + "aaaaaa") / "half_export.json") << "{";
  const std::string alive = ".quenvart-download-" + std::to_string(::getppid()) + "-bbbbbb";
  fs::create_directories(downloads / alive);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", downloads / (dead + "cccccc"));
  std::vector<std::string> kept = {alive, dead + "cccccc"};
  if (::geteuid() == 0) {
    fs::create_directories(downloads / (dead + "dddddd"));
    ASSERT_EQ(::chown((downloads / (dead + "dddddd")).c_str(), quenvart::testing::kOtherUser,
                      quenvart::testing::kOtherUser), 0);
    kept.push_back(dead + "dddddd");
  }
  const qs::StagedDownload staged = qs::stage_download(downloads, "alpha_export.json");
  std::vector<std::string> expected = kept;
  expected.push_back(staged.folder.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(downloads), expected);
  EXPECT_TRUE(fs::exists(root / "elsewhere"));
  qs::discard_download(staged);
  fs::remove_all(root);
}

// A failure on a full file system is named as such (the web view calls it a
// cancelled load); where there is room, the web view's own reason stands.
TEST(Downloads, AFullDiskIsNamedAsTheCauseOfAFailure) {
  const fs::path root = quenvart::testing::make_temp_dir("qv-downloads-full");
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  const qs::StagedDownload roomy = qs::stage_download(downloads, "x.json");
  write_as_the_view(roomy.file, "part");
  EXPECT_EQ(qs::download_failure_cause(roomy, 1024), std::nullopt);
  qs::discard_download(roomy);

  if (::geteuid() != 0 || ::mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=64k") != 0) {
    fs::remove_all(root);
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  struct Case {
    const char* what;
    std::size_t written;      // what the view got onto the disk
    std::uint64_t expected;   // the download's size
    bool full;
  };
  const Case cases[] = {
      {"a download larger than the room left", 16 * 1024, 1024 * 1024, true},
      {"the disk filled, size not known", 60 * 1024, 0, true},
      {"a download that fits", 1024, 2048, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qs::StagedDownload staged = qs::stage_download(downloads, "full_disk_export.json");
    {
      std::ofstream out(staged.file, std::ios::binary);
      const std::string chunk(1024, 'x');
      for (std::size_t at = 0; at < c.written && out; at += chunk.size()) out << chunk;
    }
    if (c.full) {
      // Whatever room is left is taken, as the view's failed write did.
      std::ofstream fill(downloads / "filler", std::ios::binary);
      const std::string chunk(4096, 'f');
      while (fill << chunk && fill.flush()) {
      }
    }
    const auto cause = qs::download_failure_cause(staged, c.expected);
    EXPECT_EQ(cause, c.full ? std::optional<std::string>("No space left on device") : std::nullopt);
    qs::discard_download(staged);
    fs::remove(downloads / "filler");
  }
  ::umount(downloads.c_str());
  fs::remove_all(root);
}

}  // namespace
