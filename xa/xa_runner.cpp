#include "xa_runner.h"

#include <string>

#include "jcf_process.h"
#include "jcf_util.h"
#include "xa.h"
#include "xa_report.h"
#include "xa_stdio.h"

namespace xa {

namespace {

// A word of the command line, in double quotes when it holds a blank or a tab, so that the
// command's splitting keeps it whole.
std::string word(const std::string& text) {
  if (text.find_first_of(" \t") == std::string::npos) return text;
  return "\"" + text + "\"";
}

// The switch of each command type and whether its argument is the create form.
struct CommandType {
  int type;
  const char* option;
  bool create;
};

constexpr CommandType kCommandTypes[] = {
    {JSTCONFG_CREATE, "-ci", true},
    {JSTCONFG_REMOVE, "-ui", false},
    {JSTCONFG_GET, "-gi", false},
    {JSTCONFG_PUT, "-pi", false},
};

constexpr char kFullProductCode[] = "JSV";

// Copies a child's stream, in pieces of up to 1024 bytes, to the text when one is given,
// else to the descriptor.
void copy_stream(JCF::InputStream& stream, JCF::String* text, int fd) {
  char piece[1024];
  for (int n; (n = stream.read(piece, sizeof piece)) > 0;) {
    if (text) {
      JCF::String part;
      part.assign(piece, static_cast<size_t>(n));
      text->append(part);
    } else {
      write_all(fd, std::string_view(piece, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

int runJstConfg(int type, const JCF::String& instance_name) {
  XA_FUNCTION("runJstConfg");
  JCF::String home_text;
  JCF::Util::getOstrelHomeDir(home_text);
  std::string home = text_of(home_text);
  std::string name = text_of(instance_name);
  const CommandType* command_type = nullptr;
  for (const CommandType& t : kCommandTypes)
    if (t.type == type) command_type = &t;
  if (!command_type) {
    XA_ERROR("Invalid jstconfg command type '%d' passed to runJstConfg", type);
    return 1;
  }
  std::string argument = std::string(command_type->option) + kFullProductCode;
  if (command_type->create)
    argument += "~" + home + "RUNHUB6_x64/JSVRZA_" + name + ".ini~" + name;
  else
    argument += name;
  std::string command = word(home + "InstallPMX/jstconfg") + " " + word(argument);
  XA_TRACE("Issuing command '%s'", command.c_str());
  int exit_code = 0;
  if (!runCommand(JCF::String(command.c_str()), JCF::String(), exit_code)) {
    XA_ERROR_BLANK("Unabled to run jstconfg to add instance");
    return 6;
  }
  // A tool that ran and failed made or removed nothing: no success to report.
  if (exit_code != 0) {
    XA_ERROR_BLANK("jstconfg ended with exit code %d", exit_code);
    return 6;
  }
  return 0;
}

bool runCommand(const JCF::String& command, const JCF::String& input, int& exit_code,
                JCF::String* output, JCF::String* error) {
  XA_FUNCTION("runCommand");
  const std::string command_text = text_of(command);
  XA_TRACE("Running command: %s", command_text.c_str());
  JCF::Process process(command);
  if (!process.start()) {
    XA_ERROR("Error running command: %s", command_text.c_str());
    return false;
  }
  JCF::OutputStream& in = process.getStdIn();
  if (input.length() != 0) {
    XA_TRACE("Writing stdin");
    JCF::CharStar bytes = input.c_str();
    in.write(bytes, input.length());
  }
  in.close();
  if (!process.wait(exit_code)) {
    XA_ERROR_BLANK("Error waiting for process");
    return false;
  }
  copy_stream(process.getStdOut(), output, std_descriptors().out);
  copy_stream(process.getStdErr(), error, std_descriptors().err);
  return true;
}

}  // namespace xa
