// Pool and pages, from the boot's model of physical memory (physical_memory.h): the same
// addresses on every run, AllocateMaxAddress below 4 GB really below 4 GB. Blocks are tracked per
// owner so leaks, double frees and frees of memory the pool never handed out are reported
// instead of crashing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

constexpr size_t kMaxPool = size_t(1) << 30;
constexpr uint8_t kFreshFill = PhysicalMemory::kFreshFill;
constexpr size_t kRefill = 256; // bytes of a freed block filled again
constexpr UINT64 kMemoryWb = 0x8;
constexpr UINT64 kMemoryRuntime = 0x8000000000000000ull;
constexpr size_t kDescriptorSize = 48; // larger than the structure, as firmware reports it

// Conventional memory is refused because it denotes free memory, which GetMemoryMap reports from
// the model's free runs.
bool ValidType(UINT32 t) {
  if (t >= 0x70000000u) {
    return true; // OEM and OS loader ranges
  }
  return t < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory;
}

bool IsBootType(EFI_MEMORY_TYPE t) {
  return t == EfiBootServicesData || t == EfiBootServicesCode || t == EfiLoaderData || t == EfiLoaderCode;
}

} // namespace

void PoolTable::Grow() {
  std::vector<Entry> old = std::move(slots_);
  size_t n = old.empty() ? 256 : old.size() * 2;
  slots_.assign(n, Entry{});
  shift_ = 64 - __builtin_ctzll(n);
  size_t mask = n - 1;
  for (const Entry &e : old) {
    if (e.address == 0) {
      continue;
    }
    size_t i = Home(e.address);
    while (slots_[i].address != 0) {
      i = (i + 1) & mask;
    }
    slots_[i] = e;
  }
}

void PoolTable::DropLive() {
  for (Entry &e : slots_) {
    if (e.state == kLive) {
      e.state = kNone;
    }
  }
  live_ = 0;
}

