#include "cloud/file/BpFileList.h"

#include "cloud/user/BpNumber.h"

namespace tw {

// Rounds up in 64 bits, since adding 15 to a total near the int32 limit would overflow. 17 nodes
// give (17 + 15) / 16 = 2 pages; an empty folder still counts as 1.
int32_t BpFileList::pageCount(int32_t totalNum) {
  if (totalNum <= 15) return 1;
  return static_cast<int32_t>((static_cast<int64_t>(totalNum) + kPageSize - 1) / kPageSize);
}

std::shared_ptr<BpFileList> BpFileList::createBpFileListFromDictionary(const XmlValue* answer,
                                                                       std::string_view basePath) {
  std::string base(basePath);
  if (base.empty() || base.back() != '/') base += '/';
  const XmlValue* c = answer ? answer->find({"Hobcart", "Command"}) : nullptr;
  if (!c || !c->isMap() || c->textOr("type") != "list_resp") return nullptr;
  const std::string* status = c->textAt("status");
  if (!status || XmlValue::leadingNumber(*status) != 200) return nullptr;
  const XmlValue* r = c->get("Response");
  if (!r || !r->isMap()) return nullptr;
  auto list = std::make_shared<BpFileList>();
  list->mCurReturnNum = BpNumber::leadingInt32(r->textOr("num_nodes"));
  list->mTotalNum = BpNumber::leadingInt32(r->textOr("total_nodes"));
  list->mPageNum = pageCount(list->mTotalNum);
  if (const XmlValue* nodes = r->get("node")) {
    for (const XmlValue* node : nodes->items()) {
      if (!node->isMap()) continue;
      ++list->mReceivedNum;
      if (BpNumber::leadingInt32(node->textOr("type")) == 1 &&
          BpNumber::leadingInt32(node->textOr("status")) == 3) {
        continue;
      }
      auto f = BpFile::fromNode(*node);
      if (!f) continue;
      f->mPath = base;
      list->mFileList.push_back(std::move(f));
    }
  }
  return list;
}

}  // namespace tw
