/*
 * Starts and stops request boxes through the shared manager, supplies their loaders, and reduces a
 * parsed answer to one integer code. Reading a code is not free of side effects: an expired
 * session found in an answer is announced on the spot, by notification for XML and through the
 * session listener for JSON. Reading the same result twice therefore announces it twice.
 */
#include "cloud/box/BpBox.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/runner/BpBoxManager.h"
#include "rt/NotificationCenter.h"

namespace tw {

uint32_t BpBox::runBox(std::shared_ptr<BpBox> box) {
  return BpBoxManager::defaultManager()->startRunner(std::move(box));
}

void BpBox::cancelBox(uint32_t taskId) { BpBoxManager::defaultManager()->stopRunner(taskId); }

std::shared_ptr<BpDataLoader> BpBox::createDataLoader() { return std::make_shared<BpDataLoader>(); }
std::shared_ptr<BpJsonLoader> BpBox::createJsonLoader() { return std::make_shared<BpJsonLoader>(); }
std::shared_ptr<BpXmlLoader> BpBox::createXmlLoader() { return std::make_shared<BpXmlLoader>(); }

int32_t BpBox::getStatusCodeFromParseResult(const BpDataLoaderResult& result) {
  const XmlValue* tree = result.xml();
  const XmlValue* command = tree ? tree->find({"Hobcart", "Command"}) : nullptr;
  if (!command || !command->isMap()) return -1;
  const std::string* status = command->textAt("status");
  std::optional<int64_t> n = status ? XmlValue::leadingNumber(*status) : std::nullopt;
  // The range is checked before narrowing, since a status of 4294967699 would otherwise wrap to
  // 403 and announce an expired session.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return -1;
  const auto code = static_cast<int32_t>(*n);
  if (code == 403) rt::NotificationCenter::defaultCenter().post("app_session_expire");
  return code;
}

int32_t BpBox::getRtnCodeFromParseResult(const BpDataLoaderResult& result) {
  // A loader error wins over the document and returns before the session check, so an mErrCode of
  // 11 does not reach the listener.
  if (result.mErrCode != 0) return result.mErrCode;
  const nlohmann::json* doc = result.json();
  if (!doc || !doc->is_object()) return -1;
  auto it = doc->find("rtn");
  if (it == doc->end()) return -1;
  // Stays -1 when "rtn" is neither integer nor string, such as null or true. The text "11" counts
  // the same as the number 11.
  int32_t code = -1;
  if (it->is_number_integer()) {
    code = it->get<int32_t>();
  } else if (it->is_string()) {
    auto n = XmlValue::leadingNumber(it->get<std::string>());
    code = n ? static_cast<int32_t>(*n) : -1;
  }
  if (code == BpRtnSessionInvalid) {
    BpFeedBox& box = BpFeedBox::instance();
    // The getter has released the box's lock by the time the listener runs, so the listener may
    // call back into BpFeedBox. A missing user id is reported as an empty string.
    if (auto listener = box.getSessionListener()) {
      listener->onSessionIdError(box.getUserId().value_or(std::string()));
    }
  }
  return code;
}

bool BpBox::stop() {
  mUserData_.reset();
  return BpRunner::stop();
}

}  // namespace tw
