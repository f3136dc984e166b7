/*
 * Keeps the process-wide default engines: an optional replacement in a function-local static wins
 * over a set built once from the process's singletons, on the first call that finds no
 * replacement.
 */
#include "app/transfer/TransferEngines.h"

#include "common/tw_common.h"
#include "peer/model/TpSpider.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "peer/store/TpFileManager.h"

namespace tw {

namespace {
std::optional<TransferEngines>& override() {
  static std::optional<TransferEngines> engines;
  return engines;
}
}  // namespace

TransferEngines TransferEngines::processEngines() {
  TransferEngines e;
  e.spider = TpSpider::defaultSpider();
  e.searchNow = [] { QvSsdpInterface::instance()->sendRequsetPacket(); };
  e.files = TpFileManager::manager();
  e.nickName = [] { return tw_common::getNickName(); };
  return e;
}

const TransferEngines& TransferEngines::defaults() {
  // The reference is to the stored replacement itself, so it ends with setDefault({}).
  if (override()) return *override();
  static const TransferEngines process = processEngines();
  return process;
}

void TransferEngines::setDefault(std::optional<TransferEngines> engines) {
  override() = std::move(engines);
}

}  // namespace tw
