// Hardware instructions of natively running code, performed on the machine model: port I/O,
// MSRs, the TSC, CPUID, PAUSE and plain loads and stores to the MMIO windows. Instructions are
// decoded with Capstone; nothing here knows who ran them or how the fault was caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/machine/machine.h"

namespace sim {

// General registers in the x86 encoding order (rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8-r15).
struct CpuRegisters {
  uint64_t gpr[16] = {};
};

struct DecodedInstruction {
  enum Kind { kIn, kOut, kRdmsr, kWrmsr, kRdtsc, kRdtscp, kCpuid, kPause, kLoad, kStore, kOther };
  Kind kind = kOther;
  uint8_t length = 0; // bytes of the instruction
  uint32_t width = 0; // bytes moved by a port or memory access
  // The register operand of IN, OUT, a load or a store: index, bit shift (8 for AH-BH) and width.
  int reg = -1;
  uint8_t reg_shift = 0;
  uint32_t reg_width = 0;
  bool sign_extend = false; // MOVSX, MOVSXD
  bool port_in_dx = false;  // IN/OUT through DX, else the immediate port
  uint16_t port = 0;
  bool has_immediate = false; // a store of an immediate
  uint64_t immediate = 0;
  std::string text; // "in eax, dx"
};

// Decodes the instruction at code (at most avail bytes). False when Capstone cannot decode it.
bool DecodeInstruction(const uint8_t *code, size_t avail, uint64_t address, DecodedInstruction *out);

// Performs a decoded instruction on the machine. memory is the faulting address of a load or
// store. False (with the reason) when the model cannot serve it; registers are then unchanged.
bool PerformInstruction(Machine &machine, const DecodedInstruction &insn, uint64_t memory, CpuRegisters &regs,
                        std::string *reason);

} // namespace sim
