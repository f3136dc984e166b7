#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tw::support {

// The whole content of a file, or an empty text when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tw::support
