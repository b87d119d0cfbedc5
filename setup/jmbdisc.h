// The database servers that discovery finds on the machine: one record per server in one of
// four variants by product, collected per database type in a list that owns them; discovery
// itself from the products' registry keys and files; the removal of an instance's files,
// registry key and services; and the discovery messages on standard output.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "winreg.h"

// Database types (db_type); also the index into the server and configuration lists.
constexpr int DB_TYPE_ORACLE = 1;
constexpr int DB_TYPE_SYBASE = 2;
constexpr int DB_TYPE_MSSQL = 3;
constexpr int DB_TYPE_INFORMIX = 4;
// Number of per-type arrays in a list; types 1 to 4 are used.
constexpr int DB_TYPE_SLOTS = 50;
// Servers one array holds at most.
constexpr int MAX_SERVERS_PER_TYPE = 50;

class DbServer {
 public:
  explicit DbServer(int db_type);
  virtual ~DbServer() = default;

  // Completes the record from the server's own files; nothing for most products.
  virtual void ReadDetails() {}
  // Writes the record to an open text stream; the result of the last write.
  virtual int Dump(FILE* out) const = 0;

  int GetDbType() const { return db_type_; }
  void SetDbType(int db_type) { db_type_ = db_type; }
  int GetIsServerValid() const { return is_server_valid_; }
  void SetIsServerValid(int valid) { is_server_valid_ = valid; }
  std::string GetServerName() const { return server_name_; }
  void SetServerName(const char* text) { assign(server_name_, text); }
  std::string GetServiceName() const { return service_name_; }
  void SetServiceName(const char* text) { assign(service_name_, text); }
  std::string GetErrorlogName() const { return errorlog_name_; }
  void SetErrorlogName(const char* text) { assign(errorlog_name_, text); }
  std::string GetHomeDir() const { return home_dir_; }
  void SetHomeDir(const char* text) { assign(home_dir_, text); }
  std::string GetServerVersion() const { return server_version_; }
  void SetServerVersion(const char* text) { assign(server_version_, text); }
  std::string GetConfigFileName() const { return config_file_name_; }
  void SetConfigFileName(const char* text) { assign(config_file_name_, text); }
  std::string GetClusterServer() const { return cluster_server_; }
  void SetClusterServer(const char* text) { assign(cluster_server_, text); }
  std::string GetExtendedParms() const { return extended_parms_; }
  void SetExtendedParms(const char* text) { assign(extended_parms_, text); }
  std::string GetTnsAdmin() const { return tns_admin_; }
  void SetTnsAdmin(const char* text) { assign(tns_admin_, text); }
  std::string GetTcpPort() const { return tcp_port_; }
  void SetTcpPort(const std::string& text) { tcp_port_ = text; }

  // The same server: equal type and name, the name compared without case / exactly.
  bool IsSameServerNoCase(const DbServer& other) const;
  bool IsSameServer(const DbServer& other) const;

 protected:
  // One line of a dump: a format with "%s" and the text it shows, or "%d" and is_server_valid.
  struct DumpLine {
    const char* format;
    std::string (*text)(const DbServer&);
  };
  int dump_lines(FILE* out, const DumpLine* lines, size_t count) const;
  static void assign(std::string& field, const char* text) { field = text ? text : ""; }

 private:
  int db_type_;
  int is_server_valid_ = 1;
  std::string server_name_;
  std::string service_name_;
  std::string errorlog_name_;
  std::string home_dir_;
  std::string server_version_;
  std::string config_file_name_;
  std::string cluster_server_;
  std::string extended_parms_;
  std::string tns_admin_;
  std::string tcp_port_;
};

class DbServerOra : public DbServer {
 public:
  explicit DbServerOra(const char* sid);
  // Completes server_name and errorlog_name, while empty, from the "db_name" and
  // "user_dump_dest" lines of the init file; without an init file, or without a name after
  // reading it, the server is marked not valid.
  void ReadDetails() override;
  int Dump(FILE* out) const override;
  std::string GetSid() const { return sid_; }
  void SetSid(const char* text) { assign(sid_, text); }
  std::string GetInitoraFilename() const { return initora_filename_; }
  void SetInitoraFilename(const char* text) { assign(initora_filename_, text); }

