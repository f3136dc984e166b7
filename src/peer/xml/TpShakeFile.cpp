/*
 * Turns the table of one file element into a record. Only a missing table gives nullptr; a missing
 * attribute leaves its field at the default, so a caller may get a file without name, size or
 * address.
 */
#include "peer/xml/TpShakeFile.h"

#include "common/xml/XmlValue.h"

namespace tw {

uint64_t TpShakeFile::sizeOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  // Stops at the first character that is no digit: "12kb" gives 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so the value cannot wrap. 18446744073709551615 still fits; with a
    // last digit of 6 the limit drops to 1844674407370955160, below the value so far, and the
    // result saturates.
    if (value > (UINT64_MAX - d) / 10) return UINT64_MAX;
    value = value * 10 + d;
  }
  return value;
}

std::shared_ptr<TpShakeFile> TpShakeFile::createShakeFileFromDictionary(const XmlValue* dictionary,
                                                                        int32_t type) {
  if (!dictionary || !dictionary->isMap()) return nullptr;
  auto file = std::make_shared<TpShakeFile>();
  file->mType = type;
  const std::string* category = dictionary->textAt("catolog");
  if (!category) {
    file->mCategory = 4;
    file->mCategoryName = "other";
  } else if (*category == "music") {
    file->mCategory = 0;
    file->mCategoryName = "music";
  } else if (*category == "video") {
    file->mCategory = 1;
    file->mCategoryName = "video";
  } else if (*category == "image") {
    file->mCategory = 2;
    file->mCategoryName = "image";
  } else {
    // Takes every text not matched above, unknown words included; category 4 is for an absent
    // attribute.
    file->mCategory = 3;
    file->mCategoryName = "txt";
  }
  if (const std::string* name = dictionary->textAt("name")) file->mFilePath = *name;
  if (const std::string* size = dictionary->textAt("size")) file->mFileSize = sizeOf(*size);
  if (const std::string* url = dictionary->textAt("url")) file->mDownloadURL = *url;
  return file;
}

}  // namespace tw
