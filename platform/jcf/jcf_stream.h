// The configuration stream: the text form of an agent configuration, read by the parser and
// written by the writer. UTF-8 lines ending in LF or CR LF:
//   [instance NAME]   starts an instance
//   [section NAME]    starts a section of the current instance
//   KEY=VALUE         an entry of the current section; the value is all after the first "="
// Empty lines and lines beginning "#" are passed over. No value holds a line end: there are
// no escapes.
#pragma once

#include "jcf_config.h"
#include "jcf_string.h"

namespace JCF {

class ConfigParser {
 public:
  // Adds the stream's instances to the configuration. False, the configuration as it was,
  // for any other line; an entry before a section or a section before an instance; an empty
  // or repeated instance, section or key in its parent; a NUL or a control character other
  // than TAB (a CR only before LF); and an instance name that would leave the directory or
  // the field it is put into as a file name or word: ".", "..", or one holding "/", "\", "~"
  // or a double quote.
  static bool parseConfigFromStream(const String& text, AgentConfig& config);
};

class ConfigWriter {
 public:
  // With blank_lines, an empty line stands between two instances.
  explicit ConfigWriter(bool blank_lines) : blank_lines_(blank_lines) {}
  // Writes every instance, section and entry in order, LF after each line. False, the text
  // untouched, when a name, key or value has no form that the parser reads back as it is.
  bool writeStream(const AgentConfig& config, String& text) const;

 private:
  bool blank_lines_;
};

}  // namespace JCF
