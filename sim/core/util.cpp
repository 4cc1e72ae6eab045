// Helpers of the host firmware: GUID and status text, strings, CRC32, the trace, fault injection
// and the non-volatile store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <unordered_set>

#include "sim/core/core.h"

namespace sim {

// The structure is 16 bytes without padding, so comparing raw bytes compares the fields.
bool GuidEq(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}
// Orders by bytes in memory, not by the printed text: on a little-endian host Data1 0x00000100
// sorts before 0x00000001. It is a consistent order for sorting and lookup, not one for display.
bool GuidLess(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
}

// Every traced call names GUIDs: spelled by hand, the C library's formatting costs a boot more
// than the drivers do.
std::string GuidText(const EFI_GUID &g) {
  static const char kDigits[] = "0123456789ABCDEF";
  // 32 digits and 4 dashes, with no terminator; the string is built from the length.
  char out[36];
  size_t at = 0;
  auto put = [&](uint8_t byte) {
    out[at++] = kDigits[byte >> 4];
    out[at++] = kDigits[byte & 0xF];
  };
  // The first three fields are numbers and are written high byte first, whatever their order in
  // memory; Data4 is a byte array and is written as it lies.
  for (int shift = 24; shift >= 0; shift -= 8) {
    put((uint8_t)(g.Data1 >> shift));
  }
  out[at++] = '-';
  put((uint8_t)(g.Data2 >> 8));
  put((uint8_t)g.Data2);
  out[at++] = '-';
  put((uint8_t)(g.Data3 >> 8));
  put((uint8_t)g.Data3);
  out[at++] = '-';
  put(g.Data4[0]);
  put(g.Data4[1]);
  out[at++] = '-';
  for (int i = 2; i < 8; ++i) {
    put(g.Data4[i]);
  }
  return std::string(out, sizeof out);
}

// Takes either case and returns -1 for anything else, so callers must test the sign before using
// the value as a digit.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Writes upper-case digits backwards from the end of the buffer, with at least `digits` of them:
// Hex(0x1F, 4) is "0x001F". A longer value is never cut.
std::string Hex(uint64_t v, int digits) {
  // Called for every traced pointer: digits by hand rather than through snprintf.
  char b[24];
  char *end = b + sizeof b, *p = end;
  int n = 0;
  // Runs at least once, so zero still gets a digit.
  do {
    *--p = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
    ++n;
  } while (v != 0);
  // Padding stops two bytes short of the start of the buffer, which keeps room for the "0x"
  // however large `digits` is; at most 22 digits fit.
  for (; n < digits && p > b + 2; ++n) {
    *--p = '0';
  }
  *--p = 'x';
  *--p = '0';
  return std::string(p, end);
}

// An error status has the top bit set and its number below it; a warning is the plain number. So
// 0x800000000000000E gives entry 14, "Not Found", while 2 gives "Warning Delete Failure". Both
// tables are indexed by code, so their entries must keep their places.
std::string StatusText(EFI_STATUS s) {
  static const char *const kErrors[] = {"Success",
                                        "Load Error",
                                        "Invalid Parameter",
                                        "Unsupported",
                                        "Bad Buffer Size",
                                        "Buffer Too Small",
                                        "Not Ready",
                                        "Device Error",
                                        "Write Protected",
                                        "Out of Resources",
                                        "Volume Corrupt",
                                        "Volume Full",
                                        "No Media",
                                        "Media changed",
                                        "Not Found",
                                        "Access Denied",
                                        "No Response",
                                        "No mapping",
                                        "Time out",
                                        "Not started",
                                        "Already started",
                                        "Aborted",
                                        "ICMP Error",
                                        "TFTP Error",
                                        "Protocol Error",
                                        "Incompatible Version",
                                        "Security Violation",
                                        "CRC Error",
                                        "End of Media",
                                        "",
                                        "",
                                        "End of File",
                                        "Invalid Language",
                                        "Compromised Data"};
  static const char *const kWarnings[] = {"Success",
                                          "Warning Unknown Glyph",
                                          "Warning Delete Failure",
                                          "Warning Write Failure",
                                          "Warning Buffer Too Small",
                                          "Warning Stale Data"};
  if (EFI_ERROR(s)) {
    uint64_t n = s & ~EFI_ERROR_BIT;
    // A code past the table, or one whose entry has no text, falls through to the hex form.
    if (n < sizeof kErrors / sizeof kErrors[0] && kErrors[n][0]) {
      return kErrors[n];
    }
  } else if (s < sizeof kWarnings / sizeof kWarnings[0]) {
    return kWarnings[s];
  }
  return Hex(s);
}

// Reads little-endian values byte by byte, so p needs no alignment and the host's byte order does
// not matter. The caller must have made sure that the bytes are there; the wider readers below
// build on this one.
uint16_t Get16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t *p) {
  // Widened before the shift: a 16-bit value would be promoted to int, and its top bit would be
  // shifted into the sign.
  return (uint32_t)Get16(p) | ((uint32_t)Get16(p + 2) << 16);
}
uint64_t Get64(const uint8_t *p) {
  return (uint64_t)Get32(p) | ((uint64_t)Get32(p + 4) << 32);
}

