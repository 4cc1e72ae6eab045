// Byte builders and text conversion for the device path to text tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/devicepath/devicepath.h"
#include "sim/core/firmware.h"

using Bytes = std::vector<uint8_t>;

// "01 02 0a" (blanks ignored) to bytes.
inline Bytes Hex(const std::string &text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits.push_back(c);
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Bytes of an 8-bit string, zero byte included.
inline Bytes Str(const std::string &text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// UCS-2 bytes of a text, without a terminator.
inline Bytes Wide(const std::u16string &text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back((uint8_t)c);
    out.push_back((uint8_t)(c >> 8));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// One node: header with the Length of the data given, then the data.
inline Bytes Node(uint8_t type, uint8_t subtype, const Bytes &data) {
  size_t length = data.size() + 4;
  Bytes out = {type, subtype, (uint8_t)length, (uint8_t)(length >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline const Bytes kEndOfPath = {0x7F, 0xFF, 0x04, 0x00};
inline const Bytes kEndOfInstance = {0x7F, 0x01, 0x04, 0x00};

// Nodes followed by the end-of-path node.
inline Bytes PathOf(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes &n : nodes) {
    out.insert(out.end(), n.begin(), n.end());
  }
  out.insert(out.end(), kEndOfPath.begin(), kEndOfPath.end());
  return out;
}

// Vendor GUID 12345678-9ABC-DEF0-0123-456789ABCDEF in its byte layout.
inline const Bytes kGuid = Hex("78563412 BC9A F0DE 0123456789ABCDEF");
inline const char kGuidText[] = "12345678-9ABC-DEF0-0123-456789ABCDEF";

inline std::string Narrow(const CHAR16 *text) {
  std::string out;
  for (; *text != 0; text++) {
    out.push_back(*text < 0x80 ? (char)*text : '?');
  }
  return out;
}

// The library's text for a path, "<null>" when it gives none; frees the text.
inline std::string TextOf(const CHAR16 *text) {
  if (text == nullptr) {
    return "<null>";
  }
  std::string out = Narrow(text);
  PoolFree((VOID *)text);
  return out;
}

inline std::string ToText(const Bytes &path, bool display_only = false, bool shortcuts = false) {
  return TextOf(
      DevPathToTextBounded((const EFI_DEVICE_PATH_PROTOCOL *)path.data(), path.size(), display_only, shortcuts));
}

// Every test runs on a fresh host firmware, whose pool tracks what the library leaves behind.
class ToTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    StoreFirmwareServices(fw_.CoreImageHandle(), fw_.SystemTable());
    baseline_ = fw_.LiveAllocations().size();
  }
  size_t Leaked() const {
    return fw_.LiveAllocations().size() - baseline_;
  }

  sim::Firmware fw_;
  size_t baseline_ = 0;
};
