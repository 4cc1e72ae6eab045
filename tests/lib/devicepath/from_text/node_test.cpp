// The node model: validity, size, copies, appends, node creation, handle paths and equality.
#include "fixture.h"

namespace dptest {
namespace {

using NodeModelTest = FromTextTest;

// A pool copy of the bytes, as a path; freed by Own.
EFI_DEVICE_PATH_PROTOCOL *Make(const Bytes &B) {
  // The copy comes from the counted pool, so it has to go back through Of or PoolFree, or TearDown
  // reports a leak.
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(B.size(), B.data());
}

// Takes ownership of P and copies the bytes out before freeing it. Size is the length the caller
// expects, not one read from the path, and P must not be null because it is read unchecked.
Bytes Of(EFI_DEVICE_PATH_PROTOCOL *P, size_t Size) {
  Bytes out((const uint8_t *)P, (const uint8_t *)P + Size);
  PoolFree(P);
  return out;
}

// Twelve bytes, and kPci below six, both without an end node. The sizes in these tests follow from
// that: root, PCI and end make 12 + 6 + 4 = 22.
const char *kPciRoot = "02 01 0C 00 D0 41 03 0A 00 00 00 00";
const char *kPci = "01 01 06 00 02 1F";

TEST_F(NodeModelTest, SizeAndValidityWalkToTheFirstEndOfPathNode) {
  struct {
    const char *Path;
    size_t Size;
  } cases[] = {
      {"end", 4},
      {"7F FF 05 00 00", 0},  // end node of Length 5
      {"01 01 03 00 end", 0}, // node shorter than its header
      {"01 01 06 00 02 1F end", 10},
      {"01 01 06 00 02 1F 7F 01 04 00 01 01 06 00 00 1C end", 20}, // two instances
      {"end 01 01 06 00 02 1F", 4},                                // bytes after the end node are not the path's
  };
  // The two-instance row counts 6 + 4 + 6 + 4 = 20: an end node of subtype 01 is walked over, and
  // only subtype FF stops the walk.
  for (auto &c : cases) {
    SCOPED_TRACE(c.Path);
    Bytes b = Hex(c.Path);
    EXPECT_EQ(DevPathSize((EFI_DEVICE_PATH_PROTOCOL *)b.data()), c.Size);
    // Size 0 doubles as the mark of an invalid path, so validity must agree with it in each row.
    EXPECT_EQ(DevPathIsValid((EFI_DEVICE_PATH_PROTOCOL *)b.data()), c.Size != 0);
  }
  EXPECT_EQ(DevPathSize(nullptr), 0u);
}

TEST_F(NodeModelTest, AppendJoinsPathsDroppingOnlyTheFirstFinalEndNode) {
  Bytes root = Hex(std::string(kPciRoot) + " end"), pci = Hex(std::string(kPci) + " end");
  auto *a = (EFI_DEVICE_PATH_PROTOCOL *)root.data();
  auto *b = (EFI_DEVICE_PATH_PROTOCOL *)pci.data();
  EXPECT_EQ(Show(Of(DevPathAppend(a, b), 22)), Show(Hex(std::string(kPciRoot) + " " + kPci + " end")));
  // Two null paths still give an allocated path, the bare end node, which the caller has to free.
  EXPECT_EQ(Show(Of(DevPathAppend(nullptr, nullptr), 4)), "7F FF 04 00");
  EXPECT_EQ(Show(Of(DevPathAppend(nullptr, b), 10)), Show(pci));
  EXPECT_EQ(Show(Of(DevPathAppend(a, nullptr), 16)), Show(root));

  // End-of-instance nodes of the first path stay: the second continues its last instance.
  Bytes two = Hex(std::string(kPci) + " 7F 01 04 00 " + kPci + " end");
  // 20 bytes, less the dropped 4-byte end node, plus the 10 of the second path make 26.
  EXPECT_EQ(Show(Of(DevPathAppend((EFI_DEVICE_PATH_PROTOCOL *)two.data(), b), 26)),
            Show(Hex(std::string(kPci) + " 7F 01 04 00 " + kPci + " " + kPci + " end")));

  Bytes bad = Hex("7F FF 05 00 00");
  // A malformed path on either side gives null, even when the other side is null. TearDown checks
  // that nothing stays allocated on these exits.
  EXPECT_EQ(DevPathAppend(a, (EFI_DEVICE_PATH_PROTOCOL *)bad.data()), nullptr);
  EXPECT_EQ(DevPathAppend((EFI_DEVICE_PATH_PROTOCOL *)bad.data(), a), nullptr);
  EXPECT_EQ(DevPathAppend(nullptr, (EFI_DEVICE_PATH_PROTOCOL *)bad.data()), nullptr);
}

TEST_F(NodeModelTest, AppendNodeTreatsTheNodeAsAOneNodePath) {
  Bytes root = Hex(std::string(kPciRoot) + " end");
  auto *path = (EFI_DEVICE_PATH_PROTOCOL *)root.data();
  struct {
    const char *Node;
    const char *Expected; // "" for NULL
  } cases[] = {
      {kPci, "02 01 0C 00 D0 41 03 0A 00 00 00 00 01 01 06 00 02 1F end"},
      {"01 01 03 00", ""}, // shorter than a header
      {"01 01 00 00", ""},
      {"7F FF 04 00", "02 01 0C 00 D0 41 03 0A 00 00 00 00 end"},             // ends at once
      {"7F FF 06 00 00 00", ""},                                              // invalid end node
      {"7F 01 04 00", "02 01 0C 00 D0 41 03 0A 00 00 00 00 7F 01 04 00 end"}, // empty second instance
  };
  // An end-of-path node given as the node adds nothing, so the result is the original path, while
  // an end-of-instance node is kept and followed by a fresh end node.
  for (auto &c : cases) {
    SCOPED_TRACE(c.Node);
    Bytes node = Hex(c.Node);
    EFI_DEVICE_PATH_PROTOCOL *r = DevPathAppendNode(path, (EFI_DEVICE_PATH_PROTOCOL *)node.data());
    if (*c.Expected == 0) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      // DevPathSize(r) is evaluated before Of is entered, so r is measured while still allocated.
      EXPECT_EQ(Show(Of(r, DevPathSize(r))), Show(Hex(c.Expected)));
    }
  }
  Bytes pci = Hex(kPci);
  EXPECT_EQ(Show(Of(DevPathAppendNode(nullptr, (EFI_DEVICE_PATH_PROTOCOL *)pci.data()), 10)),
            Show(Hex(std::string(kPci) + " end")));
  EXPECT_EQ(Show(Of(DevPathAppendNode(path, nullptr), 16)), Show(root));
  EXPECT_EQ(Show(Of(DevPathAppendNode(nullptr, nullptr), 4)), "7F FF 04 00");
}

TEST_F(NodeModelTest, CreateNodeIsZeroFilledAndRefusesLengthsBelowTheHeader) {
  // 3 is one less than the four-byte header; 4, tried below, is the smallest length accepted and
  // gives a node without data.
  EXPECT_EQ(DevPathCreateNode(1, 1, 3), nullptr);
  EXPECT_EQ(Show(Of(DevPathCreateNode(1, 1, 6), 6)), "01 01 06 00 00 00");
  EXPECT_EQ(Show(Of(DevPathCreateNode(4, 4, 4), 4)), "04 04 04 00");
}

TEST_F(NodeModelTest, EqualityComparesSizeThenBytes) {
  Bytes p = Hex(std::string(kPciRoot) + " " + kPci + " end");
  Bytes bad = Hex("01 01 02 00");
  EFI_DEVICE_PATH_PROTOCOL *copy = Make(p);
  auto *path = (EFI_DEVICE_PATH_PROTOCOL *)p.data();
  EXPECT_TRUE(DevPathIsEqual(path, copy));
  EXPECT_TRUE(DevPathIsEqual(path, path));
  // Node length 2 makes this path invalid, so its size is 0, the same as for null, and the two
  // count as equal.
  EXPECT_TRUE(DevPathIsEqual(nullptr, (EFI_DEVICE_PATH_PROTOCOL *)bad.data()));
  EXPECT_TRUE(DevPathIsEqual(nullptr, nullptr));
  EXPECT_FALSE(DevPathIsEqual(path, nullptr));
  ((UINT8 *)copy)[17] ^= 1;
  // Byte 17 is the last of the PCI node (12 + 5). Flipping its low bit turns 1F into 1E and leaves
  // both sizes at 22, so only the byte comparison can tell them apart.
  EXPECT_FALSE(DevPathIsEqual(path, copy));
  Bytes shorter = Hex(std::string(kPciRoot) + " end");
  EXPECT_FALSE(DevPathIsEqual(path, (EFI_DEVICE_PATH_PROTOCOL *)shorter.data()));
  PoolFree(copy);
}

TEST_F(NodeModelTest, OfHandleGivesTheInstalledInterfaceOrNull) {
  Bytes p = Hex(std::string(kPciRoot) + " end");
  int handle;
  pool.PathHandle = &handle;
  pool.HandlePath = (EFI_DEVICE_PATH_PROTOCOL *)p.data();
  // The address of a local serves as the handle, since the fake service only compares pointers.
  // The result is the installed pointer itself, not a copy, and is not freed.
  EXPECT_EQ(DevPathOfHandle(&handle), pool.HandlePath);
  int other;
  EXPECT_EQ(DevPathOfHandle(&other), nullptr);
}

TEST_F(NodeModelTest, ResultsAreNullWhenThePoolIsExhausted) {
  Bytes root = Hex(std::string(kPciRoot) + " end"), pci = Hex(kPci);
  auto *path = (EFI_DEVICE_PATH_PROTOCOL *)root.data();
  // Set again before each call: the counter drops to 0 as it fires, and 0 means allocations
  // succeed.
  pool.FailAt = 1;
  EXPECT_EQ(DevPathAppend(path, path), nullptr);
  pool.FailAt = 1;
  EXPECT_EQ(DevPathAppendNode(path, (EFI_DEVICE_PATH_PROTOCOL *)pci.data()), nullptr);
  pool.FailAt = 1;
  EXPECT_EQ(DevPathCreateNode(1, 1, 6), nullptr);
  pool.FailAt = 1;
  EXPECT_EQ(DevPathDuplicate(path), nullptr);
}

} // namespace
} // namespace dptest
