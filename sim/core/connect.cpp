// Controller connection: ConnectController and DisconnectController.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {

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
      if (ProtocolEntry *p = FindProtocol(AsHandle(drivers[i]), gDriverBindingGuid)) {
        bindings.push_back(static_cast<CoreDriverBinding *>(p->iface));
      }
    }
  }
  std::vector<CoreDriverBinding *> rest;
  for (auto &[bh, p] : ByProtocolOrder(gDriverBindingGuid)) {
    if (p->iface && std::find(bindings.begin(), bindings.end(), p->iface) == bindings.end()) {
      rest.push_back(static_cast<CoreDriverBinding *>(p->iface));
    }
  }
  std::stable_sort(rest.begin(), rest.end(), [](auto *a, auto *b) { return a->Version > b->Version; });
  bindings.insert(bindings.end(), rest.begin(), rest.end());
  bool started = false;
  for (CoreDriverBinding *b : bindings) {
    if (!b || !b->Supported || !b->Start) {
      continue;
    }
    // The members run as the code of the image whose binding it is.
    std::string owner = CallerName(reinterpret_cast<const void *>(b->Supported));
    EFI_STATUS supported;
    {
      BootRecorder::Scoped span(recorder(), owner, "DriverBinding.Supported", "member");
      supported = b->Supported(b, controller, remaining);
    }
    if (supported == EFI_SUCCESS) {
      BootRecorder::Scoped span(recorder(), owner, "DriverBinding.Start", "member");
      started |= b->Start(b, controller, remaining) == EFI_SUCCESS;
    }
  }
  EFI_STATUS st = started ? EFI_SUCCESS : EFI_NOT_FOUND;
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
        if (std::find(agents.begin(), agents.end(), o.agent) == agents.end()) {
          agents.push_back(o.agent);
        }
      }
    }
  }
  EFI_STATUS st = EFI_SUCCESS;
  for (EFI_HANDLE a : agents) {
    ProtocolEntry *bp = FindProtocol(AsHandle(a), gDriverBindingGuid);
    if (!bp || !bp->iface) {
      continue;
    }
    auto *b = static_cast<CoreDriverBinding *>(bp->iface);
    if (!b->Stop) {
      continue;
    }
    // A bus driver's children (handles it opened the controller for) are stopped first, all
    // together; the controller itself only when no one child was named, or the last one was.
    std::vector<EFI_HANDLE> children;
    for (auto &p : h->protocols) {
      for (auto &o : p->opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && o.agent == a && o.controller &&
            std::find(children.begin(), children.end(), o.controller) == children.end()) {
          children.push_back(o.controller);
        }
      }
    }
    if (child && std::find(children.begin(), children.end(), child) == children.end()) {
      continue; // not a child of this driver
    }
    BootRecorder::Scoped span(recorder(), CallerName(reinterpret_cast<const void *>(b->Stop)), "DriverBinding.Stop",
                              "member");
    EFI_STATUS s = EFI_SUCCESS;
    size_t stopped = 0;
    if (child) {
      EFI_HANDLE kids[1] = {child};
      s = b->Stop(b, controller, 1, kids);
      stopped = 1;
    } else if (!children.empty()) {
      s = b->Stop(b, controller, children.size(), children.data());
      stopped = children.size();
    }
    if (!EFI_ERROR(s) && (!child || stopped == children.size())) {
      s = b->Stop(b, controller, 0, nullptr);
    }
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
