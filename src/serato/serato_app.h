#pragma once

// Serato DJ as a running application: which processes claim to be it. Another program can
// claim Serato's identity too; keys and captures then go to nobody rather than to whichever
// was listed first.

#include <set>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace vantrel {

// Bundle identifiers that count as Serato DJ (exact match).
const std::set<std::string>& seratoBundleIds();

// The running applications with one of those identifiers, one per process, in the system's
// order.
std::vector<RunningApp> seratoClaimants(const std::vector<RunningApp>& apps);

// For the DJ, when more than one process claims to be Serato: "2 PROGRAMS CLAIM TO BE SERATO:
// SERATO DJ PRO (PID 812) | SERATO DJ PRO (PID 900)".
std::string claimantsText(const std::vector<RunningApp>& claimants);

}  // namespace vantrel
