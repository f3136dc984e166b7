/*
 * Runs file operations on the drive, one box per request. Each static request method makes a box
 * of some kind, builds an XML document with the current user and drive session, and hands both to
 * send, which posts it. When the answer arrives, the box's kind picks the handler, which turns
 * transport errors, the Command status and the content into one code for the listener. The
 * listener is released as it is called, so it hears at most once. The runner then ends as
 * succeeded even when the code tells of a failure.
 */
#include "cloud/file/BpFileImpl.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/file/BpFileProxy.h"
#include "cloud/user/BpNumber.h"
#include "cloud/util/Util.h"

namespace tw {
namespace {

// Leaves the Hobcart element open. A document must open Command and Request in between, because
// kEnd closes all three.
const char kProlog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n";
const char kEnd[] = "</Request>\n</Command>\n</Hobcart>\r\n";

// Text placed in an attribute has to pass through here once, or a quote or "&" in a path would
// break the document.
std::string esc(const std::string& text) { return Util::stringByEscape(text); }
// A missing user id or drive session becomes an empty attribute; the request is still sent.
std::string userId() { return esc(BpFeedBox::instance().getUserId().value_or("")); }
std::string driveSession() { return esc(BpFeedBox::instance().getHobCartSessionId().value_or("")); }

// The Command's status, or none when the answer or its status cannot be read.
std::optional<int32_t> commandStatus(const BpDataLoaderResult& r) {
  const XmlValue* tree = r.xml();
  const XmlValue* c = tree ? tree->find({"Hobcart", "Command"}) : nullptr;
  const std::string* s = c && c->isMap() ? c->textAt("status") : nullptr;
  // The number is tested before it is converted, so that unreadable text gives none and cannot be
  // mistaken for a status.
  if (!s || !XmlValue::leadingNumber(*s)) return std::nullopt;
  return BpNumber::leadingInt32(*s);
}

// The pointers lead into the result's own tree and are valid only as long as the result is.
// Without a Response or any action the list is empty.
std::vector<const XmlValue*> actionsOf(const BpDataLoaderResult& r) {
  std::vector<const XmlValue*> out;
  const XmlValue* tree = r.xml();
  const XmlValue* a = tree ? tree->find({"Hobcart", "Command", "Response", "action"}) : nullptr;
  if (!a) return out;
  for (const XmlValue* item : a->items()) {
    if (item->isMap()) out.push_back(item);
  }
  return out;
}

}  // namespace

BpFileImpl::BpFileImpl(Kind kind, std::any userData, std::shared_ptr<FileListener> listener)
    : mKind(kind), mListener(std::move(listener)) {
  setMUserData(std::move(userData));
}

bool BpFileImpl::stop() {
  // The listener goes first, so a handler that still runs after the stop finds none and calls
  // nobody.
  mListener.reset();
  return BpBox::stop();
}

// Wraps finished action lines in one commit request. The lines are inserted as they are, so the
// line builders must already have escaped their paths.
std::string BpFileImpl::commitDocument(const std::vector<std::string>& actionLines) {
  std::string d = std::string(kProlog) + "<Command type=\"commit_req\">\n<Request userid=\"" +
                  userId() + "\" sessionid=\"" + driveSession() + "\">\n";
  for (const auto& line : actionLines) d += line + "\n";
  return d + kEnd;
}

std::string BpFileImpl::statDocument(const std::string& path) {
  return std::string(kProlog) + "<Command type=\"stat_req\">\n<Request userid=\"" + userId() +
         "\" sessionid=\"" + driveSession() + "\">\n<node path=\"" + esc(path) + "\" />\n" + kEnd;
}

// The signed-in user is sent both as the requester and as the owner of the listing. Offset and max
// are written as given; limiting them is up to the caller.
std::string BpFileImpl::listDocument(const std::string& path, int32_t offset, int32_t max) {
  return std::string(kProlog) + "<Command type=\"list_req\">\n<Request userid=\"" + userId() +
         "\" ownerid=\"" + userId() + "\" sessionid=\"" + driveSession() + "\" path=\"" +
         esc(path) + "\" dcid=\"\" recursive=\"false\" offset=\"" + std::to_string(offset) +
         "\" max=\"" + std::to_string(max) + "\" orderby=\"\" desc=\"false\">\n" + kEnd;
}

// Only type 2 gives a folder line, which asks for recursive removal; every other type is written
// as a file with node_type 1.
std::string BpFileImpl::rmLine(const std::string& path, int32_t type) {
  if (type == 2) {
    return "<action type=\"rm\" path=\"" + esc(path) + "\" recursive=\"true\" node_type=\"2\"/>";
  }
  return "<action type=\"rm\" path=\"" + esc(path) + "\" node_type=\"1\"/>";
}

// Shared by move and copy, which differ only in the action type, "mv" or "cp". Both paths are
// escaped here; the type is not, so it must be a plain literal.
std::string BpFileImpl::mvLine(const char* type, const std::string& from, const std::string& to,
                               bool overwrite) {
  return std::string("<action type=\"") + type + "\" path=\"" + esc(from) + "\"  path_dest=\"" +
         esc(to) + "\" overwrite=\"" + (overwrite ? "true" : "false") + "\"/>";
}

std::string BpFileImpl::mkdirLine(const std::string& path) {
  return "<action type=\"mkdir\" path=\"" + esc(path) + "\" node_type=\"2\"/>";
}

uint32_t BpFileImpl::send(std::shared_ptr<BpFileImpl> box, const std::string& document,
                          std::any loaderUserData) {
  auto loader = createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  // The cookie carries the login session, while the document carries the separate drive session.
  loader->addCookieWithKey("sessionid", BpFeedBox::instance().getSessionId());
  loader->setHttpMethodPostWithData(std::vector<uint8_t>(document.begin(), document.end()));
  loader->setUserData(std::move(loaderUserData));
  // The box is given the loader below, so a shared pointer captured in the callback would let the
  // two keep each other alive. A plain pointer avoids that.
  BpFileImpl* raw = box.get();
  loader->setTarget(box, [raw](const BpDataLoaderResult& r) {
    auto keep = raw->future();  // the result lives in the loader
    // The loader is let go before the handler runs, and the local future keeps the result readable
    // until the handler returns.
    raw->setLoader(nullptr);
    switch (raw->mKind) {
      case Kind::DeleteBatch:
        return raw->onBatchDelete(r);
      case Kind::Property:
        return raw->onProperty(r);
      case Kind::List:
        return raw->onList(r);
      // Delete, move, copy and make-folder answers share one form and are told apart again in
      // reportSingle.
      default:
        return raw->onSingleAction(r);
    }
  });
  box->setLoader(loader);
  return runBox(box);
}

uint32_t BpFileImpl::deleteFile(const std::string&, const std::string& path, int32_t type,
                                std::any userData, std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::Delete, userData, std::move(listener));
  std::vector<std::string> lines;
  // With a type other than 1 or 2 the commit is sent without any action.
  if (type == 1 || type == 2) lines.push_back(rmLine(path, type));
  // The caller's data goes both to the box, which returns it to the listener, and to the loader.
  return send(box, commitDocument(lines), userData);
}

