#pragma once

#include <cstdint>
#include <memory>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/model/HobCart.h"
#include "cloud/model/User.h"
#include "common/xml/XmlValue.h"

namespace tw {

// Builders of the member and the drive session from the login chain's answers (the records
// themselves are plain data in cloud/model).
class BpUserRecords {
 public:
  // The member from the form login's "Set-Cookie" field, by exact cookie names. None when the
  // field is missing, and also when "blogresult" is missing or not a number: an answer that
  // does not say the login worked is not a sign-in.
  static std::shared_ptr<User> createUserFromDictionary(const BpHttpHeaders& headers);

  // The drive login answer: 0 with mSessionID filled; -1 without Hobcart/Command, with another
  // Command type, without a status or without a drive session id; else the Command status.
  static int32_t getLoginResultFromDictionary(HobCart& hobCart, const XmlValue* answer);

  // The account answer: 0 with mVantorID, mAllSize and mUsedSize filled from the Response
  // (a missing Response leaves them as they are); -1 without Hobcart/Command or without a
  // status; a status other than 0 and 200 is the result.
  static int32_t getAccountResultFromHobCart(HobCart& hobCart, const XmlValue* answer);
};

}  // namespace tw
