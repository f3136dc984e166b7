/*
 * Lets requests for the same sized thumbnail address share one download. loadIcon adds a token to
 * the address's list or starts a task for a new one, cancelLoadIcon takes a token out, and
 * onChanged reports the end to those still listed. The map of waiting tokens is guarded by a
 * recursive lock, because listeners are called while it is held and may call back in.
 */
#include "cloud/thumb/BpThumbManager.h"

#include "cloud/thumb/BpThumbTask.h"
#include "rt/Log.h"

namespace tw {

BpThumbManager::BpThumbManager()
    : BpRunnerManager(kMaxConcurrentThumbs, true, true, true),
      mFileManager(BpStorageLayout::manager()) {}

std::shared_ptr<BpThumbManager> BpThumbManager::defaultManager() {
  static const std::shared_ptr<BpThumbManager> instance = std::make_shared<BpThumbManager>();
  return instance;
}

// Applies to downloads started later; tokens that join a running one still copy its path.
void BpThumbManager::setFileManager(BpStorageLayout layout) {
  std::lock_guard lock(mMapLock);
  mFileManager = std::move(layout);
}

// Counts addresses, not tokens: three requests for one address give 1.
size_t BpThumbManager::pendingAddressCount() const {
  std::lock_guard lock(mMapLock);
  return mDictionary.size();
}

std::shared_ptr<BpToken> BpThumbManager::loadIcon(const std::string& url, int32_t thumbType,
                                                  std::any userData,
                                                  std::shared_ptr<IBpIconListenner> listener) {
  std::lock_guard lock(mMapLock);
  const auto sized = BpStorageLayout::getThumbUrl(url, thumbType);
  // Without a sized form there is no key, so nothing is started or stored.
  if (!sized) return nullptr;
  const std::string path = mFileManager.getThumbFilePath(url, thumbType);
  rt::logf("thumbnail %s", sized->c_str());
  auto it = mDictionary.find(*sized);
  if (it != mDictionary.end() && !it->second.empty()) {
    const auto& first = it->second.front();
    // A joining token copies the task id and path of the first, so two equal requests yield two
    // tokens and one task. Only the user data and listener are its own.
    auto token = std::make_shared<BpToken>(first->mTaskId(), first->mRealThumbUrl(),
                                           first->mThumbUrl(), first->mPath(), first->mThumbType(),
                                           std::move(userData), std::move(listener));
    it->second.push_back(token);
    return token;
  }
  // A download reports its end through the run loop, never inside startRunner, so the
  // tokens are in the map before it can end.
  auto task = std::make_shared<BpThumbTask>(std::make_shared<BpTaskInfo>(), *sized, path);
  const uint32_t id = startRunner(task);
  auto token = std::make_shared<BpToken>(id, *sized, url, path, thumbType, std::move(userData),
                                         std::move(listener));
  mDictionary[*sized].push_back(token);
  return token;
}

void BpThumbManager::cancelLoadIcon(const std::shared_ptr<BpToken>& token) {
  if (!token) return;
  std::lock_guard lock(mMapLock);
  auto it = mDictionary.find(token->mRealThumbUrl());
  if (it == mDictionary.end()) return;
  auto& tokens = it->second;
  for (auto t = tokens.begin(); t != tokens.end(); ++t) {
    // Matched by identity, as several tokens may carry equal values. A token already withdrawn
    // matches nothing, and the others keep their download.
    if (*t == token) {
      tokens.erase(t);
      break;
    }
  }
  if (tokens.empty()) {
    const uint32_t id = token->mTaskId();
    mDictionary.erase(it);
    // A stopped status is not among those onChanged reports, so no listener hears of this.
    stopRunner(id);
  }
}

void BpThumbManager::onChanged(uint32_t newStatus, uint32_t originalStatus,
                               const std::shared_ptr<IBpRunner>& runner) {
  // Other changes, a stop included, go straight to the base class.
  if (newStatus == BpRunnerStatusSucceeded || newStatus == BpRunnerStatusFailed) {
    std::lock_guard lock(mMapLock);
    auto task = std::dynamic_pointer_cast<BpThumbTask>(runner);
    if (task) {
      auto it = mDictionary.find(task->mUrl());
      // The task's address is the sized one, the same key loadIcon used.
      if (it != mDictionary.end()) {
        // The address leaves the map first, so a listener that asks again starts afresh.
        auto tokens = std::move(it->second);
        mDictionary.erase(it);
        const int32_t code =
            newStatus == BpRunnerStatusSucceeded ? 0 : task->getTaskInfo()->mErrCode();
        // The loop runs over a local list, so a listener may load or cancel without disturbing it.
        for (auto& t : tokens) {
          if (auto l = t->mListenner()) l->onThumbCompleted(t, code);
        }
      }
    }
  }
  // Runs for every status, after the listeners and after this method's own lock is released.
  BpRunnerManager::onChanged(newStatus, originalStatus, runner);
}

}  // namespace tw
