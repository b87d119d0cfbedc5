// Settings of an installed instance: the string values of the "Environment" subkeys of the
// instance key and of each parent below "SOFTWARE\Ostrel" go into the process environment.
#pragma once

// `key_path` is relative to "SOFTWARE\Ostrel" of HKEY_LOCAL_MACHINE, or absolute below
// HKEY_LOCAL_MACHINE when it begins with a backslash. 0 when the walk ended normally, else
// the CRegistry result of the move that failed (8 a missing key, 5 an empty, missing or
// overlong path). Variables set before a failure stay set.
int SetEnvFromReg(const char* key_path);
