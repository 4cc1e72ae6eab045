// MP services over the machine's processors: procedures run on each enabled application
// processor in turn and reach that processor's registers; boot services called from one are
// problems; the members refuse what the protocol refuses and fail when told to.
#include <gtest/gtest.h>

#include <vector>

#include "sim/core/firmware.h"
#include "sim/services/mp.h"

namespace {

using sim::services::MpServices;

const EFI_GUID gMpGuid = {0x3fdda605, 0xa76e, 0x4f46, {0xad, 0x29, 0x12, 0xf4, 0x53, 0x1b, 0x3d, 0x08}};

// Carries results from Procedure back to the test that started it. The vectors grow by one entry a
// run, so entry i of each belongs to the same processor. `nested` is overwritten by each run and
// keeps the last processor's answer.
struct Seen {
  std::vector<UINTN> who;
  std::vector<uint32_t> apic;
  std::vector<uint32_t> signature; // CPUID leaf 1 EAX as each saw it
  EFI_MP_SERVICES_PROTOCOL *mp = nullptr;
  EFI_STATUS nested = EFI_SUCCESS;
  bool call_boot_service = false;
};

// Runs on an application processor and reports through Argument, which must point to a Seen whose
// `mp` is set. Argument is its only input, so it reaches the machine and the firmware through
// their current instances.
VOID EFIAPI Procedure(VOID *Argument) {
  Seen *s = static_cast<Seen *>(Argument);
  // No test has a processor 99, so a WhoAmI that leaves `n` unwritten shows up in `who`.
  UINTN n = 99;
  s->mp->WhoAmI(s->mp, &n);
  s->who.push_back(n);
  sim::Machine &m = sim::CurrentMachine();
  // Bits 31 to 24 of EBX in CPUID leaf 1 are the initial APIC id.
  s->apic.push_back(m.Cpuid(1, 0).ebx >> 24);
  s->signature.push_back(m.Cpuid(1, 0).eax);
  // The value names its writer: processor 3 writes 0x1003, so a test can tell whose registers took
  // it.
  m.WriteMsr(0x199, 0x1000 + n);
  // Only the boot processor may start others, so a refusal is expected here. The null argument
  // relies on it: a nested Procedure would dereference it.
  s->nested = s->mp->StartupAllAPs(s->mp, Procedure, TRUE, nullptr, 0, nullptr, nullptr);
  if (s->call_boot_service) {
    VOID *p = nullptr;
    sim::Firmware::Current()->BootServices()->AllocatePool(EfiBootServicesData, 8, &p);
    sim::Firmware::Current()->BootServices()->FreePool(p);
  }
}

// Four processors: 0 is the boot processor, 1 to 3 are application processors. `fw_` must stay
// declared before `mp_`, which takes it at construction; members are built in declaration order
// and destroyed in reverse.
class Mp : public ::testing::Test {
protected:
  Mp() : mp_(fw_) {
    fw_.machine().SetProcessorCount(4);
    mp_.Install();
    EXPECT_EQ(fw_.BootServices()->LocateProtocol(&gMpGuid, nullptr, (VOID **)&proto_), EFI_SUCCESS);
    seen_.mp = proto_;
  }
  size_t Problems() {
    return fw_.trace().Problems().size();
  }

