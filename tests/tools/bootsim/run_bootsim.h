// Runs the built bootsim from the source root and keeps its exit status and both outputs.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bootsim_test {

struct Outcome {
  int status;
  std::string out, err;
};

inline Outcome Bootsim(const std::string &args) {
  char dir[] = "/tmp/bootsim-testXXXXXX";
  std::string tmp = mkdtemp(dir);
  std::string cmd = "cd " SOURCE_ROOT " && " BIN_DIR "/bootsim " + args + " >" + tmp + "/out 2>" + tmp + "/err";
  int rc = std::system(cmd.c_str());
  auto slurp = [](const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  Outcome r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp + "/out"), slurp(tmp + "/err")};
  std::system(("rm -rf " + tmp).c_str());
  return r;
}

} // namespace bootsim_test
