;; Process file of the SQL Server collector (jsvproc.ctl).
;;
;; Lines beginning ";;" are never shown; lines beginning ";" are comments shown with the
;; other lines when the collector echoes its control files. Each statement ends with ";",
;; one statement per line. Keywords are written exactly as here or all in upper case.
;;
;; Put an instance's own copy in COLL_HOME/<serverid>/jsvproc.ctl (or name it
;; COLL_HOME/<serverid>_jsvproc.ctl) to override this file for that instance alone.
;; The logon id, password and server id come from the instance's settings (COLL_LOGON,
;; COLL_PASSWORD, COLL_SERVERID), which win over logon_id, password and server_id here:
;; keep credentials in the settings store, never in this file.

; The collector: runs the interval cursors of its classes and holds the SQL Server
; connection, which stays open between runs (continuous).
process collector;
type local;
interval 60;
continuous YES;
class 1;
class 2;

; Answers the agent's requests as they come, between the collector's runs.
process evx;
type local;
interval 1;

end;
