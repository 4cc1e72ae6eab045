// The handle and protocol database: installation with notifications, lookups, opens with
// their attributes, device path matching, and controller connection.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

// Matches the end of one instance (subtype 0x01) as well as the end of the whole path (0xFF). A
// caller that stops here sees only the first instance, unlike DevicePathBytes, which goes on to
// 0xFF.
bool IsEndNode(const uint8_t *n) {
  return n[0] == 0x7F && (n[1] == 0xFF || n[1] == 0x01);
}
// The length is stored low byte first and counts the 4-byte header, so bytes 0C 00 give 12 and 04
// 01 give 260. It is put together bytewise because nodes need not be aligned.
uint16_t NodeLen(const uint8_t *n) {
  return (uint16_t)(n[2] | (n[3] << 8));
}

// Every registration for the protocol hears of the handle it was installed on; the
// notification runs when the installer drops its TPL.
void NotifyInstalled(Core &c, CoreHandle *h, const EFI_GUID &guid) {
  // A hidden protocol is still installed, but no registration hears of it, just as lookups do not
  // report it.
  if (!c.Visible(guid)) {
    return;
  }
  for (auto &r : c.registrations) {
    if (GuidEq(r->guid, guid)) {
      // The handle is queued even when the event is already signaled, so one notification may
      // stand for several handles. The notified code has to keep asking until nothing is left.
      r->pending.push_back(h);
      if (!r->event->signaled) {
        r->event->signaled = true;
        // Events without a notify-on-signal function are just marked signaled; there is nothing to
        // queue for them.
        if (r->event->type & EVT_NOTIFY_SIGNAL) {
          c.Queue(r->event);
        }
      }
    }
  }
}

} // namespace

// Walks the nodes up to the end of the whole path and returns the size with the end node included:
// nodes of 12 and 6 bytes plus a 4-byte end node give 22. The result is 0 for a null path, a
// malformed node or a path with no end within `limit`, so callers can take 0 as unusable.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *path, size_t limit) {
  if (!path) {
    return 0;
  }
  const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
  size_t off = 0;
  while (off + 4 <= limit) {
    uint16_t len = NodeLen(p + off);
    // A length under 4 could not cover the node's own header, and a length of 0 would keep the
    // loop on the same node for good.
    if (len < 4 || off + len > limit) {
      return 0;
    }
    if (p[off] == 0x7F && p[off + 1] == 0xFF) {
      return off + len;
    }
    off += len;
  }
  return 0;
}

// Looks the pointer up in the set of live handles without reading through it, so null, stale and
// made-up handles all give null. Code that gets an EFI_HANDLE from a caller goes through here
// before using it.
CoreHandle *Core::AsHandle(EFI_HANDLE h) const {
  auto *ch = static_cast<CoreHandle *>(h);
  if (!ch || !handle_set.count(ch)) {
    return nullptr;
  }
  return ch;
}

// Takes a null handle so that it can be chained on AsHandle. It does not look at visibility:
// uninstalling and closing must still reach a hidden protocol, so lookups that report to the
// caller test Visible themselves.
ProtocolEntry *Core::FindProtocol(CoreHandle *h, const EFI_GUID &guid) const {
  if (!h) {
    return nullptr;
  }
  for (auto &p : h->protocols) {
    if (GuidEq(p->guid, guid)) {
      return p.get();
    }
  }
  return nullptr;
}

// Handles carrying the protocol, oldest installation first. The order comes from the entry's
// sequence number, not from the age of the handle, so reinstalling an interface moves its handle
// to the end.
std::vector<std::pair<CoreHandle *, ProtocolEntry *>> Core::ByProtocolOrder(const EFI_GUID &guid) const {
  std::vector<std::pair<CoreHandle *, ProtocolEntry *>> r;
  if (!Visible(guid)) {
    return r;
  }
  for (CoreHandle *h : handles) {
    if (ProtocolEntry *p = FindProtocol(h, guid)) {
      r.push_back({h, p});
    }
  }
  std::sort(r.begin(), r.end(), [](auto &a, auto &b) { return a.second->seq < b.second->seq; });
  return r;
}

