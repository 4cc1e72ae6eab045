// The core's record of every pool block it handed out, by address: live blocks with their size,
// type and owner, and blocks freed and not handed out again (a second free of one is a double
// free). One open-addressing table: a pool call finds its block with one probe or two, and
// makes no allocation once the table has grown to the boot's working set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/core/firmware.h"

namespace sim {

class PoolTable {
public:
  enum State : uint8_t { kNone, kLive, kFreed };
  struct Entry {
    uint64_t address = 0; // 0: an empty slot
    size_t size = 0;
    EFI_MEMORY_TYPE type = EfiReservedMemoryType;
    State state = kNone;
    TraceName owner;
  };

  // The live block at p, else null.
  const Entry *Live(const void *p) const {
    const Entry *e = Slot(p);
    return e && e->state == kLive ? e : nullptr;
  }
  Entry *Live(const void *p) {
    Entry *e = const_cast<Entry *>(Slot(p));
    return e && e->state == kLive ? e : nullptr;
  }
  bool WasFreed(const void *p) const {
    const Entry *e = Slot(p);
    return e && e->state == kFreed;
  }
  // A block handed out at p (a freed block there is forgotten).
  void Add(const void *p, size_t size, EFI_MEMORY_TYPE type, TraceName owner);
  // A live block given back: remembered as freed.
  void Free(Entry *e) {
    e->state = kFreed;
    --live_;
  }
  // Every live block gone at once (the memory went back whole); freed blocks stay freed.
  void DropLive();
  size_t LiveCount() const {
    return live_;
  }
  template <class F> void ForEachLive(F &&f) const {
    for (const Entry &e : slots_) {
      if (e.state == kLive) {
        f(e);
      }
    }
  }

private:
  size_t Home(uint64_t a) const {
    return (size_t)(((a >> 3) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  const Entry *Slot(const void *p) const;
  void Grow();
  std::vector<Entry> slots_; // a power of two, at most half used
  unsigned shift_ = 64;
  size_t used_ = 0; // slots with an address
  size_t live_ = 0;
};

inline const PoolTable::Entry *PoolTable::Slot(const void *p) const {
  uint64_t a = reinterpret_cast<uint64_t>(p);
  if (slots_.empty() || a == 0) {
    return nullptr;
  }
  size_t mask = slots_.size() - 1;
  for (size_t i = Home(a);; i = (i + 1) & mask) {
    const Entry &e = slots_[i];
    if (e.address == a) {
      return &e;
    }
    if (e.address == 0) {
      return nullptr;
    }
  }
}

inline void PoolTable::Add(const void *p, size_t size, EFI_MEMORY_TYPE type, TraceName owner) {
  uint64_t a = reinterpret_cast<uint64_t>(p);
  if (2 * (used_ + 1) > slots_.size()) {
    Grow();
  }
  size_t mask = slots_.size() - 1;
  size_t i = Home(a);
  while (slots_[i].address != 0 && slots_[i].address != a) {
    i = (i + 1) & mask;
  }
  Entry &e = slots_[i];
  if (e.address == 0) {
    e.address = a;
    used_++;
  }
  if (e.state != kLive) {
    live_++;
  }
  e.size = size;
  e.type = type;
  e.state = kLive;
  e.owner = owner;
}

} // namespace sim
