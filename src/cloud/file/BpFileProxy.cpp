/*
 * Picks the first usable action out of a commit answer and copies its fields into a record.
 */
#include "cloud/file/BpFileProxy.h"

#include <strings.h>

#include "cloud/user/BpNumber.h"

namespace tw {

BpFileProxy BpFileProxy::fromAction(const XmlValue& action) {
  BpFileProxy p;
  p.mPath = action.textOr("path");
  const std::string* status = action.textAt("status");
  // mStatus is 0 both for a status of 0 and for a missing one; mHasStatus tells the two apart.
  p.mHasStatus = status && XmlValue::leadingNumber(*status);
  p.mStatus = status ? BpNumber::leadingInt32(*status) : 0;
  p.mIsNeedUpload = strcasecmp(action.textOr("need_upload").c_str(), "true") == 0;
  p.mTransactionId = action.textOr("transaction_id");
  p.mUploadUrl = action.textOr("url");
  p.mNodeId = action.textOr("nodeid");
  return p;
}

std::optional<BpFileProxy> BpFileProxy::createFileProxyFromDictionary(const XmlValue* answer) {
  const XmlValue* c = answer ? answer->find({"Hobcart", "Command"}) : nullptr;
  if (!c || !c->isMap() || c->textOr("type") != "commit_resp") return std::nullopt;
  const std::string* status = c->textAt("status");
  // This 200 is the command's own status. The action's status is separate and not checked here, so
  // callers must look at mStatus.
  if (!status || XmlValue::leadingNumber(*status) != 200) return std::nullopt;
  const XmlValue* actions = c->find({"Response", "action"});
  if (!actions) return std::nullopt;
  for (const XmlValue* a : actions->items()) {
    if (a->isMap()) return fromAction(*a);
  }
  return std::nullopt;
}

}  // namespace tw
