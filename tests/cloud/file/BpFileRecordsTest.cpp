#include <gtest/gtest.h>

#include <string>

#include "cloud/file/BpFile.h"
#include "cloud/file/BpFileList.h"
#include "cloud/file/BpFileProxy.h"
#include "common/xml/XMLParser.h"

namespace tw {
namespace {

// A document that does not parse fails the test and yields an empty value, so the builder under
// test still gets something to read.
XmlValue xml(const std::string& text) {
  auto v = XMLParser::dictionaryForXMLString(text, nullptr);
  EXPECT_TRUE(v) << text;
  return v.value_or(XmlValue());
}

// The nodes are pasted in as they are, so they must be well-formed XML. The counts are independent
// of them, which lets a test claim more nodes than it sends.
std::string listAnswer(const std::string& nodes, const std::string& counts =
                                                     "num_nodes=\"2\" "
                                                     "total_nodes=\"2\"") {
  return "<Hobcart><Command type=\"list_resp\" status=\"200\"><Response " + counts + ">" + nodes +
         "</Response></Command></Hobcart>";
}

TEST(BpFileListTest, ReadsFilesAndFoldersWithTheirOwnFields) {
  // Each node also carries an attribute that belongs to the other kind: the folder's url and the
  // file's dcid must both be ignored. The size of 3000000000 does not fit a signed 32-bit number.
  XmlValue answer = xml(listAnswer(
      "<node name=\"d\" type=\"2\" size=\"5\" revision=\"3\" dcid=\"DC\" num_files=\"4\" "
      "num_dirs=\"1\" url=\"ignored\"/>"
      "<node name=\"a.jpg\" type=\"1\" size=\"3000000000\" revision=\"2\" share_url=\"s\" "
      "has_props=\"true\" gcid=\"G\" cid=\"C\" section=\"0\" thumbnail_url=\"t\" url=\"u\" "
      "dcid=\"ignored\"/>"));
  auto list = BpFileList::createBpFileListFromDictionary(&answer, "/a");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->mFileList.size(), 2u);
  const BpFile& d = *list->mFileList[0];
  // The base was given as "/a"; the slash is added so that path and name can simply be joined.
  EXPECT_EQ(d.mPath, "/a/");
  EXPECT_EQ(d.mType, 2);
  EXPECT_EQ(d.mDcid, "DC");
  EXPECT_EQ(d.mNumFiles, 4);
  EXPECT_EQ(d.mDownloadUrl, "");
  const BpFile& f = *list->mFileList[1];
  EXPECT_EQ(f.mFileSize, 3000000000ull);
  EXPECT_TRUE(f.mHasProps);
  EXPECT_EQ(f.mThumbUrl, "t");
  EXPECT_EQ(f.mDownloadUrl, "u");
  EXPECT_EQ(f.mDcid, "");
}

TEST(BpFileListTest, PageCountsAndBasePaths) {
  // Pages hold 16 and the count is rounded up, with at least one page: 16 gives 1, 17 gives 2, and
  // 0 still gives 1. For the largest int32_t, adding 15 before dividing would overflow a 32-bit
  // sum.
  const std::pair<int32_t, int32_t> pages[] = {{0, 1},  {15, 1}, {16, 1},
                                               {17, 2}, {33, 3}, {2147483647, 134217728}};
  for (auto [total, want] : pages) EXPECT_EQ(BpFileList::pageCount(total), want) << total;

  for (const char* base : {"/", "/a/"}) {
    XmlValue one = xml(listAnswer("<node name=\"x\" type=\"1\"/>"));
    auto list = BpFileList::createBpFileListFromDictionary(&one, base);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->mFileList.size(), 1u);  // a single node (a map) is a list of one
    EXPECT_EQ(list->mFileList[0]->mPath, base);
  }
  // An empty folder is a valid list without files, which callers can tell from the null of a
  // refused answer.
  XmlValue empty = xml(listAnswer("", "num_nodes=\"0\" total_nodes=\"0\""));
  auto list = BpFileList::createBpFileListFromDictionary(&empty, "/");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->mFileList.empty());
  EXPECT_EQ(list->mPageNum, 1);
}

TEST(BpFileListTest, HiddenAndHostileNodesAreLeftOutButCounted) {
  XmlValue answer =
      xml(listAnswer("<node name=\"hidden\" type=\"1\" status=\"3\"/>"
                     "<node name=\"folder3\" type=\"2\" status=\"3\"/>"
                     "<node name=\"..\" type=\"2\"/><node name=\"a/../../b\" type=\"1\"/>"
                     "<node name=\"\" type=\"1\"/><node type=\"1\"/><node name=\".\" type=\"1\"/>"
                     "<node name=\"ok\" type=\"1\" size=\"-7\" revision=\"x\"/>",
                     "num_nodes=\"8\" total_nodes=\"40\""));
  auto list = BpFileList::createBpFileListFromDictionary(&answer, "/");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->mFileList.size(), 2u);
  EXPECT_EQ(list->mFileList[0]->mFileName, "folder3");  // only files of status 3 are hidden
  EXPECT_EQ(list->mFileList[1]->mFileName, "ok");
  EXPECT_EQ(list->mFileList[1]->mFileSize, 0u);
  EXPECT_EQ(list->mFileList[1]->mRevision, 0);
  EXPECT_EQ(list->mCurReturnNum, 8);
  EXPECT_EQ(list->mReceivedNum, 8);
  EXPECT_EQ(list->mTotalNum, 40);
  EXPECT_EQ(list->mPageNum, 3);
}

