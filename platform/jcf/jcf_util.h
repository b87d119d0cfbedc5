// The product's directories: its home, from OSTREL_HOME, and its configuration directory.
#pragma once

#include "jcf_string.h"

namespace JCF {

class Util {
 public:
  // OSTREL_HOME with a "/" added when it lacks one. False, and the string emptied, when
  // OSTREL_HOME is unset or empty.
  static bool getOstrelHomeDir(String& dir);
  // The home followed by "RUNHUB6_x64/". The string comes in holding the product code, which
  // changes nothing: every product of the home shares that directory. False as above.
  static bool getOstrelConfigDir(String& dir);
};

}  // namespace JCF