std::string Core::HandleText(EFI_HANDLE h) const {
  CoreHandle *ch = AsHandle(h);
  if (!h) {
    return "(null)";
  }
  // An unknown handle is printed as a bare number, since nothing behind it may be read.
  if (!ch) {
    return "invalid:" + Hex((uint64_t)h);
  }
  std::string s = "#" + std::to_string(ch->id);
  if (ProtocolEntry *dp = FindProtocol(ch, kDevicePathGuid)) {
    if (dp->iface) {
      s += " " + DevicePathText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    }
  }
  for (auto &img : images) {
    if (img->handle == ch) {
      s += " image:" + img->name;
    }
  }
  return s;
}

// Adds one protocol to a handle, or to a new handle when *handle is null. The entry is complete
// and recorded before Dispatch runs, so notification functions find the interface in place and
// their own records come after this one.
EFI_STATUS Core::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid, EFI_INTERFACE_TYPE type,
                                          VOID *iface) {
  // The arguments are turned to text when `rec` is called, not here. On success *handle is already
  // filled in, so a new handle shows up with its number.
  auto rec = [&](EFI_STATUS st) {
    TraceRecord &r = Record("InstallProtocolInterface",
                            {{"Handle", handle ? HandleText(*handle) : "(null)"},
                             {"Protocol", guid ? GuidText(*guid) : "(null)"},
                             {"Interface", Hex((uint64_t)iface)}},
                            st);
    if (guid && faults.Hidden(*guid)) {
      r.Args.push_back({"Hidden", "yes"});
    }
    return st;
  };
  if (!handle || !guid || type != EFI_NATIVE_INTERFACE) {
    return rec(EFI_INVALID_PARAMETER);
  }
  CoreHandle *h = nullptr;
  if (*handle) {
    h = AsHandle(*handle);
    if (!h) {
      return rec(EFI_INVALID_PARAMETER);
    }
    // A handle holds at most one interface per GUID. FindProtocol relies on this when it stops at
    // the first match.
    if (FindProtocol(h, *guid)) {
      return rec(EFI_INVALID_PARAMETER);
    }
  }
  // The level is only ever raised here: a caller already at or above TPL_NOTIFY keeps its own. The
  // old level is restored before Dispatch, which is told the level the caller runs at.
  EFI_TPL old = tpl;
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  if (!h) {
    h = new CoreHandle;
    h->id = next_handle_id++;
    // The list and the set must change together: searches walk `handles`, while AsHandle accepts
    // only what is in `handle_set`.
    handles.push_back(h);
    handle_set.insert(h);
    *handle = h;
  }
  auto p = std::make_unique<ProtocolEntry>();
  p->guid = *guid;
  p->iface = iface;
  p->seq = protocol_seq++;
  h->protocols.push_back(std::move(p));
  rec(EFI_SUCCESS);
  NotifyInstalled(*this, h, *guid);
  tpl = old;
  Dispatch(old);
  return EFI_SUCCESS;
}

// Swaps the interface inside the existing entry, so opens that merely look at it stay on record.
// The caller has to name the current interface; any other pointer is answered with not found.
EFI_STATUS Core::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *old_iface, VOID *new_iface) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("ReinstallProtocolInterface",
           {{"Handle", HandleText(handle)},
            {"Protocol", guid ? GuidText(*guid) : "(null)"},
            {"Old", Hex((uint64_t)old_iface)},
            {"New", Hex((uint64_t)new_iface)}},
           st);
    return st;
  };
  if (!h || !guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p || p->iface != old_iface) {
    return rec(EFI_NOT_FOUND);
  }
  // Unlike uninstalling, this does not ask drivers to let go; a driver or exclusive open refuses
  // the swap outright.
  for (auto &o : p->opens) {
    if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
      return rec(EFI_ACCESS_DENIED);
    }
  }
  EFI_TPL old = tpl;
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  p->iface = new_iface;
  // A fresh sequence number makes the protocol count as newly installed, which puts it last in
  // ByProtocolOrder. Registrations hear of it again below.
  p->seq = protocol_seq++;
  rec(EFI_SUCCESS);
  NotifyInstalled(*this, h, *guid);
  tpl = old;
  Dispatch(old);
  return EFI_SUCCESS;
}