uint32_t BpFileImpl::deleteFilesWithPaths(const std::vector<std::string>& paths,
                                          const std::vector<int32_t>& pathTypes, const std::string&,
                                          std::any userData,
                                          std::shared_ptr<FileListener> listener) {
  // Paths and types are paired by index, so unequal lengths are refused before a box exists; the
  // listener is then not called and the return value is the only sign.
  if (paths.size() != pathTypes.size()) return kRefused;
  auto box = std::make_shared<BpFileImpl>(Kind::DeleteBatch, userData, std::move(listener));
  std::vector<std::string> lines;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Any type other than 2 is sent as a file here, unlike in deleteFile, so each path gets
    // exactly one action.
    lines.push_back(rmLine(paths[i], pathTypes[i] == 2 ? 2 : 1));
  }
  return send(box, commitDocument(lines), userData);
}

uint32_t BpFileImpl::moveFile(const std::string&, const std::string& fromPath,
                              const std::string& toPath, bool overwrite, std::any userData,
                              std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::Move, userData, std::move(listener));
  return send(box, commitDocument({mvLine("mv", fromPath, toPath, overwrite)}), userData);
}

uint32_t BpFileImpl::copyFile(const std::string&, const std::string& fromPath,
                              const std::string& toPath, bool overwrite, std::any userData,
                              std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::Copy, userData, std::move(listener));
  return send(box, commitDocument({mvLine("cp", fromPath, toPath, overwrite)}), userData);
}

