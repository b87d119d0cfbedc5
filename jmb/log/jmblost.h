// The count of the lines the message file could not take, said in a line of its own.
#pragma once

// Says the count of the lines the message file could not take, if any, in a line of its own
// as soon as the file takes it (else the count waits). A library loaded into a host counts
// its lost lines apart from the host's and says them at the end of each call: its next line
// may be long in coming.
void say_lost_lines_now();
