// CPUID and PAUSE cannot be made to fault in a user process: the loader replaces each by UD2
// (two bytes, the same length) and the trap handler serves the invalid opcode with the original.
#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/native.h"

namespace sim {
namespace {

constexpr uint8_t kUd2[2] = {0x0F, 0x0B};

std::string Addr(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

} // namespace

// Code sections also hold jump tables, so a plain sweep may read data as instructions. The
// instructions are found by following the code from every function start (the unwind entries,
// the entry point and the targets of direct calls and jumps); a CPUID or PAUSE pattern that a
// sweep of the section finds but the walk does not reach refuses the image rather than patch
// bytes that may be data or run an instruction unserved.
bool PatchUnfaultable(uint8_t *image, const pe::Layout &layout, const std::vector<pe::Function> &functions,
                      std::vector<NativePatch> *patches, std::string *why, std::vector<uint32_t> *direct_calls) {
  csh h = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &h) != CS_ERR_OK) {
    *why = "the disassembler cannot be opened";
    return false;
  }
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn *insn = cs_malloc(h);
  auto code_at = [&](uint64_t rva) -> const pe::Section * {
    for (const pe::Section &s : layout.sections) {
      if (s.execute && rva >= s.rva && rva < (uint64_t)s.rva + s.file_size) {
        return &s;
      }
    }
    return nullptr;
  };
  auto unfaultable = [&](const cs_insn *i) {
    return (i->id == X86_INS_CPUID || i->id == X86_INS_PAUSE) && i->size == 2;
  };

  std::vector<uint32_t> work;
  for (const pe::Function &f : functions) {
    work.push_back(f.begin);
  }
  work.push_back(layout.entry);
  std::vector<bool> seen(layout.image_size, false);
  std::vector<uint32_t> reached; // CPUID and PAUSE met by the walk
  while (!work.empty()) {
    uint32_t at = work.back();
    work.pop_back();
    for (;;) {
      const pe::Section *s = code_at(at);
      if (!s || seen[at]) {
        break;
      }
      const uint8_t *p = image + at;
      size_t n = s->rva + s->file_size - at;
      uint64_t address = at;
      if (!cs_disasm_iter(h, &p, &n, &address, insn)) {
        break;
      }
      seen[at] = true;
      if (unfaultable(insn)) {
        reached.push_back(at);
      }
      bool jump = cs_insn_group(h, insn, X86_GRP_JUMP), call = cs_insn_group(h, insn, X86_GRP_CALL);
      if (jump || call) {
        const cs_x86 &x = insn->detail->x86;
        if (x.op_count == 1 && x.operands[0].type == X86_OP_IMM) {
          work.push_back((uint32_t)x.operands[0].imm);
          // A call or tail jump with a 32-bit displacement can be pointed elsewhere.
          if (direct_calls && insn->size == 5 && (image[at] == 0xE8 || image[at] == 0xE9)) {
            direct_calls->push_back(at);
          }
        }
      }
      if (insn->id == X86_INS_JMP || cs_insn_group(h, insn, X86_GRP_RET) || insn->id == X86_INS_INT3 ||
          insn->id == X86_INS_UD2 || insn->id == X86_INS_HLT) {
        break;
      }
      at += insn->size;
    }
  }
  bool ok = true;
  cs_option(h, CS_OPT_DETAIL, CS_OPT_OFF);
  for (const pe::Section &s : layout.sections) {
    if (!s.execute || !ok) {
      continue;
    }
    for (uint32_t at = s.rva; at < s.rva + s.file_size;) {
      const uint8_t *p = image + at;
      size_t n = s.rva + s.file_size - at;
      uint64_t address = at;
      if (!cs_disasm_iter(h, &p, &n, &address, insn)) {
        ++at;
        continue;
      }
      if (unfaultable(insn) && !seen[at]) {
        *why = std::string("a ") + insn->mnemonic + " pattern at " + Addr(at) +
               " is not reached from any function start, so it cannot be told from data";
        ok = false;
        break;
      }
      at += insn->size;
    }
  }
  if (ok) {
    std::sort(reached.begin(), reached.end());
    for (uint32_t at : reached) {
      NativePatch patch{at, {image[at], image[at + 1]}, image[at] == 0x0F ? "cpuid" : "pause"};
      std::memcpy(image + at, kUd2, 2);
      patches->push_back(patch);
    }
  }
  cs_free(insn, 1);
  cs_close(&h);
  return ok;
}

} // namespace sim