uint32_t BpFileImpl::makeDir(const std::string&, const std::string& path, std::any userData,
                             std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::MakeDir, userData, std::move(listener));
  return send(box, commitDocument({mkdirLine(path)}), userData);
}

uint32_t BpFileImpl::getFileProperty(const std::string&, const std::string& path, std::any userData,
                                     std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::Property, userData, std::move(listener));
  return send(box, statDocument(path), userData);
}

uint32_t BpFileImpl::getUserFileListWithPageNo(const std::string&, const std::string& path,
                                               int32_t pageNo, std::any userData,
                                               std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::List, std::move(userData), std::move(listener));
  // Pages count from 1: page 1 starts at offset 0 and page 3 at twice the page size. The product
  // is computed in 64 bits so that a large page number cannot overflow, then clamped; page 0 or
  // below gives offset 0.
  const int64_t offset = static_cast<int64_t>(BpFileList::kPageSize) * (pageNo - 1LL);
  const auto clamped = static_cast<int32_t>(std::clamp<int64_t>(offset, 0, INT32_MAX));
  // The loader's data is the listed path, not the caller's data, because onList needs it as the
  // base folder. It must stay a std::string for the cast there to succeed.
  return send(box, listDocument(path, clamped, BpFileList::kPageSize), path);
}

uint32_t BpFileImpl::getUserFileListWithOffset(const std::string&, const std::string& path,
                                               int32_t offset, std::any userData,
                                               std::shared_ptr<FileListener> listener) {
  auto box = std::make_shared<BpFileImpl>(Kind::List, std::move(userData), std::move(listener));
  // Sends -1 as max in place of a page size, and the offset goes out without clamping. The path
  // again travels with the loader for onList.
  return send(box, listDocument(path, offset, -1), path);
}

void BpFileImpl::reportSingle(std::optional<std::string> path, int32_t code) {
  // Emptying the member first means that a listener which stops this box during the call cannot
  // cause a second report, while the local copy keeps the listener alive until the call returns.
  auto l = std::exchange(mListener, nullptr);
  if (l) {
    switch (mKind) {
      case Kind::Delete:
        l->deleteFileRet(std::move(path), code, mUserData(), getRunnerId());
        break;
      case Kind::Move:
        l->moveFileRet(std::move(path), code, mUserData(), getRunnerId());
        break;
      case Kind::Copy:
        l->copyFileRet(std::move(path), code, mUserData(), getRunnerId());
        break;
      case Kind::MakeDir:
        l->makeDirRet(std::move(path), code, mUserData(), getRunnerId());
        break;
      default:
        break;
    }
  }
  // Set for failures as well: it marks the request as finished, and the outcome is in the code.
  setRunnerStatus(BpRunnerStatusSucceeded);
}

