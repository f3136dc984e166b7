// The file list's engines as a fake that records each request and answers only when the test
// says so, for orders of events the real service cannot be made to give on cue.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/NetBoxShowListViewController.h"
#include "cloud/file/BpFileList.h"

namespace tw::testing {

class FakeDriveEngines {
 public:
  struct Request {
    uint32_t id;
    std::string kind;  // "list" or "delete"
    std::string path;
    int32_t page = 0;
    std::vector<std::string> paths;
    std::shared_ptr<FileListener> listener;
  };
  struct Thumb {
    std::shared_ptr<BpToken> token;
    bool cancelled = false;
  };

  NetBoxShowListViewController::Engines engines() {
    NetBoxShowListViewController::Engines e;
    e.listPage = [this](const std::string&, const std::string& path, int32_t page,
                        std::shared_ptr<FileListener> l) {
      requests.push_back({++nextId, "list", path, page, {}, std::move(l)});
      return nextId;
    };
    e.deleteFiles = [this](const std::vector<std::string>& paths, const std::vector<int32_t>&,
                           const std::string&, std::shared_ptr<FileListener> l) {
      requests.push_back({++nextId, "delete", "", 0, paths, std::move(l)});
      return nextId;
    };
    e.cancel = [this](uint32_t id) { cancelled.push_back(id); };
    e.netStatus = [this] { return netStatus; };
    e.cachedThumb = [](const std::string&, int32_t) { return std::optional<std::string>(); };
    e.loadIcon = [this](const std::string& url, int32_t type, std::any userData,
                        std::shared_ptr<IBpIconListenner> l) {
      auto token = std::make_shared<BpToken>(++nextId, url, url, thumbPath, type,
                                             std::move(userData), std::move(l));
      thumbs.push_back({token});
      return token;
    };
    e.cancelLoadIcon = [this](const std::shared_ptr<BpToken>& token) {
      for (auto& t : thumbs) {
        if (t.token == token) t.cancelled = true;
      }
    };
    e.sendFiles = [this](const std::vector<std::shared_ptr<BpFile>>& files) { sent = files; };
    return e;
  }

  // Files "<prefix>NN.txt" (and folders "dirNN" for the first `folders`) of a folder of
  // `total` items, as page `page` lists them. `claimedNodes`, when not negative, is the count of
  // nodes the answer says it holds, whatever it holds.
  static std::shared_ptr<BpFileList> page(int total, int page, int folders = 0,
                                          const std::string& base = "/", int claimedNodes = -1) {
    auto list = std::make_shared<BpFileList>();
    list->mTotalNum = total;
    list->mPageNum = BpFileList::pageCount(total);
    for (int i = (page - 1) * 16; i < total && i < page * 16; ++i) {
      auto f = std::make_shared<BpFile>();
      f->mPath = base;
      char name[32];
      if (i < folders) {
        std::snprintf(name, sizeof name, "dir%02d", i);
        f->mType = 2;
      } else {
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        f->mType = 1;
        f->mFileSize = 1000 + i;
      }
      f->mFileName = name;
      list->mFileList.push_back(f);
    }
    list->mReceivedNum = static_cast<int32_t>(list->mFileList.size());
    list->mCurReturnNum = claimedNodes < 0 ? list->mReceivedNum : claimedNodes;
    return list;
  }

  // Answers the last request (which must be a list request).
  void answerList(std::shared_ptr<BpFileList> list, int32_t code = 0) {
    // A copy, because the listener may ask for the next page at once, and that push can move the
    // vector's storage. The request stays listed after its answer.
    Request r = requests.back();
    r.listener->getUserFileListRet(std::move(list), code, std::any(), r.id);
  }
  void answerDelete(int32_t code, int32_t ok, int32_t failed) {
    // The last request must be a delete; the kind is not checked, and an empty list has no last
    // element.
    Request r = requests.back();
    r.listener->deleteFilesWithPathsRet(std::nullopt, code, ok, failed, std::any(), r.id);
  }
  size_t count(const std::string& kind) const {
    size_t n = 0;
    // Answered and cancelled requests count too, as none is ever removed.
    for (auto& r : requests) n += r.kind == kind;
    return n;
  }

  std::vector<Request> requests;
  std::vector<uint32_t> cancelled;
  std::vector<Thumb> thumbs;
  std::vector<std::shared_ptr<BpFile>> sent;
  std::string thumbPath;
  int32_t netStatus = 1;
  uint32_t nextId = 0;
};

}  // namespace tw::testing
