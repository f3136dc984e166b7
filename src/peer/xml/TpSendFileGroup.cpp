#include "peer/xml/TpSendFileGroup.h"

#include <climits>

#include "common/xml/XmlValue.h"

namespace tw {

std::shared_ptr<TpSendFileGroup> TpSendFileGroup::createShareFileGroupFromDictionary(
    const XmlValue* dictionary) {
  if (!dictionary || !dictionary->isMap()) return nullptr;
  auto group = std::make_shared<TpSendFileGroup>();
  int64_t type = dictionary->numberAt("type", 0);
  group->mType = type < INT32_MIN || type > INT32_MAX ? 0 : static_cast<int32_t>(type);
  // One file comes as a table, several as a list; an attribute named "file" is not a file.
  for (const XmlValue* item : dictionary->elements("file")) {
    if (auto file = TpShakeFile::createShakeFileFromDictionary(item, group->mType)) {
      group->mFileList.push_back(std::move(file));
    }
  }
  return group;
}

}  // namespace tw
