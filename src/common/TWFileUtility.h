#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// File-type codes of the common library, told by the file name's extension (without regard to
// case). The peer engine numbers its own table differently: a code means something only together
// with the table that produced it.
enum class TWFileType : int {
  Unknown = 0,
  Png = 1,
  Jpg = 2,
  Gif = 3,
  Bmp = 4,
  Jpeg = 5,
  Tif = 6,
  Tiff = 7,
  M4v = 8,
  Mov = 9,
  Mp4 = 10,
  Xv = 11,
  Mp3 = 12,
  Ra = 13,
  Ram = 14,
  Wav = 15,
  Ape = 16,
  Acc = 17,
  Ogg = 18,
  Aac = 19,
  Txt = 20,
  Pdf = 21,
  Doc = 22,
  Docx = 23,
  Xls = 24,
  Xlsx = 25,
  Ppt = 26,
  Pptx = 27,
  Flv = 28,
  Rar = 29,
  Zip = 30,
  SevenZ = 31,
  Torrent = 32,
  Rmvb = 33,
  ThreeGp = 34,
  Rm = 35,
  Wmv = 36,
  Avi = 37,
  Ts = 38,
  Asf = 39,
  Mpg = 40,
  Mkv = 41,
  Mpv = 42,
  Lrc = 43,
  Wma = 44,
  Flac = 45,
  F4v = 46,
  Exe = 47,
  Msi = 48,
  Bat = 49,
  Com = 50,
  Html = 51,
  Htm = 52,
  Php = 53,
};

// Classifies files by extension and makes fresh file names. Stateless apart from the record of
// names recently handed out.
class TWFileUtility {
 public:
  TWFileUtility() = delete;

  static constexpr int kKnownTypes = 53;

  // The code of the text after the last dot of the path's last component; Unknown when there is
  // no such text or it is not in the table.
  static TWFileType detectFileType(std::string_view path);

  static bool isImageFile(std::string_view path);
  static bool isVedioFile(std::string_view path);
  static bool isAudioFile(std::string_view path);
  static bool isDocumentFile(std::string_view path);
  static bool isArchiveFile(std::string_view path);
  static bool isAppFile(std::string_view path);
  static bool isWWWWebFile(std::string_view path);

  // Whether anything (file or folder) exists at the path, following symbolic links; false for
  // an empty path.
  static bool isFileExist(std::string_view path);

  // A path in `folder` at which nothing exists: "<folder>/<7 digits of the UTC date><n>.<ext>",
  // with runs of "/" collapsed. n is drawn at random from 0..9999; once all of those are taken
  // for the folder, date prefix and extension, n counts on from 10000 (the first free number),
  // so a folder holds any number of names of one ten-day prefix. The file is not created, so
  // names handed out during the last kRecentNameSeconds are not handed out again, also to
  // another thread asking at the same moment; a writer still makes it with O_EXCL, since
  // another process may take the name meanwhile. None only if the counter ran out.
  static std::optional<std::string> createRandomFileName(std::string_view folder,
                                                         std::string_view ext);

  static constexpr int kRecentNameSeconds = 60;
  static constexpr int kNumbersPerPrefix = 10000;

  // Replaces the source of the date in fresh names (tests); an empty function restores the
  // system clock.
  using DateSource = std::function<std::chrono::system_clock::time_point()>;
  static void setDateSource(DateSource source);
};

}  // namespace tw
