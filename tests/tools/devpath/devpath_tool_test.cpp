// The devpath tool as a user runs it: output lines, messages on standard error, exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string &arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Runs build/bin/devpath with the arguments and the given standard input.
Result Devpath(const std::vector<std::string> &args, const std::string &input = "") {
  std::string dir = testing::TempDir() + "devpath_test_" + std::to_string(getpid());
  std::string in = dir + ".in", out = dir + ".out", err = dir + ".err";
  std::ofstream(in, std::ios::binary) << input;
  std::string command = Quote(std::string(BIN_DIR) + "/devpath");
  for (const std::string &a : args) {
    command += " " + Quote(a);
  }
  command += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
  Result r;
  int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

const char kPciPath[] = "02010c00d041030a0000000001010600061f7fff0400";

TEST(DevpathTool, ToTextConvertsEachPathOnItsLine) {
  Result r = Devpath({"to-text", kPciPath, "7fff0400", "02010C00D041030A000000007FFF0400"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "PciRoot(0x0)/Pci(0x1F,0x6)\n\nPciRoot(0x0)\n");
  EXPECT_EQ(r.err, "");
}

TEST(DevpathTool, ToTextFlags) {
  std::string ata = "030108000101020"
                    "07fff0400";
  std::string utf8 = "030a1400d6a015adec8bcf4aa073d01de77e2d887fff0400";
  EXPECT_EQ(Devpath({"to-text", ata, utf8}).out,
            "Ata(Secondary,Slave,0x2)\nVenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)\n");
  EXPECT_EQ(Devpath({"to-text", "--display-only", "--shortcuts", ata, utf8}).out, "Ata(0x2)\nVenUtf8()\n");
}

// Each malformed item is named with what is wrong; the good ones are still converted.
TEST(DevpathTool, MalformedPathsAreNamedAndExitTwo) {
  struct Case {
    std::string hex;
    std::string reason;
  } bad[] = {
      {"7fff040", "odd number of hexadecimal digits"},
      {"7fff04zz", "not a hexadecimal digit"},
      {"7fff04", "shorter than a node header"},
      {"02010c00d041030a00000000", "no end-of-path node"},
      {"010100007fff0400", "below 4"},
      {"01010900061f7fff", "runs past the 8 bytes given"},
      {"7fff0500ff", "not 4"},
  };
  std::vector<std::string> args = {"to-text", kPciPath};
  for (const Case &c : bad) {
    args.push_back(c.hex);
  }
  args.push_back("7fff0400");
  Result r = Devpath(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "PciRoot(0x0)/Pci(0x1F,0x6)\n\n");
  std::vector<std::string> lines;
  std::stringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), std::size(bad)) << r.err;
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(bad[i].hex);
    EXPECT_NE(lines[i].find("argument " + std::to_string(i + 2) + " \"" + bad[i].hex + "\""), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find(bad[i].reason), std::string::npos) << lines[i];
  }
}

