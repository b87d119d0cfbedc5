// Answer files of the recorded 2022 set with blocks of its own, for the tests and benchmarks of
// the delivered control files: a block of the set picked out, and servers that hold long lists
// (the process view's block or the database list of request 6 answering as many rows as asked).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace prod_run {

// The lines of an answer file's block that starts after the first line holding `marker` (its
// comment) or that holds it (a row), from its "answer" line to its "end".
std::vector<std::string> block_of(const std::vector<std::string>& lines,
                                  const std::string& marker);

// The lines of the 2022 set in the directory of the production answers.
std::vector<std::string> prod_lines(const std::string& prod_dir);

// The process view's block with `sessions` sessions: the server's own below 50, session 52
// running, every tenth session waiting for 52's lock (blocked), the others sleeping.
std::string session_blocks(const std::string& prod_dir, int sessions);
bool session_blocked(int id);
constexpr int kBlockingSession = 52;

// The statement list's block (JSVSQL without a process id) on the same server: a short text a
// session, in the statement's order: the other sessions, then the blocked ones, then those
// that block another (blocked themselves or not), each part by session id.
std::string statement_blocks(const std::string& prod_dir, int sessions);
// The same for a server whose sessions play the roles given.
enum class SessionRole { other = 0, blocked = 1, blocking = 2 };
std::string statement_blocks(const std::string& prod_dir, int sessions,
                             const std::function<SessionRole(int)>& role);

// Request 6's database list of `databases` databases: master, tempdb, model and msdb first,
// the 2022 set's three user databases last (they have counters, so a full pass ends on them),
// generated ones between them from id 9 on (the last of 32,767 databases takes the free id 6;
// every seventh open to its owner alone, every eleventh to one user), with each generated
// database's own entry read by its name. Without
// `accessible` the login has no access to the generated databases (no user in them), which
// spares the request their space, transactions, files and tables.
std::string database_blocks(const std::string& prod_dir, int databases, bool accessible);
constexpr int kFirstGeneratedDatabase = 9;
bool database_dbo_only(int id);
bool database_single_user(int id);

// The database summary's counts and the detail's option field that each counts ("Yes").
const std::map<std::string, std::string>& database_option_counts();

// Writes an answer file in `dir` that includes the 2022 set and replaces its blocks of the
// same texts with `own`; its path.
std::string write_answers(const std::string& prod_dir, const std::string& dir,
                          const std::string& source, const std::string& own);

}  // namespace prod_run
