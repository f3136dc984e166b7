// What the transfer screens ask of the peer engine: the device registry, one discovery search,
// the avatar store, the own nick name and what the session screens they open use. The defaults are
// the process's engines; tests give a registry over transports of their own and count the searches.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/transfer/TransferDevInteractionViewController.h"

namespace tw {

class TpFileManager;
class TpSpider;

struct TransferEngines {
  std::shared_ptr<TpSpider> spider;
  // One search on the network for fresh answers; empty: none.
  std::function<void()> searchNow;
  std::shared_ptr<const TpFileManager> files;
  std::function<std::optional<std::string>()> nickName;
  // The engines of the session screens these screens open; nullopt: the session screen's own.
  std::optional<TransferDevInteractionViewController::Engines> session;

  static TransferEngines processEngines();
  // The engines every transfer screen made without its own takes (the process's unless a
  // test set others); setDefault({}) goes back to the process's.
  static const TransferEngines& defaults();
  static void setDefault(std::optional<TransferEngines> engines);
};

}  // namespace tw
