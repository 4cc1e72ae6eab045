// Running dmidecode on a dump the way a user would, for the SMBIOS tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace smbios_test {

inline std::string DmidecodePath() {
  for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/usr/local/sbin/"}) {
    std::string path = std::string(dir) + "dmidecode";
    if (access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

#define SKIP_WITHOUT_DMIDECODE()                                                                                       \
  if (::smbios_test::DmidecodePath().empty())                                                                          \
  GTEST_SKIP() << "dmidecode is not installed (cmake/install-deps.sh installs it); the dump cannot be "                \
                  "checked"

// dmidecode --from-dump FILE (plus `args`), stdout and stderr together.
inline std::string RunDmidecode(const std::string &dump, const std::string &args = "") {
  const std::string cmd = DmidecodePath() + " --from-dump '" + dump + "' " + args + " 2>&1";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) {
    return "popen failed";
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

// What dmidecode says about a table or structure it considers broken.
inline std::vector<std::string> MalformedMarks(const std::string &out) {
  std::vector<std::string> found;
  for (const char *mark : {"Wrong DMI", "Invalid entry length", "broken", "TRUNCATED", "BAD INDEX", "OUT OF SPEC",
                           "Bad checksum", "unreachable", "Invalid", "truncated"}) {
    if (out.find(mark) != std::string::npos) {
      found.push_back(mark);
    }
  }
  return found;
}

// The block dmidecode prints for one handle ("Handle 0x0012, DMI type 17, 40 bytes" up to the blank line).
inline std::string HandleBlock(const std::string &out, const std::string &header_start) {
  const size_t at = out.find(header_start);
  if (at == std::string::npos) {
    return "";
  }
  const size_t end = out.find("\n\n", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every block of a DMI type, in table order.
inline std::vector<std::string> TypeBlocks(const std::string &out, int type) {
  std::vector<std::string> blocks;
  const std::string mark = ", DMI type " + std::to_string(type) + ",";
  size_t pos = 0;
  while ((pos = out.find(mark, pos)) != std::string::npos) {
    const size_t start = out.rfind("Handle 0x", pos);
    const size_t end = out.find("\n\n", pos);
    blocks.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    pos += mark.size();
  }
  return blocks;
}

} // namespace smbios_test
