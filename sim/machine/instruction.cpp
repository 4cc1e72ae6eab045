// Decoding with Capstone and performing on the machine model.
#include "sim/machine/instruction.h"

#include <capstone/capstone.h>

#include <cstdio>

namespace sim {
namespace {

// Ties a Capstone register to its slot in CpuRegisters::gpr, the bit where it starts there and its
// width in bytes.
struct RegName {
  x86_reg reg;
  int index;
  uint8_t shift;
  uint8_t width;
};

// The index follows the x86 encoding order that CpuRegisters uses. AH, CH, DH and BH share the
// slot of their low byte and differ only by the shift of 8.
constexpr RegName kRegs[] = {
    {X86_REG_RAX, 0, 0, 8},  {X86_REG_EAX, 0, 0, 4},   {X86_REG_AX, 0, 0, 2},    {X86_REG_AL, 0, 0, 1},
    {X86_REG_AH, 0, 8, 1},   {X86_REG_RCX, 1, 0, 8},   {X86_REG_ECX, 1, 0, 4},   {X86_REG_CX, 1, 0, 2},
    {X86_REG_CL, 1, 0, 1},   {X86_REG_CH, 1, 8, 1},    {X86_REG_RDX, 2, 0, 8},   {X86_REG_EDX, 2, 0, 4},
    {X86_REG_DX, 2, 0, 2},   {X86_REG_DL, 2, 0, 1},    {X86_REG_DH, 2, 8, 1},    {X86_REG_RBX, 3, 0, 8},
    {X86_REG_EBX, 3, 0, 4},  {X86_REG_BX, 3, 0, 2},    {X86_REG_BL, 3, 0, 1},    {X86_REG_BH, 3, 8, 1},
    {X86_REG_RSP, 4, 0, 8},  {X86_REG_ESP, 4, 0, 4},   {X86_REG_SP, 4, 0, 2},    {X86_REG_SPL, 4, 0, 1},
    {X86_REG_RBP, 5, 0, 8},  {X86_REG_EBP, 5, 0, 4},   {X86_REG_BP, 5, 0, 2},    {X86_REG_BPL, 5, 0, 1},
    {X86_REG_RSI, 6, 0, 8},  {X86_REG_ESI, 6, 0, 4},   {X86_REG_SI, 6, 0, 2},    {X86_REG_SIL, 6, 0, 1},
    {X86_REG_RDI, 7, 0, 8},  {X86_REG_EDI, 7, 0, 4},   {X86_REG_DI, 7, 0, 2},    {X86_REG_DIL, 7, 0, 1},
    {X86_REG_R8, 8, 0, 8},   {X86_REG_R8D, 8, 0, 4},   {X86_REG_R8W, 8, 0, 2},   {X86_REG_R8B, 8, 0, 1},
    {X86_REG_R9, 9, 0, 8},   {X86_REG_R9D, 9, 0, 4},   {X86_REG_R9W, 9, 0, 2},   {X86_REG_R9B, 9, 0, 1},
    {X86_REG_R10, 10, 0, 8}, {X86_REG_R10D, 10, 0, 4}, {X86_REG_R10W, 10, 0, 2}, {X86_REG_R10B, 10, 0, 1},
    {X86_REG_R11, 11, 0, 8}, {X86_REG_R11D, 11, 0, 4}, {X86_REG_R11W, 11, 0, 2}, {X86_REG_R11B, 11, 0, 1},
    {X86_REG_R12, 12, 0, 8}, {X86_REG_R12D, 12, 0, 4}, {X86_REG_R12W, 12, 0, 2}, {X86_REG_R12B, 12, 0, 1},
    {X86_REG_R13, 13, 0, 8}, {X86_REG_R13D, 13, 0, 4}, {X86_REG_R13W, 13, 0, 2}, {X86_REG_R13B, 13, 0, 1},
    {X86_REG_R14, 14, 0, 8}, {X86_REG_R14D, 14, 0, 4}, {X86_REG_R14W, 14, 0, 2}, {X86_REG_R14B, 14, 0, 1},
    {X86_REG_R15, 15, 0, 8}, {X86_REG_R15D, 15, 0, 4}, {X86_REG_R15W, 15, 0, 2}, {X86_REG_R15B, 15, 0, 1},
};

// Null for a register outside the table, such as a segment or vector register; the decoder then
// leaves the instruction as kOther.
const RegName *FindReg(unsigned reg) {
  for (const RegName &r : kRegs) {
    if (r.reg == reg) {
      return &r;
    }
  }
  return nullptr;
}

// Width 8 needs its own case because shifting a 64-bit value by 64 is undefined. Width 2 gives (1
// << 16) - 1 = 0xFFFF.
uint64_t Mask(uint32_t width) {
  return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
}

// With gpr[0] = 0x1234, AH (shift 8, width 1) reads as 0x12 and AL (shift 0) as 0x34.
uint64_t ReadReg(const CpuRegisters &regs, int index, uint8_t shift, uint32_t width) {
  return (regs.gpr[index] >> shift) & Mask(width);
}

// A write of 32 bits clears the upper half, narrower writes keep the other bits, as the CPU does.
void WriteReg(CpuRegisters &regs, int index, uint8_t shift, uint32_t width, uint64_t value) {
  if (width == 4) {
    regs.gpr[index] = value & 0xFFFFFFFFu;
  } else if (width == 8) {
    regs.gpr[index] = value;
  } else {
    // Writing 0xAB to AH over 0x1234: m is 0xFF00, the kept part is 0x34 and the result is 0xAB34.
    uint64_t m = Mask(width) << shift;
    regs.gpr[index] = (regs.gpr[index] & ~m) | ((value << shift) & m);
  }
}

// On failure out is left untouched, so the caller can simply break with the kind still kOther.
bool SetRegOperand(const cs_x86_op &op, DecodedInstruction *out) {
  const RegName *r = op.type == X86_OP_REG ? FindReg(op.reg) : nullptr;
  if (!r) {
    return false;
  }
  out->reg = r->index;
  out->reg_shift = r->shift;
  out->reg_width = r->width;
  return true;
}

// The static initialiser opens Capstone once, even with several threads calling. A failed open is
// remembered as 0, and each later decode then returns false.
csh Handle() {
  static csh handle = [] {
    csh h = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &h) != CS_ERR_OK) {
      return (csh)0;
    }
    // Without the detail option Capstone fills in no operands, and DecodeInstruction reads them
    // through insn->detail.
    cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
    return h;
  }();
  return handle;
}

} // namespace