// Decodes the one character that starts at byte i, which must be inside s. Returns its length, 1
// to 4, or 0 when it is malformed or cut off; *cp is written only on success. E2 82 AC gives 0x2,
// then 0x82, then U+20AC, and returns 3.
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t *cp) {
  const unsigned char c = (unsigned char)s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // Lead bytes C0 and C1 could only begin overlong forms and F5 and up lie past Unicode, so they
  // are refused along with stray continuation bytes.
  const size_t extra = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
  // The sequence takes extra + 1 bytes, so more than `extra` must be left; this keeps the loop
  // below inside s.
  if (extra == 0 || s.size() - i <= extra) {
    return 0;
  }
  // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for one, two or three continuation
  // bytes.
  uint32_t v = c & (0x3Fu >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char x = (unsigned char)s[i + k];
    if ((x & 0xC0) != 0x80) {
      return 0;
    }
    v = (v << 6) | (x & 0x3F);
  }
  // The smallest value that needs each length. E0 80 80 decodes to 0, which is below 0x800 and so
  // refused as overlong.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    return 0; // an overlong form, past Unicode, or a surrogate
  }
  *cp = v;
  return extra + 1;
}

namespace {

// Expects a value Utf8Sequence has accepted. Above U+FFFF it is split into a surrogate pair:
// U+1F600 leaves 0xF600, which gives D83D and DE00.
void AppendUtf16(std::u16string *out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back((char16_t)(0xD800 + (cp >> 10)));
    out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back((char16_t)cp);
  }
}

} // namespace

// The strict conversion: it stops at the first malformed sequence and gives its byte offset in
// bad_at, which may be null. On failure *out holds what was converted before that point.
bool Utf8ToUtf16(std::string_view s, std::u16string *out, size_t *bad_at) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = Utf8Sequence(s, i, &cp);
    if (!n) {
      if (bad_at) {
        *bad_at = i;
      }
      return false;
    }
    AppendUtf16(out, cp);
    i += n;
  }
  return true;
}

// UTF-16 to UTF-8. Since half a surrogate pair is replaced by U+FFFD, the result is valid UTF-8
// for any input, but such input does not survive the way back.
std::string Narrow(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Undoes AppendUtf16: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600. The second half
      // is skipped here, as the loop moves on by one unit only.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD; // half a pair
    }
    if (c < 0x80) {
      r.push_back((char)c);
    } else if (c < 0x800) {
      r.push_back((char)(0xC0 | (c >> 6)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.push_back((char)(0xE0 | (c >> 12)));
      r.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    } else {
      r.push_back((char)(0xF0 | (c >> 18)));
      r.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
      r.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

// The lenient counterpart of Utf8ToUtf16, which never fails. A lone byte E9 at the end of s
// becomes U+00E9; Narrow would then write it as two bytes, so the round trip need not give the
// same bytes.
std::u16string Wide(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = Utf8Sequence(s, i, &cp);
    if (!n) {
      r.push_back((char16_t)(unsigned char)s[i]); // a byte that is not UTF-8: taken as Latin-1
      // Only the one bad byte is passed over; the next may start a good sequence.
      ++i;
      continue;
    }
    AppendUtf16(&r, cp);
    i += n;
  }
  return r;
}

// `max` counts CHAR16 units, not bytes. It is tested before s[i] is read, so an unterminated array
// is fine when max is its length. Null gives an empty string.
std::u16string WideFrom(const CHAR16 *s, size_t max) {
  std::u16string r;
  if (!s) {
    return r;
  }
  for (size_t i = 0; i < max && s[i]; i++) {
    r.push_back(s[i]);
  }
  return r;
}

uint32_t Crc32(const void *data, size_t size) {
  // crc32_z takes a size_t length, where zlib's crc32 takes an unsigned int and would cut a larger
  // size short.
  return (uint32_t)crc32_z(0, static_cast<const Bytef *>(data), size);
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Upper-case hex digits without leading zeros (0 is "0").
void AppendHexDigits(std::string &out, uint64_t v) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHexDigits[v & 15];
    v >>= 4;
  } while (v);
  // The digits were produced lowest first, so they are appended in reverse.
  while (n) {
    out += digits[--n];
  }
}
} // namespace

