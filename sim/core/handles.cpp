// The handle and protocol database: installation with the notifications it brings, reinstall
// and uninstall, the protocols of a handle.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

// Every registration for the protocol hears of the handle it was installed on; the
// notification runs when the installer drops its TPL.
void NotifyInstalled(Core &c, CoreHandle *h, const EFI_GUID &guid) {
  // A protocol that is not visible is still installed, but no registration gets the handle and no
  // event is signaled.
  if (!c.Visible(guid)) {
    return;
  }
  for (auto &r : c.registrations) {
    if (GuidEq(r->guid, guid)) {
      r->pending.push_back(h);
      // The handle is added on each install, the event queued only when it was not yet signaled:
      // two installs before the notification runs leave two pending handles and one queued call.
      if (!r->event->signaled) {
        r->event->signaled = true;
        if (r->event->type & EVT_NOTIFY_SIGNAL) {
          c.Queue(r->event);
        }
      }
    }
  }
}

// The drivers that opened the protocol BY_DRIVER, each asked to let go of the controller; they
// are returned so that the caller can connect them again.
std::vector<EFI_HANDLE> DisconnectDrivers(Core &c, CoreHandle *h, const ProtocolEntry &p) {
  // The agents are copied out first because disconnecting runs driver code that can close opens,
  // or remove the entry, while `p.opens` is being walked. `p` is not touched after the first
  // disconnect.
  std::vector<EFI_HANDLE> agents;
  for (auto &o : p.opens) {
    if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      agents.push_back(o.agent);
    }
  }
  for (EFI_HANDLE a : agents) {
    c.DisconnectController(h, a, nullptr);
  }
  return agents;
}

} // namespace

// The pointer is only looked up in `handle_set`, not dereferenced, so a stale or made-up handle
// value yields nullptr instead of a bad read.
CoreHandle *Core::AsHandle(EFI_HANDLE h) const {
  auto *ch = static_cast<CoreHandle *>(h);
  if (!ch || !handle_set.count(ch)) {
    return nullptr;
  }
  return ch;
}

// Visibility is not considered here, so callers that must conceal a protocol check `Visible`
// themselves. The handle owns the returned entry: it stays put when the protocol list grows, but
// dies when the protocol is uninstalled.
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

// The result is a copy, so installing or uninstalling does not upset a caller's loop over it, but
// the pointers to an entry uninstalled meanwhile are no longer valid.
std::vector<std::pair<CoreHandle *, ProtocolEntry *>> Core::ByProtocolOrder(const EFI_GUID &guid) const {
  std::vector<std::pair<CoreHandle *, ProtocolEntry *>> r;
  if (!Visible(guid)) {
    return r;
  }
  auto it = by_protocol.find(guid);
  if (it == by_protocol.end()) {
    return r;
  }
  r.reserve(it->second.size());
  for (auto &[seq, entry] : it->second) {
    r.push_back(entry);
  }
  return r;
}

std::string Core::HandleText(EFI_HANDLE h) const {
  CoreHandle *ch = AsHandle(h);
  if (!h) {
    return "(null)";
  }
  // An unknown handle is shown by its address alone, since its fields cannot be read. A live one
  // with id 7, no device path and an image named Foo reads "#7 image:Foo".
  if (!ch) {
    return "invalid:" + Hex((uint64_t)h);
  }
  std::string s = "#";
  s += std::to_string(ch->id);
  if (ProtocolEntry *dp = FindProtocol(ch, gDevicePathGuid)) {
    if (dp->iface) {
      s += ' ';
      s += DevicePathText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    }
  }
  if (core_image && core_image->handle == ch) {
    s += " image:";
    s += core_image->name;
  } else if (auto it = image_by_handle.find(ch); it != image_by_handle.end()) {
    s += " image:";
    s += it->second->name;
  }
  return s;
}