// True means only that the bytes decoded; an instruction the model does not serve comes back as
// kOther with its length and text set. out is written only on success.
bool DecodeInstruction(const uint8_t *code, size_t avail, uint64_t address, DecodedInstruction *out) {
  csh h = Handle();
  if (!h) {
    return false;
  }
  cs_insn *insn = cs_malloc(h);
  const uint8_t *p = code;
  // An x86 instruction is at most 15 bytes long, so 16 are enough; a smaller avail wins, to stay
  // inside the caller's buffer.
  size_t n = avail < 16 ? avail : 16;
  uint64_t at = address;
  // Decodes a single instruction and advances p, n and at, which is why these are local copies.
  bool ok = cs_disasm_iter(h, &p, &n, &at, insn);
  if (!ok) {
    cs_free(insn, 1);
    return false;
  }
  DecodedInstruction d;
  d.length = (uint8_t)insn->size;
  d.text = std::string(insn->mnemonic) + (insn->op_str[0] ? std::string(" ") + insn->op_str : "");
  const cs_x86 &x = insn->detail->x86;
  switch (insn->id) {
  case X86_INS_IN:
  case X86_INS_OUT: {
    bool in = insn->id == X86_INS_IN;
    if (x.op_count != 2) {
      break;
    }
    // The operand order flips with the direction: "in al, dx" names the data register first, "out
    // dx, al" the port first.
    const cs_x86_op &data = x.operands[in ? 0 : 1];
    const cs_x86_op &port = x.operands[in ? 1 : 0];
    // PerformInstruction moves port data through RAX at shift 0 without looking at reg, so another
    // register must not get through here.
    if (!SetRegOperand(data, &d) || d.reg != 0 || d.reg_shift != 0) {
      break;
    }
    if (port.type == X86_OP_IMM) {
      // The encoded port is a single byte, so this form reaches ports 0 to 0xFF only.
      d.port = (uint16_t)(port.imm & 0xFF);
    } else if (port.type == X86_OP_REG && port.reg == X86_REG_DX) {
      d.port_in_dx = true;
    } else {
      break;
    }
    d.kind = in ? DecodedInstruction::kIn : DecodedInstruction::kOut;
    d.width = d.reg_width;
    break;
  }
  case X86_INS_RDMSR:
    d.kind = DecodedInstruction::kRdmsr;
    break;
  case X86_INS_WRMSR:
    d.kind = DecodedInstruction::kWrmsr;
    break;
  case X86_INS_RDTSC:
    d.kind = DecodedInstruction::kRdtsc;
    break;
  case X86_INS_RDTSCP:
    d.kind = DecodedInstruction::kRdtscp;
    break;
  case X86_INS_CPUID:
    d.kind = DecodedInstruction::kCpuid;
    break;
  case X86_INS_PAUSE:
    d.kind = DecodedInstruction::kPause;
    break;
  case X86_INS_MOV:
  case X86_INS_MOVZX:
  case X86_INS_MOVSX:
  case X86_INS_MOVSXD: {
    // Plain loads and stores only: what a volatile access of the HAL compiles to.
    if (x.op_count != 2 || x.prefix[0] != 0) {
      break;
    }
    const cs_x86_op &dst = x.operands[0], &src = x.operands[1];
    if (dst.type == X86_OP_REG && src.type == X86_OP_MEM) {
      if (!SetRegOperand(dst, &d)) {
        break;
      }
      d.kind = DecodedInstruction::kLoad;
      // The memory width and the register width can differ: "movzx eax, byte ptr [rcx]" has width
      // 1 and reg_width 4.
      d.width = src.size;
      d.sign_extend = insn->id == X86_INS_MOVSX || insn->id == X86_INS_MOVSXD;
    } else if (dst.type == X86_OP_MEM && insn->id == X86_INS_MOV) {
      if (src.type == X86_OP_REG) {
        if (!SetRegOperand(src, &d)) {
          break;
        }
      } else if (src.type == X86_OP_IMM) {
        d.has_immediate = true;
        // Capstone gives a signed 64-bit immediate. It is kept whole here and cut to the store's
        // width when performed, so -1 in a 4-byte store writes 0xFFFFFFFF.
        d.immediate = (uint64_t)src.imm;
      } else {
        break;
      }
      d.kind = DecodedInstruction::kStore;
      d.width = dst.size;
    }
    // Also catches forms that matched neither branch, such as a register-to-register move, whose
    // width is still 0.
    if (d.width != 1 && d.width != 2 && d.width != 4 && d.width != 8) {
      d.kind = DecodedInstruction::kOther;
    }
    break;
  }
  default:
    break;
  }
  // x and its operands live inside insn, so nothing may read them after this; d holds its own
  // copies.
  cs_free(insn, 1);
  *out = d;
  return true;
}

