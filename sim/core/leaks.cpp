// Leaks as a leak checker finds them: the live blocks that no pointer reaches from the images'
// data or from what the core keeps for the images, directly or through other reached blocks.
// A block kept for an image's life (a list a driver holds in a global) is no leak; a block whose
// last pointer was dropped is one, whoever frees it later or not.
#include <algorithm>
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

struct Block {
  uintptr_t lo, hi;
  const std::string *owner;
  bool reached = false;
};

// An 8-byte word at an aligned address. The images' data holds the sanitizer's redzones
// between globals, which a scan reads like any other word.
__attribute__((no_sanitize("address"))) uint64_t WordAt(uintptr_t at) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void *>(at), sizeof v);
  return v;
}

class Scan {
public:
  explicit Scan(std::vector<Block> blocks) : blocks_(std::move(blocks)) {
    std::sort(blocks_.begin(), blocks_.end(), [](const Block &a, const Block &b) { return a.lo < b.lo; });
    for (const Block &b : blocks_) {
      lowest_ = std::min(lowest_, b.lo);
      highest_ = std::max(highest_, b.hi);
    }
  }

  // A value that may be a pointer: the block it points into (its start or inside) is reached.
  void Value(uint64_t v) {
    // Most words are small numbers, text or code addresses: outside every block.
    if (v < lowest_ || v >= highest_) {
      return;
    }
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), (uintptr_t)v,
                               [](uintptr_t x, const Block &b) { return x < b.lo; });
    if (it == blocks_.begin()) {
      return;
    }
    --it;
    if (v < it->hi && !it->reached) {
      it->reached = true;
      pending_.push_back(&*it);
    }
  }

  void Range(uintptr_t lo, uintptr_t hi) {
    for (uintptr_t at = (lo + 7) & ~uintptr_t(7); at + 8 <= hi; at += 8) {
      Value(WordAt(at));
    }
  }

  template <typename T> void Object(const T &object) {
    uintptr_t lo = reinterpret_cast<uintptr_t>(&object);
    Range(lo, lo + sizeof object);
  }

  // Every block reached so far is scanned in turn for the blocks it reaches.
  void Follow() {
    while (!pending_.empty()) {
      Block *b = pending_.back();
      pending_.pop_back();
      Range(b->lo, b->hi);
    }
  }

  const std::vector<Block> &blocks() const {
    return blocks_;
  }

private:
  std::vector<Block> blocks_;
  std::vector<Block *> pending_;
  uintptr_t lowest_ = ~uintptr_t(0), highest_ = 0;
};

bool IsImageOwner(const std::string &owner) {
  return !owner.empty() && owner != "core" && owner != "platform";
}

} // namespace

std::map<std::string, size_t> Firmware::UnreachableBlocks() const {
  const Core &c = *core_;
  std::vector<Block> blocks;
  c.pool.ForEachLive([&](const PoolTable::Entry &b) {
    uintptr_t lo = b.address;
    blocks.push_back({lo, lo + std::max<size_t>(b.size, 1), &b.owner.str()});
  });
  for (const auto &[a, b] : c.pages) {
    blocks.push_back({(uintptr_t)a, (uintptr_t)(a + b.pages * EFI_PAGE_SIZE), &b.owner.str()});
  }
  Scan scan(std::move(blocks));
  std::map<std::string, size_t> leaks;
  for (const auto &img : c.images) {
    if (!img->builtin) {
      leaks[img->name];
    }
    if (img->unloaded) {
      continue;
    }
    for (const auto &[lo, hi] : img->data) {
      scan.Range(lo, hi);
    }
    scan.Object(img->loaded);
  }
  for (const CoreHandle *h : c.handles) {
    for (const auto &p : h->protocols) {
      scan.Value((uintptr_t)p->iface);
    }
  }
  for (const auto &[id, e] : c.events) {
    scan.Value((uintptr_t)e->ctx);
  }
  for (const EFI_CONFIGURATION_TABLE &t : c.config) {
    scan.Value((uintptr_t)t.VendorTable);
  }
  scan.Object(c.st);
  scan.Follow();
  for (const Block &b : scan.blocks()) {
    if (!b.reached && IsImageOwner(*b.owner)) {
      ++leaks[*b.owner];
    }
  }
  return leaks;
}

} // namespace sim