// What the service says it sent is kept, and what it did send is counted apart from it.
TEST(BpFileListTest, TheNodesReceivedAreCountedWhateverTheAnswerClaims) {
  struct Case {
    const char* nodes;
    const char* counts;
    int32_t claimed, received;
  } cases[] = {
      {"", "num_nodes=\"16\" total_nodes=\"200\"", 16, 0},
      {"<node name=\"a\" type=\"1\"/>", "num_nodes=\"0\" total_nodes=\"1\"", 0, 1},
      {"<node name=\"a\" type=\"1\"/><node name=\"b\" type=\"2\"/>", "", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    XmlValue answer = xml(listAnswer(c.nodes, c.counts));
    auto list = BpFileList::createBpFileListFromDictionary(&answer, "/");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->mCurReturnNum, c.claimed);
    EXPECT_EQ(list->mReceivedNum, c.received);
  }
}

TEST(BpFileRecordsTest, BuildersRefuseOtherAnswers) {
  // In turn: a status other than 200, no status, another type of answer, no Response, and a bare
  // root. The stat_resp has the right type for BpFile but holds no node, so that builder refuses
  // it too.
  const char* notAList[] = {
      "<Hobcart><Command type=\"list_resp\" status=\"403\"><Response/></Command></Hobcart>",
      "<Hobcart><Command type=\"list_resp\"><Response/></Command></Hobcart>",
      "<Hobcart><Command type=\"stat_resp\" status=\"200\"><Response/></Command></Hobcart>",
      "<Hobcart><Command type=\"list_resp\" status=\"200\"/></Hobcart>",
      "<Hobcart/>",
  };
  for (const char* a : notAList) {
    XmlValue v = xml(a);
    EXPECT_FALSE(BpFileList::createBpFileListFromDictionary(&v, "/")) << a;
    EXPECT_FALSE(BpFile::createBpFileFromDictionary(&v)) << a;
    EXPECT_FALSE(BpFileProxy::createFileProxyFromDictionary(&v)) << a;
  }
  EXPECT_FALSE(BpFileList::createBpFileListFromDictionary(nullptr, "/"));
}

TEST(BpFileRecordsTest, PropertiesAndCommitAction) {
  XmlValue stat =
      xml("<Hobcart><Command type=\"stat_resp\" status=\"200\"><Response><node path=\"/a/\" "
          "name=\"b.txt\" nodeid=\"N1\" type=\"1\" size=\"4\"/></Response></Command></Hobcart>");
  auto f = BpFile::createBpFileFromDictionary(&stat);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mPath, "/a/");
  EXPECT_EQ(f->mFileName, "b.txt");
  EXPECT_EQ(f->mNodeId, "N1");
  // The root folder has an empty name. A listing would drop such a node, but here it must be
  // accepted.
  XmlValue root = xml(
      "<Hobcart><Command type=\"stat_resp\" status=\"200\"><Response><node path=\"/\" name=\"\" "
      "type=\"2\"/></Response></Command></Hobcart>");
  ASSERT_TRUE(BpFile::createBpFileFromDictionary(&root));

  // Two actions are sent and the record is filled from the first; the second one's status 9 must
  // not show. The value "TRUE" counts as true in capitals as well.
  XmlValue commit = xml(
      "<Hobcart><Command type=\"commit_resp\" status=\"200\"><Response><action type=\"add_file\" "
      "path=\"/x\" status=\"0\" need_upload=\"TRUE\" transaction_id=\"T\" url=\"http://h/up/T\" "
      "nodeid=\"N\"/><action status=\"9\"/></Response></Command></Hobcart>");
  auto p = BpFileProxy::createFileProxyFromDictionary(&commit);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mPath, "/x");
  EXPECT_EQ(p->mStatus, 0);
  EXPECT_TRUE(p->mHasStatus);
  EXPECT_TRUE(p->mIsNeedUpload);
  EXPECT_EQ(p->mTransactionId, "T");
  EXPECT_EQ(p->mUploadUrl, "http://h/up/T");
  EXPECT_EQ(p->mNodeId, "N");
  // Status 0 is a real value in an action, so mHasStatus is what separates it from an action that
  // sent none.
  XmlValue noStatus =
      xml("<Hobcart><Command type=\"commit_resp\" status=\"200\"><Response><action path=\"/x\"/>"
          "</Response></Command></Hobcart>");
  auto q = BpFileProxy::createFileProxyFromDictionary(&noStatus);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->mHasStatus);
}

}  // namespace
}  // namespace tw
