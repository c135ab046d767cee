#include "serato/serato_app.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_set>

namespace vantrel {

const std::set<std::string>& seratoBundleIds() {
  static const std::set<std::string> ids{"com.serato.seratodj", "com.serato.seratodjpro",
                                         "com.serato.seratodj.pro"};
  return ids;
}

std::vector<RunningApp> seratoClaimants(const std::vector<RunningApp>& apps) {
  std::vector<RunningApp> out;
  std::unordered_set<int32_t> pids;
  for (const auto& app : apps) {
    if (app.bundleId && seratoBundleIds().count(*app.bundleId) && pids.insert(app.pid).second) {
      out.push_back(app);
    }
  }
  return out;
}

std::string claimantsText(const std::vector<RunningApp>& claimants) {
  std::string text = std::to_string(claimants.size()) + " PROGRAMS CLAIM TO BE SERATO: ";
  for (size_t i = 0; i < claimants.size(); ++i) {
    if (i > 0) text += " | ";
    std::string name;
    const std::string& raw = claimants[i].name.empty() ? *claimants[i].bundleId : claimants[i].name;
    icu::UnicodeString::fromUTF8(raw).toUpper(icu::Locale::getRoot()).toUTF8String(name);
    text += name + " (PID " + std::to_string(claimants[i].pid) + ")";
  }
  return text;
}

}  // namespace vantrel
