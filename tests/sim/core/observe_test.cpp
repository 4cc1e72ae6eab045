// The boot recorder: time charged to the innermost span, the activity a track's time counts
// under, steps, spans closed at the end; and the machine telling each access as the register
// it reaches.
#include <gtest/gtest.h>

#include <vector>

#include "sim/core/observe.h"
#include "sim/machine/machine.h"

namespace {

using sim::BootRecorder;
using sim::Machine;
using sim::MachineAccess;
using sim::TimeShare;

const TimeShare *Share(const BootRecorder &r, int step, const std::string &track, const std::string &activity) {
  for (const TimeShare &s : r.shares()) {
    if (s.step == step && s.track == track && s.activity == activity) {
      return &s;
    }
  }
  return nullptr;
}

TEST(BootRecorder, ChargesTimeToTheInnermostSpanUnderItsTracksOutermostActivity) {
  Machine m;
  m.AdvanceNs(5); // before the recorder: not this boot's
  BootRecorder r(m);
  r.Begin("platform", "Boot 1", "boot");
  m.AdvanceNs(3);
  {
    BootRecorder::Scoped step(r, 0, "1. boot-event");
    m.AdvanceNs(10);
    r.Begin("bootpolicy", "boot event 0x10038 phase 1", "boot-event");
    m.AdvanceNs(20);
    r.Begin("bootpolicy", "Stall", "stall"); // its own stall counts under the boot event
    m.AdvanceNs(700);
    r.Begin("bootscreen", "notification of event 3", "notification"); // a timer fired inside
    m.AdvanceNs(40);
    r.End();
    m.AdvanceNs(100);
    r.End();
    r.End();
    m.AdvanceNs(1);
  }
  r.Begin("bootscreen", "Stall", "stall"); // after the steps, still open at the end
  m.AdvanceNs(2);
  r.Finish();

  const TimeShare *before = Share(r, -1, "platform", "before the first step");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->ns, 3u);
  const TimeShare *platform = Share(r, 0, "platform", "1. boot-event");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->ns, 11u);
  const TimeShare *event = Share(r, 0, "bootpolicy", "boot event 0x10038 phase 1");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->ns, 820u);
  EXPECT_EQ(event->waited_ns, 800u);
  const TimeShare *notify = Share(r, 0, "bootscreen", "notification of event 3");
  ASSERT_NE(notify, nullptr);
  EXPECT_EQ(notify->ns, 40u);
  EXPECT_EQ(notify->waited_ns, 0u);
  const TimeShare *late = Share(r, -1, "bootscreen", "Stall");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->ns, 2u);
  uint64_t total = 0;
  for (const TimeShare &s : r.shares()) {
    total += s.ns;
  }
  EXPECT_EQ(total, m.NowNs() - 5);

  // Spans in the order they began, each with its depth on its own track, all closed.
  ASSERT_EQ(r.spans().size(), 6u);
  EXPECT_EQ(r.spans()[0].name, "Boot 1");
  EXPECT_EQ(r.spans()[0].end_ns, m.NowNs());
  EXPECT_EQ(r.spans()[1].depth, 1);
  EXPECT_EQ(r.spans()[2].depth, 0);
  EXPECT_EQ(r.spans()[3].depth, 1);
  EXPECT_EQ(r.spans()[4].depth, 0);
  EXPECT_EQ(r.spans()[3].begin_ns, 5u + 3 + 10 + 20);
  EXPECT_EQ(r.spans()[3].end_ns, 5u + 3 + 10 + 20 + 700 + 40 + 100);
  EXPECT_EQ(r.spans()[5].end_ns, m.NowNs());
  EXPECT_EQ(r.tracks(), (std::vector<std::string>{"platform", "bootpolicy", "bootscreen"}));
}

// A native image stopped from the trap handler drops the frames under it unwound: the span
// around the call closes what they left open.
TEST(BootRecorder, AScopedSpanClosesTheSpansLeftOpenInsideIt) {
  Machine m;
  BootRecorder r(m);
  {
    BootRecorder::Scoped outer(r, "bootpolicy", "entry point", "entry");
    r.Begin("bootpolicy", "Stall", "stall"); // its End never comes
    m.AdvanceNs(4);
  }
  EXPECT_EQ(r.Depth(), 0u);
  m.AdvanceNs(6);
  r.Finish();
  ASSERT_EQ(r.spans().size(), 2u);
  EXPECT_EQ(r.spans()[1].end_ns, 4u);
  EXPECT_EQ(r.spans()[0].end_ns, 4u);
  const TimeShare *after = Share(r, -1, "platform", "before the first step");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->ns, 6u);
}

