// x64 unwind data (the exception table and its UNWIND_INFO records) turned into DWARF call frame
// information the host's unwinder reads, one FDE per function. Only what unwinding from a call
// site needs: the CFA and the saved integer registers after each prolog step. XMM saves are left
// out; the host's unwinder keeps no vector registers.
#include <cstring>

#include "sim/core/native.h"

namespace sim {
namespace {

// Turns the unwind records of a placed image into one block of call frame data: a shared CIE, an
// FDE for each function in the list, then a zero terminator. ReadOps decodes a function's record,
// following chained parents, into a flat list of prolog steps in the order they ran. BuildEhFrame
// walks that list twice, first to learn the frame size and then to emit the rules while tracking
// the CFA offset. Record lengths are written as zero and patched once the record is padded. After
// a refusal the output is incomplete and must not be used.
enum UnwindOp : uint8_t {
  kPushNonvol = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFpreg = 3,
  kSaveNonvol = 4,
  kSaveNonvolFar = 5,
  kEpilog = 6,
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
  kPushMachframe = 10,
};
constexpr uint8_t kFlagChainInfo = 4;
constexpr int kMaxChain = 8;

// x64 unwind register numbers to DWARF numbers.
constexpr uint8_t kDwarfReg[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kDwarfRsp = 7, kDwarfReturn = 16;

struct Op {
  uint8_t offset; // prolog offset after the instruction
  uint8_t op, info;
  uint32_t value; // allocation size or save offset
};

uint16_t U16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t *p) {
  return (uint32_t)U16(p) | ((uint32_t)U16(p + 2) << 16);
}

void Uleb(std::vector<uint8_t> &o, uint64_t v) {
  // The body runs at least once, so zero still yields its one byte. 200 becomes 0xC8 0x01.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    o.push_back(v ? (b | 0x80) : b);
  } while (v);
}
void Sleb(std::vector<uint8_t> &o, int64_t v) {
  for (;;) {
    uint8_t b = v & 0x7F;
    v >>= 7;
    // Stops only when the bits left are pure sign and bit 6 of this byte agrees, or a reader would
    // extend the wrong sign. -8 gives 0x78 and leaves -1, so one byte is enough.
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      o.push_back(b);
      return;
    }
    o.push_back(b | 0x80);
  }
}
void Put32(std::vector<uint8_t> &o, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    o.push_back((uint8_t)(v >> (8 * i)));
  }
}
void Put64(std::vector<uint8_t> &o, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    o.push_back((uint8_t)(v >> (8 * i)));
  }
}
void Patch32(std::vector<uint8_t> &o, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    o[at + i] = (uint8_t)(v >> (8 * i));
  }
}

// The prolog operations of one UNWIND_INFO in execution order, parents of chained info first.
bool ReadOps(const uint8_t *image, const pe::Layout &layout, uint32_t at, int depth, std::vector<Op> *ops,
             uint8_t *frame_reg, uint8_t *frame_offset, std::string *why) {
  if (depth > kMaxChain) {
    *why = "unwind data chained more than 8 deep";
    return false;
  }
  // The first comparison keeps the subtraction from wrapping.
  if (at > layout.image_size || layout.image_size - at < 4) {
    *why = "unwind data outside the image";
    return false;
  }
  const uint8_t *u = image + at;
  uint8_t version = u[0] & 7, flags = u[0] >> 3, count = u[2];
  if (version != 1 && version != 2) {
    *why = "unwind data version " + std::to_string(version);
    return false;
  }
  // Codes take two bytes each and are padded to an even count. With 5 codes there are 6 slots, so
  // a chained entry starts at byte 16 and the record needs 28 bytes.
  uint32_t slots = (count + 1u) & ~1u;
  uint32_t need = 4 + 2 * slots + ((flags & kFlagChainInfo) ? 12 : 0);
  if (layout.image_size - at < need) {
    *why = "unwind codes run past the image";
    return false;
  }
  std::vector<Op> own;
  for (uint32_t i = 0; i < count;) {
    const uint8_t *c = u + 4 + 2 * i;
    Op op{c[0], (uint8_t)(c[1] & 0xF), (uint8_t)(c[1] >> 4), 0};
    uint32_t used = 1;
    switch (op.op) {
    case kPushNonvol:
      break;
    case kAllocSmall:
      op.value = op.info * 8u + 8;
      break;
    case kAllocLarge:
      // With info 0 the size is one slot in units of 8; otherwise it is two slots holding plain
      // bytes. An operand that would pass the code count is not read here, and the check after the
      // switch refuses it.
      used = op.info == 0 ? 2 : 3;
      if (i + used <= count) {
        op.value = op.info == 0 ? U16(c + 2) * 8u : U32(c + 2);
      }
      break;
    case kSetFpreg:
      break;
    case kSaveNonvol:
      used = 2;
      if (i + used <= count) {
        op.value = U16(c + 2) * 8u;
      }
      break;
    case kSaveNonvolFar:
      used = 3;
      if (i + used <= count) {
        op.value = U32(c + 2);
      }
      break;
    case kSaveXmm128:
      used = 2;
      break;
    case kSaveXmm128Far:
      used = 3;
      break;
    case kEpilog:
      used = 2;
      break;
    // Machine frames land here too, since they have no case above.
    default:
      *why = "unwind operation " + std::to_string(op.op) + " is not one a driver uses";
      return false;
    }
    if (i + used > count) {
      *why = "unwind operation cut off by its code count";
      return false;
    }
    // In version 2 this code describes epilogs, not a prolog step, so its first byte must not be
    // taken for a prolog offset.
    if (op.op != kEpilog || version == 1) {
      own.push_back(op);
    }
    i += used;
  }
  if (flags & kFlagChainInfo) {
    // The chained entry is three 32-bit offsets: begin, end and, at +8, the parent's unwind data.
    uint32_t parent = U32(u + 4 + 2 * slots + 8);
    uint8_t fr, fo;
    // The parent must be read before anything of this record is appended, so that the loop below
    // resets only inherited steps.
    if (!ReadOps(image, layout, parent, depth + 1, ops, &fr, &fo, why)) {
      return false;
    }
    // The parent's prolog ran before this fragment: all of it holds from the fragment's start.
    for (Op &o : *ops) {
      o.offset = 0;
    }
  }
  // Codes are stored last step first, so walking them backwards gives execution order.
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    ops->push_back(*it);
  }
  *frame_reg = u[3] & 0xF;
  *frame_offset = u[3] >> 4;
  return true;
}

} // namespace

