#include "app/shell/BPSystem.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/tw_common.h"
#include "rt/CredentialStore.h"
#include "rt/UserDefaults.h"

namespace tw {

namespace {

constexpr const char* kUserId = "writeUserToPlist_mUserId";
constexpr const char* kUserName = "writeUserToPlist_mUserName";
constexpr const char* kNickName = "writeUserToPlist_mNickName";
constexpr const char* kJumpKey = "writeUserToPlist_mJumpKey";
constexpr const char* kSessionId = "writeUserToPlist_mSessionId";
constexpr const char* kLoginStatus = "writeUserToPlist_mCurLoginStatus";
constexpr const char* kSex = "writeUserToPlist_mSex";
constexpr const char* kVantorId = "writeHobcartToPlist_mVantorID";
constexpr const char* kCartSession = "writeHobcartToPlist_mSessionID";
constexpr const char* kUsedSize = "writeHobcartToPlist_mUsedSize";
constexpr const char* kAllSize = "writeHobcartToPlist_mAllSize";
constexpr const char* kRememberedName = "username";
constexpr const char* kRememberedPassword = "userpassword";

// The store pointers are null until useStores() names others, and null means the standard store.
struct State {
  std::shared_ptr<User> user;
  rt::UserDefaults* defaults = nullptr;
  rt::CredentialStore* credentials = nullptr;
  std::string model = "Linux";
  int orientation = BPSystem::kPortrait;
};

// A function-local static is built on the first call, so it is ready even for callers that run
// during static initialization.
State& state() {
  static State s;
  return s;
}

// The store is looked up again on every call, so a change made by useStores() takes effect with
// the next access.
rt::UserDefaults& defaults() {
  return state().defaults ? *state().defaults : rt::UserDefaults::standard();
}

rt::CredentialStore& credentials() {
  return state().credentials ? *state().credentials : rt::CredentialStore::standard();
}

// This list alone decides where a record field lives. A key added here is moved over by read() on
// its next read; a key taken out would be looked for in user defaults only, and its protected
// value would no longer be found.
bool isProtected(const std::string& key) {
  return key == kJumpKey || key == kSessionId || key == kCartSession || key == kRememberedPassword;
}

// False when the protected store could not write the value.
bool store(const std::string& key, const std::string& value) {
  if (isProtected(key)) return credentials().setString(key, value);
  defaults().setObject(key, value);
  return true;
}

// A protected value still in user defaults (where an older version kept it) moves into the
// protected store on the first read.
std::optional<std::string> read(const std::string& key) {
  if (!isProtected(key)) return defaults().stringForKey(key);
  // The protected value wins over an old copy. The test is for a value being there, not for its
  // text, so an empty string returned here also ends the search.
  if (auto value = credentials().stringForKey(key)) return value;
  auto old = defaults().stringForKey(key);
  // The old copy is removed only after the protected store has accepted the value. If that fails,
  // the copy stays, is still returned, and the move is tried again on the next read.
  if (old && credentials().setString(key, *old)) {
    defaults().removeObjectForKey(key);
    defaults().synchronize();
  }
  return old;
}

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// Accepts plain decimal digits that fit 64 bits and nothing else. The first character is checked
// because strtoull skips blanks and takes a sign: "-1" would come back as 18446744073709551615.
// "12x" fails on the rest of the text, and 18446744073709551616 fails through errno.
std::optional<uint64_t> parseUnsigned(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an earlier error would
  // otherwise reject a good number.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

int BPSystem::writeValue(const std::string& value, const std::string& key) {
  // An earlier value under the key stays as it was, so this call cannot be used to empty one.
  if (value.empty()) return -1;
  defaults().setObject(key, value);
  defaults().synchronize();
  return 0;
}

std::optional<std::string> BPSystem::getValueWithKey(const std::string& key) {
  return defaults().stringForKey(key);
}

void BPSystem::setUser(std::shared_ptr<User> user) {
  // Compares the pointers, not the members' contents. Passing null has the same effect as
  // logout().
  if (user == state().user) return;
  state().user = std::move(user);
}

std::shared_ptr<User> BPSystem::getUser() { return state().user; }

std::optional<std::string> BPSystem::getUserId() {
  // None means either that nobody is signed in or that the member has no id.
  return state().user ? state().user->mUserId : std::nullopt;
}

bool BPSystem::isLoged() { return state().user != nullptr; }

void BPSystem::logout() { state().user.reset(); }

int BPSystem::writeUserToPlist(const std::shared_ptr<User>& user) {
  if (!user || !user->mUserId || !user->mJumpKey || !user->mSessionId || !user->mNickName ||
      !user->mUserName) {
    return -1;
  }
  if (!user->mSex) user->mSex = std::string();
  bool stored = store(kUserId, *user->mUserId);
  stored &= store(kUserName, *user->mUserName);
  stored &= store(kNickName, *user->mNickName);
  stored &= store(kJumpKey, *user->mJumpKey);
  stored &= store(kSessionId, *user->mSessionId);
  stored &= store(kLoginStatus, std::to_string(user->mCurLoginStatus));
  stored &= store(kSex, *user->mSex);
  stored &= defaults().synchronize();
  return stored ? 0 : -1;
}

std::shared_ptr<User> BPSystem::loadUserFromPlist() {
  auto id = read(kUserId), name = read(kUserName), nick = read(kNickName);
  auto jump = read(kJumpKey), session = read(kSessionId);
  // An empty nick name or user name is a real account's (the write accepts them); an empty id
  // or secret is a cleaned record.
  if (!present(id) || !present(jump) || !present(session) || !name || !nick) return nullptr;
  auto user = std::make_shared<User>();
  user->mUserId = id;
  user->mNickName = nick;
  user->mUserName = name;
  user->mJumpKey = jump;
  user->mSessionId = session;
  // Not required for a valid record, so it may stay none.
  user->mSex = read(kSex);
  auto status = read(kLoginStatus);
  user->mCurLoginStatus = status ? std::atoi(status->c_str()) : 0;
  return user;
}

int BPSystem::writeHobcartToPlist(const std::shared_ptr<HobCart>& cart) {
  // An empty drive (used size 0) is a real drive; only a drive without room is refused.
  if (!cart || !cart->mVantorID || !cart->mSessionID || cart->mAllSize == 0) return -1;
  bool stored = store(kVantorId, *cart->mVantorID);
  stored &= store(kCartSession, *cart->mSessionID);
  stored &= store(kUsedSize, std::to_string(cart->mUsedSize));
  stored &= store(kAllSize, std::to_string(cart->mAllSize));
  stored &= defaults().synchronize();
  return stored ? 0 : -1;
}

std::shared_ptr<HobCart> BPSystem::loadHobcartFromPlist() {
  auto id = read(kVantorId), session = read(kCartSession);
  auto used = read(kUsedSize), all = read(kAllSize);
  if (!present(id) || !present(session) || !present(used) || !present(all)) return nullptr;
  // Both sizes must parse, or the whole record is refused. "0" parses, so a drive with nothing
  // used loads again.
  auto usedSize = parseUnsigned(*used), allSize = parseUnsigned(*all);
  if (!usedSize || !allSize) return nullptr;
  auto cart = std::make_shared<HobCart>();
  cart->mVantorID = id;
  cart->mSessionID = session;
  cart->mUsedSize = *usedSize;
  cart->mAllSize = *allSize;
  return cart;
}

void BPSystem::setRememberedLogin(const std::string& name, const std::string& password) {
  std::optional<std::string> scrambled;
  // The name is kept only together with a scrambled password; if either text is empty or
  // scrambling fails, both entries become empty.
  if (!name.empty() && !password.empty()) {
    scrambled = tw_common::encryptCString(password, credentials());
  }
  store(kRememberedName, scrambled ? name : "");
  store(kRememberedPassword, scrambled ? *scrambled : "");
  // Empties a password copy left in user defaults, and only if there is one, so that no new entry
  // appears there.
  if (defaults().objectForKey(kRememberedPassword)) defaults().setObject(kRememberedPassword, "");
  defaults().synchronize();
}

std::optional<std::string> BPSystem::rememberedName() { return read(kRememberedName); }

std::optional<std::string> BPSystem::rememberedPassword() {
  auto scrambled = read(kRememberedPassword);
  if (!present(scrambled)) return std::nullopt;
  auto plain = tw_common::decryptCString(*scrambled, credentials());
  if (!present(plain)) return std::nullopt;
  return plain;
}

bool BPSystem::cleanUserAndHobcartInfo() {
  bool emptied = true;
  for (const char* key :
       {kUserId, kUserName, kNickName, kJumpKey, kSessionId, kLoginStatus, kSex, kVantorId,
        kCartSession, kUsedSize, kAllSize, kRememberedName, kRememberedPassword}) {
    emptied &= store(key, "");
    // A secret an older version left in user defaults is emptied there too.
    if (isProtected(key) && defaults().objectForKey(key)) defaults().setObject(key, "");
  }
  emptied &= defaults().synchronize();
  return emptied;
}

bool BPSystem::isIpadDevice() {
  return state().model == "iPad" || state().model == "iPad Simulator";
}

bool BPSystem::isDeviceOnLandscape() {
  // Unknown counts as portrait: a desktop without a sensor reports nothing.
  return state().orientation == kLandscapeLeft || state().orientation == kLandscapeRight;
}

void BPSystem::setDeviceModel(std::string model) { state().model = std::move(model); }
void BPSystem::setDeviceOrientation(int orientation) { state().orientation = orientation; }

void BPSystem::useStores(rt::UserDefaults* defaults, rt::CredentialStore* credentials) {
  state().defaults = defaults;
  state().credentials = credentials;
}

rt::UserDefaults& BPSystem::userDefaults() { return defaults(); }

}  // namespace tw
