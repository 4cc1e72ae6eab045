// Finding handles and interfaces: searches by protocol and by registration, LocateProtocol,
// and the device path match of LocateDevicePath.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {

// Returns the size of the whole path in bytes, end node included, or 0 when the path is null, a
// node is malformed, or no end node lies within limit. A 12-byte node followed by the 4-byte end
// node gives 16.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *path, size_t limit) {
  if (!path) {
    return 0;
  }
  const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
  size_t off = 0;
  while (off + 4 <= limit) {
    uint16_t len = NodeLen(p + off);
    // A length under 4 cannot cover the node's own header, and a length of 0 would keep the walk
    // on the same node forever.
    if (len < 4 || off + len > limit) {
      return 0;
    }
    // Only subtype 0xFF ends the walk. An end node of another subtype, as between two instances,
    // is stepped over, so a multi-instance path is measured whole.
    if (p[off] == 0x7F && p[off + 1] == 0xFF) {
      return off + len;
    }
    off += len;
  }
  return 0;
}

namespace {

// The key is only compared with the registrations still held, not dereferenced, so a stale or
// foreign pointer yields null.
Registration *AsRegistration(Core &c, void *key) {
  for (auto &r : c.registrations) {
    if (r.get() == key) {
      return r.get();
    }
  }
  return nullptr;
}

// The next handle installed since the registration that still carries the protocol.
CoreHandle *NextRegistered(Core &c, Registration *r, bool take) {
  // Entries at the front that are no longer handles, or have lost the protocol, are dropped even
  // when take is false. A valid one stays queued unless taken, so a peek followed by a take yields
  // the same handle.
  while (!r->pending.empty()) {
    CoreHandle *h = r->pending.front();
    if (c.AsHandle(h) && c.FindProtocol(h, r->guid)) {
      if (take) {
        r->pending.pop_front();
      }
      return h;
    }
    r->pending.pop_front();
  }
  return nullptr;
}

// Appends the matches to out. The take flag matters only for ByRegisterNotify, which yields at
// most one handle per call and uses the registration's own GUID, not the guid argument.
EFI_STATUS Search(Core &c, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, bool take,
                  std::vector<EFI_HANDLE> *out) {
  switch (type) {
  case AllHandles:
    for (CoreHandle *h : c.handles) {
      bool any = false;
      for (auto &p : h->protocols) {
        // A handle whose protocols are all hidden is left out, as is one with no protocols.
        any |= c.Visible(p->guid);
      }
      if (any) {
        out->push_back(h);
      }
    }
    break;
  case ByProtocol:
    if (!guid) {
      return EFI_INVALID_PARAMETER;
    }
    for (auto &[h, p] : c.ByProtocolOrder(*guid)) {
      out->push_back(h);
    }
    break;
  case ByRegisterNotify: {
    Registration *r = AsRegistration(c, key);
    if (!r) {
      return EFI_INVALID_PARAMETER;
    }
    if (!c.Visible(r->guid)) {
      break;
    }
    if (CoreHandle *h = NextRegistered(c, r, take)) {
      out->push_back(h);
    }
    break;
  }
  default:
    return EFI_INVALID_PARAMETER;
  }
  return out->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

} // namespace

EFI_STATUS Core::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *size,
                              EFI_HANDLE *buffer) {
  std::vector<EFI_HANDLE> found;
  auto rec = [&](EFI_STATUS st) {
    Record("LocateHandle",
           {{"SearchType", std::to_string(type)},
            {"Protocol", guid ? GuidText(*guid) : ""},
            {"Found", std::to_string(found.size())}},
           st);
    return st;
  };
  if (!size) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // A notify cursor moves only when the handle is really handed out.
  EFI_STATUS st = Search(*this, type, guid, key, false, &found);
  // Only a search without matches zeroes the caller's size; an invalid argument leaves it as it
  // was.
  if (EFI_ERROR(st)) {
    if (st == EFI_NOT_FOUND) {
      *size = 0;
    }
    return rec(st);
  }
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  if (*size < need) {
    *size = need;
    return rec(EFI_BUFFER_TOO_SMALL);
  }
  // Only a buffer large enough for the result must be there: a size probe may pass none.
  if (!buffer) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // Every check has passed, so the search is repeated to consume the handle. It finds the one
  // peeked at above, which keeps need correct.
  if (type == ByRegisterNotify) {
    found.clear();
    Search(*this, type, guid, key, true, &found);
  }
  std::memcpy(buffer, found.data(), need);
  *size = need;
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *count,
                                    EFI_HANDLE **buffer) {
  std::vector<EFI_HANDLE> found;
  auto rec = [&](EFI_STATUS st) {
    Record("LocateHandleBuffer",
           {{"SearchType", std::to_string(type)},
            {"Protocol", guid ? GuidText(*guid) : ""},
            {"Found", std::to_string(found.size())}},
           st);
    return st;
  };
  if (!count || !buffer) {
    return rec(EFI_INVALID_PARAMETER);
  }
  *count = 0;
  *buffer = nullptr;
  // There is no size probe here, so the notify queue advances in this single search.
  EFI_STATUS st = Search(*this, type, guid, key, true, &found);
  if (EFI_ERROR(st)) {
    return rec(st);
  }
  void *mem = CoreAlloc(found.size() * sizeof(EFI_HANDLE), caller);
  if (!mem) {
    return rec(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(mem, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE *>(mem);
  *count = found.size();
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::LocateProtocol(const EFI_GUID *guid, VOID *registration, VOID **iface) {
  auto rec = [&](EFI_STATUS st) {
    static const TraceName kService("LocateProtocol");
    Record(kService, ArgList("Protocol", guid ? GuidText(*guid) : "(null)", "Registration", registration ? "yes" : ""),
           st);
    return st;
  };
  if (!guid || !iface) {
    return rec(EFI_INVALID_PARAMETER);
  }
  *iface = nullptr;
  if (!Visible(*guid)) {
    return rec(EFI_NOT_FOUND);
  }
  if (registration) {
    Registration *r = AsRegistration(*this, registration);
    if (!r) {
      return rec(EFI_NOT_FOUND);
    }
    // A handle returned here is known to carry the registration's protocol, so the lookup that
    // follows can be dereferenced without a null check.
    CoreHandle *h = NextRegistered(*this, r, true);
    if (!h) {
      return rec(EFI_NOT_FOUND);
    }
    *iface = FindProtocol(h, r->guid)->iface;
    return rec(EFI_SUCCESS);
  }
  auto list = ByProtocolOrder(*guid);
  if (list.empty()) {
    return rec(EFI_NOT_FOUND);
  }
  *iface = list.front().second->iface;
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::LocateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
  auto rec = [&](EFI_STATUS st, const std::string &text) {
    Record("LocateDevicePath", {{"Protocol", guid ? GuidText(*guid) : "(null)"}, {"Path", text}}, st);
    return st;
  };
  if (!guid || !path || !*path || !device) {
    return rec(EFI_INVALID_PARAMETER, "");
  }
  *device = nullptr;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(*path);
  // Node boundaries of the first instance of the path.
  std::vector<size_t> bounds{0};
  size_t off = 0;
  // Collects the offset at which each node starts, plus that of the end node. Nodes of 12 and 6
  // bytes give 0, 12 and 18, in ascending order as the binary search below needs.
  for (;;) {
    uint16_t len = NodeLen(src + off);
    if (len < 4 || off + len > 0x10000) {
      return rec(EFI_INVALID_PARAMETER, "(malformed)");
    }
    if (IsEndNode(src + off)) {
      break;
    }
    off += len;
    bounds.push_back(off);
  }
  // The text is made only after the walk has found every node length usable.
  std::string text = DevicePathText(*path);
  if (!Visible(gDevicePathGuid)) {
    return rec(EFI_NOT_FOUND, text);
  }
  CoreHandle *best = nullptr;
  size_t best_len = 0;
  for (auto &[h, p] : ByProtocolOrder(*guid)) {
    ProtocolEntry *dp = FindProtocol(h, gDevicePathGuid);
    if (!dp || !dp->iface) {
      continue;
    }
    size_t n = DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    if (n < 4) {
      continue;
    }
    n -= 4; // without its end node
    // A candidate must end where a node of the source ends. With boundaries 0, 12 and 18, a length
    // of 14 is rejected even if its bytes agree. This also keeps the comparison below within the
    // source path.
    if (!std::binary_search(bounds.begin(), bounds.end(), n)) {
      continue;
    }
    if (std::memcmp(dp->iface, src, n) != 0) {
      continue;
    }
    // The longest match wins, and on a tie the earlier handle stays. Testing best for null lets a
    // path of just an end node, with length 0, count as a match.
    if (!best || n > best_len) {
      best = h;
      best_len = n;
    }
  }
  // On failure the caller's path pointer is unchanged. On success it moves past the matched part
  // within the same buffer: a 12-byte match advances it by 12, and a full match leaves it at the
  // end node.
  if (!best) {
    return rec(EFI_NOT_FOUND, text);
  }
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(src) + best_len);
  return rec(EFI_SUCCESS, text);
}

} // namespace sim
