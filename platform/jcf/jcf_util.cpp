#include "jcf_util.h"

#include "jut.h"

namespace JCF {

bool Util::getOstrelHomeDir(String& dir) {
  std::string home = jut::get_env("OSTREL_HOME").value_or("");
  if (home.empty()) {
    dir.clear();
    return false;
  }
  if (home.back() != '/') home += '/';
  dir = String(home.c_str());
  return true;
}

bool Util::getOstrelConfigDir(String& dir) {
  if (!getOstrelHomeDir(dir)) return false;
  dir.append(String("RUNHUB6_x64/"));
  return true;
}

}  // namespace JCF