EFI_STATUS Core::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid, EFI_INTERFACE_TYPE type,
                                          VOID *iface) {
  // `*handle` is read when the record is written, so a successful install on a null handle is
  // traced with the new handle's id.
  auto rec = [&](EFI_STATUS st) {
    static const TraceName kService("InstallProtocolInterface"); // kept once, not per call
    TraceRecord &r = Record(kService,
                            ArgList("Handle", handle ? HandleText(*handle) : "(null)", "Protocol",
                                    guid ? GuidText(*guid) : "(null)", "Interface", Hex((uint64_t)iface)),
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
    // A handle holds at most one entry per GUID, which is why `FindProtocol` can stop at the first
    // match. A hidden protocol counts too.
    if (FindProtocol(h, *guid)) {
      return rec(EFI_INVALID_PARAMETER);
    }
  }
  EFI_TPL old = tpl;
  // Raising the TPL holds notifications back until the database is consistent. It is only ever
  // raised: a caller at TPL_APPLICATION (4) goes to 16, one at TPL_HIGH_LEVEL (31) stays there.
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  // The handle is created only after all checks have passed, so a refused call leaves no handle
  // without protocols behind.
  if (!h) {
    h = new CoreHandle;
    h->id = next_handle_id++;
    handles.push_back(h);
    handle_set.insert(h);
    *handle = h;
  }
  auto p = std::make_unique<ProtocolEntry>();
  p->guid = *guid;
  p->iface = iface;
  p->seq = protocol_seq++;
  p->owner = caller;
  // The index keeps a raw pointer to the entry, taken before the move below empties `p`. The entry
  // itself stays at the same address.
  by_protocol[*guid][p->seq] = {h, p.get()};
  h->protocols.push_back(std::move(p));
  // Recorded before anyone is notified, so the trace shows the install ahead of whatever the
  // notifications do.
  rec(EFI_SUCCESS);
  NotifyInstalled(*this, h, *guid);
  tpl = old;
  Dispatch(old);
  return EFI_SUCCESS;
}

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
  // The drivers using the old interface let go of it, and are connected again to the new one.
  std::vector<EFI_HANDLE> agents = DisconnectDrivers(*this, h, *p);
  // Disconnecting ran driver code that may have uninstalled or replaced the interface, so the
  // earlier pointer cannot be relied on and both checks are repeated.
  p = FindProtocol(h, *guid);
  if (!p || p->iface != old_iface) {
    return rec(EFI_NOT_FOUND);
  }
  for (auto &o : p->opens) {
    if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
      // Some drivers may already have let go, so the controller is connected again before the
      // refusal is reported.
      ConnectController(h, nullptr, nullptr, TRUE);
      return rec(EFI_ACCESS_DENIED);
    }
  }
  EFI_TPL old = tpl;
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  p->iface = new_iface;
  auto &order = by_protocol[*guid];
  // The old number must be erased before `seq` changes, or the entry would be listed twice. With
  // `seq` 3 and the counter at 9, key 3 goes, the entry is filed under 9 and the counter becomes
  // 10.
  order.erase(p->seq);
  p->seq = protocol_seq++;
  p->owner = caller;
  order[p->seq] = {h, p};
  rec(EFI_SUCCESS);
  NotifyInstalled(*this, h, *guid);
  tpl = old;
  Dispatch(old);
  // Connecting comes last, when the new interface is in place and the caller's TPL is restored.
  ConnectController(h, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS Core::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface) {
  CoreHandle *h = AsHandle(handle);
  // The text is taken now because the handle may go with its last protocol, after which it would
  // read as invalid.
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
  std::vector<EFI_HANDLE> agents = DisconnectDrivers(*this, h, *p);
  p = FindProtocol(h, *guid);
  if (!p) {
    return rec(EFI_NOT_FOUND);
  }
  // Only opens that merely look at the interface go with it; a driver still holding it, or a
  // bus driver's child still open on it, keeps it installed.
  const UINT32 held = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  for (auto &o : p->opens) {
    if (o.attributes & held) {
      // The drivers stopped for nothing are started again.
      if (!agents.empty()) {
        ConnectController(h, nullptr, nullptr, TRUE);
      }
      return rec(EFI_ACCESS_DENIED);
    }
  }
  for (size_t i = 0; i < h->protocols.size(); i++) {
    if (h->protocols[i].get() == p) {
      // The index entry goes first: erasing from `h->protocols` frees `p`, and `p->seq` is needed
      // for the key.
      by_protocol[*guid].erase(p->seq);
      h->protocols.erase(h->protocols.begin() + (long)i);
      break;
    }
  }
  // A registration that has not yet fetched this handle must not be given it for a protocol it no
  // longer has.
  for (auto &r : registrations) {
    if (GuidEq(r->guid, *guid)) {
      r->pending.erase(std::remove(r->pending.begin(), r->pending.end(), h), r->pending.end());
    }
  }
  if (h->protocols.empty()) {
    for (auto &r : registrations) {
      r->pending.erase(std::remove(r->pending.begin(), r->pending.end(), h), r->pending.end());
    }
    handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
    handle_set.erase(h);
    // The handle is set aside, not freed here, so its address cannot be given to a new handle
    // while it is kept and old copies of it still fail in `AsHandle`.
    dead_handles.push_back(h);
  }
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("HandleProtocol", ArgList("Handle", HandleText(handle), "Protocol", guid ? GuidText(*guid) : "(null)"), st);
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
  // A hidden protocol gets the same answer as one that is absent.
  if (!p || !Visible(*guid)) {
    return rec(EFI_UNSUPPORTED);
  }
  // As the core does it: an open by handle protocol with the core as the agent.
  bool found = false;
  // Repeated calls share one open record: three calls leave a single entry with a count of 3.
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
    Record("RegisterProtocolNotify",
           ArgList("Protocol", guid ? GuidText(*guid) : "(null)", "Event",
                   e ? std::to_string(e->id) : Hex((uint64_t)event)),
           st);
    return st;
  };
  if (!guid || !e || !registration) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // The registration's address serves as the caller's key, and it holds while the list grows.
  // `pending` starts empty: handles that already carry the protocol are not reported.
  auto r = std::make_unique<Registration>();
  r->guid = *guid;
  r->event = e;
  r->owner = caller;
  *registration = r.get();
  registrations.push_back(std::move(r));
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
      list.push_back(&p->guid);
    }
  }
  // A handle whose protocols are all hidden is answered like an unknown handle.
  if (list.empty()) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // Only the pointer array is allocated, 24 bytes for three protocols with 8-byte pointers. The
  // GUIDs stay inside the entries, so a pointer is good only until its protocol is uninstalled.
  void *mem = CoreAlloc(list.size() * sizeof(EFI_GUID *), caller);
  if (!mem) {
    return rec(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(mem, list.data(), list.size() * sizeof(EFI_GUID *));
  *buffer = static_cast<EFI_GUID **>(mem);
  *count = list.size();
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::InstallMultiple(EFI_HANDLE *handle, std::vector<std::pair<const EFI_GUID *, void *>> &pairs) {
  if (!handle) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL old = tpl;
  // Each install below dispatches at the TPL it found. With the raise made here, that is at least
  // TPL_NOTIFY, so notifications at or below that level wait until the whole set is in.
  if (tpl < TPL_NOTIFY) {
    tpl = TPL_NOTIFY;
  }
  EFI_HANDLE original = *handle;
  EFI_STATUS st = EFI_SUCCESS;
  // A device path already installed on another handle means the device exists already.
  for (auto &[g, iface] : pairs) {
    if (!GuidEq(*g, gDevicePathGuid) || !iface) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *dp = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(iface);
    EFI_HANDLE found = nullptr;
    // `dp` is a local copy that the search moves past the part it matched. Only an end node there
    // means the whole path exists; a match on a parent device alone is no conflict.
    if (!EFI_ERROR(LocateDevicePath(&gDevicePathGuid, &dp, &found)) && found &&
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
    // `done` counts the successes: if the third of three fails it is 2, and pairs 1 and 0 are
    // undone in that order. After a device path conflict it is 0 and nothing is undone.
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
  if (EFI_ERROR(st)) {
    // Put back what was taken; the handle may have gone with its last protocol.
    EFI_HANDLE h = AsHandle(handle) ? handle : nullptr;
    // If `h` is null, the first install creates a handle and stores it in `h`, so the remaining
    // protocols join the same one.
    for (size_t i = 0; i < done; i++) {
      InstallProtocolInterface(&h, pairs[i].first, EFI_NATIVE_INTERFACE, pairs[i].second);
    }
    // Whatever stopped the uninstall, such as EFI_ACCESS_DENIED, the caller sees this one status;
    // the single call's own record keeps the cause.
    st = EFI_INVALID_PARAMETER;
  }
  Record("UninstallMultipleProtocolInterfaces", {{"Handle", text}, {"Count", std::to_string(pairs.size())}}, st);
  return st;
}

} // namespace sim
