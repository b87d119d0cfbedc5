// The recorded tests' fixture: settings, server, jsvsqlctl runs and journal counts.
#include "sqlreq_recorded_support.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace sqlreq_test {

std::string journal_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

bool request_error_says(const std::string& messages, const std::vector<std::string>& texts) {
  // "MSS0910E (time) (pid)text": an id of three capitals and four digits, E; MSU is the access
  // layer's.
  const std::regex error_line("^(?!MSU)[A-Z]{3}[0-9]{4}E ");
  std::istringstream in(messages);
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, error_line)) continue;
    if (std::all_of(texts.begin(), texts.end(),
                    [&](const std::string& t) { return line.find(t) != std::string::npos; }))
      return true;
  }
  return false;
}

void RecordedRequests::SetUpRecorded(const std::string& prefix,
                                     const std::vector<const char*>& unset) {
  static int counter = 0;
  odbc_test::use_recorded_server(kRecordedPassword);
  dir_ = jmb_test::make_dir(prefix + std::to_string(counter++));
  jut::set_env("COLL_DB_TIMEOUT", "20");
  jut::set_env("TMPDIR", dir_);
  for (const char* name : unset) jut::unset_env(name);
}

void RecordedRequests::TearDown() {
  if (server_) server_->Stop();
}

void RecordedRequests::Serve(const char* answers, const std::string& fault) {
  served_ = answers;
  std::vector<std::string> arguments;
  if (!fault.empty()) arguments = {"--fail", fault};
  const std::string file =
      answers[0] == '/' ? answers : std::string(JMB_TDS_FIXTURES) + "/" + answers;
  server_ = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{file, kRecordedPassword, 300, arguments});
  ASSERT_TRUE(server_->ok()) << server_->Errors();
  jut::set_env("COLL_PORT", std::to_string(server_->port()));
}

Ctl RecordedRequests::Run(const std::string& args, const std::string& settings,
                          const std::string& input) {
  Ctl c;
  std::string command = (input.empty() ? "" : input + " | ") +
                        (settings.empty() ? "" : "env " + settings + " ") + "timeout 120 " +
                        jmb_test::bin_path("jsvsqlctl") + " " + args + " 2> " + dir_ + "/err";
  c.out = jmb_test::run_command(command, &c.status);
  c.err = jmb_test::read_file(dir_ + "/err");
  EXPECT_EQ(c.out.find(kRecordedPassword), std::string::npos);
  EXPECT_EQ(c.err.find(kRecordedPassword), std::string::npos);
  return c;
}

int RecordedRequests::Count(const std::string& text) {
  std::vector<std::string> lines = server_->Journal();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

void RecordedRequests::ExpectPastTheCap(const CapCase& c,
                                        std::string (*shown)(const std::string&)) {
  SCOPED_TRACE(c.name);
  if (!server_ || served_ != c.answers) Serve(c.answers);
  Ctl ctl = Run(c.words);
  EXPECT_EQ(ctl.status, c.status) << ctl.err.substr(0, 2000);
  std::string out = shown != nullptr ? shown(ctl.out) : ctl.out;
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.rows);
  EXPECT_EQ(out.substr(0, out.find('\n')), c.first);
  size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  EXPECT_EQ(end == std::string::npos ? out.substr(0, out.size() - 1)
                                     : out.substr(end + 1, out.size() - end - 2),
            c.last);
  EXPECT_NE(ctl.err.find(c.said), std::string::npos) << ctl.err.substr(0, 2000);
}

}  // namespace sqlreq_test
