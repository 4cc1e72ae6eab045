// devpath: converts device paths between text and binary with the project's device path library.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lib/devicepath/devicepath.h"
#include "sim/core/firmware.h"
#include "tools/devpath/host_pool.h"
#include "tools/devpath/strict.h"

namespace {

// Converts each item from the command line or standard input between device path text and
// hexadecimal bytes. A first pass over the arguments settles the options, then the heap pool is
// installed, and a second pass hands each item to Convert, which picks ConvertText or ConvertHex
// by the mode. Both append finished lines to the output buffer in the shared Run and report bad
// items through Complain, whose flag becomes exit status 2. A bad item does not stop the ones
// after it.
const char kHelp[] = "usage: devpath from-text [--strict] TEXT...\n"
                     "       devpath node [--strict] TEXT...\n"
                     "       devpath to-text [--display-only] [--shortcuts] HEX...\n"
                     "       devpath --help\n"
                     "\n"
                     "Converts device paths with the firmware's device path library.\n"
                     "\n"
                     "  from-text  each TEXT (e.g. \"PciRoot(0x0)/Pci(0x1F,0x2)\") to its binary path, printed as\n"
                     "             lower-case hexadecimal with the end-of-path node; the empty text gives the\n"
                     "             end-of-path node alone (7fff0400), as does a text the library makes no node of.\n"
                     "  node       each TEXT as one node (the node's bytes in hexadecimal), or \"null\" when the\n"
                     "             library makes no node of it.\n"
                     "  to-text    each HEX binary path (nodes and the end-of-path node 7fff0400) to its text;\n"
                     "             the path of the end-of-path node alone gives an empty line.\n"
                     "  --strict   (from-text, node) a TEXT that is not what the library understood is malformed:\n"
                     "             unbalanced parentheses, text after a node, an argument that is not a number\n"
                     "             where the node takes one, or a number that does not fit its field. The first\n"
                     "             position concerned is named. Without --strict it is converted as the library\n"
                     "             reads it, with a warning on standard error.\n"
                     "             --display-only  the shorter display forms (Ata, CDROM, BBS, IPv4, IPv6)\n"
                     "             --shortcuts     keyword forms of known vendor nodes and the short AcpiEx form\n"
                     "\n"
                     "One line of output per item, in order. An item \"-\" reads items from standard input, one a\n"
                     "line. Texts are UTF-8 and are converted to UCS-2.\n"
                     "\n"
                     "A malformed item (text that is not UTF-8 or not UCS-2; hex of odd length or with other\n"
                     "characters; a path shorter than a node header, a node Length below 4, a node running past\n"
                     "the bytes given, no end-of-path node, an end-of-path node whose Length is not 4) writes no\n"
                     "line: it is named on standard error and the rest are still converted.\n"
                     "\n"
                     "Exit status: 0 all items converted, 2 some item was malformed, 1 usage error.\n";

// FromText and Node share ConvertText and differ in the library calls made there; ToText alone
// goes through ConvertHex.
enum class Mode { FromText, Node, ToText };

// The mode has no default, so main must set it before anything reads it. The two BOOLEAN options
// can be set only in ToText mode, and strict only in the other two.
struct Options {
  Mode mode;
  BOOLEAN display_only = FALSE;
  BOOLEAN shortcuts = FALSE;
  bool strict = false;
};

// State carried across all items: out holds finished lines not yet written to standard output, and
// malformed, once set, stays set.
struct Run {
  Options opt;
  std::string out;
  bool malformed = false;
};

// Where an item came from, for messages: `argument 2 "..."` or `stdin line 7 "..."`.
std::string ItemName(const std::string &source, size_t index, const std::string &item) {
  // Keeps messages short: an item of 65 bytes or more is shown as its first 61 bytes and "...", 64
  // in all.
  std::string shown = item.size() > 64 ? item.substr(0, 61) + "..." : item;
  return source + " " + std::to_string(index) + " \"" + shown + "\"";
}

// Does not touch run.out, so a converter must complain before it appends anything; that is how a
// malformed item leaves no line.
void Complain(Run &run, const std::string &where, const std::string &what) {
  std::fprintf(stderr, "devpath: %s: %s\n", where.c_str(), what.c_str());
  run.malformed = true;
}

// UTF-8 to UCS-2 through the host firmware's reader; false for bytes that are not UTF-8 and for
// characters beyond U+FFFF, which a device path's text cannot hold.
bool Utf8ToUcs2(const std::string &in, std::u16string *out, std::string *why) {
  size_t bad = 0;
  if (!sim::Utf8ToUtf16(in, out, &bad)) {
    *why = "byte " + std::to_string(bad) + " is not UTF-8";
    return false;
  }
  // Here `at` follows the byte offset in the UTF-8 input that matches unit i. Units below 0x80
  // took 1 byte, those below 0x800 took 2 and the rest 3, so the units of "aé€" start at bytes 0,
  // 1 and 3. Four-byte characters need no case, as they return below.
  for (size_t i = 0, at = 0; i < out->size(); ++i) {
    char16_t c = (*out)[i];
    // A character beyond U+FFFF arrives as a pair of surrogates, and the first of the pair is
    // caught here.
    if (c >= 0xD800 && c <= 0xDFFF) {
      *why = "character at byte " + std::to_string(at) + " lies beyond U+FFFF, which UCS-2 cannot hold";
      return false;
    }
    // The library gets the text through c_str(), so it would take a zero inside as the end and
    // drop the rest unnoticed.
    if (c == 0) {
      *why = "the text holds a zero character";
      return false;
    }
    at += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  return true;
}

void AppendUtf8(std::string &out, const CHAR16 *text) {
  out += sim::Narrow(sim::WideFrom(text));
}

// Writes the high four bits of each byte first, so 0x7F becomes "7f".
void AppendHex(std::string &out, const void *data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t *b = (const uint8_t *)data;
  for (size_t i = 0; i < size; i++) {
    out.push_back(kDigits[b[i] >> 4]);
    out.push_back(kDigits[b[i] & 15]);
  }
}

// Why the bytes are not one well-formed path, or "" when they are.
std::string PathProblem(const std::vector<uint8_t> &bytes) {
  // The offset always stands at the start of a node. A Length of at least 4 makes every round
  // advance, and one no larger than what is left keeps the offset within the bytes, so the
  // subtraction below cannot wrap.
  size_t offset = 0;
  for (;;) {
    size_t left = bytes.size() - offset;
    if (left == 0) {
      return "no end-of-path node in the " + std::to_string(bytes.size()) + " bytes given";
    }
    // Must come before the header is read, since the Length sits in its third and fourth bytes.
    if (left < 4) {
      return std::to_string(left) + " bytes at byte " + std::to_string(offset) + ", shorter than a node header";
    }
    const uint8_t *node = bytes.data() + offset;
    // The Length is stored low byte first: 04 00 is 4, and 00 01 is 256.
    size_t length = node[2] | (node[3] << 8);
    if (length < 4) {
      return "node at byte " + std::to_string(offset) + " has Length " + std::to_string(length) + ", below 4";
    }
    if (length > left) {
      return "node at byte " + std::to_string(offset) + " (Length " + std::to_string(length) + ") runs past the " +
             std::to_string(bytes.size()) + " bytes given";
    }
    // Only subtype 0xFF ends the whole path. A node of type 0x7F with another subtype, such as the
    // end of one instance, is stepped over like the rest, so paths of several instances pass.
    if (node[0] == 0x7F && node[1] == 0xFF) {
      if (length != 4) {
        return "end-of-path node at byte " + std::to_string(offset) + " has Length " + std::to_string(length) +
               ", not 4";
      }
      return "";
    }
    offset += length;
  }
}

// Makes the path or node, has the library write it back as text, and compares that with the input
// to notice anything read differently. Both the made path and the text written back come from the
// pool and have to be freed on every way out.
void ConvertText(Run &run, const std::string &where, const std::string &item) {
  std::u16string text;
  std::string why;
  if (!Utf8ToUcs2(item, &text, &why)) {
    Complain(run, where, why);
    return;
  }
  // A whole path is shown with its end-of-path node, a single node as its own bytes.
  bool whole_path = run.opt.mode == Mode::FromText;
  EFI_DEVICE_PATH_PROTOCOL *made = whole_path ? DevPathFromText(text.c_str()) : DevNodeFromText(text.c_str());
  // What the library understood, written back, against what was given.
  std::string understood;
  if (made != nullptr) {
    CHAR16 *back = whole_path ? DevPathToText(made, FALSE, FALSE) : DevNodeToText(made, FALSE, FALSE);
    if (back != nullptr) {
      AppendUtf8(understood, back);
      PoolFree(back);
    }
  }
  // When the library made nothing, the text to compare with is empty, so a non-empty item gets at
  // least a problem such as "position 1: the node "Foo" was not understood". An empty item has no
  // problem.
  std::string problem = devpath::TextProblem(item, understood);
  // Nothing has been appended for this item yet, so returning here leaves no partial line.
  if (!problem.empty() && run.opt.strict) {
    Complain(run, where, problem + " (the library reads \"" + understood + "\")");
    if (made != nullptr) {
      PoolFree(made);
    }
    return;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "devpath: warning: %s: %s (the library reads \"%s\")\n", where.c_str(), problem.c_str(),
                 understood.c_str());
  }
  // Without strict, an item that gave no node still gets a line, which keeps the output in step
  // with the input.
  if (made == nullptr) {
    run.out += "null";
  } else {
    AppendHex(run.out, made, whole_path ? DevPathSize(made) : DevPathNodeLength(made));
    PoolFree(made);
  }
  run.out += '\n';
}

void ConvertHex(Run &run, const std::string &where, const std::string &item) {
  // An even count lets the loop read two digits at a time without passing the end. An empty item
  // gets through here and is refused by PathProblem, as 0 bytes hold no end-of-path node.
  if (item.size() % 2 != 0) {
    Complain(run, where, "odd number of hexadecimal digits (" + std::to_string(item.size()) + ")");
    return;
  }
  std::vector<uint8_t> bytes(item.size() / 2);
  for (size_t i = 0; i < item.size(); i += 2) {
    int hi = sim::HexDigitValue(item[i]);
    int lo = sim::HexDigitValue(item[i + 1]);
    if (hi < 0 || lo < 0) {
      // Characters are counted from 1: in "7g" the low digit of the first pair is wrong, which is
      // character 2.
      Complain(run, where, "character " + std::to_string(hi < 0 ? i + 1 : i + 2) + " is not a hexadecimal digit");
      return;
    }
    bytes[i / 2] = (uint8_t)(hi << 4 | lo);
  }
  // The nodes are checked before the library sees them, so the message can name the byte at fault.
  // It also means that a null text further down is reported as lack of memory, not as a bad path.
  std::string problem = PathProblem(bytes);
  if (!problem.empty()) {
    Complain(run, where, problem);
    return;
  }
  CHAR16 *text = DevPathToTextBounded((const EFI_DEVICE_PATH_PROTOCOL *)bytes.data(), bytes.size(),
                                      run.opt.display_only, run.opt.shortcuts);
  if (text == nullptr) {
    Complain(run, where, "out of memory");
    return;
  }
  AppendUtf8(run.out, text);
  PoolFree(text);
  run.out += '\n';
}

void Convert(Run &run, const std::string &where, const std::string &item) {
  if (run.opt.mode == Mode::ToText) {
    ConvertHex(run, where, item);
  } else {
    ConvertText(run, where, item);
  }
  // Writes the buffer out once it holds 65536 bytes, so a long input does not pile up in memory.
  // The test comes after a whole item, so each write ends at the end of a line.
  if (run.out.size() >= (1u << 16)) {
    std::fwrite(run.out.data(), 1, run.out.size(), stdout);
    run.out.clear();
  }
}

// Returns the exit status for a usage error, so main can return the call itself.
int Usage(const char *what) {
  std::fprintf(stderr, "devpath: %s\n(devpath --help explains the commands)\n", what);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc < 2) {
    return Usage("no command given");
  }
  Run run;
  std::string command = argv[1];
  if (command == "from-text") {
    run.opt.mode = Mode::FromText;
  } else if (command == "node") {
    run.opt.mode = Mode::Node;
  } else if (command == "to-text") {
    run.opt.mode = Mode::ToText;
  } else {
    return Usage(("unknown command \"" + command + "\"").c_str());
  }