void Core::UpdateMemoryTypeInformation() {
  // A key that GetMemoryMap returned before this change no longer equals map_key.
  map_key++;
  for (UINT32 t = 0; t < EfiMaxMemoryType; t++) {
    // Pool bytes are rounded up to whole pages: with 4096-byte pages, 2 pages plus 5000 pool bytes
    // count as 2 + 2 = 4.
    uint64_t now = page_count[t] + (pool_bytes[t] + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    peak_pages[t] = std::max(peak_pages[t], now);
  }
  // Peaks are recorded even while no table exists, so a table built later starts with them.
  if (!mti) {
    return;
  }
  // The walk ends at the terminator entry, and the index bound matches the EfiMaxMemoryType + 1
  // entries allocated by RebuildMemoryTypeInformation.
  for (UINT32 i = 0; i <= EfiMaxMemoryType && mti[i].Type != EfiMaxMemoryType; i++) {
    if (mti[i].Type < EfiMaxMemoryType) {
      mti[i].NumberOfPages = (UINT32)peak_pages[mti[i].Type];
    }
  }
}

// After a change of one type's use: only that type's peak can have grown (a free grows none).
inline void Core::UpdateMemoryTypeInformation(UINT32 type, bool grew) {
  map_key++;
  if (!grew || type >= EfiMaxMemoryType) {
    return;
  }
  uint64_t now = page_count[type] + (pool_bytes[type] + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  if (now <= peak_pages[type]) {
    return;
  }
  peak_pages[type] = now;
  if (!mti) {
    return;
  }
  for (UINT32 i = 0; i <= EfiMaxMemoryType && mti[i].Type != EfiMaxMemoryType; i++) {
    if (mti[i].Type == type) {
      mti[i].NumberOfPages = (UINT32)now;
    }
  }
}

// The live memory type information table: the types of the boot-start HOB if there is one,
// else the usual set, each with the peak number of pages in use so far.
void Core::RebuildMemoryTypeInformation() {
  static const UINT32 kDefault[] = {EfiACPIReclaimMemory,   EfiACPIMemoryNVS,       EfiReservedMemoryType,
                                    EfiRuntimeServicesData, EfiRuntimeServicesCode, EfiBootServicesCode,
                                    EfiBootServicesData,    EfiLoaderCode,          EfiLoaderData};
  if (!mti) {
    mti = new MemoryTypeInfoEntry[EfiMaxMemoryType + 1];
  }
  size_t n = 0;
  bool from_hob = false;
  for (auto &[g, data] : guid_hobs) {
    if (!GuidEq(g, gMemoryTypeInformationGuid)) {
      continue;
    }
    from_hob = true;
    for (size_t off = 0; off + 8 <= data.size() && n < EfiMaxMemoryType; off += 8) {
      UINT32 type;
      std::memcpy(&type, data.data() + off, 4);
      if (type >= EfiMaxMemoryType) {
        break;
      }
      mti[n++] = {type, 0};
    }
    break;
  }
  if (!from_hob) {
    for (UINT32 t : kDefault) {
      mti[n++] = {t, 0};
    }
  }
  mti[n] = {EfiMaxMemoryType, 0};
  UpdateMemoryTypeInformation();
}

inline void *Core::TakePool(EFI_MEMORY_TYPE type, size_t size) {
  uint64_t run = 0, run_pages = 0;
  uint64_t at = phys.TakePool(type, size, &run, &run_pages);
  if (run) {
    map_key++; // a new pool run changes the memory map
  }
  return reinterpret_cast<void *>(at);
}

void *Core::CoreAlloc(size_t size, TraceName owner) {
  void *p = TakePool(EfiBootServicesData, size);
  if (!p) {
    return nullptr;
  }
  pool.Add(p, size, EfiBootServicesData, owner);
  pool_bytes[EfiBootServicesData] += size;
  UpdateMemoryTypeInformation(EfiBootServicesData, true);
  return p;
}

void Core::CoreFree(void *p) {
  PoolTable::Entry *e = pool.Live(p);
  if (!e) {
    return;
  }
  pool_bytes[e->type] -= e->size;
  std::memset(p, kFreshFill, std::min<size_t>(e->size, kRefill));
  phys.GivePool(e->type, reinterpret_cast<uint64_t>(p), e->size);
  pool.Free(e);
  UpdateMemoryTypeInformation(EfiMaxMemoryType, false);
}

EFI_STATUS Core::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  static const TraceName kService = "AllocatePool";
  auto rec = [&](EFI_STATUS st, void *p) {
    using N = TraceRecord::Number;
    RecordNumbers(kService,
                  {{"Type", N::kDecimal, type}, {"Size", N::kDecimal, size}, {"Buffer", N::kHex, (uint64_t)p}}, st);
    return st;
  };
  if (!buffer || !ValidType(type)) {
    return rec(EFI_INVALID_PARAMETER, nullptr);
  }
  *buffer = nullptr;
  EFI_STATUS injected;
  if (faults.TakePoolFailure(&injected)) {
    return rec(injected, nullptr);
  }
  if (size > kMaxPool) {
    return rec(EFI_OUT_OF_RESOURCES, nullptr);
  }
  void *p = TakePool(type, size);
  if (!p) {
    return rec(EFI_OUT_OF_RESOURCES, nullptr);
  }
  // The block already holds the fill (from its run's making or its last free).
  pool.Add(p, size, type, caller);
  if (type < EfiMaxMemoryType) {
    pool_bytes[type] += size;
  }
  UpdateMemoryTypeInformation(type, true);
  *buffer = p;
  return rec(EFI_SUCCESS, p);
}

EFI_STATUS Core::FreePool(VOID *buffer) {
  PoolTable::Entry *e = pool.Live(buffer);
  if (!e) {
    bool twice = pool.WasFreed(buffer);
    Problem("FreePool", {{"Buffer", Hex((uint64_t)buffer)},
                         {"Reason", !buffer ? "null buffer"
                                    : twice ? "double free"
                                            : "not pool memory"}});
    return EFI_INVALID_PARAMETER;
  }
  static const TraceName kService = "FreePool";
  using N = TraceRecord::Number;
  RecordNumbers(kService,
                {{"Buffer", N::kHex, (uint64_t)buffer}, {"Size", N::kDecimal, e->size}, {"Owner", N::kText, 0}},
                EFI_SUCCESS, e->owner);
  if (e->type < EfiMaxMemoryType) {
    pool_bytes[e->type] -= e->size;
  }
  // The fill again over the start of the block, where a stale pointer or text is read from; the
  // rest of a large block keeps what it held (a console line's buffer is 20 KiB, nearly all of it
  // never written). Under AddressSanitizer any read of freed memory is reported anyway.
  if (e->size >= kRefill) {
    std::memset(buffer, kFreshFill, kRefill); // a fixed size: a few stores, no call
  } else {
    std::memset(buffer, kFreshFill, e->size);
  }
  phys.GivePool(e->type, reinterpret_cast<uint64_t>(buffer), e->size);
  pool.Free(e);
  UpdateMemoryTypeInformation(EfiMaxMemoryType, false);
  return EFI_SUCCESS;
}

EFI_STATUS Core::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mtype, UINTN n, EFI_PHYSICAL_ADDRESS *memory) {
  uint64_t asked = memory ? *memory : 0;
  auto rec = [&](EFI_STATUS st) {
    Record("AllocatePages",
           {{"AllocateType", std::to_string(type)},
            {"Type", std::to_string(mtype)},
            {"Pages", std::to_string(n)},
            {"Address", Hex(asked)},
            {"Memory", memory && !EFI_ERROR(st) ? Hex(*memory) : ""}},
           st);
    return st;
  };
  if (!memory || type >= MaxAllocateType || !ValidType(mtype)) {
    return rec(EFI_INVALID_PARAMETER);
  }
  if (n == 0 || n > (uint64_t(1) << 20)) {
    return rec(n == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES);
  }
  EFI_STATUS injected;
  if (faults.PageFailure(&injected)) {
    return rec(injected);
  }
  size_t len = n * EFI_PAGE_SIZE;
  void *p = nullptr;
  if (type == AllocateAddress) {
    if (asked & (EFI_PAGE_SIZE - 1)) {
      return rec(EFI_INVALID_PARAMETER);
    }
    if (!phys.TakePagesAt(asked, n)) {
      return rec(EFI_NOT_FOUND);
    }
    p = reinterpret_cast<void *>(asked);
  } else {
    p = reinterpret_cast<void *>(phys.TakePages(n, type == AllocateMaxAddress ? asked : ~0ull));
    if (!p) {
      return rec(EFI_OUT_OF_RESOURCES);
    }
  }
  std::memset(p, kFreshFill, len);
  pages[reinterpret_cast<uint64_t>(p)] = {n, mtype, caller};
  if (mtype < EfiMaxMemoryType) {
    page_count[mtype] += n;
  }
  UpdateMemoryTypeInformation(mtype, true);
  *memory = reinterpret_cast<uint64_t>(p);
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN n) {
  auto rec = [&](EFI_STATUS st) {
    TraceRecord &r = Record("FreePages", {{"Memory", Hex(memory)}, {"Pages", std::to_string(n)}}, st);
    if (EFI_ERROR(st)) {
      r.Problem = true;
    }
    return st;
  };
  if ((memory & (EFI_PAGE_SIZE - 1)) || n == 0) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // The range must lie inside one allocation; a part of one may be freed.
  auto it = pages.upper_bound(memory);
  if (it == pages.begin()) {
    return rec(EFI_NOT_FOUND);
  }
  --it;
  uint64_t start = it->first;
  PageBlock blk = it->second;
  uint64_t end = start + blk.pages * EFI_PAGE_SIZE;
  if (memory + n * EFI_PAGE_SIZE > end || memory < start) {
    return rec(EFI_NOT_FOUND);
  }
  pages.erase(it);
  if (memory > start) {
    pages[start] = {(memory - start) / EFI_PAGE_SIZE, blk.type, blk.owner};
  }
  uint64_t tail = memory + n * EFI_PAGE_SIZE;
  if (tail < end) {
    pages[tail] = {(end - tail) / EFI_PAGE_SIZE, blk.type, blk.owner};
  }
  phys.GivePages(memory, n);
  if (blk.type < EfiMaxMemoryType) {
    page_count[blk.type] -= n;
  }
  UpdateMemoryTypeInformation(EfiMaxMemoryType, false);
  return rec(EFI_SUCCESS);
}