// A short rendering of the common nodes for trace lines; everything else as raw bytes.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (!path) {
    return "(null)";
  }
  std::string out;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
  // The bound ends the walk on a path that has no end node; its text then closes with "/...".
  for (int nodes = 0; nodes < 64; nodes++) {
    uint8_t type = p[0], sub = p[1];
    // The length is stored little-endian and read by bytes, since a node may start at an odd
    // address.
    uint16_t len = (uint16_t)(p[2] | (p[3] << 8));
    if (type == 0x7F && sub == 0xFF) {
      return out.empty() ? "(end)" : out;
    }
    // A length covers the 4-byte node header, so a smaller one is corrupt; a length of 0 would
    // keep the walk on the same node.
    if (len < 4) {
      return out + "/(bad node)";
    }
    if (!out.empty()) {
      out += type == 0x7F ? "," : "/";
    }
    if (type == 0x7F) {
      p += len;
      out.pop_back();
      out += ",";
      continue;
    }
    // The length check comes with the type check because the HID and UID fill bytes 4 to 11. A
    // shorter node of this kind is written as raw bytes by the last branch.
    if (type == 2 && sub == 1 && len >= 12) {
      uint32_t hid, uid;
      // Copied rather than read through a pointer, as the node may not be aligned.
      std::memcpy(&hid, p + 4, 4);
      std::memcpy(&uid, p + 8, 4);
      if (hid == 0x0A0341D0u || hid == 0x0A0841D0u) {
        out += "PciRoot(0x";
      } else {
        out += "Acpi(0x";
        AppendHexDigits(out, hid);
        out += ",0x";
      }
      AppendHexDigits(out, uid);
      out += ")";
    } else if (type == 1 && sub == 1 && len >= 6) {
      out += "Pci(0x";
      // The node stores the function before the device, while the text names the device first:
      // bytes 02 1F give "Pci(0x1F,0x2)".
      AppendHexDigits(out, p[5]);
      out += ",0x";
      AppendHexDigits(out, p[4]);
      out += ")";
    } else if (type == 4 && sub == 4) {
      std::u16string t;
      // Stops at the terminator or the end of the node, whichever is first, so a name without a
      // terminator is not read past its node; an odd last byte is ignored.
      for (size_t i = 4; i + 1 < len; i += 2) {
        char16_t c = (char16_t)(p[i] | (p[i + 1] << 8));
        if (!c) {
          break;
        }
        t.push_back(c);
      }
      out += Narrow(t);
    } else {
      out += "Path(";
      out += std::to_string(type);
      out += ',';
      out += std::to_string(sub);
      out += ',';
      // Room for two digits for each of 32 data bytes, which is what the limit of 36 in the loop
      // allows; the rest of a longer node is left out.
      char bytes[64];
      size_t n = 0;
      for (size_t i = 4; i < len && i < 36; i++) {
        bytes[n++] = kHexDigits[p[i] >> 4];
        bytes[n++] = kHexDigits[p[i] & 15];
      }
      out.append(bytes, n);
      out += ')';
    }
    p += len;
  }
  return out + "/...";
}

// ---------------------------------------------------------------------------------------------
const std::string TraceName::kEmpty;

// The texts live as long as the process: records of every boot point at them, and a process
// names only its images and services, a few hundred texts at most.
namespace {
// Being transparent, it lets the set be searched with a string_view, so looking up a text already
// kept builds no std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>()(s);
  }
};
} // namespace

