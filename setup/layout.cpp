// The one routine that writes a layout, the comment block of every instance ini file and the
// values that several layouts share.
#include "layout.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "textlines.h"

namespace {
// Turns tables of lines into generated text, and reads the same tables back to find the ini
// entries that hold placeholders. write_layout sends the lines to the list in table order, with
// values from functions that share one WriteContext. placeholder_forms walks an ini body with an
// unfilled configuration and lets form_of split each entry into fixed and variable text, so a
// changed table line reaches both uses.
constexpr const char* kRule =
    ";******************************************************************************\n";

// These lines go through the same formatting as lines with values, so a percent sign added here
// has to be doubled.
const LayoutLine kHeadLines[] = {
    {";\n"},
    {kRule},
    {";*\n"},
    {";*  Instance configuration of a database monitoring agent, made at installation.\n"},
    {";*  The installer reads it to make the instance's registry settings and its two\n"},
    {";*  services; the words between two \"@\" are filled in by the installer.\n"},
    {";*  The file is made again whenever the instance is configured: settings that\n"},
    {";*  are to stay belong in a section [Override Local Settings] at its end, which\n"},
    {";*  is carried over into the new file.\n"},
    {";*\n"},
    {kRule},
    {";\n"},
    {";This file is generated from jmbntsup program.\n"},
    {";\n"},
    {"\n"},
};
}  // namespace

const LayoutPart kIniHead = part(kHeadLines);

void write_layout(int level, const LayoutPart& part, WriteContext& ctx) {
  for (size_t i = 0; i < part.count; ++i) {
    const LayoutLine& line = part.lines[i];
    // An action writes its line by itself; the other fields, the empty format included, are not
    // read.
    if (line.action) {
      (ctx.list.*line.action)();
      continue;
    }
    const char* format = line.choose && line.choose(ctx) ? line.alternative : line.format;
    // Text wins when both text and number are set. A line with neither is still formatted, which
    // turns "%%" into "%".
    if (line.text)
      ctx.list.WriteConfigLog(level, format, line.text(ctx).c_str());
    else if (line.number)
      ctx.list.WriteConfigLog(level, format, line.number(ctx));
    else
      ctx.list.WriteConfigLog(level, format, "");
  }
}

const IniLayout* ini_layout_of(int type) {
  for (const IniLayout* layout : {&kOracleIni, &kSybaseIni, &kMssqlIni})
    if (layout->db_type == type) return layout;
  return nullptr;
}

namespace {

// Undoes printf's doubling. The search goes on behind the sign that is kept, so "%%%%" becomes
// "%%" and not "%".
std::string unescaped(std::string text) {
  for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
    text.erase(at, 1);
  return text;
}

// The form of one line, when its value holds a placeholder of the generation's own.
std::optional<PlaceholderForm> form_of(std::string format, TextOf text, WriteContext& ctx) {
  if (format.ends_with("\n")) format.pop_back();
  size_t eq = format.find('=');
  if (eq == std::string::npos || format.starts_with(";") || format.starts_with("[")) return {};
  PlaceholderForm form;
  form.name = blanks_cut(format.substr(0, eq));
  std::string value = format.substr(eq + 1);
  size_t slot = value.find("%s");
  if (slot == std::string::npos) {
    form.before = unescaped(value);
  } else {
    // A placeholder of the list (the directories, the port) is the generation's text; any
    // other value comes from the configuration.
    std::string filled = text ? text(ctx) : "";
    // For "(2 135 %s)" and a port text with "@", the whole value becomes fixed text. For "%s.EXE
    // -Hkey ..." and "JNC10COL", the name is the variable part and ".EXE -Hkey ..." goes into
    // after.
    if (filled.find('@') != std::string::npos) {
      form.before = unescaped(value.substr(0, slot)) + filled + unescaped(value.substr(slot + 2));
    } else {
      form.before = unescaped(value.substr(0, slot));
      form.variable = true;
      form.after = unescaped(value.substr(slot + 2));
    }
  }
  if ((form.before + form.after).find('@') == std::string::npos) return {};
  return form;
}

}  // namespace

std::vector<PlaceholderForm> placeholder_forms(int type) {
  std::vector<PlaceholderForm> forms;
  const IniLayout* layout = ini_layout_of(type);
  if (!layout) return forms;
  DbConfigList list;
  list.SetConsoleEcho(0);
  DbConfig config;
  WriteContext ctx{list, config};
  for (size_t i = 0; i < layout->body.count; ++i) {
    const LayoutLine& line = layout->body.lines[i];
    if (line.number) continue;  // a number holds no placeholder
    // Which of two formats gets written depends on the configuration, so both are examined, and
    // the result can hold several forms of one name.
    std::vector<std::pair<const char*, TextOf>> variants;
    if (line.action == &DbConfigList::WriteIniBinPath) {
      variants.push_back({kIniBinPathLine, kBinPlaceholder});
    } else if (!line.action) {
      variants.push_back({line.format, line.text});
      if (line.alternative) variants.push_back({line.alternative, line.text});
    }
    for (const auto& [format, text] : variants)
      if (auto form = form_of(format, text, ctx)) forms.push_back(*form);
  }
  return forms;
}

std::string format_path(const char* format, const std::string& first, const std::string& second) {
  // The first call only measures: "%s/Oracle_%s.bat" with "C:/etc" and "ORCL" gives 22, so 23
  // characters are made and the zero is cut off again. A failed or empty result ends as an empty
  // string.
  int n = snprintf(nullptr, 0, format, first.c_str(), second.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
  text.resize(text.size() - 1);
  return text;
}

int service_number(WriteContext& ctx) { return static_cast<int>(ctx.service_number); }

bool named_instance(WriteContext& ctx) {
  // A negative value means not asked yet; the answer stays in the context for later lines.
  if (ctx.named < 0) ctx.named = ctx.list.IsNamedInstanceHome(ctx.config.GetHomeDir().c_str());
  return ctx.named == 1;
}

// Needs ctx.history_format, which is null by default, so an ini table must not use this value:
// placeholder_forms leaves it unset.
std::string history_dir(WriteContext& ctx) {
  return format_path(ctx.history_format, ctx.list.GetEtcPath(PATH_EFFECTIVE),
                     ctx.config.GetServerName());
}
