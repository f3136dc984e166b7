#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/file/FileListener.h"

namespace tw {

// The drive's file commands, one XML request each: list a folder by page or from an offset,
// read a node's properties, delete one node or a batch, move, copy and make a folder. Each
// operation queues a box and returns its task id at once; the box holds the listener until it
// ends or is stopped, and calls it exactly once. The user id arguments are not used: the ids
// of every document are the signed-in member's. Main thread only.
class BpFileImpl : public BpBox {
 public:
  static constexpr uint32_t kRefused = 0xFFFFFFFFu;  // -1 as a task id: nothing was sent

  static uint32_t deleteFile(const std::string& userId, const std::string& path, int32_t type,
                             std::any userData, std::shared_ptr<FileListener> listener);
  // Types: 2 a folder, anything else a file. kRefused when the lists differ in length.
  static uint32_t deleteFilesWithPaths(const std::vector<std::string>& paths,
                                       const std::vector<int32_t>& pathTypes,
                                       const std::string& forUser, std::any userData,
                                       std::shared_ptr<FileListener> listener);
  static uint32_t moveFile(const std::string& userId, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> listener);
  static uint32_t copyFile(const std::string& userId, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> listener);
  static uint32_t makeDir(const std::string& userId, const std::string& path, std::any userData,
                          std::shared_ptr<FileListener> listener);
  static uint32_t getFileProperty(const std::string& userId, const std::string& path,
                                  std::any userData, std::shared_ptr<FileListener> listener);
  // Page n (from 1): offset 16 x (n - 1), at most 16 nodes.
  static uint32_t getUserFileListWithPageNo(const std::string& userId, const std::string& path,
                                            int32_t pageNo, std::any userData,
                                            std::shared_ptr<FileListener> listener);
  // From the offset to the folder's end.
  static uint32_t getUserFileListWithOffset(const std::string& userId, const std::string& path,
                                            int32_t offset, std::any userData,
                                            std::shared_ptr<FileListener> listener);

  // The documents, as sent (the ids are the entry object's).
  static std::string commitDocument(const std::vector<std::string>& actionLines);
  static std::string statDocument(const std::string& path);
  static std::string listDocument(const std::string& path, int32_t offset, int32_t max);
  static std::string rmLine(const std::string& path, int32_t type);
  static std::string mvLine(const char* type, const std::string& from, const std::string& to,
                            bool overwrite);
  static std::string mkdirLine(const std::string& path);

  enum class Kind { Delete, DeleteBatch, Move, Copy, MakeDir, Property, List };
  BpFileImpl(Kind kind, std::any userData, std::shared_ptr<FileListener> listener);

  bool stop() override;  // drops the listener first: a cancelled command reports nothing

 private:
  static uint32_t send(std::shared_ptr<BpFileImpl> box, const std::string& document,
                       std::any loaderUserData);
  void onSingleAction(const BpDataLoaderResult& r);
  void onBatchDelete(const BpDataLoaderResult& r);
  void onProperty(const BpDataLoaderResult& r);
  void onList(const BpDataLoaderResult& r);
  void reportSingle(std::optional<std::string> path, int32_t code);

  const Kind mKind;
  std::shared_ptr<FileListener> mListener;
};

}  // namespace tw
