// Opens of a protocol by an agent, with their attributes and exclusions, closes, and the open
// information a handle gives.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {

// Keeps, for each protocol on a handle, the list of who has it open, and judges driver and
// exclusive opens against it. OpenProtocol adds entries or raises their counts, CloseProtocol
// erases them by agent and controller, and OpenProtocolInformation copies them out. An exclusive
// open may first disconnect other drivers, which can change the very list being worked on. Refused
// calls are recorded with their status just like successful ones.
EFI_STATUS Core::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface, EFI_HANDLE agent,
                              EFI_HANDLE controller, UINT32 attributes) {
  CoreHandle *h = AsHandle(handle);
  auto rec = [&](EFI_STATUS st) {
    static const TraceName kService("OpenProtocol");
    Record(kService,
           ArgList("Handle", HandleText(handle), "Protocol", guid ? GuidText(*guid) : "(null)", "Agent",
                   HandleText(agent), "Controller", HandleText(controller), "Attributes", Hex(attributes)),
           st);
    return st;
  };
  if (!guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // A test open hands back no interface, so iface may be null and is left alone. Otherwise it is
  // cleared before the remaining checks, so a later refusal leaves null there, apart from
  // EFI_ALREADY_STARTED.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (!iface) {
      return rec(EFI_INVALID_PARAMETER);
    }
    *iface = nullptr;
  }
  if (!h) {
    return rec(EFI_INVALID_PARAMETER);
  }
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
  if (by_driver || exclusive) {
    for (auto &o : p->opens) {
      // An agent repeating its own open gets the interface again, whatever its controller, and no
      // entry is added. This test comes first, or the agent would be denied by its own exclusive
      // open.
      if (o.agent == agent && o.attributes == attributes) {
        *iface = p->iface;
        return rec(EFI_ALREADY_STARTED);
      }
      if (o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
        return rec(EFI_ACCESS_DENIED);
      }
      // A plain driver open gives way to another driver; an exclusive one goes on and tries to
      // evict it below.
      if (!exclusive && (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
        return rec(EFI_ACCESS_DENIED);
      }
    }
    if (exclusive) {
      // Agents are gathered first because a driver that closes its open while being disconnected
      // erases from p->opens, which would invalidate this loop.
      std::vector<EFI_HANDLE> others;
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent != agent) {
          others.push_back(o.agent);
        }
      }
      for (EFI_HANDLE a : others) {
        DisconnectController(h, a, nullptr);
      }
      // The disconnect may have removed the protocol, so the entry is looked up afresh. A driver
      // that did not let go is still listed and denies the open.
      p = FindProtocol(h, *guid);
      if (!p) {
        return rec(EFI_UNSUPPORTED);
      }
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent != agent) {
          return rec(EFI_ACCESS_DENIED);
        }
      }
    }
  }
  bool merged = false;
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

// Erases every entry of this agent and controller, whatever its attributes and count, so one close
// undoes repeated opens. A null controller matches only entries opened without one.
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
  p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                [&](const OpenEntry &o) { return o.agent == agent && o.controller == controller; }),
                 p->opens.end());
  return rec(p->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS);
}

// Hands out a snapshot in newly allocated memory, so later opens and closes do not change it. The
// outputs are cleared before the lookup, so a failure from there on leaves null and zero.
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
  // Room for at least one entry is requested, so a protocol nobody has open still gives a buffer,
  // with count 0.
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

} // namespace sim
