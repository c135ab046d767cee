#include "loader/serato_focus.h"

#include <optional>

#include "platform/clock.h"

namespace vantrel {

void SeratoFocus::raiseSerato(const RunningApp& app) {
  // On X11 the raise also moves the input focus to Serato's window, which is what stops the
  // panel being the active window; the panel stays mapped and above, so there is nothing to
  // order out and back in.
  p_.activation.raise(app);
}

bool SeratoFocus::frontOnMain(int32_t pid) {
  const auto front = p_.workspace.frontmostApplication();
  if (!front || front->pid != pid) return false;
  return !(p_.panelIsKey && p_.panelIsKey());
}

bool SeratoFocus::isSeratoFront(int32_t pid) {
  bool front = false;
  p_.main.sync([&] { front = frontOnMain(pid); });
  return front;
}

bool SeratoFocus::waitForFront(int64_t timeoutMicros, int32_t pid, const RunningApp& app) {
  if (isSeratoFront(pid)) return true;
  if (timeoutMicros < 1) return isSeratoFront(pid);
  constexpr int64_t kStep = 50000;
  constexpr int64_t kRaiseEvery = 300000;
  int64_t elapsed = 0;
  for (;;) {
    bool go = false;
    p_.main.sync([&] {
      const auto front = p_.workspace.frontmostApplication();
      go = front && (front->pid == pid || front->pid == p_.ownPid);
      if (go && elapsed % kRaiseEvery == 0) raiseSerato(app);
    });
    // Never take the focus away from a third application the DJ switched to.
    if (!go) return isSeratoFront(pid);
    if (p_.stop.stop_requested()) return false;
    clock().sleep(kStep / 1e6);
    elapsed += kStep;
    if (isSeratoFront(pid)) {
      // Serato came back after a failed test: its window may be another one now.
      p_.keys.findTarget(pid);
      clock().sleep(0.120);
      return true;
    }
    if (elapsed >= timeoutMicros) return isSeratoFront(pid);
  }
}

bool SeratoFocus::postKey(uint16_t code, uint64_t flags, int32_t pid, const RunningApp& app) {
  if (!isSeratoFront(pid) && !waitForFront(1500000, pid, app)) return false;
  p_.keys.pressKey(pid, code, flags);
  return true;
}

void SeratoFocus::postKeyDirect(uint16_t code, uint64_t flags, int32_t pid) {
  p_.keys.pressKey(pid, code, flags);
}

bool SeratoFocus::typeText(std::string_view text, int32_t pid) {
  // One event per character: X11 key events carry a whole code point, so a character outside
  // the Basic Multilingual Plane is one press, not a press per surrogate half.
  for (char32_t c : codePoints(text)) {
    if (p_.stop.stop_requested()) return false;
    p_.keys.typeCharacter(pid, c);
    clock().sleep(0.012);
  }
  return true;
}

std::string SeratoFocus::frontAppName() {
  std::string name = "?";
  p_.main.sync([&] {
    const auto front = p_.workspace.frontmostApplication();
    if (front && !front->name.empty()) name = front->name;
  });
  return name;
}

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    char32_t c = 0;
    size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4, min = 0x10000;
    }
    bool valid = len != 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        valid = false;
      } else {
        c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    // Overlong forms, surrogate halves and values past U+10FFFF are not characters.
    if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (valid) {
      out.push_back(c);
      i += len;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

}  // namespace vantrel