// Returns the one kept copy of a text. Equal texts get the same address, which the table in
// IsVerboseService relies on, and the address stays good because a set's elements do not move when
// it grows.
const std::string *TraceName::Keep(std::string_view s) {
  static std::mutex m;
  // Allocated and never destroyed, so kept texts can still be read while other static objects are
  // being torn down.
  static auto *kept = new std::unordered_set<std::string, TextHash, std::equal_to<>>;
  std::lock_guard<std::mutex> lock(m);
  auto it = kept->find(s);
  if (it == kept->end()) {
    it = kept->emplace(s).first;
  }
  return &*it;
}

std::ostream &operator<<(std::ostream &o, const TraceName &n) {
  return o << n.str();
}

namespace {
// The record is needed beside the number because a kText number holds no text itself: it lives in
// the record's NumberText, which all such numbers of the record share.
std::string Spelled(const TraceRecord &r, const TraceRecord::Number &n) {
  switch (n.form) {
  case TraceRecord::Number::kDecimal:
    return std::to_string(n.value);
  case TraceRecord::Number::kHex:
    return Hex(n.value);
  case TraceRecord::Number::kText:
    return r.NumberText;
  case TraceRecord::Number::kNone:
    break;
  }
  return "";
}
} // namespace

// Numbers come first, then Args in their own order. The numbers are spelled here, when someone
// reads them, not when the call is recorded.
std::vector<std::pair<std::string, std::string>> TraceRecord::AllArgs() const {
  // Only the first slot is tested, so numbers must be filled from slot 0; one placed behind an
  // empty first slot would not show up here.
  if (Numbers[0].form == Number::kNone) {
    return Args;
  }
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(kNumbers + Args.size());
  for (const Number &n : Numbers) {
    if (n.form != Number::kNone) {
      all.emplace_back(n.key, Spelled(*this, n));
    }
  }
  all.insert(all.end(), Args.begin(), Args.end());
  return all;
}

// Numbers are searched before Args, so a number wins when both hold the key, and only the one
// asked for is spelled.
std::string TraceRecord::Arg(std::string_view key) const {
  for (const Number &n : Numbers) {
    if (n.form != Number::kNone && key == n.key) {
      return Spelled(*this, n);
    }
  }
  for (auto &[k, v] : Args) {
    if (k == key) {
      return v;
    }
  }
  return "";
}

std::string TraceRecord::Text() const {
  char t[48];
  // Seconds and microseconds, cut and not rounded: 1234567890 ns is shown as "[   1.234567] ".
  std::snprintf(t, sizeof t, "[%4llu.%06llu] ", (unsigned long long)(TimeNs / 1000000000ull),
                (unsigned long long)(TimeNs / 1000ull % 1000000ull));
  std::string s = t;
  s += Caller;
  s += Problem ? ": PROBLEM " : ": ";
  s += Service;
  s += "(";
  bool first = true;
  for (auto &[k, v] : AllArgs()) {
    if (!first) {
      s += ", ";
    }
    first = false;
    s += k;
    s += "=";
    s += v;
  }
  s += ")";
  if (HasStatus) {
    s += " = ";
    s += StatusText(Status);
  }
  return s;
}

// Numbers the record, lets stamp_ complete one that has no caller, stores it and only then shows
// it to the listener, which thus sees the finished record. The returned reference is good until a
// later Add makes records_ grow.
TraceRecord &Trace::Add(TraceRecord r) {
  if (records_.capacity() == 0) {
    records_.reserve(kReserved);
  }
  r.Seq = ++seq_;
  if (r.Caller.empty() && stamp_) {
    stamp_(r);
  }
  records_.push_back(std::move(r));
  if (listener_) {
    listener_(records_.back());
  }
  return records_.back();
}

// Oldest first. The pointers lead into records_, so they must not be kept across an Add that may
// move the records.
std::vector<const TraceRecord *> Trace::Find(std::string_view service) const {
  std::vector<const TraceRecord *> r;
  for (auto &rec : records_) {
    if (rec.Service == service) {
      r.push_back(&rec);
    }
  }
  return r;
}

