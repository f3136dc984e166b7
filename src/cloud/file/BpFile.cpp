/*
 * Turns the drive's parsed XML answers into BpFile objects. A single node is read by fromNode,
 * which refuses unsafe names; the properties answer is first checked for its type and status, then
 * passes through fromNode unless it describes the nameless root.
 */
#include "cloud/file/BpFile.h"

#include "cloud/user/BpNumber.h"

namespace tw {

bool BpFile::isSafeName(const std::string& name) {
  // The length 2 is needed to put the NUL into the search set; without it the literal would end
  // after "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::shared_ptr<BpFile> BpFile::fromNode(const XmlValue& node) {
  if (!node.isMap()) return nullptr;
  auto f = std::make_shared<BpFile>();
  f->mFileName = node.textOr("name");
  if (!isSafeName(f->mFileName)) return nullptr;
  f->mType = BpNumber::leadingInt32(node.textOr("type"));
  f->mRevision = BpNumber::leadingInt32(node.textOr("revision"));
  // A size that cannot be read becomes 0 and does not reject the node.
  f->mFileSize = BpNumber::unsignedDecimal(node.textOr("size")).value_or(0);
  f->mShareUrl = node.textOr("share_url");
  f->mHasProps = node.textOr("has_props") == "true";
  // Type 1 fills the file fields and type 2 the folder fields. Any other type is still returned,
  // with just the common fields.
  if (f->mType == 1) {
    f->mGcid = node.textOr("gcid");
    f->mCid = node.textOr("cid");
    f->mSection = node.textOr("section");
    f->mThumbUrl = node.textOr("thumbnail_url");
    f->mDownloadUrl = node.textOr("url");
  } else if (f->mType == 2) {
    f->mDcid = node.textOr("dcid");
    f->mNumFiles = BpNumber::leadingInt32(node.textOr("num_files"));
    f->mNumDirs = BpNumber::leadingInt32(node.textOr("num_dirs"));
  }
  return f;
}

std::shared_ptr<BpFile> BpFile::createBpFileFromDictionary(const XmlValue* answer) {
  const XmlValue* c = answer ? answer->find({"Hobcart", "Command"}) : nullptr;
  if (!c || !c->isMap() || c->textOr("type") != "stat_resp") return nullptr;
  const std::string* status = c->textAt("status");
  if (!status || XmlValue::leadingNumber(*status) != 200) return nullptr;
  const XmlValue* node = c->find({"Response", "node"});
  if (!node) return nullptr;
  // The root of the drive has an empty name; it is the one node allowed one.
  const std::string name = node->textOr("name");
  std::shared_ptr<BpFile> f;
  // The root skips fromNode, which would refuse its empty name, and gets only type, path and node
  // id. A node that is not a map goes to fromNode and is refused there.
  if (name.empty() && node->isMap()) {
    f = std::make_shared<BpFile>();
    f->mType = BpNumber::leadingInt32(node->textOr("type"));
  } else {
    f = fromNode(*node);
  }
  if (!f) return nullptr;
  f->mPath = node->textOr("path");
  f->mNodeId = node->textOr("nodeid");
  return f;
}

}  // namespace tw
