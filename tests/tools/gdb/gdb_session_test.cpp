// A scripted gdb session on the default laptop with the shipped images run natively, with the
// extension of tools/gdb loaded: it stops in the screen driver at its source line, prints its
// arguments, a GUID by the name the host firmware knows, a device path as the firmware's text, a
// CHAR16 string and a status by name, lists the images, and runs on to the end of the boot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

std::string RunCommand(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    pclose(p);
  }
  return out;
}

// What gdb printed after `echo @NAME\n` and before the next marker.
std::string After(const std::string &out, const std::string &marker) {
  size_t at = out.find("@" + marker + "\n");
  if (at == std::string::npos) {
    return "";
  }
  at += marker.size() + 2;
  return out.substr(at, out.find("\n@", at) - at);
}

const char kSession[] = R"(break ShowScreen
run
echo @stop\n
frame
echo @prompt\n
print PromptKind
echo @guid\n
print '(anonymous namespace)::gScreenProtocolGuid'
echo @status\n
print (EFI_STATUS)0x800000000000000E
print (EFI_STATUS)0
break HandleOnPath
continue
echo @path\n
print Path
delete
break AddBodyLine
continue
echo @text\n
print Text
echo @images\n
bootsim-images
echo @end\n
delete
continue
)";

TEST(GdbSession, StopsInTheNativeScreenDriverAndShowsUefiValuesReadably) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves the MMIO windows a native image faults on";
#endif
  if (std::system("command -v gdb >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gdb is not installed (apt-get install gdb)";
  }
  struct stat sb;
  if (::stat(EFI_IMAGE_DIR "/bootscreen.debug", &sb) != 0) {
    GTEST_SKIP() << "the EFI images and their symbols are not built (EFI_IMAGES=OFF)";
  }
  char script[] = "/tmp/gdb-sessionXXXXXX";
  int fd = mkstemp(script);
  ASSERT_GE(fd, 0);
  ASSERT_EQ((ssize_t)sizeof kSession - 1, write(fd, kSession, sizeof kSession - 1));
  close(fd);
  std::string out =
      RunCommand("cd " SOURCE_ROOT " && timeout 300 gdb -batch -nx -x tools/gdb/bootsim.py -x " + std::string(script) +
                 " --args " BIN_DIR "/bootsim --images efi platforms/laptop.yaml 2>&1");
  std::remove(script);

  EXPECT_TRUE(std::regex_search(After(out, "stop"),
                                std::regex(R"(#0 +ShowScreen \(This=0x[0-9a-f]+, PromptKind=0\) at [^ ]*bootscreen/)"
                                           R"(screen\.cpp:[0-9]+\n[0-9]+\t.*gBootServices)")))
      << out;
  EXPECT_TRUE(std::regex_search(After(out, "prompt"), std::regex(R"(^\$[0-9]+ = 0$)"))) << out;
  EXPECT_NE(After(out, "guid").find("= DIAG_SCREEN_PROTOCOL (FEF58C89-F74B-4AA8-A9A5-03B5AB82232D)"), std::string::npos)
      << out;
  std::string status = After(out, "status");
  EXPECT_NE(status.find("= EFI_NOT_FOUND\n"), std::string::npos) << out;
  EXPECT_NE(status.find("= EFI_SUCCESS\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(After(out, "path"), std::regex(R"(= 0x[0-9a-f]+ PciRoot\(0x0\)/Pci\(0x)"))) << out;
  EXPECT_TRUE(std::regex_search(After(out, "text"), std::regex(R"(= 0x[0-9a-f]+ u"NVMe Device: WDC PC SN720 .*")")))
      << out;
  std::string images = After(out, "images");
  EXPECT_NE(images.find("boot 1 of 3 (platforms/laptop.yaml)"), std::string::npos) << out;
  for (const char *name : {"bootscreen", "bootpolicy", "platforminfo"}) {
    EXPECT_TRUE(
        std::regex_search(images, std::regex(std::string("0x[0-9a-f]+ +0x[0-9a-f]+ native ") + name + " +[^ ]*/" +
                                             name + R"(\.efi\n +symbols [^ ]*/)" + name + R"(\.debug)")))
        << name << "\n"
        << out;
  }
  // On to the end: the report's summary, and the program's exit.
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(out.find("received signal"), std::string::npos) << out;
}

} // namespace
