// Hardware instructions served without a trap. A trap costs the kernel's signal delivery, some
// microseconds, and a driver polling a timer takes thousands of them. The HAL keeps each such
// instruction in a small function of its own, so the loader copies the start of that function,
// up to and including the instruction, into the page after the image, with the instruction
// replaced by a call of the model and a jump back to the original after it. The image's direct
// calls of the function are pointed at the copy. The original stays as it was: a copy that
// finds the stack too low, a call through a pointer, and anything the model refuses or that
// ends the boot continue in the original, so they trap and are served there as before.
#include <capstone/capstone.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "sim/core/native.h"

namespace sim {
namespace {

// The longest run of plain instructions copied before the hardware instruction.
constexpr uint32_t kMaxLead = 24;

bool Served(DecodedInstruction::Kind k) {
  using K = DecodedInstruction;
  return k == K::kIn || k == K::kOut || k == K::kRdmsr || k == K::kWrmsr || k == K::kRdtsc || k == K::kRdtscp ||
         k == K::kCpuid || k == K::kPause;
}

// Instructions that may run from the copy: no transfer of control, no memory operand (a fault
// there would not be at the image's own offset) but the stack's, nothing relative to the
// instruction pointer.
bool Movable(csh h, const cs_insn *i) {
  if (cs_insn_group(h, i, X86_GRP_JUMP) || cs_insn_group(h, i, X86_GRP_CALL) || cs_insn_group(h, i, X86_GRP_RET) ||
      cs_insn_group(h, i, X86_GRP_INT) || cs_insn_group(h, i, X86_GRP_IRET) || cs_insn_group(h, i, X86_GRP_PRIVILEGE)) {
    return false;
  }
  if (i->id == X86_INS_UD2 || i->id == X86_INS_HLT || i->id == X86_INS_INT3 || i->id == X86_INS_SYSCALL) {
    return false;
  }
  const cs_x86 &x = i->detail->x86;
  for (uint8_t n = 0; n < x.op_count; ++n) {
    if (x.operands[n].type == X86_OP_MEM) {
      return false;
    }
    if (x.operands[n].type == X86_OP_REG && x.operands[n].reg == X86_REG_RIP) {
      return false;
    }
  }
  return true;
}

void Put32(uint8_t *&p, int64_t v) {
  int32_t w = (int32_t)v;
  std::memcpy(p, &w, 4);
  p += 4;
}

} // namespace

// Copy size: cmp rsp, [floor]; jb original; the lead; call [entry]; jmp back; the site.
size_t CopyBytes(uint32_t lead) {
  return 7 + 6 + lead + 6 + 5 + 8;
}

void PlanDirectCalls(const uint8_t *image, const pe::Layout &layout, const std::vector<uint32_t> &calls,
                     NativePlan *plan) {
  csh h = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &h) != CS_ERR_OK) {
    return;
  }
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn *insn = cs_malloc(h);
  auto in_code = [&](uint64_t rva) {
    for (const pe::Section &s : layout.sections) {
      if (s.execute && rva >= s.rva && rva < (uint64_t)s.rva + s.file_size) {
        return true;
      }
    }
    return false;
  };
  size_t room = kNativeSiteAreaBytes - 16;
  std::map<uint32_t, int> site_of; // by function offset; -1: not served
  for (uint32_t call : calls) {
    int32_t rel;
    std::memcpy(&rel, image + call + 1, 4);
    const uint64_t target = (uint64_t)call + 5 + (int64_t)rel;
    if (!in_code(target)) {
      continue;
    }
    auto found = site_of.find((uint32_t)target);
    if (found == site_of.end()) {
      // The function's first bytes as the file has them (its CPUID and PAUSE are UD2 by now).
      const uint32_t f = (uint32_t)target;
      uint8_t code[kMaxLead + 16];
      size_t avail = 0;
      while (avail < sizeof code && in_code(f + avail)) {
        code[avail] = image[f + avail];
        ++avail;
      }
      for (const NativePatch &p : plan->patches) {
        if (p.rva >= f && p.rva + 2 <= f + avail) {
          std::memcpy(code + (p.rva - f), p.original, 2);
        }
      }
      int index = -1;
      for (uint32_t lead = 0; lead <= kMaxLead;) {
        const uint8_t *p = code + lead;
        size_t n = avail - lead;
        uint64_t address = f + lead;
        if (!cs_disasm_iter(h, &p, &n, &address, insn)) {
          break;
        }
        DecodedInstruction d;
        if (DecodeInstruction(code + lead, avail - lead, f + lead, &d) && Served(d.kind)) {
          const size_t bytes = (CopyBytes(lead) + 15) & ~size_t(15);
          if (bytes <= room) {
            room -= bytes;
            index = (int)plan->sites.size();
            plan->sites.push_back({f, lead, d});
          }
          break;
        }
        if (!Movable(h, insn)) {
          break;
        }
        lead += insn->size;
      }
      found = site_of.emplace(f, index).first;
    }
    if (found->second >= 0) {
      plan->calls.push_back({call, (uint32_t)found->second});
    }
  }
  cs_free(insn, 1);
  cs_close(&h);
}

void NativeImage::ServeCallsDirectly(const NativePlan &plan) {
  uint8_t *area = base_ + (mapping_bytes_ - kNativeSiteAreaBytes);
  // Two words the copies read: the stack floor, and where they call the model.
  const uint64_t floor = NativeStackFloor(), entry = NativeSiteEntry();
  std::memcpy(area, &floor, 8);
  std::memcpy(area + 8, &entry, 8);
  uint8_t *at = area + 16;
  std::vector<uint8_t *> copies;
  for (const NativePlan::Site &s : plan.sites) {
    // The lead comes from the mapping: relocated as the original is.
    uint8_t *t = at, *o = t;
    *o++ = 0x48, *o++ = 0x3B, *o++ = 0x25;
    Put32(o, area - (o + 4));
    *o++ = 0x0F, *o++ = 0x82;
    Put32(o, (base_ + s.function) - (o + 4));
    std::memcpy(o, base_ + s.function, s.lead);
    o += s.lead;
    *o++ = 0xFF, *o++ = 0x15;
    Put32(o, (area + 8) - (o + 4));
    *o++ = 0xE9;
    Put32(o, (base_ + s.function + s.lead + s.insn.length) - (o + 4));
    sites_.push_back(std::make_unique<NativeSite>(NativeSite{this, s.function, s.function + s.lead, s.insn}));
    const NativeSite *ptr = sites_.back().get();
    std::memcpy(o, &ptr, 8);
    at = t + ((CopyBytes(s.lead) + 15) & ~size_t(15));
    copies.push_back(t);
  }
  for (const auto &[call, index] : plan.calls) {
    uint8_t *o = base_ + call + 1;
    Put32(o, copies[index] - (base_ + call + 5));
    ++served_calls_;
  }
}

} // namespace sim
