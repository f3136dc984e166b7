#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tw {

class XmlValue;

// One file announced by a send request.
class TpShakeFile {
 public:
  int32_t mCategory = 4;  // 0 music, 1 video, 2 image, 3 text and documents, 4 other
  std::string mCategoryName = "other";
  std::string mFilePath;                    // the announced name, entities resolved
  uint64_t mFileSize = 0;                   // 0 when absent or not a number
  std::optional<std::string> mDownloadURL;  // drive files offered by share address
  int32_t mType = 0;                        // the group's type

  // An item from a `file` element's table; nullptr when there is no table.
  static std::shared_ptr<TpShakeFile> createShakeFileFromDictionary(const XmlValue* dictionary,
                                                                    int32_t type);
  // The announced size: decimal digits after optional blanks and "+"; a sign "-" or no digit
  // gives 0 (a negative text must not wrap to a huge size); beyond 64 bits saturates.
  static uint64_t sizeOf(std::string_view text);
};

}  // namespace tw
