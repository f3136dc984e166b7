/*
 * Checks which names from a sender become a path in the receiver's folders, and which give
 * nothing. TpReceivePath::join picks the folder by the kind of file and answers nullopt for a
 * refused name, while nameOfPath turns the path of an upload request into such a name. A file is
 * accepted by name and uploaded by path, so both routes have to end at the same place. Results are
 * compared as text.
 */
#include <gtest/gtest.h>

#include <string>

#include "peer/store/TpFileManager.h"
#include "peer/transfer/TpReceivePath.h"

namespace tw {
namespace {

TEST(TpReceivePathTest, NamesThatCouldLeaveTheirFolderAreRefused) {
  TpFileManager files("/srv/docs");
  // The folder path ends in a separator, since names are appended to it directly.
  const std::string image = *files.getSpiderHomePathForType(2);
  struct Case {
    std::string name;
    std::optional<std::string> joined;
  } cases[] = {
      {"a.jpg", image + "a.jpg"},
      {"sub/a.jpg", image + "sub/a.jpg"},
      {".a.jpg", image + ".a.jpg"},
      {"a..b.jpg", image + "a..b.jpg"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../a.jpg", std::nullopt},
      {"a/../../b.jpg", std::nullopt},
      {"sub/..", std::nullopt},
      {"/a.jpg", std::nullopt},  // the upload path form is not a name
      {"a//b.jpg", std::nullopt},
      {"a/", std::nullopt},
      {std::string("x\0.jpg", 6), std::nullopt},
  };
  // Whole path parts decide here: an empty part, "." or ".." is refused, while dots inside a part
  // pass, as in "a..b.jpg". The name with a zero byte is built with its length of 6, as a plain
  // literal would end after "x".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TpReceivePath::join(files, c.name), c.joined);
  }
}

TEST(TpReceivePathTest, NamesTheServerWouldNotTakeAsSentAreRefused) {
  // Each of these reaches the HTTP server refused or folded into another name, so its upload
  // could never meet the file accepted for it.
  TpFileManager files("/srv/docs");
  const std::string image = *files.getSpiderHomePathForType(2);
  struct Case {
    std::string name;
    std::optional<std::string> joined;
  } cases[] = {
      {"line\nbreak.jpg", std::nullopt},
      {"tab\tbed.jpg", std::nullopt},
      {"cr\r.jpg", std::nullopt},
      {"del\x7f.jpg", std::nullopt},
      {"back\\slash.jpg", std::nullopt},
      {"..a.jpg", std::nullopt},
      {"sub/..a.jpg", std::nullopt},
      {"\xff\xfe.jpg", std::nullopt},
      {"\xc0\xaf.jpg", std::nullopt},
      {"a\xe2\x80\xae.jpg", image + "a\xe2\x80\xae.jpg"},  // shown harmlessly, not refused
      {"张三.jpg", image + "张三.jpg"},
  };
  // "\xff\xfe" is not UTF-8 and "\xc0\xaf" is an overlong form of '/', so both are refused; other
  // non-ASCII names pass unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TpReceivePath::join(files, c.name), c.joined);
  }
}

TEST(TpReceivePathTest, UploadPathAndAcceptedNameMeetAtOnePath) {
  TpFileManager files("/srv/docs");
  EXPECT_EQ(TpReceivePath::nameOfPath("/a.jpg"), "a.jpg");
  EXPECT_EQ(TpReceivePath::join(files, TpReceivePath::nameOfPath("/a.jpg")),
            TpReceivePath::join(files, "a.jpg"));
  EXPECT_EQ(*TpReceivePath::join(files, "song.mp3"),
            *files.getSpiderHomePathForType(0) + "song.mp3");
  EXPECT_EQ(*TpReceivePath::join(files, "notes.txt"),
            *files.getSpiderHomePathForType(3) + "notes.txt");
  // "/" leaves an empty name. "//x.jpg" must not lose both slashes, or it would turn into the
  // acceptable "x.jpg".
  EXPECT_FALSE(TpReceivePath::join(files, TpReceivePath::nameOfPath("/")));
  EXPECT_FALSE(TpReceivePath::join(files, TpReceivePath::nameOfPath("//x.jpg")));
}

}  // namespace
}  // namespace tw
