/*
 * Receives the outcome of the drive's file commands, with one callback for each kind of command.
 * The empty bodies let a listener override just the results it wants; the casts to void only quiet
 * unused-parameter warnings. Each callback gets the result code, the caller's userData and the
 * task id, so one listener can serve several commands at once and tell them apart.
 */
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/file/BpFile.h"
#include "cloud/file/BpFileList.h"

namespace tw {

// The file commands' callbacks; every operation is optional.
class FileListener {
 public:
  // Virtual, so that deleting a listener through a FileListener pointer runs the derived
  // destructor.
  virtual ~FileListener() = default;
  virtual void deleteFileRet(std::optional<std::string> path, int32_t retCode,
                             const std::any& userData, uint32_t taskId) {
    (void)path, (void)retCode, (void)userData, (void)taskId;
  }
  // The first argument is always none.
  virtual void deleteFilesWithPathsRet(std::optional<std::string> none, int32_t retCode,
                                       int32_t successCount, int32_t failedCount,
                                       const std::any& userData, uint32_t taskId) {
    (void)none, (void)retCode, (void)successCount, (void)failedCount, (void)userData, (void)taskId;
  }
  virtual void moveFileRet(std::optional<std::string> path, int32_t retCode,
                           const std::any& userData, uint32_t taskId) {
    (void)path, (void)retCode, (void)userData, (void)taskId;
  }
  virtual void copyFileRet(std::optional<std::string> path, int32_t retCode,
                           const std::any& userData, uint32_t taskId) {
    (void)path, (void)retCode, (void)userData, (void)taskId;
  }
  virtual void makeDirRet(std::optional<std::string> path, int32_t retCode,
                          const std::any& userData, uint32_t taskId) {
    (void)path, (void)retCode, (void)userData, (void)taskId;
  }
  virtual void getFilePropertyRet(std::shared_ptr<BpFile> file, int32_t retCode,
                                  const std::any& userData, uint32_t taskId) {
    (void)file, (void)retCode, (void)userData, (void)taskId;
  }
  // A list without files can still be a success; null is what BpFileList's parser gives for an
  // answer that is not a "list_resp" of status 200.
  virtual void getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode,
                                  const std::any& userData, uint32_t taskId) {
    (void)list, (void)retCode, (void)userData, (void)taskId;
  }
};

}  // namespace tw