EFI_STATUS Core::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface) {
  CoreHandle *h = AsHandle(handle);
  // Taken up front because the handle may be gone by the time the call is recorded, and would then
  // print as invalid.
  std::string text = HandleText(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("UninstallProtocolInterface",
           {{"Handle", text}, {"Protocol", guid ? GuidText(*guid) : "(null)"}, {"Interface", Hex((uint64_t)iface)}},
           st);
    return st;
  };
  if (!h || !guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p || p->iface != iface) {
    return rec(EFI_NOT_FOUND);
  }
  // Drivers managing the controller through this protocol are asked to let go first.
  std::vector<EFI_HANDLE> agents;
  for (auto &o : p->opens) {
    if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      agents.push_back(o.agent);
    }
  }
  // The agents were copied out first because a driver's Stop normally closes its opens, which
  // changes the list they came from.
  for (EFI_HANDLE a : agents) {
    DisconnectController(h, a, nullptr);
  }
  // Stop functions may have removed this very protocol, which destroys the entry `p` pointed to,
  // so it has to be looked up again. Reading `h` still works even if the handle died, because dead
  // handles are set aside and not deleted here.
  p = FindProtocol(h, *guid);
  if (!p) {
    return rec(EFI_NOT_FOUND);
  }
  // Only opens that merely look at the interface go with it; a driver still holding it, or a
  // bus driver's child still open on it, keeps it installed.
  const UINT32 held = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  for (auto &o : p->opens) {
    if (o.attributes & held) {
      return rec(EFI_ACCESS_DENIED);
    }
  }
  for (size_t i = 0; i < h->protocols.size(); i++) {
    if (h->protocols[i].get() == p) {
      h->protocols.erase(h->protocols.begin() + (long)i);
      break;
    }
  }
  // The handle no longer carries the protocol, so it must not be handed out by a registration that
  // has yet to report it.
  for (auto &r : registrations) {
    if (GuidEq(r->guid, *guid)) {
      r->pending.erase(std::remove(r->pending.begin(), r->pending.end(), h), r->pending.end());
    }
  }
  // A handle lives only as long as it has a protocol. Leaving `handle_set` makes AsHandle reject
  // it from now on, while the object moves to `dead_handles`, so callers up the stack can still
  // read it.
  if (h->protocols.empty()) {
    for (auto &r : registrations) {
      r->pending.erase(std::remove(r->pending.begin(), r->pending.end(), h), r->pending.end());
    }
    handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
    handle_set.erase(h);
    dead_handles.push_back(h);
  }
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("HandleProtocol", {{"Handle", HandleText(handle)}, {"Protocol", guid ? GuidText(*guid) : "(null)"}}, st);
    return st;
  };
  if (!guid || !iface) {
    return rec(EFI_INVALID_PARAMETER);
  }
  *iface = nullptr;
  if (!h) {
    return rec(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p || !Visible(*guid)) {
    return rec(EFI_UNSUPPORTED);
  }
  // As the core does it: an open by handle protocol with the core as the agent.
  bool found = false;
  // Repeated lookups raise the count of one entry. This kind of open is not among those that hold
  // a protocol, so it does not stop a later uninstall.
  for (auto &o : p->opens) {
    if (o.agent == core_image->handle && o.attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL && !o.controller) {
      o.count++;
      found = true;
    }
  }
  if (!found) {
    p->opens.push_back({core_image->handle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, 1});
  }
  *iface = p->iface;
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, VOID **registration) {
  CoreEvent *e = AsEvent(event);
  auto rec = [&](EFI_STATUS st) {
    Record(
        "RegisterProtocolNotify",
        {{"Protocol", guid ? GuidText(*guid) : "(null)"}, {"Event", e ? std::to_string(e->id) : Hex((uint64_t)event)}},
        st);
    return st;
  };
  if (!guid || !e || !registration) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // The address of this object is the key given to the caller. It stays the same when the list
  // grows, because the list holds owning pointers. `pending` starts empty, so handles installed
  // earlier are not reported.
  auto r = std::make_unique<Registration>();
  r->guid = *guid;
  r->event = e;
  *registration = r.get();
  registrations.push_back(std::move(r));
  return rec(EFI_SUCCESS);
}

