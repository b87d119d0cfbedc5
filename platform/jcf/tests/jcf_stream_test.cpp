// The configuration stream: what the parser reads the writer gives back in its written form,
// every line the parser must refuse leaves the configuration as it was, and the model's array
// guards its count.
#include <gtest/gtest.h>

#include <string>

#include "jcf_config.h"
#include "jcf_stream.h"

namespace {

JCF::String text_of(const std::string& s) {
  JCF::String t;
  t.assign(s.data(), s.size());
  return t;
}

std::string bytes_of(const JCF::String& s) {
  JCF::CharStar c = s.c_str();
  return std::string(static_cast<const char*>(c), s.length());
}

std::string written(const JCF::AgentConfig& config, bool blank_lines = false) {
  JCF::String out;
  EXPECT_TRUE(JCF::ConfigWriter(blank_lines).writeStream(config, out));
  return bytes_of(out);
}

std::string value_of(const JCF::AgentConfig& config, const char* instance, const char* section,
                     const char* key) {
  JCF::InstanceConfig* i = config.getInstance(instance);
  JCF::ConfigSection* s = i ? i->getSection(section, "") : nullptr;
  JCF::String v("<absent>");
  if (s) s->getEntryValue(key, v);
  return bytes_of(v);
}

struct RoundTrip {
  const char* what;
  std::string input;
  std::string written;  // the form the writer gives
};

TEST(ConfigStream, ParsedStreamsAreWrittenBackInTheirWrittenForm) {
  const std::string big(1 << 20, 'v');
  const RoundTrip cases[] = {
      {"two instances keep their order",
       "[instance B]\n[section DBSETTINGS]\ndb_login=sa\n[instance A]\n[section S]\nk=1\n",
       "[instance B]\n[section DBSETTINGS]\ndb_login=sa\n[instance A]\n[section S]\nk=1\n"},
      {"CR LF line ends are read as LF",
       "[instance A]\r\n[section S]\r\nk=v\r\n", "[instance A]\n[section S]\nk=v\n"},
      {"comment and empty lines are passed over",
       "# made by hand\n\n[instance A]\n#[section X]\n[section S]\n\nk=v", "[instance A]\n[section S]\nk=v\n"},
      {"a value keeps its = signs, tabs and blanks at both ends",
       "[instance A]\n[section S]\nk= a=b\tc  \n", "[instance A]\n[section S]\nk= a=b\tc  \n"},
      {"an empty value stays an entry", "[instance A]\n[section S]\nk=\n",
       "[instance A]\n[section S]\nk=\n"},
      {"an instance without sections", "[instance A]\n", "[instance A]\n"},
      {"a 1 MiB value", "[instance A]\n[section S]\nk=" + big + "\n",
       "[instance A]\n[section S]\nk=" + big + "\n"},
      {"an empty stream", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JCF::AgentConfig config;
    ASSERT_TRUE(JCF::ConfigParser::parseConfigFromStream(text_of(c.input), config));
    std::string out = written(config);
    EXPECT_EQ(out, c.written);
    JCF::AgentConfig again;
    ASSERT_TRUE(JCF::ConfigParser::parseConfigFromStream(text_of(out), again));
    EXPECT_EQ(written(again), out);
  }
}

TEST(ConfigStream, ParsedValuesAndOrderAreThoseOfTheStream) {
  JCF::AgentConfig config;
  ASSERT_TRUE(JCF::ConfigParser::parseConfigFromStream(
      "[instance B]\n[section DBSETTINGS]\ndb_home=/opt/mssql \n[instance A]\n", config));
  JCF::Array<JCF::String> names = config.getInstanceNames();
  ASSERT_EQ(names.count(), 2u);
  EXPECT_TRUE(names[0] == "B");
  EXPECT_TRUE(names[1] == "A");
  EXPECT_EQ(value_of(config, "B", "DBSETTINGS", "db_home"), "/opt/mssql ");
  EXPECT_EQ(value_of(config, "B", "DBSETTINGS", "db_login"), "<absent>");
  EXPECT_EQ(config.getInstance("B")->getSection("DBSETTINGS", "X"), nullptr);
  EXPECT_EQ(config.getInstance("b"), nullptr);
  EXPECT_THROW(names[2], JCF::IndexOutOfBoundsException);
  EXPECT_THROW(JCF::AgentConfig().getInstanceNames()[0], JCF::IndexOutOfBoundsException);
}

TEST(ConfigStream, RefusedStreamsLeaveTheConfigurationAsItWas) {
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"an entry before any section", "[instance A]\nk=v\n"},
      {"a section before any instance", "[section S]\n[instance A]\n"},
      {"a line of no form", "[instance A]\n[section S]\njust words\n"},
      {"an unknown header", "[instance A]\n[group S]\n"},
      {"a header without its closing bracket", "[instance A\n"},
      {"an empty instance name", "[instance ]\n"},
      {"an empty section name", "[instance A]\n[section ]\n"},
      {"an empty key", "[instance A]\n[section S]\n=v\n"},
      {"a repeated instance", "[instance A]\n[instance B]\n[instance A]\n"},
      {"a repeated section", "[instance A]\n[section S]\n[section S]\n"},
      {"a repeated key", "[instance A]\n[section S]\nk=1\nk=2\n"},
      {"a NUL in a value", std::string("[instance A]\n[section S]\nk=a\0b\n", 26)},
      {"a NUL in a comment", std::string("#\0\n", 3)},
      {"a lone CR", "[instance A]\n[section S]\nk=a\rb\n"},
      {"an escape character", "[instance A]\n[section S]\nk=\x1b[2J\n"},
      {"a CR without LF at the end", "[instance A]\r"},
      {"an instance name with /", "[instance a/b]\n"},
      {"an instance name with \\", "[instance a\\b]\n"},
      {"an instance name with ~", "[instance a~b]\n"},
      {"an instance name with a double quote", "[instance a\"b]\n"},
      {"the instance name .", "[instance .]\n"},
      {"the instance name ..", "[instance ..]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JCF::AgentConfig config;
    ASSERT_TRUE(JCF::ConfigParser::parseConfigFromStream("[instance KEEP]\n", config));
    EXPECT_FALSE(JCF::ConfigParser::parseConfigFromStream(text_of(c.input), config));
    EXPECT_EQ(written(config), "[instance KEEP]\n");
    // The instances taken back are not found any more, and may come again.
    EXPECT_NE(config.getInstance("KEEP"), nullptr);
    EXPECT_EQ(config.getInstance("A"), nullptr);
    EXPECT_TRUE(JCF::ConfigParser::parseConfigFromStream("[instance A]\n", config));
  }
}

TEST(ConfigStream, WriterRefusesWhatCannotBeReadBack) {
  const struct {
    const char* what;
    const char* instance;
    const char* key;
    const char* value;
  } cases[] = {
      {"a value with a line end", "A", "k", "a\nb"},
      {"a value with a CR", "A", "k", "a\r"},
      {"a key with =", "A", "k=x", "v"},
      {"a key that reads as a comment", "A", "#k", "v"},
      {"a key that reads as a header", "A", "[section X]", "v"},
      {"an empty key", "A", "", "v"},
      {"an instance name that leaves its directory", "..", "k", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JCF::AgentConfig config;
    config.createInstance(c.instance)->addSection("S")->writeEntry(c.key, c.value);
    JCF::String out("untouched");
    EXPECT_FALSE(JCF::ConfigWriter(true).writeStream(config, out));
    EXPECT_EQ(bytes_of(out), "untouched");
  }
}

TEST(ConfigStream, BuiltConfigurationIsWrittenInOrder) {
  JCF::AgentConfig config;
  JCF::ConfigSection* s = config.createInstance("INST1")->addSection("DBSETTINGS");
  s->writeEntry("db_login", "sa");
  s->writeEntry("db_ver", "15.0");
  s->writeEntry("db_login", "other");  // rewritten in its place
  EXPECT_EQ(config.createInstance("INST1")->addSection("DBSETTINGS"), s);
  config.createInstance("INST2");
  EXPECT_EQ(written(config, true),
            "[instance INST1]\n[section DBSETTINGS]\ndb_login=other\ndb_ver=15.0\n\n"
            "[instance INST2]\n");
}

}  // namespace
