// `console`: the text console and text input of each boot.
#include <cstdio>

#include "sim/devices/console.h"
#include "sim/devices/text_input.h"
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// What a boot's console and text input are made from. These defaults also serve a boot for which
// no configuration is found, so such a boot still gets four modes and an input with no keys
// waiting.
struct ConsoleConfig {
  bool present = true;
  bool input = true;
  std::vector<Console::Mode> modes = {{80, 25}, {80, 50}, {100, 31}, {128, 40}};
  std::vector<desc::Failure> fail, input_fail;
  std::vector<EFI_INPUT_KEY> keys;
};

// Parse only records the description. BeforeDrivers turns it into live objects for one boot, and
// AfterBoot and ReportBoot read the console that boot left behind.
class ConsoleSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ConsoleConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "modes", "fail", "input", "keys", "input-fail"}, "console")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("input")) {
      desc::ToBool(*n, diag, &c.input);
    }
    if (const Node *n = v.Get("modes"); n && desc::ExpectSeq(*n, diag, "modes")) {
      // A given list replaces the default modes instead of adding to them.
      c.modes.clear();
      for (const Node &m : n->seq) {
        if (m.IsScalar() && m.scalar == "unsupported") {
          // The 0 x 0 entry holds its place, so the modes after it keep their numbers: in [80,
          // 25], unsupported, [100, 31] the last one is still mode 2.
          c.modes.push_back({0, 0});
          continue;
        }
        if (!m.IsSeq() || m.seq.size() != 2) {
          diag.Error(m, "a mode is [COLUMNS, ROWS] or unsupported");
          continue;
        }
        Console::Mode mode;
        if (desc::ToUnsigned(m.seq[0], diag, &mode.columns) && desc::ToUnsigned(m.seq[1], diag, &mode.rows)) {
          // Zero is refused because 0 x 0 is how an unsupported mode is stored. The upper limit
          // keeps a grid at a million cells or fewer.
          if (mode.columns == 0 || mode.rows == 0 || mode.columns > 1000 || mode.rows > 1000) {
            diag.Error(m, "a mode has 1 to 1000 columns and rows");
            continue;
          }
          c.modes.push_back(mode);
        }
      }
      // The test for an empty list comes first, as modes[0] does not exist then. A list that
      // starts with unsupported is refused here too, since its first entry is 0 x 0.
      if (c.modes.empty() || c.modes[0].columns != 80 || c.modes[0].rows != 25) {
        diag.Error(*n, "mode 0 of a console is 80 x 25");
      }
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag,
                       {"Reset", "OutputString", "QueryMode", "SetMode", "SetAttribute", "ClearScreen",
                        "SetCursorPosition", "EnableCursor"},
                       "the console", &c.fail);
    }
    if (const Node *n = v.Get("input-fail")) {
      desc::ToFailures(*n, diag, {"ReadKeyStroke"}, "the text input", &c.input_fail);
    }
    if (const Node *n = v.Get("keys"); n && desc::ExpectSeq(*n, diag, "keys")) {
      for (const Node &k : n->seq) {
        EFI_INPUT_KEY key{0, 0};
        if (k.IsScalar()) {
          // The size counts bytes, so a character that takes two bytes in UTF-8 is refused and has
          // to be given as a number under char.
          if (k.scalar.size() != 1) {
            diag.Error(k, "a key given as text is one character");
            continue;
          }
          // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9
          // where char is signed.
          key.UnicodeChar = (unsigned char)k.scalar[0];
        } else if (desc::ExpectMap(k, diag, {"scan", "char"}, "a key")) {
          if (const Node *s = k.Get("scan")) {
            desc::ToUnsigned(*s, diag, &key.ScanCode);
          }
          if (const Node *ch = k.Get("char")) {
            // The quotes decide between character and number: "1" in quotes is the character 0x31,
            // while a bare 1 is the code 1.
            if (ch->IsScalar() && ch->scalar.size() == 1 && ch->quoted) {
              key.UnicodeChar = (unsigned char)ch->scalar[0];
            } else {
              desc::ToUnsigned(*ch, diag, (uint16_t *)&key.UnicodeChar);
            }
          }
        } else {
          continue;
        }
        c.keys.push_back(key);
      }
    }
  }

  void BeforeDrivers(Boot &b) override {
    const ConsoleConfig *cp = cfg_.For(b.index());
    ConsoleConfig def;
    const ConsoleConfig &c = cp ? *cp : def;
    // Both go before anything is built, so a boot without a console leaves out_ null. AfterBoot,
    // ReportBoot and ConsoleOf take that to mean absent.
    out_.reset();
    in_.reset();
    Firmware &fw = b.firmware();
    EFI_SYSTEM_TABLE *st = fw.SystemTable();
    if (c.present) {
      out_ = std::make_unique<Console>(c.modes);
      out_->SetFirmware(&fw);
      ApplyFailures(c.fail, out_->faults());
      EFI_GUID g = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
      EFI_HANDLE h = fw.InstallProtocol(nullptr, g, out_->protocol());
      // ConOut and StdErr share one protocol and one handle, so error output lands in the same
      // grid as normal output.
      st->ConOut = out_->protocol();
      st->ConsoleOutHandle = h;
      st->StdErr = out_->protocol();
      st->StandardErrorHandle = h;
    }
    if (c.input) {
      in_ = std::make_unique<TextInput>();
      in_->Attach(fw);
      ApplyFailures(c.input_fail, in_->faults());
      for (const auto &k : c.keys) {
        in_->Queue(k);
      }
      EFI_GUID g = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
      EFI_HANDLE h = fw.InstallProtocol(nullptr, g, in_->protocol());
      st->ConIn = in_->protocol();
      st->ConsoleInHandle = h;
    }
    // The system table's header CRC covers the console fields set above, so it is computed again
    // once both blocks are done.
    fw.RefreshTableCrcs();
  }

  // The lambda holds its own copy of the cells and the size. It can therefore run after a later
  // boot has replaced out_.
  void AfterBoot(Boot &b) override {
    if (!out_) {
      return;
    }
    // Spelled only if the files are asked for, from the grid as the boot left it.
    b.platform().AddOutputFile("console.txt", [grid = out_->cells(), cols = out_->columns(),
                                               rows = out_->rows()](std::vector<uint8_t> *bytes, std::string *) {
      std::string text = Console::GridText(grid, cols, rows);
      bytes->assign(text.begin(), text.end());
      return true;
    });
  }

  void ReportBoot(Boot &b, Report &r) override {
    if (!out_) {
      r.Line("console: absent");
      return;
    }
    bool blank = true;
    for (uint32_t row = 0; row < out_->rows(); ++row) {
      // RowText drops trailing blanks, so a row of spaces comes back empty. After the first row
      // with text the && skips the remaining conversions.
      blank = blank && out_->RowText(row).empty();
    }
    char head[128];
    std::snprintf(head, sizeof head, "console: mode %d (%u x %u), cursor %d,%d, attribute 0x%02X%s",
                  out_->mode_number(), out_->columns(), out_->rows(), out_->cursor_column(), out_->cursor_row(),
                  out_->attribute(), blank ? ", nothing on screen" : "");
    r.Line(head);
    if (blank) {
      return;
    }
    std::string border = "+" + std::string(out_->columns(), '-') + "+";
    r.Line("  " + border);
    for (uint32_t row = 0; row < out_->rows(); ++row) {
      std::string t = out_->RowText(row);
      // Pad by glyphs, not bytes.
      size_t glyphs = 0;
      for (unsigned char ch : t) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: the bytes C3 A9
        // make one glyph, so in 80 columns that row gets 79 spaces.
        glyphs += (ch & 0xC0) != 0x80;
      }
      // Without this test the unsigned subtraction would wrap to a huge count for a row with more
      // glyphs than columns.
      if (glyphs < out_->columns()) {
        t.append(out_->columns() - glyphs, ' ');
      }
      r.Line("  |" + t + "|");
    }
    r.Line("  " + border);
  }

  Console *console() {
    return out_.get();
  }

private:
  PerBoot<ConsoleConfig> cfg_;
  // The firmware and the system table hold pointers into these two objects, so they are kept until
  // the next BeforeDrivers, which also lets the report read them after the boot.
  std::unique_ptr<Console> out_;
  std::unique_ptr<TextInput> in_;
};
SIM_REGISTER_SECTION(console, "console", kTopLevel | kInBoot, [] { return std::make_unique<ConsoleSection>(); });

} // namespace

// Null can mean that there is no such section, that no boot has been set up yet, or that the boot
// has its console switched off.
Console *ConsoleOf(Platform &p) {
  ConsoleSection *s = p.Get<ConsoleSection>("console");
  return s == nullptr ? nullptr : s->console();
}

} // namespace sim::platform