// Checks go from the outside in: a transport error is passed on as it is, then a Command status
// other than 200, then the first action's own status. A Command status of 403, for example,
// reports no path and code 403. An answer lacking a needed part gives -1.
void BpFileImpl::onSingleAction(const BpDataLoaderResult& r) {
  if (r.mErrCode != 0) return reportSingle(std::nullopt, r.mErrCode);
  // An answer that cannot be read is a failure, not a status 0.
  const auto status = commandStatus(r);
  if (!status) return reportSingle(std::nullopt, -1);
  if (*status != 200) return reportSingle(std::nullopt, *status);
  const auto actions = actionsOf(r);
  if (actions.empty()) return reportSingle(std::nullopt, -1);
  const BpFileProxy action = BpFileProxy::fromAction(*actions.front());
  const std::string* path = actions.front()->textAt("path");
  std::optional<std::string> p = path ? std::optional<std::string>(*path) : std::nullopt;
  // A path that was read is still reported when the action has no status, so the listener can tell
  // which item the -1 belongs to.
  if (!path || !action.mHasStatus) return reportSingle(std::move(p), -1);
  reportSingle(std::move(p), action.mStatus);
}

void BpFileImpl::onBatchDelete(const BpDataLoaderResult& r) {
  // Code 0 means no action failed, 1 that some did, 2 that none succeeded. It starts at 2, so a
  // transport error, an unreadable answer or a status other than 200 reports 2 with both counts at
  // 0; the original error is not passed on.
  int32_t code = 2, deleted = 0, failed = 0;
  const auto status = r.mErrCode == 0 ? commandStatus(r) : std::nullopt;
  if (status == 200) {
    for (const XmlValue* a : actionsOf(r)) {
      const std::string* s = a->textAt("status");
      // A missing or unreadable status counts as failed, since an empty optional never equals 0.
      const bool ok = s && XmlValue::leadingNumber(*s) == 0;
      ok ? ++deleted : ++failed;
    }
    // Action statuses 0, 0 and 5 give two deleted, one failed and code 1. An answer of 200 without
    // actions gives code 0 with both counts at 0.
    code = failed == 0 ? 0 : deleted == 0 ? 2 : 1;
  }
  if (auto l = std::exchange(mListener, nullptr)) {
    l->deleteFilesWithPathsRet(std::nullopt, code, deleted, failed, mUserData(), getRunnerId());
  }
  setRunnerStatus(BpRunnerStatusSucceeded);
}

void BpFileImpl::onProperty(const BpDataLoaderResult& r) {
  std::shared_ptr<BpFile> file;
  int32_t code = r.mErrCode;
  if (code == 0) {
    code = getStatusCodeFromParseResult(r);
    if (code == 200) {
      file = BpFile::createBpFileFromDictionary(r.xml());
      // Status 200 is turned into 0 for the listener, or into -1 when the answer holds no usable
      // node. Other statuses are passed on unchanged with a null file.
      code = file ? 0 : -1;
    }
  }
  if (auto l = std::exchange(mListener, nullptr)) {
    l->getFilePropertyRet(file, code, mUserData(), getRunnerId());
  }
  setRunnerStatus(BpRunnerStatusSucceeded);
}

void BpFileImpl::onList(const BpDataLoaderResult& r) {
  std::shared_ptr<BpFileList> list;
  int32_t code = r.mErrCode;
  if (code == 0) {
    code = getStatusCodeFromParseResult(r);
    if (code == 200) {
      // This is the path stored by the list requests. The pointer form of the cast gives null
      // instead of throwing when the data has another type, and the drive root is then used as the
      // base.
      const std::string* base = std::any_cast<std::string>(&r.mUserData);
      list = BpFileList::createBpFileListFromDictionary(r.xml(), base ? *base : "/");
      // The same mapping as for properties: 200 becomes 0, or -1 if no list could be built, and
      // any other code reaches the listener as it came.
      code = list ? 0 : -1;
    }
  }
  if (auto l = std::exchange(mListener, nullptr)) {
    l->getUserFileListRet(list, code, mUserData(), getRunnerId());
  }
  setRunnerStatus(BpRunnerStatusSucceeded);
}

}  // namespace tw
