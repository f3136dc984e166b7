// Answers of the cloud service, read as the session, the file list, the stat and commit answers
// and the requests' status readers read them: XML documents, JSON user information and return
// codes, and the header fields of the login chain.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "cloud/box/BpBox.h"
#include "cloud/file/BpFile.h"
#include "cloud/file/BpFileList.h"
#include "cloud/file/BpFileProxy.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpXmlFraming.h"
#include "cloud/user/BasicInfo.h"
#include "cloud/user/BpAccountInfo.h"
#include "cloud/user/BpSetCookie.h"
#include "cloud/user/BpUserRecords.h"
#include "cloud/user/CheckInfo.h"
#include "cloud/util/Util.h"
#include "common/xml/XMLParser.h"

namespace {

void readXml(std::span<const uint8_t> bytes) {
  std::string error;
  auto doc = tw::XMLParser::dictionaryForXMLData(bytes, &error);
  if (!doc) return;
  (void)tw::BpAccountInfo::createBpAccountInfoFromDictionary(&*doc);
  tw::HobCart cart;
  (void)tw::BpUserRecords::getLoginResultFromDictionary(cart, &*doc);
  (void)tw::BpUserRecords::getAccountResultFromHobCart(cart, &*doc);
  if (auto list = tw::BpFileList::createBpFileListFromDictionary(&*doc, "/docs")) {
    if (list->mPageNum < 1) std::abort();
    for (const auto& file : list->mFileList)
      if (!file || file->mPath != "/docs/") std::abort();
  }
  // Only the root of the drive may come without a name; any other name stays one component.
  if (auto file = tw::BpFile::createBpFileFromDictionary(&*doc)) {
    if (!file->mFileName.empty() && !tw::BpFile::isSafeName(file->mFileName)) std::abort();
  }
  if (auto proxy = tw::BpFileProxy::createFileProxyFromDictionary(&*doc)) {
    if (!proxy->mHasStatus && proxy->mStatus != 0) std::abort();
  }
  tw::BpDataLoaderResult result;
  result.mParseResult = std::move(*doc);
  (void)tw::BpBox::getStatusCodeFromParseResult(result);
  (void)tw::BpBox::getRtnCodeFromParseResult(result);
}

void readJson(std::span<const uint8_t> bytes) {
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded()) return;
  (void)tw::BasicInfo::createBasicInfoFromDictionary(&json);
  (void)tw::StorageInfo::createNewStorageInfoFromDictionary(json);
  (void)tw::StorageInfo::createOldStorageInfoFromDictionary(json);
  tw::BpDataLoaderResult result;
  result.mParseResult = std::move(json);
  (void)tw::BpBox::getRtnCodeFromParseResult(result);
  (void)tw::BpBox::getStatusCodeFromParseResult(result);
}

// Each line "Name: value" is a header field; repeated names are joined as the loader joins them.
void readHeaders(std::string_view text) {
  tw::BpHttpHeaders headers;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string value(rest);
    auto [it, added] = headers.emplace(name, value);
    if (!added) it->second += ", " + value;
  }
  (void)tw::BpUserRecords::createUserFromDictionary(headers);
  (void)tw::CheckInfo::createCheckInfoFromDictionary(headers);
  if (auto field = headers.find("Set-Cookie"); field != headers.end()) {
    for (const char* name : {"result", "blogresult", "sessionid", "VERIFY_KEY"})
      (void)tw::BpSetCookie::value(field->second, name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readXml(bytes);
  readJson(bytes);
  readHeaders(text);
  (void)tw::Util::decodeFromPercentEscapeString(text);
  (void)tw::BpXmlFraming::parseBody(bytes, "fuzz-session");
  return 0;
}
