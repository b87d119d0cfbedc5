;; Dictionary file of the SQL Server collector (jsvdict.ctl).
;;
;; Each element begins with a name statement, followed by its type (CHAR(n) with n from 1 to
;; 2048, or INTEGER, INT64 or FLOAT), an optional initial value and the next name; the last
;; element is followed by "end;". One statement per line.
;; An initial value may be a literal ('text' or a number), "-name" for a start-up parameter
;; (rdbms, errlog, logonid, dbhome, dbversion, dbtype, or one of the command line), or
;; "%NAME" for a setting or environment variable; a default may follow after a blank or comma.

; The monitored server and where its error log lies.
name SERVER_ID;
type CHAR(32);
initial -rdbms;
name HOST_NAME;
type CHAR(64);
initial %COLL_HOSTNAME;
name ERROR_LOG;
type CHAR(255);
initial -errlog;
name DB_VERSION;
type CHAR(16);
initial -dbversion, 0;

; Rows of one fetch at most, and the events read from the error log in one pass.
name MAX_ROWS;
type INTEGER;
initial 10000;
name ERRORLOG_MAX_EVENTS;
type INTEGER;
initial %COLL_ERRORLOG_MAX_EVENT_ROW, 100;
end;