EFI_STATUS Core::GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size, UINT32 *version) {
  std::vector<EFI_MEMORY_DESCRIPTOR> d;
  auto attr = [](UINT32 t) {
    return (t == EfiRuntimeServicesCode || t == EfiRuntimeServicesData) ? kMemoryWb | kMemoryRuntime : kMemoryWb;
  };
  for (auto &[addr, blk] : pages) {
    d.push_back({blk.type, addr, 0, blk.pages, attr(blk.type)});
  }
  // Pool lives in runs of pages of its type.
  for (const PhysicalMemory::PoolRun &r : phys.PoolRuns()) {
    d.push_back({r.type, r.start, 0, r.pages, attr(r.type)});
  }
  for (auto &e : extra_descriptors) {
    d.push_back(e);
  }
  for (const auto &[start, n] : phys.FreeRuns()) {
    d.push_back({EfiConventionalMemory, start, 0, n, kMemoryWb});
  }
  // The four sources are appended one after another, so only this sort puts the map in address
  // order.
  std::sort(d.begin(), d.end(), [](auto &a, auto &b) { return a.PhysicalStart < b.PhysicalStart; });
  // The size is read when rec runs, so a too-small call is traced with the bytes needed, not the
  // bytes offered.
  auto rec = [&](EFI_STATUS st) {
    Record("GetMemoryMap", {{"Size", size ? std::to_string(*size) : "(null)"}}, st);
    return st;
  };
  if (!size) {
    return rec(EFI_INVALID_PARAMETER);
  }
  UINTN need = d.size() * kDescriptorSize;
  // Filled in before the size check, so a first call made only to learn the size also gets the
  // descriptor stride.
  if (desc_size) {
    *desc_size = kDescriptorSize;
  }
  if (version) {
    *version = 1;
  }
  if (*size < need) {
    *size = need;
    return rec(EFI_BUFFER_TOO_SMALL);
  }
  if (!map) {
    return rec(EFI_INVALID_PARAMETER);
  }
  uint8_t *out = reinterpret_cast<uint8_t *>(map);
  std::memset(out, 0, need);
  for (size_t i = 0; i < d.size(); i++) {
    // Entries are placed kDescriptorSize apart, so callers must step by the returned descriptor
    // size, not by sizeof. The zeroing above clears the gap after each one.
    std::memcpy(out + i * kDescriptorSize, &d[i], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  *size = need;
  if (key) {
    *key = map_key;
  }
  return rec(EFI_SUCCESS);
}

void Core::ReportLeaks() {
  struct Sum {
    size_t count = 0, bytes = 0, pages = 0;
  };
  std::map<std::string, Sum> per;
  pool.ForEachLive([&](const PoolTable::Entry &b) {
    if (IsBootType(b.type)) {
      per[b.owner].count++;
      per[b.owner].bytes += b.size;
    }
  });
  for (auto &[a, b] : pages) {
    if (IsBootType(b.type)) {
      per[b.owner].pages += b.pages;
    }
  }
  for (auto &[owner, s] : per) {
    Record("Leak", {{"Image", owner},
                    {"Blocks", std::to_string(s.count)},
                    {"Bytes", std::to_string(s.bytes)},
                    {"Pages", std::to_string(s.pages)}});
  }
}

void Core::ReleaseAllMemory() {
  // The physical memory goes back whole with the boot.
  pool.DropLive();
  pages.clear();
  std::memset(pool_bytes, 0, sizeof pool_bytes);
  std::memset(page_count, 0, sizeof page_count);
  delete[] mti;
  mti = nullptr;
}

} // namespace sim
