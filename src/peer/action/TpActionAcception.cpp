/*
 * Settles one send request once, whichever thread gets there first. The state goes from open to
 * answering to answered under the mutex: claim() lets one caller through, and answer() writes the
 * code and then wakes the worker in waitForAnswer(). The user's choice, refuse(), the destructor
 * and the worker's own timeout all compete for the same open state, so whoever comes late changes
 * nothing.
 */
#include "peer/action/TpActionAcception.h"

#include <chrono>

#include "peer/action/ITpConnection.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/xml/TpSendFileGroup.h"

namespace tw {

TpActionAcception::TpActionAcception(std::shared_ptr<ITpConnection> connection)
    : connection(std::move(connection)) {}

TpActionAcception::~TpActionAcception() { refuse(); }

void TpActionAcception::setFileGroup(std::shared_ptr<TpSendFileGroup> group) {
  mFileGroup = std::move(group);
}

void TpActionAcception::setDevice(std::shared_ptr<TpDevice> device) { mDevice = std::move(device); }

void TpActionAcception::setExecutor(std::weak_ptr<TpActionExecutor> executor) {
  mExecutor = std::move(executor);
}

std::string TpActionAcception::senderAddress() const {
  return connection ? connection->senderAddress() : std::string();
}

bool TpActionAcception::claim() {
  std::lock_guard lock(mMutex);
  if (mState != State::kOpen) return false;
  mState = State::kAnswering;
  return true;
}

// The reply is written before the state turns to answered, so a worker that sees kAnswered may
// leave its channel. The write runs without the mutex.
void TpActionAcception::answer(int32_t code) {
  if (connection) connection->responseToConntectionWithCode(code, std::nullopt);
  {
    std::lock_guard lock(mMutex);
    mState = State::kAnswered;
  }
  mAnswered.notify_all();
}

bool TpActionAcception::responseToConnectionWithChoise(bool accept) {
  if (!claim()) return false;
  int32_t code = 400;
  if (accept) {
    auto executor = mExecutor.lock();
    // With the executor gone, or no group or channel, an accept ends as 400.
    code = executor && mFileGroup && connection
               ? executor->acceptFileGroup(*mFileGroup, mDevice, connection->senderAddress())
               : 400;
  }
  answer(code);
  return code == 200;
}

bool TpActionAcception::refuse() {
  if (!claim()) return false;
  answer(400);
  return true;
}

bool TpActionAcception::waitForAnswer(double limitSeconds, double claimedLimitSeconds) {
  std::unique_lock lock(mMutex);
  const auto limit = std::chrono::duration<double>(limitSeconds);
  mAnswered.wait_for(lock, limit, [this] { return mState != State::kOpen; });
  if (mState == State::kOpen) {
    // Claimed in place: claim() would lock the mutex this thread already holds.
    mState = State::kAnswering;
    lock.unlock();
    answer(400);
    return false;
  }
  // Someone is writing the answer: it must be out before the worker leaves, but only so long.
  const auto claimedLimit = std::chrono::duration<double>(claimedLimitSeconds);
  if (mAnswered.wait_for(lock, claimedLimit, [this] { return mState == State::kAnswered; })) {
    return true;
  }
  lock.unlock();
  // The state stays at answering here, since the claimant still has to finish its own answer().
  if (connection) connection->responseToConntectionWithCode(400, std::nullopt);
  return false;
}

bool TpActionAcception::isAnswered() const {
  std::lock_guard lock(mMutex);
  return mState == State::kAnswered;
}

}  // namespace tw