bool BuildEhFrame(const uint8_t *image, const pe::Layout &layout, uint64_t code_base,
                  const std::vector<pe::Function> &functions, std::vector<uint8_t> *out, std::string *why) {
  std::vector<uint8_t> &o = *out;
  o.clear();
  // CIE: code alignment 1, data alignment -8, return address column 16, absolute pointers;
  // at a function's entry the CFA is RSP + 8 and the return address is just below it.
  size_t cie = o.size();
  Put32(o, 0);
  Put32(o, 0);
  o.push_back(1);
  const char aug[] = "zR";
  o.insert(o.end(), aug, aug + sizeof aug);
  Uleb(o, 1);
  Sleb(o, -8);
  o.push_back(kDwarfReturn);
  Uleb(o, 1);
  o.push_back(0x00); // DW_EH_PE_absptr
  o.insert(o.end(), {0x0C, kDwarfRsp, 8, 0x80 | kDwarfReturn, 1});
  while ((o.size() - cie) % 8 != 0) {
    o.push_back(0);
  }
  Patch32(o, cie, (uint32_t)(o.size() - cie - 4));

  const uint64_t base = code_base;
  for (const pe::Function &f : functions) {
    std::vector<Op> ops;
    uint8_t frame_reg = 0, frame_offset = 0;
    std::string err;
    if (!ReadOps(image, layout, f.unwind, 0, &ops, &frame_reg, &frame_offset, &err)) {
      *why = "function at +" + std::to_string(f.begin) + ": " + err;
      return false;
    }
    size_t fde = o.size();
    Put32(o, 0);
    Put32(o, (uint32_t)(o.size() - cie));
    Put64(o, base + f.begin);
    Put64(o, f.end - f.begin);
    Uleb(o, 0);
    // Total frame size, for saves made by MOV relative to the final stack pointer.
    uint32_t total = 8, at_fp = 0;
    bool has_fp = false;
    for (const Op &op : ops) {
      if (op.op == kPushNonvol) {
        total += 8;
      }
      if (op.op == kAllocSmall || op.op == kAllocLarge) {
        total += op.value;
      }
      if (op.op == kSetFpreg && !has_fp) {
        has_fp = true;
        at_fp = total;
      }
    }
    uint32_t cfa_offset = 8, loc = 0;
    bool cfa_on_rsp = true;
    for (const Op &op : ops) {
      if (op.offset > loc) {
        uint32_t delta = op.offset - loc;
        if (delta < 64) {
          o.push_back((uint8_t)(0x40 | delta));
        } else {
          o.push_back(0x02);
          o.push_back((uint8_t)delta);
        }
        loc = op.offset;
      }
      switch (op.op) {
      case kPushNonvol:
        cfa_offset += 8;
        if (cfa_on_rsp) {
          o.push_back(0x0E);
          Uleb(o, cfa_offset);
        }
        o.push_back((uint8_t)(0x80 | kDwarfReg[op.info]));
        Uleb(o, cfa_offset / 8);
        break;
      case kAllocSmall:
      case kAllocLarge:
        cfa_offset += op.value;
        if (cfa_on_rsp) {
          o.push_back(0x0E);
          Uleb(o, cfa_offset);
        }
        break;
      case kSetFpreg: {
        if (frame_reg == 0 || (uint32_t)frame_offset * 16 > cfa_offset) {
          *why = "function at +" + std::to_string(f.begin) + ": frame register set past its frame";
          return false;
        }
        o.push_back(0x0C);
        Uleb(o, kDwarfReg[frame_reg]);
        Uleb(o, cfa_offset - frame_offset * 16u);
        cfa_on_rsp = false;
        break;
      }
      case kSaveNonvol:
      case kSaveNonvolFar: {
        uint32_t establisher = has_fp ? at_fp : total;
        if (op.value >= establisher || (establisher - op.value) % 8 != 0) {
          *why = "function at +" + std::to_string(f.begin) + ": register saved outside its frame";
          return false;
        }
        o.push_back((uint8_t)(0x80 | kDwarfReg[op.info]));
        Uleb(o, (establisher - op.value) / 8);
        break;
      }
      default:
        break;
      }
    }
    while ((o.size() - fde) % 8 != 0) {
      o.push_back(0);
    }
    Patch32(o, fde, (uint32_t)(o.size() - fde - 4));
  }
  Put32(o, 0);
  return true;
}

} // namespace sim