std::vector<const TraceRecord *> Trace::Find(std::string_view service, std::string_view key,
                                             std::string_view value) const {
  std::vector<const TraceRecord *> r;
  for (auto &rec : records_) {
    // Compared as spelled text: a number recorded in hex is found as "0x1F", not as "31".
    if (rec.Service == service && rec.Arg(key) == value) {
      r.push_back(&rec);
    }
  }
  return r;
}

size_t Trace::Count(std::string_view service) const {
  size_t n = 0;
  for (auto &rec : records_) {
    n += rec.Service == service;
  }
  return n;
}

std::vector<const TraceRecord *> Trace::Problems() const {
  std::vector<const TraceRecord *> r;
  for (auto &rec : records_) {
    if (rec.Problem) {
      r.push_back(&rec);
    }
  }
  return r;
}

namespace {
// Services that Lines leaves out unless asked for everything. Both forms of IsVerboseService read
// this list, so a name is added here alone.
constexpr std::string_view kVerboseServices[] = {"AllocatePool",
                                                 "FreePool",
                                                 "RaiseTPL",
                                                 "RestoreTPL",
                                                 "HandleProtocol",
                                                 "OpenProtocol",
                                                 "CloseProtocol",
                                                 "LocateProtocol",
                                                 "LocateHandle",
                                                 "LocateHandleBuffer",
                                                 "GetVariable",
                                                 "GetNextVariableName",
                                                 "Stall",
                                                 "CalculateCrc32",
                                                 "CheckEvent",
                                                 "GetMemoryMap",
                                                 "ProtocolsPerHandle",
                                                 "OpenProtocolInformation",
                                                 "GetTime",
                                                 "LocateDevicePath",
                                                 "CreateEvent",
                                                 "CreateEventEx",
                                                 "CloseEvent",
                                                 "SetTimer",
                                                 "Notify"};
} // namespace

bool Trace::IsVerboseService(std::string_view s) {
  for (std::string_view v : kVerboseServices) {
    if (s == v) {
      return true;
    }
  }
  return false;
}