  std::vector<std::string> items;
  // The options are read in full before any conversion: they may stand after the items they apply
  // to, and an unknown one stops the program before it prints a result.
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (run.opt.mode != Mode::ToText && arg == "--strict") {
      run.opt.strict = true;
    } else if (run.opt.mode == Mode::ToText && arg == "--display-only") {
      run.opt.display_only = TRUE;
    } else if (run.opt.mode == Mode::ToText && arg == "--shortcuts") {
      // The size test lets a lone "-" through as the item that stands for standard input. Only
      // to-text refuses unknown options; in the other modes such an argument is converted as a
      // text.
      run.opt.shortcuts = TRUE;
    } else if (run.opt.mode == Mode::ToText && arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option \"" + arg + "\"").c_str());
    }
  }

  // Has to come before the first conversion, because the library takes its buffers from this pool
  // and PoolFree gives them back to it.
  host_pool::Install();
  // Must precede the first read from std::cin. Output goes through stdio alone, so separating the
  // two cannot mix up its order.
  std::ios::sync_with_stdio(false);
  // Counts items and not options, so in "to-text --shortcuts A B" the messages call A argument 1
  // and B argument 2.
  int position = 0;
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    // Skips just the options the first pass accepted for this mode; the two conditions have to be
    // kept alike, or an option would be converted as an item.
    if ((run.opt.mode == Mode::ToText && (arg == "--display-only" || arg == "--shortcuts")) ||
        (run.opt.mode != Mode::ToText && arg == "--strict")) {
      continue;
    }
    position++;
    if (arg != "-") {
      Convert(run, ItemName("argument", position, arg), arg);
      continue;
    }
    std::string line;
    size_t number = 0;
    // An empty line is an item too: from-text gives the end-of-path node for it, while to-text
    // calls it malformed.
    while (std::getline(std::cin, line)) {
      number++;
      // Lines ending in CR LF keep the CR after getline, and it would otherwise count as part of
      // the item.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      Convert(run, ItemName("stdin line", number, line), line);
    }
    // Reading to the end leaves the stream in a failed state; clearing it lets a later "-" try to
    // read again.
    std::cin.clear();
  }
  // Writes what stayed below the limit in Convert.
  std::fwrite(run.out.data(), 1, run.out.size(), stdout);
  std::fflush(stdout);
  return run.malformed ? 2 : 0;
}
