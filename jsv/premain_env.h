// The agent's step ahead of main: the server id, the log directory and the host name derived
// from the program's own command line and put into the environment (COLL_SERVERID,
// AVIX_LOG_PATH, COLL_HOSTNAME) before any setting is read.
#pragma once

// The file in the current directory that receives the step's error text.
inline constexpr const char* kPreMainErrorFile = "jsvgent_TrcLogPutEnv.txt";

// Takes argv[1] exactly "-Hkey" and argv[2] as the key (one surrounding pair of double quotes
// dropped); a command line of another form is left alone. The first step that fails ends it
// and its text replaces kPreMainErrorFile (mode 0600); without a failure no file is written.
// The program goes on in every case.
void InitEnvFromCommandLine(int argc, char** argv);