TEST(BootRecorder, KeepsReadsWritesAndTheFirstAndLastValueWrittenPerImageAndRegister) {
  Machine m;
  BootRecorder r(m);
  r.Access("a", {MachineAccess::kIo, true, 1, 0x80, 0x11, 0});
  r.Access("a", {MachineAccess::kIo, false, 2, 0x80, 0, 0});
  r.Access("a", {MachineAccess::kIo, true, 1, 0x80, 0x22, 0});
  r.Access("a", {MachineAccess::kIo, true, 1, 0x80, 0x33, 0});
  r.Access("b", {MachineAccess::kIo, false, 1, 0x80, 0, 0});
  r.Access("b", {MachineAccess::kIo, false, 1, 0x81, 0, 0});
  r.Access("b", {MachineAccess::kMmio, false, 4, 0x81, 0, 0});
  r.Access("b", {MachineAccess::kMmio, false, 4, 0x81, 0, 0});
  r.Access("a", {MachineAccess::kMsr, true, 8, 0x199, 7, 1});
  r.Access("a", {MachineAccess::kMsr, true, 8, 0x199, 9, 2});
  const auto &hw = r.hardware();
  ASSERT_EQ(hw.size(), 6u);
  const sim::HardwareUse &port = hw.at({"a", MachineAccess::kIo, 0x80, 0});
  EXPECT_EQ(port.reads, 1u);
  EXPECT_EQ(port.writes, 3u);
  EXPECT_EQ(port.first, 0x11u);
  EXPECT_EQ(port.last, 0x33u);
  EXPECT_EQ(port.widths, (1u << 1) | (1u << 2));
  EXPECT_EQ(hw.at({"b", MachineAccess::kIo, 0x80, 0}).reads, 1u);
  EXPECT_EQ(hw.at({"b", MachineAccess::kIo, 0x81, 0}).reads, 1u);
  EXPECT_EQ(hw.at({"b", MachineAccess::kMmio, 0x81, 0}).reads, 2u);
  // An MSR is kept per processor.
  EXPECT_EQ(hw.at({"a", MachineAccess::kMsr, 0x199, 1}).last, 7u);
  EXPECT_EQ(hw.at({"a", MachineAccess::kMsr, 0x199, 2}).last, 9u);
}

// A polling loop's repeats are counted from the code that made them without finding its image
// again: only the same code touching the same register (and processor, for an MSR) is a repeat,
// and nothing is one once the code's image may have changed or the last access came another way.
TEST(BootRecorder, CountsARepeatFromTheSameCodeAsTheAccessItRepeats) {
  Machine m;
  BootRecorder r(m);
  static const int here = 0, there = 0;
  const MachineAccess timer{MachineAccess::kIo, false, 4, 0x1808, 0, 0};
  const MachineAccess msr1{MachineAccess::kMsr, true, 8, 0x199, 5, 1};
  const MachineAccess msr2{MachineAccess::kMsr, true, 8, 0x199, 6, 2};
  EXPECT_FALSE(r.Again(&here, timer)); // nothing yet
  r.Access("a", timer, &here);
  EXPECT_TRUE(r.Again(&here, timer));
  EXPECT_TRUE(r.Again(&here, {MachineAccess::kIo, false, 2, 0x1808, 0, 0}));
  EXPECT_FALSE(r.Again(&there, timer));                                       // other code
  EXPECT_FALSE(r.Again(&here, {MachineAccess::kIo, false, 4, 0x1809, 0, 0})); // other port
  EXPECT_FALSE(r.Again(&here, {MachineAccess::kMmio, false, 4, 0x1808, 0, 0}));
  r.ForgetOrigin();
  EXPECT_FALSE(r.Again(&here, timer));
  r.Access("a", timer, &here);
  r.Access("b", timer); // the plain form says nothing of the code
  EXPECT_FALSE(r.Again(&here, timer));
  r.Access("a", msr1, &here);
  EXPECT_TRUE(r.Again(&here, {MachineAccess::kMsr, true, 8, 0x199, 7, 1}));
  EXPECT_FALSE(r.Again(&here, msr2));
  r.Access("a", msr2, &here);
  EXPECT_TRUE(r.Again(&here, {MachineAccess::kMsr, true, 8, 0x199, 8, 2}));

  const auto &hw = r.hardware();
  ASSERT_EQ(hw.size(), 4u);
  const sim::HardwareUse &t = hw.at({"a", MachineAccess::kIo, 0x1808, 0});
  EXPECT_EQ(t.reads, 4u);
  EXPECT_EQ(t.widths, (1u << 2) | (1u << 4));
  EXPECT_EQ(hw.at({"b", MachineAccess::kIo, 0x1808, 0}).reads, 1u);
  const sim::HardwareUse &w1 = hw.at({"a", MachineAccess::kMsr, 0x199, 1});
  EXPECT_EQ(w1.writes, 2u);
  EXPECT_EQ(w1.first, 5u);
  EXPECT_EQ(w1.last, 7u);
  const sim::HardwareUse &w2 = hw.at({"a", MachineAccess::kMsr, 0x199, 2});
  EXPECT_EQ(w2.writes, 2u);
  EXPECT_EQ(w2.first, 6u);
  EXPECT_EQ(w2.last, 8u);
  EXPECT_LT(t.order, w1.order);
  EXPECT_LT(w1.order, w2.order);
}

