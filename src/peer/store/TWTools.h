// The engine's file-type table, its groups and categories, and short size texts. The codes
// number differently from the common library's table: a code means something only here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TWTools {
 public:
  // Category indexes, shared by the engine, the XML commands and the screens.
  enum Category : int32_t {
    kCategoryMusic = 0,
    kCategoryVideo = 1,
    kCategoryImage = 2,
    kCategoryDocument = 3,
    kCategoryOther = 4,
  };
  static constexpr int32_t kCategoryCount = 5;
  static constexpr int32_t kFileTypeCount = 49;

  // 1 to 49 by the extension (after the last "." of the last path component, any case); 0
  // for none, an unknown one or no path.
  static int32_t detectFileType(std::optional<std::string_view> path);
  // The extension of a code, "" for 0 or a code out of range.
  static std::string_view extensionOfType(int32_t code);

  static bool isImageFile(std::optional<std::string_view> path);
  static bool isVedioFile(std::optional<std::string_view> path);
  static bool isAudioFile(std::optional<std::string_view> path);
  static bool isDocumentFile(std::optional<std::string_view> path);
  static bool isArchiveFile(std::optional<std::string_view> path);
  static bool isAppFile(std::optional<std::string_view> path);

  // Audio 0, video 1, image 2, document 3, anything else 4.
  static int32_t categoryWithFileName(std::optional<std::string_view> name);

  // "512B" below 1 KiB, else one decimal cut (not rounded) and the unit: "1.0K", "1023.9M",
  // up to "P"; nullopt from 1024^6 on.
  static std::optional<std::string> formattedFileSize(uint64_t bytes);
};

}  // namespace tw
