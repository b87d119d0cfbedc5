// The process environment behind one lock, and the masking of secrets in texts.
#include <stdlib.h>
#include <string.h>

#include <cctype>

#include "jut.h"

namespace jut {

namespace {
std::recursive_mutex& env_mutex() {
  static std::recursive_mutex m;
  return m;
}

bool ieq_prefix(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[at + i])) !=
        std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

struct PasswordOption {
  size_t length = 0;   // of the option word with its dash; 0: none
  bool glued = false;  // "-password" with the value glued to it
};

// The password option that begins at i, in every spelling the option tables take: "-pas" to
// "-password" (its value the next word), or "-password" and the value in one word.
PasswordOption password_option(std::string_view text, size_t i) {
  if (text[i] != '-' || (i > 0 && is_name_char(text[i - 1]))) return {};
  size_t end = i + 1;
  while (end < text.size() && is_name_char(text[end])) ++end;
  const size_t word = end - i - 1;
  constexpr std::string_view kOption = "password";
  if (word >= 3 && word <= kOption.size() && ieq_prefix(text, i + 1, kOption.substr(0, word)))
    return {word + 1, false};
  if (word > kOption.size() && ieq_prefix(text, i + 1, kOption))
    return {kOption.size() + 1, true};
  return {};
}
}  // namespace

std::unique_lock<std::recursive_mutex> env_lock() {
  return std::unique_lock<std::recursive_mutex>(env_mutex());
}

std::optional<std::string> get_env(const std::string& name) {
  auto lock = env_lock();
  const char* v = getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  auto lock = env_lock();
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  auto lock = env_lock();
  unsetenv(name.c_str());
}

std::string expand_env(std::string_view text) {
  auto lock = env_lock();
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%') {
      size_t end = text.find('%', i + 1);
      if (end != std::string_view::npos && end > i + 1) {
        std::string name(text.substr(i + 1, end - i - 1));
        if (const char* v = getenv(name.c_str())) {
          out += v;
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

bool is_secret_name(std::string_view name) {
  for (size_t i = 0; i + 8 <= name.size(); ++i)
    if (ieq_prefix(name, i, "PASSWORD")) return true;
  return false;
}

bool may_hold_secrets(std::string_view text) {
  if (text.empty()) return false;
  return memchr(text.data(), '=', text.size()) != nullptr ||
         memchr(text.data(), '-', text.size()) != nullptr;
}

std::string mask_secrets(std::string_view text) {
  static const std::string mask = "********";
  if (!may_hold_secrets(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The password option: the next word is the secret, or the rest of the word when the
    // secret is glued to it.
    const PasswordOption option = password_option(text, i);
    if (option.glued) {
      out.append(text.substr(i, option.length));
      size_t k = i + option.length;
      while (k < text.size() && text[k] != ' ' && text[k] != '\t' && text[k] != '\n') ++k;
      out += mask;
      i = k;
      continue;
    }
    if (option.length > 0) {
      out.append(text.substr(i, option.length));
      i += option.length;
      size_t j = i;
      if (j < text.size() && text[j] == '=') {
        out += '=';
        ++j;
      } else {
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) out += text[j++];
      }
      if (j < text.size() && text[j] != '\n') {
        char quote = (text[j] == '"' || text[j] == '\'') ? text[j] : 0;
        size_t k = j + (quote ? 1 : 0);
        while (k < text.size() && text[k] != '\n' &&
               (quote ? text[k] != quote : (text[k] != ' ' && text[k] != '\t')))
          ++k;
        if (quote && k < text.size() && text[k] == quote) ++k;
        out += mask;
        i = k;
      } else {
        i = j;
      }
      continue;
    }
    // NAME=value where NAME names a secret: the value runs to the end of the line. Blanks may
    // stand before the "=" (an ini file's reader cuts them), and the name may be quoted.
    if (is_name_char(text[i]) && (i == 0 || !is_name_char(text[i - 1]))) {
      size_t j = i;
      while (j < text.size() && is_name_char(text[j])) ++j;
      size_t eq = j;
      if (eq < text.size() && text[eq] == '"' && i > 0 && text[i - 1] == '"') ++eq;
      while (eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
      if (eq < text.size() && text[eq] == '=' && is_secret_name(text.substr(i, j - i))) {
        out.append(text.substr(i, eq - i + 1));
        size_t k = eq + 1;
        while (k < text.size() && text[k] != '\n' && text[k] != '\r') ++k;
        if (k > eq + 1) out += mask;
        i = k;
        continue;
      }
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace jut

const char* UTL1_GetEnv(const char* name, int /*flags*/) {
  if (!name) return nullptr;
  auto lock = jut::env_lock();
  return getenv(name);
}

int UTL1_PutEnv(const char* assignment) {
  if (!assignment) return -1;
  const char* eq = strchr(assignment, '=');
  if (!eq || eq == assignment) return -1;
  std::string name(assignment, eq - assignment);
  auto lock = jut::env_lock();
  return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

void UTL1_ToUpper(char* text, int length) {
  if (!text) return;
  for (int i = 0; i < length && text[i]; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}