// Readers ask this of every record of a boot: the kept texts are looked up by address in a
// small table, not compared as text.
bool Trace::IsVerboseService(const TraceName &s) {
  // Some slot must stay empty, since a search for a name not in the table ends only at an empty
  // one.
  constexpr size_t kSlots = 128; // a power of two, well over the names
  auto home = [](const std::string *p) {
    // The shift by 57 leaves the top 7 bits, which is 0 to 127; it must change together with
    // kSlots. The low 4 address bits are dropped first, as alignment makes them much the same for
    // every text.
    return (size_t)((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 57);
  };
  // Built once, on the first call. Making a TraceName of each listed name gives the same address
  // that a record of that service carries; on a collision the next free slot is taken.
  static const std::array<const std::string *, kSlots> kTable = [&] {
    std::array<const std::string *, kSlots> t{};
    for (std::string_view v : kVerboseServices) {
      const std::string *p = &TraceName(v).str();
      size_t i = home(p);
      while (t[i] && t[i] != p) {
        i = (i + 1) % kSlots;
      }
      t[i] = p;
    }
    return t;
  }();
  if (s.empty()) {
    return false;
  }
  const std::string *p = &s.str();
  for (size_t i = home(p); kTable[i]; i = (i + 1) % kSlots) {
    if (kTable[i] == p) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> Trace::Lines(bool verbose) const {
  std::vector<std::string> r;
  for (auto &rec : records_) {
    // A problem is listed even when its service is a verbose one.
    if (verbose || rec.Problem || !IsVerboseService(rec.Service)) {
      r.push_back(rec.Text());
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
std::string NvStore::Key(std::u16string_view name, const EFI_GUID &guid) {
  // The raw GUID bytes followed by the raw UTF-16 units of the name. The GUID part has a fixed
  // length, so no separator is needed and different pairs cannot give the same key. Names match
  // exactly, case included.
  std::string k(reinterpret_cast<const char *>(&guid), sizeof guid);
  k.append(reinterpret_cast<const char *>(name.data()), name.size() * sizeof(char16_t));
  return k;
}

// index_ leads from the key to the variable's place in vars_. The pointer stays good while other
// variables come and go, and ends with the erasure of this one; a Put under the same key changes
// what it points at.
const Variable *NvStore::Find(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = index_.find(Key(name, guid));
  return it == index_.end() ? nullptr : &*it->second;
}

Variable *NvStore::FindMutable(std::u16string_view name, const EFI_GUID &guid) {
  auto it = index_.find(Key(name, guid));
  return it == index_.end() ? nullptr : &*it->second;
}

// An existing variable is overwritten where it stands and keeps its position; a new one goes to
// the end. The index stores iterators into vars_, so that container must keep them valid when
// others are added or erased.
void NvStore::Put(Variable v) {
  // Made before v is moved from below.
  std::string key = Key(v.Name, v.Guid);
  auto it = index_.find(key);
  if (it != index_.end()) {
    *it->second = std::move(v);
    return;
  }
  vars_.push_back(std::move(v));
  index_.emplace(std::move(key), std::prev(vars_.end()));
}

bool NvStore::Erase(std::u16string_view name, const EFI_GUID &guid) {
  auto it = index_.find(Key(name, guid));
  if (it == index_.end()) {
    return false;
  }
  // The variable goes first, because the index entry holds the iterator to it. `name` is not read
  // after the lookup, so it may be a view of the erased variable's own name.
  vars_.erase(it->second);
  index_.erase(it);
  return true;
}

namespace {

// Words for a mode already known not to be a regular file. Links have no entry, as stat and fstat
// report what a link leads to.
const char *FileKind(mode_t mode) {
  return S_ISDIR(mode)    ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
                          : "not a regular file";
}

// Shared by the check by path and the read by descriptor. The type comes first, since a size means
// little for a device or FIFO. A file of exactly max_bytes passes; for one too large, *detail is
// left alone.
FileProblem Judge(const struct stat &sb, uint64_t max_bytes, std::string *detail) {
  if (!S_ISREG(sb.st_mode)) {
    *detail = FileKind(sb.st_mode);
    return FileProblem::kNotRegular;
  }
  return (uint64_t)sb.st_size > max_bytes ? FileProblem::kTooLarge : FileProblem::kNone;
}

} // namespace

// Judges a path without opening it, so a FIFO or device is not disturbed. The file may change
// afterwards, which is why ReadRegularFile judges again what it has opened.
FileProblem CheckRegularFile(const std::string &path, uint64_t max_bytes, std::string *detail) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) {
    *detail = std::strerror(errno);
    return FileProblem::kUnreadable;
  }
  if (FileProblem p = Judge(sb, max_bytes, detail); p != FileProblem::kNone) {
    return p;
  }
  // access answers for the real user ID, while open goes by the effective one.
  if (::access(path.c_str(), R_OK) != 0) {
    *detail = std::strerror(errno);
    return FileProblem::kUnreadable;
  }
  return FileProblem::kNone;
}

FileProblem ReadRegularFile(const std::string &path, uint64_t max_bytes, std::vector<char> *out, std::string *detail) {
  out->clear();
  // Opened without waiting (a FIFO with no writer), then judged by what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *detail = std::strerror(errno);
    return FileProblem::kUnreadable;
  }
  struct stat sb;
  // The answer should fstat fail; otherwise Judge replaces it.
  FileProblem p = FileProblem::kUnreadable;
  if (::fstat(fd, &sb) != 0) {
    *detail = std::strerror(errno);
  } else if (p = Judge(sb, max_bytes, detail); p == FileProblem::kNone) {
    // At most one byte past the limit, should the file grow while it is read.
    out->resize((size_t)sb.st_size + 1);
    size_t done = 0;
    // A read may return less than asked for, so it is repeated until the end of the file or a full
    // buffer. An interrupted read is tried again with nothing lost.
    for (;;) {
      ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        *detail = std::strerror(errno);
        p = FileProblem::kUnreadable;
        break;
      }
      done += (size_t)n;
      if (n == 0 || done == out->size()) {
        break;
      }
    }
    // Cut to what really came, which drops the spare byte and covers a file that shrank. With a
    // limit of 100 and a file of 100 bytes that grows meanwhile, 101 bytes are read and the file
    // is refused as too large.
    out->resize(done);
    if (p == FileProblem::kNone && done > max_bytes) {
      p = FileProblem::kTooLarge;
    }
  }
  ::close(fd);
  // A caller never gets part of a file: on any failure the buffer is emptied.
  if (p != FileProblem::kNone) {
    out->clear();
  }
  return p;
}

} // namespace sim
