// The account store: the signed-in cloud member of the process, the member and drive records
// that let a login survive a restart (secrets in the protected credential store, the rest in
// user defaults), a plain string store over user defaults, and two device questions.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud/model/HobCart.h"
#include "cloud/model/User.h"

namespace tw {

namespace rt {
class CredentialStore;
class UserDefaults;
}  // namespace rt

class BPSystem {
 public:
  // Device orientation as the platform reports it.
  enum Orientation { kOrientationUnknown = 0, kPortrait = 1, kPortraitUpsideDown = 2,
                     kLandscapeLeft = 3, kLandscapeRight = 4 };

  // -1 for an empty value (nothing written), else stored and flushed, 0.
  static int writeValue(const std::string& value, const std::string& key);
  static std::optional<std::string> getValueWithKey(const std::string& key);

  static void setUser(std::shared_ptr<User> user);
  static std::shared_ptr<User> getUser();
  static std::optional<std::string> getUserId();
  static bool isLoged();
  // Forgets the member in memory; the stored records stay.
  static void logout();

  // 0 when the record is stored; -1 for a record that is not whole or a store that failed.
  static int writeUserToPlist(const std::shared_ptr<User>& user);
  static std::shared_ptr<User> loadUserFromPlist();
  static int writeHobcartToPlist(const std::shared_ptr<HobCart>& cart);
  static std::shared_ptr<HobCart> loadHobcartFromPlist();
  // The login screen's remembered account: the name as typed (user defaults) and the password,
  // scrambled, in the protected store. Empty texts, or a password that cannot be scrambled,
  // forget both. Written out at once.
  static void setRememberedLogin(const std::string& name, const std::string& password);
  static std::optional<std::string> rememberedName();
  // The plain password; none when missing, empty or unreadable.
  static std::optional<std::string> rememberedPassword();
  // Empties both records and the remembered account; the member in memory stays. False when
  // a store could not be written, so a value may still be on disk.
  static bool cleanUserAndHobcartInfo();

  static bool isIpadDevice();
  static bool isDeviceOnLandscape();
  // What the device reports (tests set them; the desktop has no sensor and is "Linux").
  static void setDeviceModel(std::string model);
  static void setDeviceOrientation(int orientation);

  // The stores used (the standard ones unless a test names others); not owned.
  static void useStores(rt::UserDefaults* defaults, rt::CredentialStore* credentials);
  // The user-defaults store in use, for the screens' own per-account flags.
  static rt::UserDefaults& userDefaults();
};

}  // namespace tw