 private:
  std::string sid_;
  std::string initora_filename_;
};

class DbServerSyb : public DbServer {
 public:
  DbServerSyb() : DbServer(DB_TYPE_SYBASE) {}
  int Dump(FILE* out) const override;
  std::string GetMasterDevice() const { return master_device_; }
  void SetMasterDevice(const char* text) { assign(master_device_, text); }

 private:
  std::string master_device_;
};

class DbServerSql : public DbServer {
 public:
  DbServerSql() : DbServer(DB_TYPE_MSSQL) {}
  int Dump(FILE* out) const override;
  std::string GetMasterFile() const { return master_file_; }
  void SetMasterFile(const char* text) { assign(master_file_, text); }

 private:
  std::string master_file_;
};

class DbServerIfx : public DbServer {
 public:
  DbServerIfx() : DbServer(DB_TYPE_INFORMIX) {}
  int Dump(FILE* out) const override;
  std::string GetConfigFile() const { return config_file_; }
  void SetConfigFile(const char* text) { assign(config_file_, text); }

 private:
  std::string config_file_;
};

class DbServerList {
 public:
  explicit DbServerList(const char* list_name);
  DbServerList(const DbServerList&) = delete;
  DbServerList& operator=(const DbServerList&) = delete;
  // Deletes every server, each type's from the last to the first.
  virtual ~DbServerList();

  // Takes the server. An array that already holds 50 servers, or a type outside 0 to 49,
  // refuses it: the server is deleted and null returned; otherwise the server kept.
  DbServer* AddServer(std::unique_ptr<DbServer> server, int type);
  int GetServerCount(int type) const;
  // Throws std::invalid_argument for an index outside 0 to count - 1.
  DbServer* GetServerAt(int index, int type) const;
  // The first server of the type whose name equals the name without case, or null.
  DbServer* FindServerByName(int type, const char* name) const;
  std::string GetName() const { return list_name_; }
  void SetName(const char* name) { list_name_ = name ? name : ""; }
  // ReadDetails on every server of the type in order; the count.
  int ReadServerDetails(int type);
  bool Is64BitWindows() const { return is_64bit_windows_; }
  void Set64BitWindows(bool on) { is_64bit_windows_ = on; }

 private:
  const std::vector<std::unique_ptr<DbServer>>* servers_of(int type) const;

  std::string list_name_;
  std::array<std::vector<std::unique_ptr<DbServer>>, DB_TYPE_SLOTS> servers_;
  bool is_64bit_windows_ = false;
};

// The process-wide switch of discovery messages (on when the library is loaded).
void set_discovery_messages(int on);
// Formats the message, keeps at most 255 characters, writes them to standard output and then
// a line feed; nothing while the switch is off.
void discovery_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// SQL Server discovery: the 2008 and 2005 instances from SQL Server's own registry keys, each
// routine's findings in the discovery log.

// Decides the registry view, sets the list's is_64bit_windows and runs the 2008 routine, then
// the 2005 routine (only when "Software\Wow6432Node" exists).
void DiscoverSqlServers(DbServerList& list);
// Add the instances whose version's major number is 10 or 9.
void DiscoverSqlServers2008(DbServerList& list, REGSAM view);
void DiscoverSqlServers2005(DbServerList& list, REGSAM view);
// True when the digits before the first "." read as a decimal equal the number; a text
// without "." counts as 0.
bool is_major_version(const char* version, int major);
// Appends one line (the text, a blank and a line feed) to the discovery log
// $OSTREL_HOME/RUNHUB6_x64/logs/SV_LocalConfig.log. The first call of the process deletes
// the log of an earlier run; without OSTREL_HOME at that call nothing is ever written.
void local_config_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Oracle, Sybase and Informix discovery.

