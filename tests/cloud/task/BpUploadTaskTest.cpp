/*
 * Checks the commit and query documents and the body cookies that an upload task builds from its
 * record, without sending anything. The size of 3000000000 lies above the signed 32-bit limit, so
 * a narrowed value would show.
 */
#include <gtest/gtest.h>

#include "cloud/task/BpUploadTask.h"

namespace tw {
namespace {

TEST(BpUploadTaskTest, DocumentsAndCookiesCarryFullSizesAndEscapedPaths) {
  auto info = std::make_shared<BpTaskInfo>();
  info->setMCloudPath("/a&b/<big>.iso");
  info->setMCid("C");
  info->setFileSize(3000000000ull);
  BpUploadTask task(info, std::nullopt, "/nowhere", nullptr);
  const std::string commit = task.addFileDocument();
  EXPECT_NE(commit.find("path=\"/a&amp;b/&lt;big&gt;.iso\""), std::string::npos) << commit;
  EXPECT_NE(commit.find("size=\"3000000000\""), std::string::npos);
  EXPECT_EQ(commit.substr(commit.size() - 11), "</Hobcart>\n");  // LF alone, no CR
  const std::string query = task.queryDocument();
  // The first LF is also the last byte: the query is a single line ended by CR LF, unlike the
  // commit.
  EXPECT_EQ(query.find('\n'), query.size() - 1);
  EXPECT_EQ(query.substr(query.size() - 12), "</Hobcart>\r\n");
  EXPECT_NE(query.find("<node path=\"/a&amp;b/&lt;big&gt;.iso\"/>"), std::string::npos);
  const auto cookies = task.bodyCookies();
  EXPECT_EQ(cookies.at("filesize"), "3000000000");
  // Chunk 0 is as large as the file, so the body goes in one piece.
  EXPECT_EQ(cookies.at("chunksize"), "3000000000");
  EXPECT_EQ(cookies.at("chunkseq"), "0");
  EXPECT_EQ(cookies.at("encrypttype"), "0");
  EXPECT_EQ(cookies.at("iscompress"), "0");
  EXPECT_EQ(cookies.size(), 10u);
}

}  // namespace
}  // namespace tw