TEST(DevpathTool, FromTextAndNode) {
  Result r = Devpath({"from-text", "PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Primary,Master,0x0)", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "02010c00d041030a00000000"
                   "01010600021f"
                   "0301080000000000"
                   "7fff0400\nnull\n");
  r = Devpath({"node", "Pci(0x1C,0x4)", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "01010600041c\nnull\n");
}

// UTF-8 arguments become UCS-2; bytes that are not UTF-8 are refused by name.
TEST(DevpathTool, TextsAreUtf8) {
  Result r = Devpath({"node", "\\caf\xc3\xa9", "bad\xff"});
  EXPECT_EQ(r.status, 2);
  // Media file path node: 4 + 2 x 6 bytes, the e-acute as E9 00.
  EXPECT_EQ(r.out, "040410005c00630061006600e9000000\n");
  EXPECT_NE(r.err.find("argument 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not UTF-8"), std::string::npos) << r.err;
  // And the other way: a file path with a non-ASCII character prints as UTF-8.
  EXPECT_EQ(Devpath({"to-text", "040410005c00630061006600e90000007fff0400"}).out, "\\caf\xc3\xa9\n");
}

// Thousands of items through standard input give one line each, the same as arguments do.
TEST(DevpathTool, StandardInputItems) {
  std::string input, expected;
  for (int i = 0; i < 5000; i++) {
    char text[64], hex[64];
    snprintf(text, sizeof text, "PciRoot(0x%X)/Pci(0x%X,0x%X)", i, i % 32, i % 8);
    snprintf(hex, sizeof hex, "02010c00d041%02x%02x%02x%02x%02x%02x01010600%02x%02x7fff0400", 0x03, 0x0a, i & 0xff,
             (i >> 8) & 0xff, 0, 0, i % 8, i % 32);
    input += std::string(text) + "\r\n";
    expected += std::string(hex) + "\n";
  }
  Result r = Devpath({"from-text", "-"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);

  Result back = Devpath({"to-text", "-"}, "7fff0400\nnot hex\n" + std::string(kPciPath) + "\n");
  EXPECT_EQ(back.status, 2);
  EXPECT_EQ(back.out, "\nPciRoot(0x0)/Pci(0x1F,0x6)\n");
  EXPECT_NE(back.err.find("stdin line 2 \"not hex\""), std::string::npos) << back.err;
}

TEST(DevpathTool, HelpAndUsageErrors) {
  Result help = Devpath({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *word : {"from-text", "node", "to-text", "--display-only", "--shortcuts", "standard input"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(Devpath({}).status, 1);
  EXPECT_EQ(Devpath({"frobnicate"}).status, 1);
  EXPECT_EQ(Devpath({"to-text", "--bogus", kPciPath}).status, 1);
}

// --strict: a text that is not what the library understood is named with its first position
// and makes the exit status 2; without it the text is converted as read, with a warning.
TEST(DevpathStrict, NamesWhatTheLibraryDidNotUnderstand) {
  const std::pair<const char *, const char *> refused[] = {
      {"Pci(0x1F,0x2", "position 4: '(' is never closed"},
      {"((((", "position 1: a node has no name before '('"},
      {"Pci(zz,qq)", "position 5: \"zz\" is not a number"},
      {"Pci(0x100,0x2)", "position 5: \"0x100\" does not fit the field of Pci (read as 0x0)"},
      {"Pci(0x1F,0x2)junk", "position 14: text after the node's ')'"},
      {"PciRoot(0x0)/Pci(1,2,3)", "position 22: an argument Pci does not take"},
      {"PciRoot(0x0)//Pci(0x1F,0x6)", "position 14: an empty node"},
      {"PciRoot(0x0)/Pci(0x1F,0x2))", "position 27: text after the node's ')'"},
      {"PciRoot(0x0)/a)", "position 15: ')' closes nothing"},
  };
  for (const auto &[text, why] : refused) {
    Result strict = Devpath({"from-text", "--strict", text});
    EXPECT_EQ(strict.status, 2) << text;
    EXPECT_EQ(strict.out, "") << text;
    EXPECT_NE(strict.err.find(why), std::string::npos) << text << "\n" << strict.err;
    Result lenient = Devpath({"from-text", text});
    EXPECT_EQ(lenient.status, 0) << text;
    EXPECT_NE(lenient.out, "") << text;
    EXPECT_NE(lenient.err.find("warning"), std::string::npos) << text << "\n" << lenient.err;
  }
  // Forms the text allows: decimal for hexadecimal, instances, keywords, bare hexadecimal
  // fields, a '/' inside an argument, a trailing separator, the empty text.
  const char *taken[] = {"PciRoot(0x0)/Pci(31,2)",
                         "PciRoot(0x0)/Pci(0x1C,0x4),PciRoot(0x1)/Pci(0x0,0x0)",
                         "Acpi(PNP0A03,0)/Pci(0x1F,0x2)/Ata(Primary,Master,0)",
                         "BMC(0x1,FED40000)",
                         "Uri(http://example.com/a/b)",
                         "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001122334455,0x1)/",
                         "HD(1,GPT,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x800,0x100000)",
                         ""};
  for (const char *text : taken) {
    Result r = Devpath({"from-text", "--strict", text});
    EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
    EXPECT_EQ(r.err, "") << text;
  }
}

} // namespace
