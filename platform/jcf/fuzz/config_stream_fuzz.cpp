// libFuzzer target of the configuration stream: any input is parsed without a fault, and a
// stream that parses is written, and its written form reads back to the same written form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jcf_stream.h"

namespace {

std::string bytes_of(const JCF::String& s) {
  JCF::CharStar c = s.c_str();
  return std::string(static_cast<const char*>(c), s.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JCF::String text;
  text.assign(reinterpret_cast<const char*>(data), size);
  JCF::AgentConfig config;
  if (!JCF::ConfigParser::parseConfigFromStream(text, config)) return 0;
  JCF::String written;
  if (!JCF::ConfigWriter(true).writeStream(config, written)) abort();
  JCF::AgentConfig again;
  JCF::String rewritten;
  if (!JCF::ConfigParser::parseConfigFromStream(written, again) ||
      !JCF::ConfigWriter(true).writeStream(again, rewritten) ||
      bytes_of(rewritten) != bytes_of(written))
    abort();
  return 0;
}
