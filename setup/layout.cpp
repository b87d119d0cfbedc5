// The one routine that writes a layout, the comment block of every instance ini file and the
// values that several layouts share.
#include "layout.h"

#include <cstdio>

namespace {
constexpr const char* kRule =
    ";******************************************************************************\n";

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
    if (line.action) {
      (ctx.list.*line.action)();
      continue;
    }
    const char* format = line.choose && line.choose(ctx) ? line.alternative : line.format;
    if (line.text)
      ctx.list.WriteConfigLog(level, format, line.text(ctx).c_str());
    else if (line.number)
      ctx.list.WriteConfigLog(level, format, line.number(ctx));
    else
      ctx.list.WriteConfigLog(level, format, "");
  }
}

std::string format_path(const char* format, const std::string& first, const std::string& second) {
  int n = snprintf(nullptr, 0, format, first.c_str(), second.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
  text.resize(text.size() - 1);
  return text;
}

int service_number(WriteContext& ctx) { return static_cast<int>(ctx.service_number); }

bool named_instance(WriteContext& ctx) {
  if (ctx.named < 0) ctx.named = ctx.list.IsNamedInstanceHome(ctx.config.GetHomeDir().c_str());
  return ctx.named == 1;
}

std::string history_dir(WriteContext& ctx) {
  return format_path(ctx.history_format, ctx.list.GetEtcPath(PATH_EFFECTIVE),
                     ctx.config.GetServerName());
}