  sim::Firmware fw_;
  MpServices mp_;
  EFI_MP_SERVICES_PROTOCOL *proto_ = nullptr;
  Seen seen_;
};

TEST_F(Mp, AllApsRunInTurnOnTheirOwnStateSkippingDisabledOnes) {
  mp_.SetEnabled(2, false);
  // Every processor gets this leaf, then processor 3 gets an entry of its own, so differing
  // signatures show that each run reads its own processor's table.
  fw_.machine().SetCpuid(1, sim::Machine::kAnySubleaf, sim::CpuidRegs{0x806E9, 0, 0x80, 0});
  fw_.machine().Cpu(3).cpuid[{1, sim::Machine::kAnySubleaf}] = sim::CpuidRegs{0x806EA, 0, 0, 0};
  // Starts non-null so that the null expected below proves the call wrote it.
  UINTN *failed = (UINTN *)1;
  ASSERT_EQ(proto_->StartupAllAPs(proto_, Procedure, FALSE, nullptr, 0, &seen_, &failed), EFI_SUCCESS);
  EXPECT_EQ(seen_.who, (std::vector<UINTN>{1, 3}));
  // Both CPUID entries above leave EBX at 0, so the machine itself supplies the ids 1 and 3.
  EXPECT_EQ(seen_.apic, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(seen_.signature, (std::vector<uint32_t>{0x806E9, 0x806EA}));
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(seen_.nested, EFI_DEVICE_ERROR); // not from an application processor
  EXPECT_EQ(fw_.machine().Cpu(1).msrs[0x199], 0x1001u);
  EXPECT_EQ(fw_.machine().Cpu(3).msrs[0x199], 0x1003u);
  // `count` looks without inserting, whereas `[]` would create the entry being tested for.
  EXPECT_EQ(fw_.machine().Cpu(2).msrs.count(0x199), 0u);
  EXPECT_EQ(fw_.machine().Cpu(0).msrs.count(0x199), 0u);
  EXPECT_EQ(fw_.machine().CurrentProcessor(), 0u);
  EXPECT_EQ(Problems(), 0u);

  UINTN count = 0, enabled = 0;
  EXPECT_EQ(proto_->GetNumberOfProcessors(proto_, &count, &enabled), EFI_SUCCESS);
  EXPECT_EQ(count, 4u);
  // The boot processor counts as enabled: 0, 1 and 3.
  EXPECT_EQ(enabled, 3u);
  EFI_PROCESSOR_INFORMATION info{};
  EXPECT_EQ(proto_->GetProcessorInfo(proto_, 0, &info), EFI_SUCCESS);
  // Bit 0 marks the boot processor, bit 1 enabled and bit 2 healthy. Disabled processor 2
  // therefore shows 0x4, healthy only.
  EXPECT_EQ(info.StatusFlag, 0x7u);
  EXPECT_EQ(proto_->GetProcessorInfo(proto_, 2, &info), EFI_SUCCESS);
  EXPECT_EQ(info.StatusFlag, 0x4u);
  EXPECT_EQ(info.ProcessorId, 2u);
  EXPECT_EQ(proto_->GetProcessorInfo(proto_, 4, &info), EFI_NOT_FOUND);
}

TEST_F(Mp, ABootServiceCalledFromAnApIsAProblem) {
  seen_.call_boot_service = true;
  ASSERT_EQ(proto_->StartupThisAP(proto_, Procedure, 3, nullptr, 0, &seen_, nullptr), EFI_SUCCESS);
  auto problems = fw_.trace().Problems();
  ASSERT_EQ(problems.size(), 2u); // AllocatePool and FreePool
  EXPECT_EQ(problems[0]->Arg("Reason"), "called from an application processor");
  EXPECT_EQ(problems[0]->Arg("Processor"), "3");
  // From the boot processor the same calls are fine.
  VOID *p = nullptr;
  fw_.BootServices()->AllocatePool(EfiBootServicesData, 8, &p);
  fw_.BootServices()->FreePool(p);
  EXPECT_EQ(Problems(), 2u);
}

TEST_F(Mp, MembersRefuseWhatTheProtocolRefuses) {
  EXPECT_EQ(proto_->StartupAllAPs(proto_, nullptr, TRUE, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto_->StartupThisAP(proto_, Procedure, 0, nullptr, 0, &seen_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto_->StartupThisAP(proto_, Procedure, 4, nullptr, 0, &seen_, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(proto_->EnableDisableAP(proto_, 0, FALSE, nullptr), EFI_INVALID_PARAMETER);
  for (UINTN cpu = 1; cpu < 4; ++cpu) {
    EXPECT_EQ(proto_->EnableDisableAP(proto_, cpu, FALSE, nullptr), EFI_SUCCESS);
  }
  // Processor 1 exists but the loop above disabled it, so the answer differs from the
  // EFI_NOT_FOUND given for processor 4.
  EXPECT_EQ(proto_->StartupThisAP(proto_, Procedure, 1, nullptr, 0, &seen_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto_->StartupAllAPs(proto_, Procedure, TRUE, nullptr, 0, &seen_, nullptr), EFI_NOT_STARTED);
  EXPECT_TRUE(seen_.who.empty());
  EXPECT_EQ(proto_->SwitchBSP(proto_, 1, TRUE), EFI_UNSUPPORTED);
}

TEST_F(Mp, AFailingMemberAnswersItsStatusAndRunsNothing) {
  mp_.faults().Fail("StartupAllAPs", EFI_TIMEOUT);
  EXPECT_EQ(proto_->StartupAllAPs(proto_, Procedure, TRUE, nullptr, 0, &seen_, nullptr), EFI_TIMEOUT);
  EXPECT_TRUE(seen_.who.empty());
  // The call is logged with its status even though it was made to fail.
  ASSERT_EQ(mp_.calls().size(), 1u);
  EXPECT_EQ(mp_.calls()[0].status, EFI_TIMEOUT);
}

TEST_F(Mp, AWaitEventIsSignalledWhenTheApsAreDone) {
  EFI_EVENT event = nullptr;
  // Type 0 has no notification function, so the event can be polled with CheckEvent.
  ASSERT_EQ(fw_.BootServices()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
  EXPECT_EQ(fw_.BootServices()->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(proto_->StartupAllAPs(proto_, Procedure, TRUE, event, 0, &seen_, nullptr), EFI_SUCCESS);
  // The procedures have finished by the time the call returns, even with a wait event, so the
  // count can be read at once.
  EXPECT_EQ(seen_.who.size(), 3u);
  EXPECT_EQ(fw_.BootServices()->CheckEvent(event), EFI_SUCCESS);
  fw_.BootServices()->CloseEvent(event);
}

} // namespace