std::vector<std::pair<MachineAccess, const void *>> g_seen;
void Remember(const MachineAccess &a, const void *origin) {
  g_seen.push_back({a, origin});
}

TEST(MachineAccesses, AreToldAsTheRegisterTheyReachWithTheCodeThatMadeThem) {
  Machine m;
  m.AddPciDevice(sim::Bdf(0, 0x1F, 2), 0x8086, 0x1234);
  m.SetCmos(0, 0x0E, 0x55);
  m.SetCmos(1, 0x90, 0x66);
  m.SetProcessorCount(2);
  g_seen.clear();
  sim::AccessObserver prev = sim::SetAccessObserver(Remember);
  static const int code = 0;
  {
    sim::AccessOrigin origin(&code);
    m.MmioRead(sim::PciExpressAddress(0, 0x1F, 2, 0x08), 1);
    m.MmioWrite(sim::SidebandAddress(0xAC, 0x0444), 4, 0xABCD);
    m.MmioRead(0xFED00000, 4);
    m.IoWrite(0x70, 1, 0x8E); // bit 7 is the NMI mask, not the index
    EXPECT_EQ(m.IoRead(0x71, 1), 0x55u);
    m.IoWrite(0x72, 1, 0x90);
    m.IoWrite(0x73, 1, 0x67);
    m.SetCurrentProcessor(1);
    m.WriteMsr(0x199, 0x1800);
    m.Cpuid(4, 2);
  }
  m.IoRead(0x80, 1); // the platform's own
  sim::SetAccessObserver(prev);

  struct Expected {
    MachineAccess::Space space;
    bool write;
    uint64_t address;
    uint64_t value;
    uint32_t cpu;
    bool from_code;
  } kExpected[] = {
      {MachineAccess::kPci, false, (0x1Full << 15 | 2ull << 12) | 0x08, 0, 0, true},
      {MachineAccess::kSideband, true, 0xAC0444, 0xABCD, 0, true},
      {MachineAccess::kMmio, false, 0xFED00000, 0, 0, true},
      {MachineAccess::kIo, true, 0x70, 0x8E, 0, true},
      {MachineAccess::kIo, false, 0x71, 0, 0, true},
      {MachineAccess::kCmos, false, 0x0E, 0, 0, true},
      {MachineAccess::kIo, true, 0x72, 0x90, 0, true},
      {MachineAccess::kIo, true, 0x73, 0x67, 0, true},
      {MachineAccess::kCmos, true, 0x190, 0x67, 0, true},
      {MachineAccess::kMsr, true, 0x199, 0x1800, 1, true},
      {MachineAccess::kCpuid, false, 4ull << 32 | 2, 0, 1, true},
      {MachineAccess::kIo, false, 0x80, 0, 1, false},
  };
  ASSERT_EQ(g_seen.size(), std::size(kExpected));
  for (size_t i = 0; i < g_seen.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &[a, origin] = g_seen[i];
    EXPECT_EQ(a.space, kExpected[i].space);
    EXPECT_EQ(a.write, kExpected[i].write);
    EXPECT_EQ(a.address, kExpected[i].address);
    if (a.write) {
      EXPECT_EQ(a.value, kExpected[i].value);
    }
    EXPECT_EQ(a.cpu, kExpected[i].cpu);
    EXPECT_EQ(origin, kExpected[i].from_code ? (const void *)&code : nullptr);
  }
}

} // namespace
