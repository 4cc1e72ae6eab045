// Instructions of native code performed on the machine model: register widths as the CPU
// writes them, port and MSR forms, MMIO loads and stores, and what is left unserved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/machine/instruction.h"

namespace {

constexpr int kRax = 0, kRcx = 1, kRdx = 2, kRbx = 3;
constexpr uint64_t kWindow = 0xF8000000ull;
constexpr uint64_t kJunk = 0xDEADBEEF00000000ull;

struct Case {
  std::vector<uint8_t> code;
  const char *text;
  int reg;         // register checked afterwards (-1: none)
  uint64_t before; // its value before
  uint64_t after;  // its value after
};

TEST(Instruction, LoadsAndPortReadsWriteRegistersAsTheCpuDoes) {
  sim::Machine m;
  m.AddPciDevice(sim::Bdf(0, 0, 0), 0x8086, 0x5904);
  m.SetCmos(0, 0x10, 0x42);
  m.IoWrite(0x70, 1, 0x10);
  const Case cases[] = {
      {{0x8B, 0x00}, "mov eax, dword ptr [rax]", kRax, kJunk | 1, 0x59048086},              // 32 bits clear the top
      {{0x66, 0x8B, 0x18}, "mov bx, word ptr [rax]", kRbx, kJunk | 0x1234, kJunk | 0x8086}, // 16 bits merge
      {{0x8A, 0x38}, "mov bh, byte ptr [rax]", kRbx, kJunk | 0x1234, kJunk | 0x8634},       // bits 8-15 only
      {{0x48, 0x8B, 0x08}, "mov rcx, qword ptr [rax]", kRcx, kJunk, 0x59048086},
      {{0x0F, 0xB6, 0x08}, "movzx ecx, byte ptr [rax]", kRcx, kJunk, 0x86},
      {{0x48, 0x0F, 0xBE, 0x08}, "movsx rcx, byte ptr [rax]", kRcx, 0, 0xFFFFFFFFFFFFFF86ull},
      {{0xE4, 0x71}, "in al, 0x71", kRax, kJunk | 0x1234, kJunk | 0x1242},
      {{0xED}, "in eax, dx", kRax, kJunk, 0xFFFFFFFF}, // DX = 0x8000: nothing there
  };
  for (const Case &c : cases) {
    sim::DecodedInstruction insn;
    ASSERT_TRUE(sim::DecodeInstruction(c.code.data(), c.code.size(), 0x1000, &insn)) << c.text;
    EXPECT_EQ(c.text, insn.text);
    EXPECT_EQ(c.code.size(), insn.length) << c.text;
    sim::CpuRegisters regs;
    regs.gpr[kRdx] = 0x8000;
    regs.gpr[c.reg] = c.before;
    const uint64_t address = kWindow; // vendor 0x8086, device 0x5904, then zeros
    std::string why;
    ASSERT_TRUE(sim::PerformInstruction(m, insn, address, regs, &why)) << c.text << ": " << why;
    EXPECT_EQ(c.after, regs.gpr[c.reg]) << c.text;
  }
}

TEST(Instruction, StoresPortWritesMsrsCpuidAndTheTsc) {
  sim::Machine m;
  m.SetTscHz(1000000000ull);
  m.AdvanceNs(5);
  m.SetCpuid(0xB, sim::Machine::kAnySubleaf, {1, 2, 3, 4});
  sim::CpuRegisters regs;
  auto run = [&](std::vector<uint8_t> code, uint64_t memory = 0) {
    sim::DecodedInstruction insn;
    EXPECT_TRUE(sim::DecodeInstruction(code.data(), code.size(), 0, &insn));
    std::string why;
    EXPECT_TRUE(sim::PerformInstruction(m, insn, memory, regs, &why)) << insn.text << ": " << why;
  };
  regs.gpr[kRax] = kJunk | 0x42;
  run({0xE6, 0x72}); // out 0x72, al
  regs.gpr[kRax] = 0x99;
  run({0xE6, 0x73});
  EXPECT_EQ(0x99, m.Cmos(1, 0x42));
  regs.gpr[kRcx] = 0x199;
  regs.gpr[kRax] = kJunk | 0x1F00;
  regs.gpr[kRdx] = kJunk | 0x12;
  run({0x0F, 0x30}); // wrmsr: EDX:EAX, upper halves ignored
  EXPECT_EQ(0x0000001200001F00ull, m.ReadMsr(0x199));
  regs.gpr[kRax] = regs.gpr[kRdx] = kJunk;
  run({0x0F, 0x32});
  EXPECT_EQ(0x1F00u, regs.gpr[kRax]);
  EXPECT_EQ(0x12u, regs.gpr[kRdx]);
  run({0x0F, 0x01, 0xF9}); // rdtscp
  EXPECT_EQ(5u, regs.gpr[kRax]);
  EXPECT_EQ(0u, regs.gpr[kRdx]);
  EXPECT_EQ(0u, regs.gpr[kRcx]); // processor 0
  regs.gpr[kRax] = 0xB;
  regs.gpr[kRcx] = 1;
  run({0x0F, 0xA2});
  EXPECT_EQ(1u, regs.gpr[kRax]);
  EXPECT_EQ(2u, regs.gpr[kRbx]);
  EXPECT_EQ(0u, regs.gpr[kRdx]); // leaf 0xB EDX: the processor's APIC id
  run({0xF3, 0x90});             // pause
  EXPECT_EQ(15u, m.NowNs());
  regs.gpr[kRbx] = 0x1234;
  run({0x88, 0x38}, 0xFD123400);                         // mov byte ptr [rax], bh
  run({0xC7, 0x00, 0x78, 0x56, 0x34, 0x12}, 0xFD123404); // mov dword ptr [rax], 0x12345678
  EXPECT_EQ(0xFFFFFF12u, m.Sideband32(0x12, 0x3400));
  EXPECT_EQ(0x12345678u, m.Sideband32(0x12, 0x3404));
}

TEST(Instruction, OtherInstructionsAreLeftUnserved) {
  sim::Machine m;
  for (std::vector<uint8_t> code : {std::vector<uint8_t>{0x83, 0x08, 0x01},    // or dword ptr [rax], 1
                                    std::vector<uint8_t>{0xF3, 0xA4},          // rep movsb
                                    std::vector<uint8_t>{0xF4},                // hlt
                                    std::vector<uint8_t>{0xF0, 0x87, 0x08}}) { // lock xchg
    sim::DecodedInstruction insn;
    ASSERT_TRUE(sim::DecodeInstruction(code.data(), code.size(), 0, &insn));
    sim::CpuRegisters regs, before;
    std::string why;
    EXPECT_FALSE(sim::PerformInstruction(m, insn, kWindow, regs, &why)) << insn.text;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(0, std::memcmp(&regs, &before, sizeof regs));
  }
  EXPECT_TRUE(m.writes().empty());
}

} // namespace