// Compares addresses only, so a wrong key is turned down without being read.
static Registration *AsRegistration(Core &c, void *key) {
  for (auto &r : c.registrations) {
    if (r.get() == key) {
      return r.get();
    }
  }
  return nullptr;
}

// The next handle installed since the registration that still carries the protocol.
static CoreHandle *NextRegistered(Core &c, Registration *r, bool take) {
  // Entries that no longer apply are dropped from the front even when `take` is false. Only a
  // valid entry is left in place by a peek, so a peek followed by a take gives the same handle.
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

// Shared by LocateHandle and LocateHandleBuffer. It appends matches to `out` and turns an empty
// result into not found, so on success there is at least one handle. `take` matters only for a
// registration search, which yields one handle at most.
static EFI_STATUS Search(Core &c, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, bool take,
                         std::vector<EFI_HANDLE> *out) {
  switch (type) {
  case AllHandles:
    for (CoreHandle *h : c.handles) {
      // A handle whose protocols are all hidden is left out, as if it did not exist.
      bool any = false;
      for (auto &p : h->protocols) {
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
  // A null buffer is fine with a size of 0, which is how a caller asks for the size needed.
  if (!size || (*size && !buffer)) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // A notify cursor moves only when the handle is really handed out.
  EFI_STATUS st = Search(*this, type, guid, key, false, &found);
  if (EFI_ERROR(st)) {
    if (st == EFI_NOT_FOUND) {
      *size = 0;
    }
    return rec(st);
  }
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  // With three matches and 8-byte handles, a size of 16 is answered with 24 and nothing is copied.
  // The caller can then repeat the call with a larger buffer.
  if (*size < need) {
    *size = need;
    return rec(EFI_BUFFER_TOO_SMALL);
  }
  // The buffer is now known to be large enough, so the search is repeated to move the registration
  // on. It finds the handle the peek found, so `need` still holds.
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
  EFI_STATUS st = Search(*this, type, guid, key, true, &found);
  if (EFI_ERROR(st)) {
    return rec(st);
  }
  // The array is allocated for the caller, who owns it from here on. There is no size to get
  // wrong, so unlike LocateHandle this search takes from the registration at once.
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
    Record("LocateProtocol",
           {{"Protocol", guid ? GuidText(*guid) : "(null)"}, {"Registration", registration ? "yes" : ""}}, st);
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
    // Each call with a registration uses up one pending handle, so calling until not found walks
    // through the new ones.
    CoreHandle *h = NextRegistered(*this, r, true);
    if (!h) {
      return rec(EFI_NOT_FOUND);
    }
    *iface = FindProtocol(h, r->guid)->iface;
    return rec(EFI_SUCCESS);
  }
  // Without a registration the oldest installation wins.
  auto list = ByProtocolOrder(*guid);
  if (list.empty()) {
    return rec(EFI_NOT_FOUND);
  }
  *iface = list.front().second->iface;
  return rec(EFI_SUCCESS);
}

// Finds the handle with the protocol whose own device path is the longest leading part of *path,
// then moves *path on to what is left. With nodes of 12 and 6 bytes, a handle covering just the
// first leaves *path at offset 12; one covering both leaves it at the end node. On failure *path
// is not moved.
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
  for (;;) {
    uint16_t len = NodeLen(src + off);
    // The length is checked before the end test, and the 64 KiB bound stops the walk on a path
    // that has no end node.
    if (len < 4 || off + len > 0x10000) {
      return rec(EFI_INVALID_PARAMETER, "(malformed)");
    }
    if (IsEndNode(src + off)) {
      break;
    }
    off += len;
    bounds.push_back(off);
  }
  std::string text = DevicePathText(*path);
  if (!Visible(kDevicePathGuid)) {
    return rec(EFI_NOT_FOUND, text);
  }
  CoreHandle *best = nullptr;
  size_t best_len = 0;
  for (auto &[h, p] : ByProtocolOrder(*guid)) {
    ProtocolEntry *dp = FindProtocol(h, kDevicePathGuid);
    if (!dp || !dp->iface) {
      continue;
    }
    size_t n = DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    if (n < 4) {
      continue;
    }
    n -= 4; // without its end node
    // The handle's path must end where a node of the searched path ends. For nodes of 12 and 6
    // bytes `bounds` is 0, 12, 18, ascending as binary_search needs. Since no entry lies beyond
    // the searched path, the compare below stays inside it.
    if (!std::binary_search(bounds.begin(), bounds.end(), n)) {
      continue;
    }
    if (std::memcmp(dp->iface, src, n) != 0) {
      continue;
    }
    // The test for no match yet lets a path of length 0 count, that is, a handle whose path is
    // only an end node. On equal lengths the earlier installation stays.
    if (!best || n > best_len) {
      best = h;
      best_len = n;
    }
  }
  if (!best) {
    return rec(EFI_NOT_FOUND, text);
  }
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(src) + best_len);
  return rec(EFI_SUCCESS, text);
}

EFI_STATUS Core::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface, EFI_HANDLE agent,
                              EFI_HANDLE controller, UINT32 attributes) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("OpenProtocol",
           {{"Handle", HandleText(handle)},
            {"Protocol", guid ? GuidText(*guid) : "(null)"},
            {"Agent", HandleText(agent)},
            {"Controller", HandleText(controller)},
            {"Attributes", Hex(attributes)}},
           st);
    return st;
  };
  if (!guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // A test open only asks whether the protocol is there, so `iface` may be null and is left
  // untouched.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (!iface) {
      return rec(EFI_INVALID_PARAMETER);
    }
    *iface = nullptr;
  }
  if (!h) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // The value is compared whole, not bit by bit: driver plus exclusive is the only combination let
  // through. Opens that claim the protocol need a live agent, and those for a driver or child need
  // a live controller too.
  switch (attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    if (!AsHandle(agent) || !AsHandle(controller) || controller == handle) {
      return rec(EFI_INVALID_PARAMETER);
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!AsHandle(agent) || !AsHandle(controller)) {
      return rec(EFI_INVALID_PARAMETER);
    }
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!AsHandle(agent)) {
      return rec(EFI_INVALID_PARAMETER);
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return rec(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p || !Visible(*guid)) {
    return rec(EFI_UNSUPPORTED);
  }
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return rec(EFI_SUCCESS);
  }
  const bool by_driver = attributes & EFI_OPEN_PROTOCOL_BY_DRIVER;
  const bool exclusive = attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // Opens that claim the protocol are checked against those on record. If A holds it by driver, B
  // asking by driver is denied. B asking by driver and exclusive passes this loop and has A
  // disconnected below. An exclusive open already on record turns B away in both cases.
  if (by_driver || exclusive) {
    for (auto &o : p->opens) {
      // The same agent asking again gets the interface along with the already started status, and
      // no second entry is added.
      if (o.agent == agent && o.attributes == attributes) {
        *iface = p->iface;
        return rec(EFI_ALREADY_STARTED);
      }
      if (o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
        return rec(EFI_ACCESS_DENIED);
      }
      if (!exclusive && (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
        return rec(EFI_ACCESS_DENIED);
      }
    }
    if (exclusive) {
      std::vector<EFI_HANDLE> others;
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent != agent) {
          others.push_back(o.agent);
        }
      }
      for (EFI_HANDLE a : others) {
        DisconnectController(h, a, nullptr);
      }
      // Disconnecting runs driver code that may have uninstalled the protocol, so the old entry
      // pointer must not be used again.
      p = FindProtocol(h, *guid);
      if (!p) {
        return rec(EFI_UNSUPPORTED);
      }
      // A driver that would not let go still has its entry here, and the exclusive open then
      // fails.
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent != agent) {
          return rec(EFI_ACCESS_DENIED);
        }
      }
    }
  }
  bool merged = false;
  // Opens are counted per agent, controller and attributes; a difference in any of the three makes
  // a new entry.
  for (auto &o : p->opens) {
    if (o.agent == agent && o.controller == controller && o.attributes == attributes) {
      o.count++;
      merged = true;
      break;
    }
  }
  if (!merged) {
    p->opens.push_back({agent, controller, attributes, 1});
  }
  *iface = p->iface;
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::CloseProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent, EFI_HANDLE controller) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("CloseProtocol",
           {{"Handle", HandleText(handle)},
            {"Protocol", guid ? GuidText(*guid) : "(null)"},
            {"Agent", HandleText(agent)},
            {"Controller", HandleText(controller)}},
           st);
    return st;
  };
  if (!h || !guid || !AsHandle(agent) || (controller && !AsHandle(controller))) {
    return rec(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p) {
    return rec(EFI_NOT_FOUND);
  }
  size_t before = p->opens.size();
  // One close removes all entries of this agent and controller, whatever their attributes or
  // count: an entry opened three times goes at once. A null controller matches only opens made
  // without one.
  p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                [&](const OpenEntry &o) { return o.agent == agent && o.controller == controller; }),
                 p->opens.end());
  return rec(p->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS);
}

