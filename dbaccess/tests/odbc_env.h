// Test set-up shared by the ODBC suites: a private driver registry in the scratch directory,
// the private PostgreSQL cluster of the label's fixture, and output capture.
#pragma once

#include <string>

namespace odbc_test {

// Registers "SQL Server" (the PostgreSQL driver), "PostgreSQL", "FreeTDS" and "SQLite3" in an
// odbcinst.ini of the scratch directory, points ODBCSYSINI at it and sets a UTF-8 locale.
void use_private_drivers();

// The private drivers, and the request library's settings for a recorded server on 127.0.0.1
// through FreeTDS, logged on as sa with the password (the port is the caller's).
void use_recorded_server(const std::string& password);

// The fixture's cluster: port and superuser password from its state file; empty when the
// fixture is not running.
struct Cluster {
  std::string port;
  std::string password;
  bool ok() const { return !port.empty(); }
};
Cluster cluster();

// JSV_ODBC_EXTRA that sends the PostgreSQL driver to the cluster (its own keys override the
// server part of the layer's string).
std::string pg_extra(const Cluster& c, const std::string& more = "");

}  // namespace odbc_test