void DiscoverOracleServers(DbServerList& list);
// One older home key ("Software\Oracle\HOME0" to "HOME4").
void DiscoverOracleLegacyHome(DbServerList& list, const char* key_path);
// One home key of the 10g or 11g form, with the version text it stands for.
void DiscoverOracleHome(DbServerList& list, const char* key_path, const char* version);
// The file named by the parameter file's IFILE line, or the parameter file itself, as the
// last line that is neither empty nor a comment decides; empty when it cannot be opened.
void resolve_init_file(const char* parameter_file, std::string& result);
void DiscoverSybaseServers(DbServerList& list);
void DiscoverInformixServers(DbServerList& list);
// Cuts the characters of the set (a blank when null or empty; its first 19 count) from the
// text in place: mode "L" at the start, "T" (or zero) at the end, "B" both, any case; any
// other mode nothing. Returns where the kept text begins.
char* trim_chars(char* text, char mode, const char* set);
// Upper-cases the text in place and returns it.
char* upper_case(char* text);

// ---------------------------------------------------------------------------------------------
// Instance removal and server lists. Reports go through discovery_message. The one-instance
// forms refuse a name that is empty, "." or "..", or holds "/", "\" or a control character
// ("[DBG] Fail to delete instance [...]"), touching nothing: such a name names no instance of
// its own (an empty one names the key that holds every instance).

// The instance's ini and batch file of the type in the directory; nothing for other types.
// False when a file that is there could not be deleted; each such file goes to *kept (when
// given) as "path: reason".
bool delete_instance_files(const DbServerList& list, int type, const char* dir, const char* name,
                           std::vector<std::string>* kept = nullptr);
// The same for every server of the type in the list.
void delete_instance_files(const DbServerList& list, int type, const char* dir);
// The instance's key tree, then its collector and agent services of the number.
void delete_instance_key(const DbServerList& list, int type, const char* name, int number);
// The key tree of every server of the type, then the services of every number 0 to 49.
void delete_instance_key(const DbServerList& list, int type);
// The key tree of the instance `from` of the type copied under the name `to`, in place of
// any key of that name (or, when both name the same instance, that key itself), with its
// COLL_SERVERID set to `to` and its COLL_SERVICENUMBER to `number`: in one transaction, true
// when done. False, touching nothing, for a type without keys, a name that names no instance
// of its own, or a `from` without key.
bool carry_instance_key(int type, const std::string& from, const std::string& to, int number);
// Deletes the key tree below HKEY_LOCAL_MACHINE and reports it; true when it is gone.
bool remove_instance_key(const char* key_path);
// Deletes the key with all its subkeys, depth first; a path of more than 519 characters, given
// or grown by a subkey's name, fails. True on success.
bool delete_key_tree(HKEY root, const char* key_path);
void delete_all_agent_services(const char* prefix);
// Stops and deletes "<prefix>COLL<n>", then "<prefix>AGENT<n>"; true when both are gone.
bool delete_agent_services(const char* prefix, int number);
// Asks the service to stop and waits for it: 1 stopped (or not running), 0 failed, 1460 when
// it did not stop within the limit.
int stop_service(const char* name);
// True when the service is gone (also when it never existed).
bool delete_service(const char* name);
// True when the service exists.
bool service_exists(const char* name);
// Prints the servers of the type; their count.
int PrintServerLists(const DbServerList& list, int type);
// Writes the Dump of every server of the type to the file.
void WriteServerList(const DbServerList& list, const char* path, int type);
// Appends the text and CR LF to "JMBDISC.LOG" in the current directory when that file exists.
void append_disc_log(const char* text);

// Seams for tests.
namespace setup_detail {
// How long stop_service waits for a service to stop in all (90000 ms), and how it pauses
// between two status queries.
struct StopWait {
  DWORD limit_ms;
  void (*pause_ms)(DWORD ms);
};
extern StopWait stop_wait;
// Forgets what the discovery log's first call decided, as a new load of the library would.
void reset_config_log();
}  // namespace setup_detail
