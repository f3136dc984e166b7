// Opens the per-peer session screen from the screens that lead to it (the transfer home, the
// device chooser, the root screen after an accepted batch).
//
// TEMPORARY: the session screen is not in the tree yet, so the screen is made by a stand-in
// that tests (and nothing else) set; without one nothing opens. Once the session screen
// exists, push() makes it and sendFiles() calls its two send operations, and the stand-in goes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/transfer/SendFileInfo.h"
#include "ui/ViewController.h"

namespace tw {

class TpDevice;

class TransferSessionOpener {
 public:
  // Pushes a new session screen for the device (animated); nullptr when none could be made.
  static std::shared_ptr<ui::ViewController> push(const std::shared_ptr<TpDevice>& device);
  // Hands the files to a session screen, which starts sending them to its peer.
  static void sendFiles(ui::ViewController& session, const SendFileInfo& files);
  static bool isSessionScreen(const ui::ViewController& screen);
  // The peer id a session screen is for.
  static std::optional<std::string> peerIdOf(ui::ViewController& session);

  // After the user accepted a batch from `device`: the sender's session screen comes to the
  // top. One already in the stack is popped to; else a session screen of another peer in the
  // stack gives its place to a new one for the sender (so session screens do not pile up);
  // else a new one is pushed. Animated.
  static void showAfterAccept(const std::shared_ptr<TpDevice>& device);

  struct StandIn {
    std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<TpDevice>&)> make;
    std::function<void(ui::ViewController&, const SendFileInfo&)> send;
    std::function<std::optional<std::string>(ui::ViewController&)> peerId;
  };
  static void setStandIn(StandIn standIn);
  static constexpr const char* kSessionClassName = "TransferDevInteractionViewController";
};

}  // namespace tw