// CpuRegisters has no instruction pointer, so stepping over the instruction by its length is left
// to the caller. Halted, thrown by Machine::Pause, passes through.
bool PerformInstruction(Machine &machine, const DecodedInstruction &insn, uint64_t memory, CpuRegisters &regs,
                        std::string *reason) {
  uint64_t *g = regs.gpr;
  constexpr int rax = 0, rcx = 1, rdx = 2, rbx = 3;
  switch (insn.kind) {
  case DecodedInstruction::kIn: {
    uint16_t port = insn.port_in_dx ? (uint16_t)g[rdx] : insn.port;
    // WriteReg applies the CPU's merge rules: "in eax, dx" clears the upper half of RAX, "in al,
    // dx" keeps the other 56 bits.
    WriteReg(regs, rax, 0, insn.width, machine.IoRead(port, insn.width));
    return true;
  }
  case DecodedInstruction::kOut: {
    uint16_t port = insn.port_in_dx ? (uint16_t)g[rdx] : insn.port;
    machine.IoWrite(port, insn.width, ReadReg(regs, rax, 0, insn.width));
    return true;
  }
  case DecodedInstruction::kRdmsr: {
    uint64_t v = machine.ReadMsr((uint32_t)g[rcx]);
    // The value is split over EDX:EAX, and both upper halves become zero, as in 64-bit mode.
    g[rax] = v & 0xFFFFFFFFu;
    g[rdx] = v >> 32;
    return true;
  }
  case DecodedInstruction::kWrmsr:
    // The masks drop whatever the upper halves of RDX and RAX hold; without the one on RAX, stale
    // bits would mix into the high half.
    machine.WriteMsr((uint32_t)g[rcx], ((g[rdx] & 0xFFFFFFFFu) << 32) | (g[rax] & 0xFFFFFFFFu));
    return true;
  case DecodedInstruction::kRdtsc:
  case DecodedInstruction::kRdtscp: {
    uint64_t v = machine.ReadTsc();
    g[rax] = v & 0xFFFFFFFFu;
    g[rdx] = v >> 32;
    // IA32_TSC_AUX holds the processor number, as operating systems set it.
    if (insn.kind == DecodedInstruction::kRdtscp) {
      g[rcx] = machine.CurrentProcessor();
    }
    return true;
  }
  case DecodedInstruction::kCpuid: {
    // RAX and RCX are both inputs and outputs, so the whole result is fetched before any register
    // is overwritten.
    CpuidRegs r = machine.Cpuid((uint32_t)g[rax], (uint32_t)g[rcx]);
    g[rax] = r.eax;
    g[rbx] = r.ebx;
    g[rcx] = r.ecx;
    g[rdx] = r.edx;
    return true;
  }
  case DecodedInstruction::kPause:
    machine.Pause();
    return true;
  case DecodedInstruction::kLoad: {
    uint64_t v = machine.MmioRead(memory, insn.width);
    if (insn.sign_extend && insn.width < 8) {
      // Sign extension without a branch. For a byte, sign is 0x80: 0x80 becomes 0 - 0x80 =
      // 0xFFFFFFFFFFFFFF80, while 0x7F becomes 0xFF - 0x80 = 0x7F.
      uint64_t sign = 1ull << (8 * insn.width - 1);
      v = (v ^ sign) - sign;
    }
    // The cut to the register's width matters after sign extension: a byte 0x80 loaded into EAX
    // leaves RAX at 0xFFFFFF80, not sign-extended to 64 bits.
    WriteReg(regs, insn.reg, insn.reg_shift, insn.reg_width, v & Mask(insn.reg_width));
    return true;
  }
  case DecodedInstruction::kStore: {
    // The shift lets a store from AH to DH pick bits 8-15 of its slot.
    uint64_t v = insn.has_immediate ? insn.immediate : ReadReg(regs, insn.reg, insn.reg_shift, insn.reg_width);
    machine.MmioWrite(memory, insn.width, v & Mask(insn.width));
    return true;
  }
  case DecodedInstruction::kOther:
    break;
  }
  if (reason) {
    *reason = "the machine model does not perform this instruction";
  }
  return false;
}

} // namespace sim