EFI_STATUS Core::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *guid,
                                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("OpenProtocolInformation", {{"Handle", HandleText(handle)}, {"Protocol", guid ? GuidText(*guid) : "(null)"}},
           st);
    return st;
  };
  if (!h || !guid || !entries || !count) {
    return rec(EFI_INVALID_PARAMETER);
  }
  *entries = nullptr;
  *count = 0;
  ProtocolEntry *p = FindProtocol(h, *guid);
  if (!p || !Visible(*guid)) {
    return rec(EFI_NOT_FOUND);
  }
  size_t n = p->opens.size();
  // Room for at least one entry is asked for, so a protocol with no opens still succeeds, with a
  // count of 0 and a buffer.
  auto *out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      CoreAlloc((n ? n : 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), caller));
  if (!out) {
    return rec(EFI_OUT_OF_RESOURCES);
  }
  for (size_t i = 0; i < n; i++) {
    out[i] = {p->opens[i].agent, p->opens[i].controller, p->opens[i].attributes, p->opens[i].count};
  }
  *entries = out;
  *count = n;
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("ProtocolsPerHandle", {{"Handle", HandleText(handle)}}, st);
    return st;
  };
  if (!h || !buffer || !count) {
    return rec(EFI_INVALID_PARAMETER);
  }
  std::vector<EFI_GUID *> list;
  for (auto &p : h->protocols) {
    if (Visible(p->guid)) {
      // Only the array is the caller's own. The GUIDs it points to lie inside the protocol
      // entries, so they last only until that protocol is uninstalled.
      list.push_back(&p->guid);
    }
  }
  if (list.empty()) {
    return rec(EFI_INVALID_PARAMETER);
  }
  void *mem = CoreAlloc(list.size() * sizeof(EFI_GUID *), caller);
  if (!mem) {
    return rec(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(mem, list.data(), list.size() * sizeof(EFI_GUID *));
  *buffer = static_cast<EFI_GUID **>(mem);
  *count = list.size();
  return rec(EFI_SUCCESS);
}

// Installs all pairs or none. The raised TPL spans the whole loop: each inner install restores and
// dispatches at this level, so functions at or below TPL_NOTIFY wait until the set is complete.
EFI_STATUS Core::InstallMultiple(EFI_HANDLE *handle, std::vector<std::pair<const EFI_GUID *, void *>> &pairs) {
  if (!handle) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL old = tpl;
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  EFI_HANDLE original = *handle;
  EFI_STATUS st = EFI_SUCCESS;
  // A device path already installed on another handle means the device exists already.
  for (auto &[g, iface] : pairs) {
    if (!GuidEq(*g, kDevicePathGuid) || !iface) {
      continue;
    }
    // LocateDevicePath moves the pointer it is given, so it works on a copy. If the rest begins
    // with an end node, a handle already covers the full path; if nodes remain, only a parent was
    // found and installing may go on.
    EFI_DEVICE_PATH_PROTOCOL *dp = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(iface);
    EFI_HANDLE found = nullptr;
    if (!EFI_ERROR(LocateDevicePath(&kDevicePathGuid, &dp, &found)) && found &&
        IsEndNode(reinterpret_cast<const uint8_t *>(dp))) {
      st = EFI_ALREADY_STARTED;
    }
  }
  size_t done = 0;
  if (!EFI_ERROR(st)) {
    for (; done < pairs.size(); done++) {
      st = InstallProtocolInterface(handle, pairs[done].first, EFI_NATIVE_INTERFACE, pairs[done].second);
      if (EFI_ERROR(st)) {
        break;
      }
    }
  }
  if (EFI_ERROR(st)) {
    // Undone in reverse, from the last pair that went in: with `done` at 2 this visits 1, then 0,
    // and with 0 nothing. If the handle was made here, it goes with its last protocol, and *handle
    // is set back to null.
    for (size_t i = done; i-- > 0;) {
      UninstallProtocolInterface(*handle, pairs[i].first, pairs[i].second);
    }
    *handle = original;
  }
  Record("InstallMultipleProtocolInterfaces",
         {{"Handle", HandleText(*handle)}, {"Count", std::to_string(pairs.size())}}, st);
  tpl = old;
  Dispatch(old);
  return st;
}

EFI_STATUS Core::UninstallMultiple(EFI_HANDLE handle, std::vector<std::pair<const EFI_GUID *, void *>> &pairs) {
  std::string text = HandleText(handle);
  size_t done = 0;
  EFI_STATUS st = EFI_SUCCESS;
  for (; done < pairs.size(); done++) {
    st = UninstallProtocolInterface(handle, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(st)) {
      break;
    }
  }
  // A failure at any pair is reported as an invalid parameter, whatever the inner status was.
  if (EFI_ERROR(st)) {
    // Put back what was taken; the handle may have gone with its last protocol.
    EFI_HANDLE h = AsHandle(handle) ? handle : nullptr;
    // Reinstalled in the original order through `h`; when it starts out null, the first install
    // creates a handle and the others join it. These count as new installations, so they get new
    // sequence numbers and notify again.
    for (size_t i = 0; i < done; i++) {
      InstallProtocolInterface(&h, pairs[i].first, EFI_NATIVE_INTERFACE, pairs[i].second);
    }
    st = EFI_INVALID_PARAMETER;
  }
  Record("UninstallMultipleProtocolInterfaces", {{"Handle", text}, {"Count", std::to_string(pairs.size())}}, st);
  return st;
}

// Offers the controller to each driver binding in turn. The list is built before any driver runs,
// so bindings installed by a Start are not tried in this call.
EFI_STATUS Core::ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers, EFI_DEVICE_PATH_PROTOCOL *remaining,
                                   BOOLEAN recursive) {
  CoreHandle *h = AsHandle(controller);
  std::string text = HandleText(controller);
  if (!h) {
    Record("ConnectController", {{"Controller", text}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Driver bindings: the ones named first, then all by version, highest first.
  std::vector<CoreDriverBinding *> bindings;
  if (drivers) {
    for (size_t i = 0; i < 256 && drivers[i]; i++) {
      // Entries that are not live handles with a driver binding are skipped, not treated as
      // errors.
      if (ProtocolEntry *p = FindProtocol(AsHandle(drivers[i]), kDriverBindingGuid)) {
        bindings.push_back(static_cast<CoreDriverBinding *>(p->iface));
      }
    }
  }
  std::vector<CoreDriverBinding *> rest;
  for (auto &[bh, p] : ByProtocolOrder(kDriverBindingGuid)) {
    if (p->iface && std::find(bindings.begin(), bindings.end(), p->iface) == bindings.end()) {
      rest.push_back(static_cast<CoreDriverBinding *>(p->iface));
    }
  }
  // The stable sort keeps installation order among equal versions: 0x10, 0x20, 0x10 becomes 0x20
  // followed by the two 0x10 in their old order.
  std::stable_sort(rest.begin(), rest.end(), [](auto *a, auto *b) { return a->Version > b->Version; });
  bindings.insert(bindings.end(), rest.begin(), rest.end());
  bool started = false;
  for (CoreDriverBinding *b : bindings) {
    if (!b || !b->Supported || !b->Start) {
      continue;
    }
    // The loop goes on after a success, since several drivers may manage one controller through
    // different protocols. A driver that declines or fails to start is no error by itself.
    if (b->Supported(b, controller, remaining) == EFI_SUCCESS && b->Start(b, controller, remaining) == EFI_SUCCESS) {
      started = true;
    }
  }
  EFI_STATUS st = started ? EFI_SUCCESS : EFI_NOT_FOUND;
  // The hook runs in either case, but its status counts only when no binding here started.
  if (connect) {
    EFI_STATUS hs = connect(controller, drivers, remaining, recursive);
    if (!started) {
      st = hs;
    }
  }
  Record("ConnectController",
         {{"Controller", text},
          {"Recursive", recursive ? "yes" : "no"},
          {"Remaining", remaining ? DevicePathText(remaining) : ""}},
         st);
  // A Start may have removed the controller, so it is checked again. Children are gathered first
  // because connecting them can change the lists being walked; each is then checked before its
  // turn, and its result does not affect this call's status.
  if (recursive && AsHandle(controller)) {
    std::vector<EFI_HANDLE> children;
    for (auto &p : h->protocols) {
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && o.controller) {
          if (std::find(children.begin(), children.end(), o.controller) == children.end()) {
            children.push_back(o.controller);
          }
        }
      }
    }
    for (EFI_HANDLE c : children) {
      if (AsHandle(c)) {
        ConnectController(c, nullptr, nullptr, TRUE);
      }
    }
  }
  return st;
}

// Asks the drivers that hold the controller by driver to stop: all of them, or just `driver` when
// given. With none to stop it succeeds, unless the hook reports an error.
EFI_STATUS Core::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  CoreHandle *h = AsHandle(controller);
  std::string text = HandleText(controller);
  if (!h || (driver && !AsHandle(driver)) || (child && !AsHandle(child))) {
    Record("DisconnectController", {{"Controller", text}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> agents;
  for (auto &p : h->protocols) {
    for (auto &o : p->opens) {
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && (!driver || o.agent == driver)) {
        // A driver holding several protocols of the controller is listed once, so its Stop is
        // called once.
        if (std::find(agents.begin(), agents.end(), o.agent) == agents.end()) {
          agents.push_back(o.agent);
        }
      }
    }
  }
  EFI_STATUS st = EFI_SUCCESS;
  for (EFI_HANDLE a : agents) {
    ProtocolEntry *bp = FindProtocol(AsHandle(a), kDriverBindingGuid);
    if (!bp || !bp->iface) {
      continue;
    }
    auto *b = static_cast<CoreDriverBinding *>(bp->iface);
    if (!b->Stop) {
      continue;
    }
    // With a child given, the driver is asked to stop only that child; a count of 0 asks it to
    // release the controller itself.
    EFI_HANDLE kids[1] = {child};
    EFI_STATUS s = b->Stop(b, controller, child ? 1 : 0, child ? kids : nullptr);
    // One failure does not keep the other drivers from being asked; the last error is the one
    // returned.
    if (EFI_ERROR(s)) {
      st = s;
    }
  }
  if (disconnect) {
    EFI_STATUS hs = disconnect(controller, driver, child);
    if (EFI_ERROR(hs)) {
      st = hs;
    }
  }
  Record("DisconnectController", {{"Controller", text}, {"Driver", HandleText(driver)}, {"Child", HandleText(child)}},
         st);
  return st;
}

} // namespace sim
