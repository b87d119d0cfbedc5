;; Collection file of the SQL Server collector (jsvcoll.ctl), for SQL Server 2016 to 2022 on
;; Windows or Linux.
;;
;; One cursor per table of the agent, named like the table: its send row is exactly the bytes
;; that the table copies behind its row header. Character fields carry their width as "^N",
;; integers "INT!", the sample time "TS!%now_time"; SERVERID and HOSTNAME are "%me" and
;; "%machine". A trailing pad of a table is a filler column of blanks.
;;
;; Rules for the T-SQL of a cursor (the control-file reader and the host-variable merge read it
;; before the server does): no ";" (the statements of a batch are separated by blanks), no
;; "::" and no other colon outside quotes, no "[" (neither bracketed names nor LIKE '[...]'),
;; every result column aliased to the name of its host variable, lines of at most 255
;; characters. tools/tsqlcheck parses every text sent from here with a T-SQL grammar.
;;
;; The table cursors run on the agent's demand and answer from their last run for "stale"
;; seconds, so a round of samples runs each statement once.

; Configuration parameters: one row per option of sys.configurations.
cursor JSVSCFG;
INSERT INTO JSVSCFG (SERVERID, HOSTNAME, CONFIGNAME, PARMTYPE, CONFIGVAL, RUNVALUE, MINVAL,
  MAXVAL, SAMPTIME, FILLER)
  VALUES (:%me, :%machine, :CONFIGNAME^30, :PARMTYPE^7, :CONFIGVAL^12, :RUNVALUE^12,
  :MINVAL^12, :MAXVAL^12, :TS!%now_time, :FILLER^3);
insert_select SELECT CAST(name AS varchar(30)) AS CONFIGNAME,
  CASE WHEN is_dynamic = 1 THEN 'dynamic' ELSE 'static' END AS PARMTYPE,
  CAST(value AS varchar(12)) AS CONFIGVAL, CAST(value_in_use AS varchar(12)) AS RUNVALUE,
  CAST(minimum AS varchar(12)) AS MINVAL, CAST(maximum AS varchar(12)) AS MAXVAL,
  ' ' AS FILLER
  FROM sys.configurations;
demand;
stale 30;
limit 1000;

; Lock conflicts: one row per request that waits for another session.
cursor JSVLOCK;
INSERT INTO JSVLOCK (SERVERID, HOSTNAME, DBNAME, DBID, SRVUSER, CLNTUSER, SRVGROUP, PROCESSID,
  BLOCKID, SAMPTIME, UDBNAME)
  VALUES (:%me, :%machine, :DBNAME^30, :INT!DBID, :SRVUSER^8, :CLNTUSER^8, :SRVGROUP^8,
  :INT!PROCESSID, :INT!BLOCKID, :TS!%now_time, :UDBNAME^384);
insert_select SELECT DB_NAME(r.database_id) AS DBNAME, r.database_id AS DBID,
  s.login_name AS SRVUSER, s.nt_user_name AS CLNTUSER,
  CAST(s.group_id AS varchar(8)) AS SRVGROUP, r.session_id AS PROCESSID,
  r.blocking_session_id AS BLOCKID, DB_NAME(r.database_id) AS UDBNAME
  FROM sys.dm_exec_requests r JOIN sys.dm_exec_sessions s ON s.session_id = r.session_id
  WHERE r.blocking_session_id <> 0;
demand;
stale 30;
; A longer list keeps its last 5000 rows, and the collector's message file says the cut.
limit 5000;

; The process summary's counts (the loads of JSVPRCD fill them).
cursor PRCTOT;
INSERT INTO PRCTOT (PRCCOUNT, PRCBLOCKED, PRCSLPLCK, PRCSLPOTH)
  VALUES (:PRCCOUNT, :PRCBLOCKED, :PRCSLPLCK, :PRCSLPOTH);
virtual;

; Process detail: one row per session, with its request when it has one. The status is the
; request's where the session has one (running, runnable, suspended, background ...), else the
; session's (sleeping, dormant, preconnect): a session's own status is running whenever it has
; a request, whatever the request waits for. After each run its loads count the sessions, the
; blocked ones, those whose request waits for a lock (a wait type LCK_M_...; LCKWAIT, which is
; not sent) and the sleeping ones. MEMORY is the session's memory in 8-KB pages, as the view
; counts it and as the process table of older servers did. A session that has not completed its
; log-in shows the login time 1900-01-01, whose seconds to now pass DATEDIFF's int: its duration
; is no data (-1), and the statement never fails for it.
cursor JSVPRCD;
INSERT INTO JSVPRCD (SERVERID, HOSTNAME, PROCESSID, DBNAME, STATUS, CPU, PCTCPU, IO, MEMORY,
  BLOCKID, OSPID, SRVUSER, CMDNAME, CLNTHOST, CLNTPID, PGMNAME, CLNTUSER, SRVGROUP, PROCESSNM,
  SAMPTIME, UDBNAME, UCMDNAME, UPGMNAME, PROCDURSEC, PROCNTUSER, LCKWAIT)
  VALUES (:%me, :%machine, :INT!PROCESSID, :DBNAME^30, :STATUS^12, :INT!CPU, :INT!PCTCPU,
  :INT!IO, :INT!MEMORY, :BLOCKID^8, :OSPID^10, :SRVUSER^8, :CMDNAME^16, :CLNTHOST^16,
  :CLNTPID^16, :PGMNAME^16, :CLNTUSER^8, :SRVGROUP^8, :PROCESSNM^30, :TS!%now_time,
  :UDBNAME^384, :UCMDNAME^48, :UPGMNAME^48, :INT!PROCDURSEC, :PROCNTUSER^24, :NS!LCKWAIT);
insert_select SELECT s.session_id AS PROCESSID, DB_NAME(s.database_id) AS DBNAME,
  ISNULL(r.status, s.status) AS STATUS, s.cpu_time AS CPU,
  CAST(100.0 * s.cpu_time / NULLIF(SUM(CAST(s.cpu_time AS bigint)) OVER (), 0) AS int)
  AS PCTCPU, s.reads + s.writes AS IO, s.memory_usage AS MEMORY,
  CAST(ISNULL(r.blocking_session_id, 0) AS varchar(8)) AS BLOCKID,
  CAST(SERVERPROPERTY('ProcessID') AS varchar(10)) AS OSPID, s.login_name AS SRVUSER,
  ISNULL(r.command, 'AWAITING COMMAND') AS CMDNAME, s.host_name AS CLNTHOST,
  CAST(s.host_process_id AS varchar(16)) AS CLNTPID, s.program_name AS PGMNAME,
  s.nt_user_name AS CLNTUSER, CAST(s.group_id AS varchar(8)) AS SRVGROUP,
  s.program_name AS PROCESSNM, DB_NAME(s.database_id) AS UDBNAME,
  ISNULL(r.command, 'AWAITING COMMAND') AS UCMDNAME, s.program_name AS UPGMNAME,
  CASE WHEN s.login_time > DATEADD(year, -60, GETDATE())
  THEN DATEDIFF(second, s.login_time, GETDATE()) ELSE -1 END AS PROCDURSEC,
  s.nt_user_name AS PROCNTUSER,
  CASE WHEN LEFT(r.wait_type, 6) = 'LCK_M_' THEN 1 ELSE 0 END AS LCKWAIT
  FROM sys.dm_exec_sessions s LEFT JOIN sys.dm_exec_requests r ON r.session_id = s.session_id;
load COUNT!PROCESSID -> PRCTOT.PRCCOUNT;
load COUNT BLOCKID -> PRCTOT.PRCBLOCKED where BLOCKID ~= '0';
load COUNT LCKWAIT -> PRCTOT.PRCSLPLCK where LCKWAIT = 1;
load COUNT STATUS -> PRCTOT.PRCSLPOTH where STATUS = 'sleeping';
demand;
stale 30;
; Every session a server can hold (session ids are smallint), so that the loads count the
; sessions the detail shows.
limit 32767;

; Remote and linked servers (request 31: unquoted names, one TAB between fields).
cursor JSVSRVR;
INSERT INTO JSVSRVR (SERVERID, HOSTNAME, RSRVID, RSRVSTATUS, RSRVNAME, RSRVNETNM, RSRVCONNLV,
  CURRINTL, SAMPTIME)
  VALUES (:%me, :%machine, :RSRVID^12, :RSRVSTATUS^8, :RSRVNAME^12, :RSRVNETNM^16,
  :INT!RSRVCONNLV, :INT!%current_interval, :TS!%now_time);
fetch_exit fetchx3;
script jsvsql 31;
insert_select SELECT RSRVID, RSRVSTATUS, RSRVNAME, RSRVNETNM, RSRVCONNLV FROM JSVSRVR;
demand;
stale 60;
; Every linked server request 31 gives (it reads at most 10000).
limit 10000;

; Memory manager counters (request 22: one row of fourteen numbers). A memory size past the
; table's 32-bit field (above about 20 TB, as the request scales it) is no data (-1), never a
; size held at the field's bound; the counts of blocks and grants take the bound.
cursor JSVMEMGR;
INSERT INTO JSVMEMGR (SERVERID, HOSTNAME, CONMEM, GRNTMEM, LKMEMKB, LKBLKAL, LOWNBAL, LKBLKS,
  LOBLKS, MAXWMEM, MEMGOUT, MEMGPEN, OMEMKB, SQLCAMEM, TARGMEM, TOTMEM, SAMPTIME)
  VALUES (:%me, :%machine, :INT!CONMEM, :INT!GRNTMEM, :INT!LKMEMKB, :INT!LKBLKAL,
  :INT!LOWNBAL, :INT!LKBLKS, :INT!LOBLKS, :INT!MAXWMEM, :INT!MEMGOUT, :INT!MEMGPEN,
  :INT!OMEMKB, :INT!SQLCAMEM, :INT!TARGMEM, :INT!TOTMEM, :TS!%now_time);
fetch_exit fetchx3;
script jsvsql 22;
insert_select SELECT CONMEM, GRNTMEM, LKMEMKB, LKBLKAL, LOWNBAL, LKBLKS, LOBLKS, MAXWMEM,
  MEMGOUT, MEMGPEN, OMEMKB, SQLCAMEM, TARGMEM, TOTMEM FROM JSVMEMGR;
decode CONMEM > 2147483647 , -1;
decode GRNTMEM > 2147483647 , -1;
decode LKMEMKB > 2147483647 , -1;
decode MAXWMEM > 2147483647 , -1;
decode OMEMKB > 2147483647 , -1;
decode SQLCAMEM > 2147483647 , -1;
decode TARGMEM > 2147483647 , -1;
decode TOTMEM > 2147483647 , -1;
demand;
stale 30;
limit 10;

; Resource pools (request 24: the pool's name unquoted, then fourteen counters; the CPU usage
; is the percentage of its base, -1 without one). The memory grants and their time-outs count
; since the server's start and wrap modulo 2^31 in their 32-bit fields, as the request writes
; them, so that differences stay right. A memory size past its field (above about 20 TB, as the
; request scales it) is no data (-1).
cursor JSVRPOOL;
INSERT INTO JSVRPOOL (SERVERID, HOSTNAME, RPNAME, RPSCPUPER, CPUTARGET, CPUCONEFF, CACHMEMTAR,
  COMPMEMTAR, QUERYEMT, MEMGPS, MGTPERSEC, ACTMEMGC, ACTMEMGA, PENMEMGC, MAXMEMKB, USEMEMKB,
  TARMEMKB, SAMPTIME)
  VALUES (:%me, :%machine, :RPNAME^384, :INT!RPSCPUPER, :INT!CPUTARGET, :INT!CPUCONEFF,
  :INT!CACHMEMTAR, :INT!COMPMEMTAR, :INT!QUERYEMT, :INT!MEMGPS, :INT!MGTPERSEC,
  :INT!ACTMEMGC, :INT!ACTMEMGA, :INT!PENMEMGC, :INT!MAXMEMKB, :INT!USEMEMKB, :INT!TARMEMKB,
  :TS!%now_time);
fetch_exit fetchx3;
script jsvsql 24;
insert_select SELECT RPNAME, RPSCPUPER, CPUTARGET, CPUCONEFF, CACHMEMTAR, COMPMEMTAR,
  QUERYEMT, MEMGPS, MGTPERSEC, ACTMEMGC, ACTMEMGA, PENMEMGC, MAXMEMKB, USEMEMKB, TARMEMKB
  FROM JSVRPOOL;
decode CACHMEMTAR > 2147483647 , -1;
decode COMPMEMTAR > 2147483647 , -1;
decode QUERYEMT > 2147483647 , -1;
decode ACTMEMGA > 2147483647 , -1;
decode MAXMEMKB > 2147483647 , -1;
decode USEMEMKB > 2147483647 , -1;
decode TARMEMKB > 2147483647 , -1;
demand;
stale 30;
limit 200;

; Workload groups (request 25: the group's name unquoted, then eleven counters, the CPU usage a
; percentage of its base as the pools'; the request writes active requests before requests
; completed, the table keeps the other order). The requests completed, reduced memory grants,
; query optimizations and suboptimal plans count since the server's start and wrap modulo 2^31
; in their 32-bit fields, as the request writes them, so that differences stay right. The
; largest grant past its field (above about 20 TB, as the request scales it) is no data (-1).
cursor JSVWLGS;
INSERT INTO JSVWLGS (SERVERID, HOSTNAME, WLGNAME, WGSCPUPER, QUEUEREC, RCPERSEC, ACTREQS,
  MAXREQCT, BLKTASK, RMGPERSEC, MAXREQMG, QOPERSEC, SOPERSEC, APTHREADS, SAMPTIME)
  VALUES (:%me, :%machine, :WLGNAME^384, :INT!WGSCPUPER, :INT!QUEUEREC, :INT!RCPERSEC,
  :INT!ACTREQS, :INT!MAXREQCT, :INT!BLKTASK, :INT!RMGPERSEC, :INT!MAXREQMG, :INT!QOPERSEC,
  :INT!SOPERSEC, :INT!APTHREADS, :TS!%now_time);
fetch_exit fetchx3;
script jsvsql 25;
insert_select SELECT WLGNAME, WGSCPUPER, QUEUEREC, ACTREQS, RCPERSEC, MAXREQCT, BLKTASK,
  RMGPERSEC, MAXREQMG, QOPERSEC, SOPERSEC, APTHREADS FROM JSVWLGS;
decode MAXREQMG > 2147483647 , -1;
demand;
stale 30;
limit 200;

; Batch statistics counters (request 30: nine numbers; the row has no sample time). Each
; counts since the server's start and wraps modulo 2^31 in its 32-bit field, as the request
; writes it, so that differences stay right.
cursor JSVBTCHS;
INSERT INTO JSVBTCHS (APARAMSEC, BATCHSEC, FAPARAMSEC, SAPARAMSEC, ATTNRATE, CMPLSEC,
  UAPARAMSEC, RCMPLSEC, FPARAMSEC, SERVERID, HOSTNAME)
  VALUES (:INT!APARAMSEC, :INT!BATCHSEC, :INT!FAPARAMSEC, :INT!SAPARAMSEC, :INT!ATTNRATE,
  :INT!CMPLSEC, :INT!UAPARAMSEC, :INT!RCMPLSEC, :INT!FPARAMSEC, :%me, :%machine);
fetch_exit fetchx3;
script jsvsql 30;
insert_select SELECT BATCHSEC, APARAMSEC, FAPARAMSEC, SAPARAMSEC, UAPARAMSEC, CMPLSEC,
  ATTNRATE, RCMPLSEC, FPARAMSEC FROM JSVBTCHS;
demand;
stale 30;
limit 10;

; Database mirroring (request 23: the database's name quoted, then 24 numbers). The counters
; of bytes, pages, sends, receives and mirrored write transactions count since the server's
; start and wrap modulo 2^31 in their 32-bit fields, as the request writes them; the
; transaction delay and the times are whole, held at the field's bound past it; a queue or log
; size in KB past its field (above about 20 TB, as the request scales it) is no data (-1).
cursor JSVDBMIR;
INSERT INTO JSVDBMIR (SERVERID, HOSTNAME, MIRNAME, SYNCSTATE, MIRSTATE, MIRROLE, BSPERSEC,
  PSPERSEC, SPERSEC, TRANDEL, REDOQKB, REDOPSEC, LOGSQKB, BRPERSEC, RECPSEC, LBRPSEC, LBSPSEC,
  SRATIME, LCBRPS, LCBSPS, MWTPS, LSFUKB, LRFUKB, LBSFCPS, LBRFCPS, LOGSFCT, LHARDTIME,
  SAMPTIME)
  VALUES (:%me, :%machine, :MIRNAME^384, :INT!SYNCSTATE, :INT!MIRSTATE, :INT!MIRROLE,
  :INT!BSPERSEC, :INT!PSPERSEC, :INT!SPERSEC, :INT!TRANDEL, :INT!REDOQKB, :INT!REDOPSEC,
  :INT!LOGSQKB, :INT!BRPERSEC, :INT!RECPSEC, :INT!LBRPSEC, :INT!LBSPSEC, :INT!SRATIME,
  :INT!LCBRPS, :INT!LCBSPS, :INT!MWTPS, :INT!LSFUKB, :INT!LRFUKB, :INT!LBSFCPS,
  :INT!LBRFCPS, :INT!LOGSFCT, :INT!LHARDTIME, :TS!%now_time);
fetch_exit fetchx2;
script jsvsql 23;
insert_select SELECT MIRNAME, SYNCSTATE, MIRSTATE, MIRROLE, BSPERSEC, PSPERSEC, SPERSEC,
  TRANDEL, REDOQKB, REDOPSEC, LOGSQKB, BRPERSEC, RECPSEC, LBRPSEC, LBSPSEC, SRATIME, LCBRPS,
  LCBSPS, MWTPS, LSFUKB, LRFUKB, LBSFCPS, LBRFCPS, LOGSFCT, LHARDTIME FROM JSVDBMIR;
decode REDOQKB > 2147483647 , -1;
decode LOGSQKB > 2147483647 , -1;
decode LSFUKB > 2147483647 , -1;
decode LRFUKB > 2147483647 , -1;
demand;
stale 30;
limit 1000;

; Locks (request 4: quoted texts). The database and table names feed both their 16-character
; field and their UTF-8 field.
cursor JSVLOCKS;
INSERT INTO JSVLOCKS (SERVERID, HOSTNAME, LOCKTYPE, PIDHOLD, DBNAME, DBID, TBNAME, PAGE,
  SAMPTIME, LCKRSCTYPE, LCKRQSTATE, UDBNAME, UTBNAME)
  VALUES (:%me, :%machine, :LOCKTYPE^30, :INT!PIDHOLD, :UDBNAME^16, :INT!DBID, :UTBNAME^16,
  :INT!PAGE, :TS!%now_time, :INT!LCKRSCTYPE, :INT!LCKRQSTATE, :UDBNAME^384, :UTBNAME^384);
fetch_exit fetchx2;
script jsvsql 4;
insert_select SELECT LOCKTYPE, PIDHOLD, UDBNAME, DBID, UTBNAME, PAGE, LCKRSCTYPE, LCKRQSTATE
  FROM JSVLOCKS;
demand;
stale 30;
; Request 4 gives at most 10000 locks.
limit 10000;

; Lock counters per lock resource type (request 17: the counter instance's name quoted). The
; name becomes the resource number that the lock detail gives the same resource. The four
; counters count since the server's start and wrap modulo 2^31 in their 32-bit fields, as the
; request writes them, so that differences stay right. The average wait is over the requests
; that waited, not over every request (most never wait): the milliseconds of "Average Wait Time
; (ms)" over its base, both counted since the server's start, which the request writes whole
; behind the name (LCKREQALL, the base, keeps the name it had when it held every request, so
; that an instance's own dictionary from before still loads this file; LCKWAITALL, the
; milliseconds). While none waited (a base of 0), and when the request
; could not read them (it writes -1 for both), the average is no data (-1), not their quotient;
; AVGNONE holds the average exactly then (else -2, which no average is), and the average's
; decode compares itself with it.
cursor JSVLRTS;
INSERT INTO JSVLRTS (SERVERID, HOSTNAME, LOCKRSCTYP, LCKREQSEC, LCKTOSEC, LCKWAITTM,
  LCKDDLKSEC, SAMPTIME, AVGNONE, AVGWAITTM, LCKREQALL, LCKWAITALL)
  VALUES (:%me, :%machine, :INT!LOCKRSCTYP, :INT!LCKREQSEC, :INT!LCKTOSEC, :INT!LCKWAITTM,
  :INT!LCKDDLKSEC, :TS!%now_time, :NS!AVGNONE, :INT!AVGWAITTM, :NS!LCKREQALL, :NS!LCKWAITALL);
fetch_exit fetchx2;
script jsvsql 17;
insert_select SELECT LOCKRSCTYP, LCKREQSEC, LCKTOSEC, LCKWAITTM, LCKDDLKSEC, LRTSNAME,
  LCKREQALL, LCKWAITALL FROM JSVLRTS;
decode LOCKRSCTYP = 'Database' , 2;
decode LOCKRSCTYP = 'File' , 3;
decode LOCKRSCTYP = 'Object' , 5;
decode LOCKRSCTYP = 'Page' , 6;
decode LOCKRSCTYP = 'Key' , 7;
decode LOCKRSCTYP = 'Extent' , 8;
decode LOCKRSCTYP = 'RID' , 9;
decode LOCKRSCTYP = 'Application' , 10;
decode LOCKRSCTYP DEFAULT 1;
math decimal 0 AVGWAITTM LCKWAITALL / LCKREQALL;
math decimal 0 AVGNONE LCKREQALL + 0;
decode AVGNONE < 1 , AVGWAITTM;
decode AVGNONE DEFAULT -2;
decode AVGWAITTM = AVGNONE , -1;
demand;
stale 30;
limit 100;

; The agent's heartbeat: two numbers separated by a blank, both 1 while the server answers
; (texts, so that neither is right-aligned against the other).
cursor HART4;
INSERT INTO HART4 (SRVALIVE, COLLALIVE) VALUES (:SRVALIVE^2, :COLLALIVE^1);
insert_select SELECT '1' AS SRVALIVE, '1' AS COLLALIVE;
demand;
stale 0;
limit 1;

; Log-shipping errors (request 27: quoted texts between numbers).
cursor JSVLSERR;
INSERT INTO JSVLSERR (AGTTYPE, SERVERID, DBNAME, DBID, SEQNUM, LOGTIME, ERRMSG, ERSOURCE,
  SAMPTIME)
  VALUES (:INT!AGTTYPE, :%me, :UDBNAME^30, :INT!DBID, :INT!SEQNUM, :LOGTIME^16, :ERRMSG^840,
  :ERSOURCE^128, :TS!%now_time);
fetch_exit fetchx2;
script jsvsql 27;
insert_select SELECT AGTTYPE, UDBNAME, DBID, SEQNUM, LOGTIME, ERRMSG, ERSOURCE FROM JSVLSERR;
demand;
stale 60;
limit 1000;

; Log-shipping jobs (request 28).
cursor JSVLSJBD;
INSERT INTO JSVLSJBD (AGTTYPE, SERVERID, DBID, DBNAME, SESSID, JOBSTATUS, ERRMSG, LOGTIME,
  JOBNAME, SAMPTIME)
  VALUES (:INT!AGTTYPE, :%me, :INT!DBID, :UDBNAME^30, :INT!SESSID, :INT!JOBSTATUS,
  :ERRMSG^840, :LOGTIME^16, :JOBNAME^384, :TS!%now_time);
fetch_exit fetchx2;
script jsvsql 28;
insert_select SELECT AGTTYPE, DBID, UDBNAME, SESSID, JOBSTATUS, ERRMSG, LOGTIME, JOBNAME
  FROM JSVLSJBD;
demand;
stale 60;
limit 1000;

; Log-shipped databases (request 29: primaries with role 0, secondaries with role 1).
cursor JSVLSDBD;
INSERT INTO JSVLSDBD (SRVTYPELS, SERVERID, UDBNAME, DBID, THRESHOLD, THRESEXCD, LSTFILE,
  LSTFILTM, ERRMSG, LSSOURCE, SAMPTIME)
  VALUES (:INT!SRVTYPELS, :%me, :UDBNAME^384, :INT!DBID, :INT!THRESHOLD, :INT!THRESEXCD,
  :LSTFILE^256, :LSTFILTM^16, :ERRMSG^840, :LSSOURCE^128, :TS!%now_time);
fetch_exit fetchx2;
script jsvsql 29;
insert_select SELECT SRVTYPELS, UDBNAME, DBID, THRESHOLD, THRESEXCD, LSTFILE, LSTFILTM, ERRMSG,
  LSSOURCE FROM JSVLSDBD;
demand;
stale 60;
limit 1000;

; The job request's words from the previous sample (a script naming its own cursor would
; never run while that cursor has no row).
cursor JOBPREV;
INSERT INTO JOBPREV (JOBPTIME, JOBPFAIL, JOBPRUN, JOBPFPEAK)
  VALUES (:JOBPTIME, :JOBPFAIL, :JOBPRUN, :JOBPFPEAK);
virtual;

; SQL Server Agent jobs (request 14: quoted texts, blanks between fields). The request's time
; stamp and its three running figures go back to JOBPREV for the next sample.
cursor JSVJOBD;
INSERT INTO JSVJOBD (SERVERID, HOSTNAME, JOBNAME, JOBID, JOBENABLED, CURSTATUS, LSTRUNTIME,
  LSTRUNSTAT, NXTRUNTIME, SAMPTIME, JOBCATID, JOBCATNAME, JOBSTATNUM, JOBDUR, JOBERRCODE,
  JOBSRUN, JOBSFAIL, REQTIME, FAILTOT, RUNPEAK, FAILPEAK)
  VALUES (:%me, :%machine, :JOBNAME^384, :JOBID^64, :INT!JOBENABLED, :INT!CURSTATUS,
  :LSTRUNTIME^16, :INT!LSTRUNSTAT, :NXTRUNTIME^16, :TS!%now_time, :INT!JOBCATID,
  :JOBCATNAME^384, :INT!JOBSTATNUM, :INT!JOBDUR, :JOBERRCODE^8, :NS!JOBSRUN, :NS!JOBSFAIL,
  :NS!REQTIME, :NS!FAILTOT, :NS!RUNPEAK, :NS!FAILPEAK);
fetch_exit fetchx2;
script jsvsql 14 [JOBPREV.JOBPTIME [JOBPREV.JOBPFAIL [JOBPREV.JOBPRUN [JOBPREV.JOBPFPEAK;
insert_select SELECT JOBID, JOBNAME, JOBENABLED, CURSTATUS, LSTRUNTIME, LSTRUNSTAT, NXTRUNTIME,
  JOBSRUN, JOBSFAIL, REQTIME, JOBCATID, JOBCATNAME, JOBSTATNUM, JOBDUR, JOBERRCODE, FAILTOT,
  RUNPEAK, FAILPEAK FROM JSVJOBD;
load REQTIME -> JOBPREV.JOBPTIME;
load FAILTOT -> JOBPREV.JOBPFAIL;
load RUNPEAK -> JOBPREV.JOBPRUN;
load FAILPEAK -> JOBPREV.JOBPFPEAK;
demand;
stale 60;
; Every job request 14 gives (it reads at most 10000).
limit 10000;

; Job summary: the job counters of the agent (request 26) beside the job cursor's running and
; failure figures of its last row.
cursor JSVJOBS;
INSERT INTO JSVJOBS (SERVERID, HOSTNAME, NUMJRUNCUR, MAXJRUNCUR, NUMJBADCUR, MAXJBADCUR,
  NUMJBADTOT, SAMPTIME, ACTJOBS, FAILJOBS, JOBSUCRATE, QJOBS, SUCCJOBS)
  VALUES (:%me, :%machine, :INT!JSVJOBD.JOBSRUN, :INT!JSVJOBD.RUNPEAK, :INT!JSVJOBD.JOBSFAIL,
  :INT!JSVJOBD.FAILPEAK, :INT!JSVJOBD.FAILTOT, :TS!%now_time, :INT!ACTJOBS, :INT!FAILJOBS,
  :INT!JOBSUCRATE, :INT!QJOBS, :INT!SUCCJOBS);
fetch_exit fetchx3;
script jsvsql 26;
insert_select SELECT ACTJOBS, FAILJOBS, JOBSUCRATE, QJOBS, SUCCJOBS FROM JSVJOBS;
pre_cursor JSVJOBD;
demand;
stale 60;
limit 10;

; Filegroups of every usable database (jsvfgrp: quoted names; sizes in hundredths, of which
; the integer fields keep the whole part). The server, logon and password come from the
; settings, never from this file. Untimed: a server with many databases passes 300 lines.
cursor JSVFGRPD;
INSERT INTO JSVFGRPD (SERVERID, HOSTNAME, UDBNAME, FGID, FGNAME, FGSIZE, FGPCTUSE, FGMAXSIZE,
  SAMPTIME)
  VALUES (:%me, :%machine, :UDBNAME^384, :INT!FGID, :FGNAME^384, :INT!FGSIZE, :INT!FGPCTUSE,
  :INT!FGMAXSIZE, :TS!%now_time);
fetch_exit fetchx2;
script jsvfgrp;
insert_select SELECT UDBNAME, FGID, FGNAME, FGSIZE, FGPCTUSE, FGMAXSIZE FROM JSVFGRPD;
demand;
stale 300;
; A filegroup for each of the 32767 databases a server can hold; a longer list keeps its last
; 32767 rows, and the collector's message file says the cut.
limit 32767;

; The server's services (jsvsrvc: unquoted names). Its lists end at version 10, so it is
; asked for those services whatever the server's version.
cursor JSVSRVCD;
INSERT INTO JSVSRVCD (SERVERID, HOSTNAME, SRVCNAME, SRVCSTATE, SRVCSTATUS, STARTMODE, SRVCTYPE,
  SAMPTIME)
  VALUES (:%me, :%machine, :SRVCNAME^384, :INT!SRVCSTATE, :INT!SRVCSTATUS, :INT!STARTMODE,
  :INT!SRVCTYPE, :TS!%now_time);
fetch_exit fetchx3t;
script jsvsrvc -V 10;
insert_select SELECT SRVCNAME, SRVCSTATE, SRVCSTATUS, STARTMODE, SRVCTYPE FROM JSVSRVCD;
demand;
stale 300;
limit 20;

; Table and index detail (request 13: quoted names; at most 10000 rows, the most fragmented
; first). Without a nightly COLL_TBLD_ schedule the request scans every index at each sample.
; A row's time is the time the pass read its index (with a schedule, last night's pass), not
; the time of the sample.
cursor JSVTBLD;
INSERT INTO JSVTBLD (SERVERID, HOSTNAME, UDBNAME, DBID, UTBLNAME, TBLID, UIDXNAME, IDXID,
  OPTSTATAGE, PCTFRAG, SPCUSED, SAMPTIME)
  VALUES (:%me, :%machine, :UDBNAME^384, :INT!DBID, :UTBLNAME^384, :INT!TBLID,
  :UIDXNAME^384, :INT!IDXID, :INT!OPTSTATAGE, :INT!PCTFRAG, :INT!SPCUSED, :TS!TBLDTIME);
fetch_exit fetchx2;
script jsvsql 13;
insert_select SELECT UDBNAME, DBID, UTBLNAME, TBLID, OPTSTATAGE, PCTFRAG, SPCUSED, UIDXNAME,
  IDXID, TBLDTIME FROM JSVTBLD;
demand;
stale 300;
; Request 13 gives at most 10000 indexes.
limit 10000;

; Table lock escalations (request 18: one number, counted since the server's start and written
; modulo 2^31 so that differences stay right in its 32-bit field), for the lock summary.
cursor LOCKESC;
INSERT INTO LOCKESC (TLCKESCSEC) VALUES (:TLCKESCSEC);
fetch_exit fetchx3;
script jsvsql 18;
insert_select SELECT TLCKESCSEC FROM LOCKESC;
demand;
stale 30;
limit 1;

; Lock summary: the server's locks counted by mode and resource, and the escalations.
cursor JSVLOKSU;
INSERT INTO JSVLOKSU (SERVERID, HOSTNAME, EXCEXTLOK, TOTEXTLOK, UPDEXTLOK, EXCINTLOK,
  SHRINTLOK, TOTINTLOK, EXCPAGLOK, SHRPAGLOK, TOTPAGLOK, UPDPAGLOK, EXCTBLLOK, SHRTBLLOK,
  TOTTBLLOK, EXCLOK, SHRLOK, SAMPTIME, TLCKESCSEC)
  VALUES (:%me, :%machine, :INT!EXCEXTLOK, :INT!TOTEXTLOK, :INT!UPDEXTLOK, :INT!EXCINTLOK,
  :INT!SHRINTLOK, :INT!TOTINTLOK, :INT!EXCPAGLOK, :INT!SHRPAGLOK, :INT!TOTPAGLOK,
  :INT!UPDPAGLOK, :INT!EXCTBLLOK, :INT!SHRTBLLOK, :INT!TOTTBLLOK, :INT!EXCLOK, :INT!SHRLOK,
  :TS!%now_time, :INT!LOCKESC.TLCKESCSEC);
insert_select SELECT
  SUM(CASE WHEN resource_type = 'EXTENT' AND request_mode = 'X' THEN 1 ELSE 0 END) AS EXCEXTLOK,
  SUM(CASE WHEN resource_type = 'EXTENT' THEN 1 ELSE 0 END) AS TOTEXTLOK,
  SUM(CASE WHEN resource_type = 'EXTENT' AND request_mode = 'U' THEN 1 ELSE 0 END) AS UPDEXTLOK,
  SUM(CASE WHEN request_mode IN ('IX', 'SIX', 'UIX') THEN 1 ELSE 0 END) AS EXCINTLOK,
  SUM(CASE WHEN request_mode IN ('IS', 'SIU') THEN 1 ELSE 0 END) AS SHRINTLOK,
  SUM(CASE WHEN request_mode IN ('IS', 'IU', 'IX', 'SIU', 'SIX', 'UIX') THEN 1 ELSE 0 END)
  AS TOTINTLOK,
  SUM(CASE WHEN resource_type = 'PAGE' AND request_mode = 'X' THEN 1 ELSE 0 END) AS EXCPAGLOK,
  SUM(CASE WHEN resource_type = 'PAGE' AND request_mode = 'S' THEN 1 ELSE 0 END) AS SHRPAGLOK,
  SUM(CASE WHEN resource_type = 'PAGE' THEN 1 ELSE 0 END) AS TOTPAGLOK,
  SUM(CASE WHEN resource_type = 'PAGE' AND request_mode = 'U' THEN 1 ELSE 0 END) AS UPDPAGLOK,
  SUM(CASE WHEN resource_type = 'OBJECT' AND request_mode = 'X' THEN 1 ELSE 0 END) AS EXCTBLLOK,
  SUM(CASE WHEN resource_type = 'OBJECT' AND request_mode = 'S' THEN 1 ELSE 0 END) AS SHRTBLLOK,
  SUM(CASE WHEN resource_type = 'OBJECT' THEN 1 ELSE 0 END) AS TOTTBLLOK,
  SUM(CASE WHEN request_mode = 'X' THEN 1 ELSE 0 END) AS EXCLOK,
  SUM(CASE WHEN request_mode = 'S' THEN 1 ELSE 0 END) AS SHRLOK
  FROM sys.dm_tran_locks;
pre_cursor LOCKESC;
demand;
stale 30;
limit 1;

; The server's version (COLL_DBVERSION) and error log (COLL_ERRORLOG) from the start-up, for
; the exits that ask for them.
cursor SRVINFO;
INSERT INTO SRVINFO (DB_VERSION, ERROR_LOG) VALUES (:DB_VERSION, :ERROR_LOG);
virtual;

; The last statement text of the process the agent asks about (jsvtxt: one line, the text
; between double quotes). The quotes are cut: the closing one moved to the field's end and cut,
; then the opening one. A timed exit is read for two lines per row of its limit, and jsvtxt
; writes its four trace lines before the text: a limit of 3 leaves room for them.
cursor JSVTXT;
INSERT INTO JSVTXT (SQLTEXT) VALUES (:SQLTEXT);
fetch_exit fetchx3t;
script jsvtxt -s [%me -v [SRVINFO.DB_VERSION -l [%parm0;
insert_select SELECT SQLTEXT FROM JSVTXT;
column_exit SQLTEXT R_JUSTIFY;
column_exit SQLTEXT SUBSTR ( 1 , 2047 );
column_exit SQLTEXT L_JUSTIFY;
column_exit SQLTEXT SUBSTR ( 2 , 2046 );
demand;
stale 0;
limit 3;

; The process the agent asks about (its process id is the request's first parameter), with the
; last statement it sent as jsvtxt reads it (DBCC INPUTBUFFER). Without one every session
; answers, each with the last statement it sent from the server's input buffer of the session,
; read in this one statement and cut as jsvtxt's text is (line breaks and TABs made blanks, 2046
; characters), or "nodata" where the server gives none (its system sessions); the agent's
; situation picks the rows. Without VIEW SERVER STATE the server shows the login only its own
; session and may refuse the input buffer (then no row). With a process id the statement leaves
; both texts NULL, and the decodes take jsvtxt's.
cursor JSVSQL;
INSERT INTO JSVSQL (SERVERID, HOSTNAME, DBNAME, CLNTHOST, CLNTPID, PID, CPU, STATUS, SQLTEXT,
  SAMPTIME, UDBNAME, USQLTEXT, FILLER)
  VALUES (:%me, :%machine, :DBNAME^30, :CLNTHOST^16, :CLNTPID^16, :INT!PID, :INT!CPU,
  :STATUS^12, :SQLTEXT^255, :TS!%now_time, :UDBNAME^384, :USQLTEXT^2048, :FILLER^1);
insert_select SELECT DB_NAME(s.database_id) AS DBNAME, s.host_name AS CLNTHOST,
  CAST(s.host_process_id AS varchar(16)) AS CLNTPID, s.session_id AS PID,
  ISNULL(r.cpu_time, s.cpu_time) AS CPU, ISNULL(r.status, s.status) AS STATUS,
  DB_NAME(s.database_id) AS UDBNAME, ' ' AS FILLER, b.SESSTEXT AS SQLTEXT,
  b.SESSTEXT AS USQLTEXT
  FROM sys.dm_exec_sessions s LEFT JOIN sys.dm_exec_requests r ON r.session_id = s.session_id
  CROSS JOIN (SELECT LTRIM(RTRIM('[%parm0')) AS PARM) p
  OUTER APPLY (SELECT CASE WHEN p.PARM = '' THEN ISNULL((SELECT CAST(REPLACE(REPLACE(REPLACE(
  i.event_info, CHAR(13), N' '), CHAR(10), N' '), CHAR(9), N' ') AS nvarchar(2046))
  FROM sys.dm_exec_input_buffer(s.session_id, NULL) i), N'nodata') END AS SESSTEXT) b
  WHERE p.PARM = '' OR s.session_id = TRY_CAST(p.PARM AS int)
  ORDER BY CASE WHEN EXISTS (SELECT 1 FROM sys.dm_exec_requests w WHERE
  w.blocking_session_id = s.session_id AND w.session_id <> s.session_id) THEN 2
  WHEN ISNULL(r.blocking_session_id, 0) <> 0 THEN 1 ELSE 0 END, s.session_id;
decode SQLTEXT NULL JSVTXT.SQLTEXT;
decode USQLTEXT NULL JSVTXT.SQLTEXT;
pre_cursor JSVTXT;
demand;
stale 0;
; A longer list keeps its last 5000 rows, and the collector's message file says the cut. The
; sessions that wait come last but one (any blocking id, as the process summary counts them) and
; those that block another last of all, so that a cut keeps them, and keeps the blocking ones
; first when more sessions wait than the list keeps.
limit 5000;

; The database summary's figures (the loads of JSVDBD fill them).
cursor DBSTOT;
INSERT INTO DBSTOT (DBSCOUNT, DBSMINDF, DBSMINLF, DBSERRST, DBSRO, DBSDBO, DBSSING, DBSNOFRSP,
  BLANKS)
  VALUES (:DBSCOUNT, :DBSMINDF, :DBSMINLF, :DBSERRST, :DBSRO, :DBSDBO, :DBSSING, :DBSNOFRSP,
  :BLANKS);
virtual;

; Database detail (request 6: fifty fields; names and texts quoted, flags and the state
; unquoted words). Its unsigned fields carry the request's no-data value -1 as 4294967295 (a free
; space the disk lookup could not give, say): the decodes make it -1 again rather than a figure
; cut to the largest integer. The request writes its figures whole in 64 bits: a size past the
; table's 32-bit field (above about 20 TB in hundredths of a MB) is no data (-1), never a size
; held at the field's bound; the transactions, write transactions and log bytes flushed count
; since the server's start and wrap modulo 2^31 in their fields, as the request writes them, so
; that differences stay right; another counter past its field takes the bound. After each
; run its loads count the databases for the summary, and by option, and keep the request's
; smallest free percentages.
cursor JSVDBD;
INSERT INTO JSVDBD (SERVERID, HOSTNAME, DBNAME, DBID, OWNER, ERRSTATUS, DBOONLY, SINGUSER,
  READONLY, SELINTOB, DUMPTRDATE, NOFREESPA, NOCKPTREC, DBSIZE, LOGSIZE, DBFREE, LOGFREE,
  PCTDBFREE, PCTLOGFREE, NUMDEVICES, SAMPTIME, PCTDBUSE, DBSTAT, PCTLOGUSED, OLDOPTRAN,
  SUSPECTDB, REPTRATE, REPTRANS, REPTLAT, UOWNER, UDBNAME, LOGMAXGRSZ, DBMAXGRSZ, LASTDBSIZE,
  DBGRWTHPCT, ACTIVTRANS, TRANSSEC, LOGFILENM, DATAFILENM, WRTRANSEC, LRTPID, LRTTPS, LRTNAME,
  DBSTATE, TABLECNT, ACSVAL, LOGGRTH, LOGBFLSHPS, DTFFREE, ADBFREE, ADBFREEPCT, PAGEVERIFY,
  RECOVMODEL, DBMINDPCT, DBMINLPCT)
  VALUES (:%me, :%machine, :UDBNAME^30, :DBID^12, :UOWNER^8, :ERRSTATUS^3, :DBOONLY^3,
  :SINGUSER^3, :READONLY^3, :SELINTOB^3, :DUMPTRDATE^8, :NOFREESPA^3, :NOCKPTREC^3,
  :INT!DBSIZE, :INT!LOGSIZE, :INT!DBFREE, :INT!LOGFREE, :INT!PCTDBFREE, :INT!PCTLOGFREE,
  :INT!NUMDEVICES, :TS!%now_time, :INT!PCTDBUSE, :INT!DBSTAT, :INT!PCTLOGUSED, :INT!OLDOPTRAN,
  :INT!SUSPECTDB, :INT!REPTRATE, :INT!REPTRANS, :INT!REPTLAT, :UOWNER^72, :UDBNAME^384,
  :INT!LOGMAXGRSZ, :INT!DBMAXGRSZ, :INT!LASTDBSIZE, :INT!DBGRWTHPCT, :INT!ACTIVTRANS,
  :INT!TRANSSEC, :LOGFILENM^840, :DATAFILENM^840, :INT!WRTRANSEC, :INT!LRTPID, :INT!LRTTPS,
  :LRTNAME^128, :DBSTATE^32, :INT!TABLECNT, :INT!ACSVAL, :INT!LOGGRTH, :INT!LOGBFLSHPS,
  :INT!DTFFREE, :INT!ADBFREE, :INT!ADBFREEPCT, :INT!PAGEVERIFY, :INT!RECOVMODEL, :NS!DBMINDPCT,
  :NS!DBMINLPCT);
fetch_exit fetchx2;
script jsvsql 6;
insert_select SELECT DBMINDPCT, DBMINLPCT, UDBNAME, DBID, UOWNER, ERRSTATUS, DBOONLY, SINGUSER,
  READONLY, SELINTOB, DUMPTRDATE, NOFREESPA, NOCKPTREC, DBSIZE, LOGSIZE, DBFREE, LOGFREE,
  PCTDBFREE, PCTLOGFREE, NUMDEVICES, PCTDBUSE, DBSTAT, PCTLOGUSED, OLDOPTRAN, SUSPECTDB,
  REPTRATE, REPTRANS, REPTLAT, LOGMAXGRSZ, DBMAXGRSZ, LASTDBSIZE, DBGRWTHPCT, ACTIVTRANS,
  TRANSSEC, LOGFILENM, DATAFILENM, WRTRANSEC, LRTPID, LRTTPS, LRTNAME, DBSTATE, TABLECNT,
  ACSVAL, LOGGRTH, LOGBFLSHPS, DTFFREE, ADBFREE, ADBFREEPCT, PAGEVERIFY, RECOVMODEL FROM JSVDBD;
decode DBMINDPCT = 4294967295 , -1;
decode DBMINLPCT = 4294967295 , -1;
decode DBSIZE > 2147483647 , -1;
decode LOGSIZE > 2147483647 , -1;
decode DBFREE > 2147483647 , -1;
decode LOGFREE > 2147483647 , -1;
decode PCTDBFREE = 4294967295 , -1;
decode NUMDEVICES = 4294967295 , -1;
decode PCTDBUSE = 4294967295 , -1;
decode DBSTAT = 4294967295 , -1;
decode OLDOPTRAN = 4294967295 , -1;
decode SUSPECTDB = 4294967295 , -1;
decode REPTRATE = 4294967295 , -1;
decode REPTRANS = 4294967295 , -1;
decode LOGMAXGRSZ > 2147483647 , -1;
decode DBMAXGRSZ > 2147483647 , -1;
decode LASTDBSIZE > 2147483647 , -1;
decode ACTIVTRANS = 4294967295 , -1;
decode TRANSSEC = 4294967295 , -1;
decode WRTRANSEC = 4294967295 , -1;
decode LRTTPS = 4294967295 , -1;
decode DTFFREE > 2147483647 , -1;
decode ADBFREE > 2147483647 , -1;
; The databases: the no-data row (database id 0) is none.
load COUNT DBID -> DBSTOT.DBSCOUNT where DBID > 0;
load DBMINDPCT -> DBSTOT.DBSMINDF;
load DBMINLPCT -> DBSTOT.DBSMINLF;
load COUNT ERRSTATUS -> DBSTOT.DBSERRST where ERRSTATUS = 'Yes';
load COUNT READONLY -> DBSTOT.DBSRO where READONLY = 'Yes';
load COUNT DBOONLY -> DBSTOT.DBSDBO where DBOONLY = 'Yes';
load COUNT SINGUSER -> DBSTOT.DBSSING where SINGUSER = 'Yes';
load COUNT NOFREESPA -> DBSTOT.DBSNOFRSP where NOFREESPA = 'Yes';
demand;
stale 60;
; Every database a server can hold (32767), so that the loads count the databases the detail
; shows.
limit 32767;

; Database files (request 7: quoted texts; no data in a number is 4294967295, made -1 again as
; in the database detail, and so is a size past the table's 32-bit field). The version fields
; are the server's version from the settings.
cursor JSVDEVD;
INSERT INTO JSVDEVD (SERVERID, SRVVERSN, HOSTNAME, DBNAME, DEVICE, DVSIZE, DVFREE, PCTDVFREE,
  DVTYPE, PHYNAME, MIRROR, SAMPTIME, UDBNAME, UDEVICE, UPHYNAME, SQLVER)
  VALUES (:%me, :SRVINFO.DB_VERSION^8, :%machine, :UDBNAME^30, :DEVNAME^30, :INT!DVSIZE,
  :INT!DVFREE, :INT!PCTDVFREE, :DVTYPE^20, :PHYNAME^64, :MIRROR^64, :TS!%now_time,
  :UDBNAME^384, :DEVNAME^384, :PHYNAME^192, :SRVINFO.DB_VERSION^16);
fetch_exit fetchx2;
script jsvsql 7;
insert_select SELECT UDBNAME, DEVNAME, DVSIZE, DVFREE, PCTDVFREE, DVTYPE, PHYNAME, MIRROR
  FROM JSVDEVD;
decode DVSIZE > 2147483647 , -1;
decode DVFREE > 2147483647 , -1;
decode PCTDVFREE = 4294967295 , -1;
demand;
stale 60;
; A data and a log file for each of the 32767 databases a server can hold; a longer list keeps
; its last 65534 rows, and the collector's message file says the cut.
limit 65534;

; Database summary: the counts that the database detail's loads keep (it runs first).
cursor JSVDBS;
INSERT INTO JSVDBS (SERVERID, HOSTNAME, NUMDBS, MINDBFREE, MINLOGFREE, NUMERRST, NUMRO, NUMDBO,
  NUMSING, NUMNOFRSP, CURRINTL, SAMPTIME, PMDESC, PMVALUE, FILLER)
  VALUES (:%me, :%machine, :INT!DBSTOT.DBSCOUNT, :INT!DBSTOT.DBSMINDF, :INT!DBSTOT.DBSMINLF,
  :INT!DBSTOT.DBSERRST, :INT!DBSTOT.DBSRO, :INT!DBSTOT.DBSDBO, :INT!DBSTOT.DBSSING,
  :INT!DBSTOT.DBSNOFRSP, :INT!%current_interval, :TS!%now_time, :DBSTOT.BLANKS^1,
  :DBSTOT.BLANKS^1, :DBSTOT.BLANKS^2);
no_sql;
pre_cursor JSVDBD;
demand;
stale 60;
limit 1;

; The previous error-log sample's time and the count of the severe errors.
cursor ERRPREV;
INSERT INTO ERRPREV (ERRSTAMP, NUMSEVG17) VALUES (:ERRSTAMP, :NUMSEVG17);
virtual;

; Error-log problems (jsverr: the errors and dumps since the server's start, at most 200, with
; the summary figures on every row; one summary row when there is none). The version tells
; jsverr whether the log is UTF-16 or 8-bit. Its report window and interval stamp are its sixth
; and seventh words. Timed: its at most 200 rows stay below the 300 lines a timed exit reads.
cursor JSVPROBD;
INSERT INTO JSVPROBD (SERVERID, HOSTNAME, MSGTIME, MSGAGE, ERRORID, SEVERITY, SQLSTATE,
  MSGISSUER, MSGTEXT, SAMPTIME, UMSGTEXT, ERRSPID, MAXSEV, MAXSEVTIME, MAXSEVCURR, NUMERRORS,
  NUMCURR, NUMOTHER, ERRLOGSZ, LASTERRAGE)
  VALUES (:%me, :%machine, :MSGTIME^16, :INT!MSGAGE, :ERRORID^12, :SEVERITY^4, :INT!SQLSTATE,
  :MSGISSUER^8, :MSGTEXT^120, :TS!%now_time, :MSGTEXT^360, :ERRSPID^48, :NS!ERRMAXSEV,
  :NS!ERRMAXSTMP, :NS!ERRMAXAFT, :NS!ERRTOTAL, :NS!ERRAFTER, :NS!ERRBELOW, :NS!ERRLOGSZ,
  :NS!ERRFIRSTAGE);
fetch_exit fetchx2t;
script jsverr -errlog [SRVINFO.ERROR_LOG -dbversion [SRVINFO.DB_VERSION 0 [ERRPREV.ERRSTAMP;
insert_select SELECT MSGTIME, MSGAGE, ERRORID, SEVERITY, SEVERITY2, SQLSTATE, MSGISSUER, MSGTEXT,
  SRVSTART, ERRLOGSZ, ERRTOTAL, ERRROWNO, ERRBELOW, ERRAFTER, ERRNEWEST, ERRMAXAFT, ERRMAXSEV,
  ERRMAXSTMP, ERRSPID, ERRFIRSTAGE FROM JSVPROBD;
load %now_time -> ERRPREV.ERRSTAMP;
load COUNT SEVERITY -> ERRPREV.NUMSEVG17 where SEVERITY > 17;
demand;
stale 60;
limit 200;

; Error-log summary: the figures of the problem cursor's last row (it runs first).
cursor JSVPROBS;
INSERT INTO JSVPROBS (SERVERID, HOSTNAME, LASTERRAGE, MAXSEV, MAXSEVTIME, MAXSEVCURR, NUMERRORS,
  NUMCURR, NUMSEVG17, NUMOTHER, ERRLOGSZ, CURRINTL, SAMPTIME, PMDESC, PMVALUE, FILLER)
  VALUES (:%me, :%machine, :INT!JSVPROBD.ERRFIRSTAGE, :JSVPROBD.ERRMAXSEV^2,
  :JSVPROBD.ERRMAXSTMP^16, :JSVPROBD.ERRMAXAFT^2, :INT!JSVPROBD.ERRTOTAL,
  :INT!JSVPROBD.ERRAFTER, :INT!ERRPREV.NUMSEVG17, :INT!JSVPROBD.ERRBELOW,
  :INT!JSVPROBD.ERRLOGSZ, :INT!%current_interval, :TS!%now_time, :DBSTOT.BLANKS^1,
  :DBSTOT.BLANKS^1, :DBSTOT.BLANKS^2);
no_sql;
pre_cursor JSVPROBD;
demand;
stale 60;
limit 1;

; Process summary: the process detail's counts (it runs first) as numbers and percentages, and
; the server's CPU share since its start from @@CPU_BUSY, @@IO_BUSY and @@IDLE. Those counts
; are not accurate once the cumulative CPU time passes about 49 days (with many schedulers, a
; few days of uptime): a share they give below 0 or above 100 is no data (-1), here and in the
; server statistics and summary. The states that the server no longer has (infected, bad,
; stopped, log suspend) count 0.
cursor JSVPRCS;
INSERT INTO JSVPRCS (CPUBUSY, IOBUSY, IDLE, SERVERID, HOSTNAME, SRVCPUPCT, APPCPUPCT, NUMPROCESS,
  NUMBLOCK, PCTBLOCK, NUMINFECT, PCTINFECT, NUMBAD, PCTBAD, NUMSTOPPED, PCTSTOPPED, NUMSLPLCK,
  PCTSLPLCK, NUMSLPOTH, PCTSLPOTH, PCTSLEEP, NUMLOGSUS, CURRINTL, SAMPTIME, PMDESC, PMVALUE,
  FILLER)
  VALUES (:NS!CPUBUSY, :NS!IOBUSY, :NS!IDLE, :%me, :%machine, :INT!SRVCPUPCT, :INT!APPCPUPCT,
  :INT!PRCTOT.PRCCOUNT, :INT!PRCTOT.PRCBLOCKED, :INT!PCTBLOCK, :INT!NUMINFECT, :INT!PCTINFECT,
  :INT!NUMBAD, :INT!PCTBAD, :INT!NUMSTOPPED, :INT!PCTSTOPPED, :INT!PRCTOT.PRCSLPLCK,
  :INT!PCTSLPLCK, :INT!PRCTOT.PRCSLPOTH, :INT!PCTSLPOTH, :INT!PCTSLEEP, :INT!NUMLOGSUS,
  :INT!%current_interval, :TS!%now_time, :PMDESC^1, :PMVALUE^1, :FILLER^2);
insert_select SELECT @@CPU_BUSY AS CPUBUSY, @@IO_BUSY AS IOBUSY, @@IDLE AS IDLE,
  0 AS NUMINFECT, 0 AS PCTINFECT, 0 AS NUMBAD, 0 AS PCTBAD, 0 AS NUMSTOPPED, 0 AS PCTSTOPPED,
  0 AS NUMLOGSUS, ' ' AS PMDESC, ' ' AS PMVALUE, ' ' AS FILLER;
math decimal 0 SRVCPUPCT CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 APPCPUPCT CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
decode SRVCPUPCT < 0 , -1;
decode SRVCPUPCT > 100 , -1;
decode APPCPUPCT < 0 , -1;
decode APPCPUPCT > 100 , -1;
math decimal 0 PCTBLOCK PRCTOT.PRCBLOCKED * 100 / PRCTOT.PRCCOUNT;
math decimal 0 PCTSLPLCK PRCTOT.PRCSLPLCK * 100 / PRCTOT.PRCCOUNT;
math decimal 0 PCTSLPOTH PRCTOT.PRCSLPOTH * 100 / PRCTOT.PRCCOUNT;
math decimal 0 PCTSLEEP ( PRCTOT.PRCSLPLCK + PRCTOT.PRCSLPOTH ) * 100 / PRCTOT.PRCCOUNT;
pre_cursor JSVPRCD;
demand;
stale 30;
limit 1;

; Logons and connections (request 11: four numbers) and logouts (request 16: one number), for
; the server statistics.
cursor LOGONS;
INSERT INTO LOGONS (LOGONS, LICPCT, REMCONN, USERPROCS) VALUES (:LOGONS, :LICPCT, :REMCONN,
  :USERPROCS);
fetch_exit fetchx3;
script jsvsql 11;
insert_select SELECT LOGONS, LICPCT, REMCONN, USERPROCS FROM LOGONS;
demand;
stale 30;
limit 1;

cursor LOGOUTS;
INSERT INTO LOGOUTS (LOGOUTS) VALUES (:LOGOUTS);
fetch_exit fetchx3;
script jsvsql 16;
insert_select SELECT LOGOUTS FROM LOGOUTS;
demand;
stale 30;
limit 1;

; The server statistics' counters of the previous sample and its start on the steady clock in
; milliseconds (the loads of JSVSTATS keep them; -1 before the first sample since the
; collector's start). SPSECS, the start, keeps the name it had when it held seconds, so that an
; instance's own dictionary from before still loads this file.
cursor STATPREV;
INSERT INTO STATPREV (SPREAD, SPWRITE, SPRECV, SPSENT, SPLOGOUT, SPLOGON, SPSECS)
  VALUES (:SPREAD, :SPWRITE, :SPRECV, :SPSENT, :SPLOGOUT, :SPLOGON, :SPSECS);
virtual;

; Server statistics: CPU and I/O shares since the server's start, logons from request 11,
; physical reads and writes, network packets (@@PACK_RECEIVED, @@PACK_SENT, which stand in for
; the network statistics that 2016 to 2022 no longer have) and logins (the counter Logins/sec)
; and logouts per second since the previous sample; client connections against the maximum.
; The counts are taken whole. A rate is no data (-1) when the count of this sample or of the
; previous one is (a reading that failed, no previous sample since the collector's start), and
; when the count went down (the server started again): the field takes the difference, a
; decode compares it with the difference that a previous count of -1 would give (RDFIRST and
; the like), and the last decode gives the rate, over the time since the sample whose counts
; STATPREV keeps (a sample whose statement failed keeps none), counted in milliseconds: two
; samples within one second have a rate too. The disk I/O, reads and writes since the start,
; is added in bigint (the two int counts of a busy server pass int together, and an int sum
; would fail the whole statement) and wraps modulo 2^31 in its 32-bit field, as the other
; counts since the start do.
cursor JSVSTATS;
INSERT INTO JSVSTATS (TOTREAD, TOTWRITE, PACKRECV, PACKSENT, CPUBUSY, IOBUSY, IDLE, MAXCONN,
  CURRINTERVAL, LOGONTOT, LOGOUTTOT, NOWSECS, RDFIRST, RDRATE, WRFIRST, WRRATE, RECVFIRST,
  RECVRATE, SENTFIRST, SENTRATE, LOGONFIRST, LOGONRATE, LOGOUTFIRST, LOGOUTRATE, SERVERID,
  HOSTNAME, PCTCPU, PCTIO, LOGONCURR, LOGONPCT, LOGONPSEC, LOGONMAX, PHYRDPSEC, PHYWRPSEC,
  DISKIO, IOERRS, IOERRSCURR, IOERRSPCT, CURRINTL, SAMPTIME, PMDESC, PMVALUE, CLNTCNT, CLNTPCT,
  NTWKRDRATE, NTWKWRRATE, PCTUSRCREM, LOGOUTPSEC, NOWMSECS)
  VALUES (:NS!TOTREAD, :NS!TOTWRITE, :NS!PACKRECV, :NS!PACKSENT, :NS!CPUBUSY, :NS!IOBUSY,
  :NS!IDLE, :NS!MAXCONN, :NS!%current_interval, :NS!LOGONTOT, :NS!LOGOUTS.LOGOUTS,
  :NS!%now_secs, :NS!RDFIRST, :NS!RDRATE, :NS!WRFIRST, :NS!WRRATE, :NS!RECVFIRST, :NS!RECVRATE,
  :NS!SENTFIRST, :NS!SENTRATE, :NS!LOGONFIRST, :NS!LOGONRATE, :NS!LOGOUTFIRST, :NS!LOGOUTRATE,
  :%me, :%machine, :INT!PCTCPU, :INT!PCTIO, :INT!LOGONS.USERPROCS, :INT!LOGONS.LICPCT,
  :INT!LOGONPSEC, :INT!MAXCONN, :INT!PHYRDPSEC, :INT!PHYWRPSEC, :INT!DISKIO, :INT!IOERRS,
  :INT!IOERRSCURR, :INT!IOERRSPCT, :INT!%current_interval, :TS!%now_time, :PMDESC^1, :PMVALUE^1,
  :INT!CLNTCNT, :INT!CLNTPCT, :INT!NTWKRDRATE, :INT!NTWKWRRATE, :INT!LOGONS.REMCONN,
  :INT!LOGOUTPSEC, :NS!%now_msecs);
insert_select SELECT @@TOTAL_READ AS TOTREAD, @@TOTAL_WRITE AS TOTWRITE,
  @@PACK_RECEIVED AS PACKRECV, @@PACK_SENT AS PACKSENT, @@CPU_BUSY AS CPUBUSY,
  @@IO_BUSY AS IOBUSY, @@IDLE AS IDLE, @@MAX_CONNECTIONS AS MAXCONN,
  ISNULL((SELECT MAX(cntr_value) FROM sys.dm_os_performance_counters
  WHERE counter_name = 'Logins/sec' AND object_name LIKE '%General Statistics%'), -1) AS LOGONTOT,
  (CAST(@@TOTAL_READ AS bigint) + @@TOTAL_WRITE) % 2147483648 AS DISKIO,
  @@TOTAL_ERRORS AS IOERRS, @@TOTAL_ERRORS AS IOERRSCURR, 0 AS IOERRSPCT, ' ' AS PMDESC,
  ' ' AS PMVALUE, (SELECT COUNT(*) FROM sys.dm_exec_connections) AS CLNTCNT;
math decimal 0 PCTCPU CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTIO IOBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
decode PCTCPU < 0 , -1;
decode PCTCPU > 100 , -1;
decode PCTIO < 0 , -1;
decode PCTIO > 100 , -1;
math decimal 0 CLNTPCT CLNTCNT * 100 / MAXCONN;
math decimal 0 RDFIRST TOTREAD + 1;
math decimal 0 RDRATE ( TOTREAD - STATPREV.SPREAD ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 PHYRDPSEC TOTREAD - STATPREV.SPREAD;
decode PHYRDPSEC < 0 , -1;
decode PHYRDPSEC = RDFIRST , -1;
decode PHYRDPSEC DEFAULT RDRATE;
math decimal 0 WRFIRST TOTWRITE + 1;
math decimal 0 WRRATE ( TOTWRITE - STATPREV.SPWRITE ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 PHYWRPSEC TOTWRITE - STATPREV.SPWRITE;
decode PHYWRPSEC < 0 , -1;
decode PHYWRPSEC = WRFIRST , -1;
decode PHYWRPSEC DEFAULT WRRATE;
math decimal 0 RECVFIRST PACKRECV + 1;
math decimal 0 RECVRATE ( PACKRECV - STATPREV.SPRECV ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 NTWKRDRATE PACKRECV - STATPREV.SPRECV;
decode NTWKRDRATE < 0 , -1;
decode NTWKRDRATE = RECVFIRST , -1;
decode NTWKRDRATE DEFAULT RECVRATE;
math decimal 0 SENTFIRST PACKSENT + 1;
math decimal 0 SENTRATE ( PACKSENT - STATPREV.SPSENT ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 NTWKWRRATE PACKSENT - STATPREV.SPSENT;
decode NTWKWRRATE < 0 , -1;
decode NTWKWRRATE = SENTFIRST , -1;
decode NTWKWRRATE DEFAULT SENTRATE;
math decimal 0 LOGONFIRST LOGONTOT + 1;
math decimal 0 LOGONRATE ( LOGONTOT - STATPREV.SPLOGON ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 LOGONPSEC LOGONTOT - STATPREV.SPLOGON;
decode LOGONPSEC < 0 , -1;
decode LOGONPSEC = LOGONFIRST , -1;
decode LOGONPSEC DEFAULT LOGONRATE;
math decimal 0 LOGOUTFIRST LOGOUTS.LOGOUTS + 1;
math decimal 0 LOGOUTRATE ( LOGOUTS.LOGOUTS - STATPREV.SPLOGOUT ) * 1000 / ( %now_msecs - STATPREV.SPSECS );
math decimal 0 LOGOUTPSEC LOGOUTS.LOGOUTS - STATPREV.SPLOGOUT;
decode LOGOUTPSEC < 0 , -1;
decode LOGOUTPSEC = LOGOUTFIRST , -1;
decode LOGOUTPSEC DEFAULT LOGOUTRATE;
load TOTREAD -> STATPREV.SPREAD;
load TOTWRITE -> STATPREV.SPWRITE;
load PACKRECV -> STATPREV.SPRECV;
load PACKSENT -> STATPREV.SPSENT;
load LOGONTOT -> STATPREV.SPLOGON;
load LOGOUTS.LOGOUTS -> STATPREV.SPLOGOUT;
load %now_msecs -> STATPREV.SPSECS;
pre_cursor LOGONS;
pre_cursor LOGOUTS;
demand;
stale 30;
limit 1;

; The server's major version and build level (request 21), for the version-conditional
; cursors and the locked-table request.
cursor SRVVER;
INSERT INTO SRVVER (MAJORVER, BUILDLVL, VERREST) VALUES (:MAJORVER, :BUILDLVL, :VERREST);
fetch_exit fetchx3;
script jsvsql 21;
insert_select SELECT MAJORVER, BUILDLVL, VERREST FROM SRVVER;
demand;
stale 600;
limit 1;

; The table that holds the most table locks (request 20 with the build level of request 21).
cursor LOCKTBL;
INSERT INTO LOCKTBL (LTEMPTY, LTTABLE) VALUES (:LTEMPTY, :LTTABLE);
fetch_exit fetchx3;
script jsvsql 20 [SRVVER.BUILDLVL;
insert_select SELECT LTEMPTY, LTTABLE FROM LOCKTBL;
pre_cursor SRVVER;
demand;
stale 30;
limit 1;

; Buffer cache (request 15: the hit ratio and the free pages from the performance counters; it
; stands in for the buffer statistics that 2016 to 2022 no longer have).
cursor BUFCACH;
INSERT INTO BUFCACH (BCSCANAVG, BCHITR, BCSCANMAX, BCFREEB)
  VALUES (:BCSCANAVG, :BCHITR, :BCSCANMAX, :BCFREEB);
fetch_exit fetchx3;
script jsvsql 15;
insert_select SELECT BCSCANAVG, BCHITR, BCSCANMAX, BCFREEB FROM BUFCACH;
demand;
stale 30;
limit 1;

; The failed-jobs request's words from the previous sample (a script naming its own cursor
; would never run while that cursor has no row).
cursor FJPREV;
INSERT INTO FJPREV (FJPINST, FJPDATE, FJPTIME) VALUES (:FJPINST, :FJPDATE, :FJPTIME);
virtual;

; Failed jobs since the previous sample (request 12). The newest failure's instance id, run
; date and run time go back to FJPREV for the next sample; a history the server refuses gives
; the count -1 (no data) and the words it was given back.
cursor FAILJOB;
INSERT INTO FAILJOB (FJCOUNT, FJINST, FJDATE, FJTIME)
  VALUES (:FJCOUNT, :FJINST, :FJDATE, :FJTIME);
fetch_exit fetchx3;
script jsvsql 12 [FJPREV.FJPINST [FJPREV.FJPDATE [FJPREV.FJPTIME;
insert_select SELECT FJCOUNT, FJINST, FJDATE, FJTIME FROM FAILJOB;
load FJINST -> FJPREV.FJPINST;
load FJDATE -> FJPREV.FJPDATE;
load FJTIME -> FJPREV.FJPTIME;
demand;
stale 30;
limit 1;

; Replication counters (request 19: an empty field, then nine counters, -1 where the server
; has none).
cursor REPLLAT;
INSERT INTO REPLLAT (RLEMPTY, RDLAT, RDCMDS, RDTRANS, RLLAT, RLCMDS, RLTRANS, RMCONF, RMUPLD,
  RMDNLD)
  VALUES (:RLEMPTY, :RDLAT, :RDCMDS, :RDTRANS, :RLLAT, :RLCMDS, :RLTRANS, :RMCONF, :RMUPLD,
  :RMDNLD);
fetch_exit fetchx3;
script jsvsql 19;
insert_select SELECT RLEMPTY, RDLAT, RDCMDS, RDTRANS, RLLAT, RLCMDS, RLTRANS, RMCONF, RMUPLD,
  RMDNLD FROM REPLLAT;
demand;
stale 30;
limit 1;

; Memory and buffer figures (jsvserv: one row of numbers). The server, logon and password come
; from the settings. Timed: one row. A memory size past the server statistics' 32-bit field
; (the KB figures above 2 TB, the total pages above 16 TB) is no data (-1), never a size held
; at the field's bound. The stolen pages are left whole, for their growth is taken from them
; (past 16 TB the table holds them at its bound).
cursor SERVSTAT;
INSERT INTO SERVSTAT (SVDATAKB, SVSTOLKB, SVLAZYW, SVSTOLEN, SVPGREAD, SVRDAHD, SVPGWRT,
  SVCKPT, SVTOTMEM, SVTOTPG, SVMIXPG)
  VALUES (:SVDATAKB, :SVSTOLKB, :SVLAZYW, :SVSTOLEN, :SVPGREAD, :SVRDAHD, :SVPGWRT, :SVCKPT,
  :SVTOTMEM, :SVTOTPG, :SVMIXPG);
fetch_exit fetchx3t;
script jsvserv;
insert_select SELECT SVDATAKB, SVSTOLKB, SVLAZYW, SVSTOLEN, SVPGREAD, SVRDAHD, SVPGWRT, SVCKPT,
  SVTOTMEM, SVTOTPG, SVMIXPG FROM SERVSTAT;
decode SVDATAKB > 2147483647 , -1;
decode SVTOTMEM > 2147483647 , -1;
decode SVTOTPG > 2147483647 , -1;
demand;
stale 30;
limit 1;

; Procedure cache (request 8: six numbers; DBCC PROCCACHE needs sysadmin or db_owner, so a
; login without them reads -1, no data, in each).
cursor PROCCACH;
INSERT INTO PROCCACH (PCTPROCBA, PROCBTOT, PCTPROCBU, PCTPROCCA, PROCCSIZ, PCTPROCCU)
  VALUES (:PCTPROCBA, :PROCBTOT, :PCTPROCBU, :PCTPROCCA, :PROCCSIZ, :PCTPROCCU);
fetch_exit fetchx3;
script jsvsql 8;
insert_select SELECT PCTPROCBA, PROCBTOT, PCTPROCBU, PCTPROCCA, PROCCSIZ, PCTPROCCU FROM PROCCACH;
demand;
stale 60;
limit 1;

; Server detail: edition, versions, locks against the configured maximum, the buffer pool's
; data pages, the procedure cache (request 8), the start time as agent time and the age in
; minutes, the error log with its size (from the error-log cursor) and the host's platform:
; sys.dm_os_host_info from SQL Server 2017 (14.x) on, which 2016 (13.x) lacks, so there the
; Windows release of sys.dm_os_windows_info. The view's release is Windows's alone (an empty
; text on Linux): on Linux the OS version is the release where the server gives one, else the
; distribution (as much of it as the 8 characters hold). The version is chosen before each collection
; cycle from the version cursor, which runs before this one: until a cycle has seen its row
; the first version stands.
cursor JSVSRVD;
INSERT INTO JSVSRVD (SERVERID, HOSTNAME, SRVTYPE, SRVVERSN, SRVSTATUS, CURLOCKS, MAXLOCKS,
  PCTLOCKS, DATACSZ, PROCCSZ, PROCCPCT, SRVSTARTT, SRVAGE, ERRLOG, ERRLOGSZ, OSTYPE, OSVERSN,
  SAMPTIME, PCTPROCBA, PROCBTOT, PCTPROCBU, PCTPROCCA, PROCCSIZ, PCTPROCCU, UERRLOG, SQLVER)
  VALUES (:%me, :%machine, :SRVTYPE^12, :SRVVERSN^8, :SRVSTATUS^8, :INT!LOCKCOUNT,
  :INT!MAXLOCKS, :INT!PCTLOCKS, :INT!DATACSZ, :INT!PROCCACH.PROCCSIZ, :INT!PROCCACH.PCTPROCCU,
  :SRVSTARTT^16, :INT!SRVAGE, :ERRLOG^64, :INT!JSVPROBD.ERRLOGSZ, :OSTYPE^8, :OSVERSN^8,
  :TS!%now_time, :INT!PROCCACH.PCTPROCBA, :INT!PROCCACH.PROCBTOT, :INT!PROCCACH.PCTPROCBU,
  :INT!PROCCACH.PCTPROCCA, :INT!PROCCACH.PROCCSIZ, :INT!PROCCACH.PCTPROCCU, :ERRLOG^192,
  :SQLVER^16);
if SRVVER.MAJORVER > 13;
insert_select SELECT (SELECT COUNT(*) FROM sys.dm_tran_locks) AS LOCKCOUNT,
  CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS SRVTYPE,
  CAST(SERVERPROPERTY('ProductMajorVersion') AS nvarchar(128)) AS SRVVERSN,
  'Active' AS SRVSTATUS,
  (SELECT CAST(value_in_use AS int) FROM sys.configurations WHERE name = 'locks') AS MAXLOCKS,
  (SELECT CASE WHEN CAST(value_in_use AS int) = 0 THEN -1 ELSE CAST(ROUND(100.0
  * (SELECT COUNT(*) FROM sys.dm_tran_locks) / CAST(value_in_use AS int), 0) AS int) END
  FROM sys.configurations WHERE name = 'locks') AS PCTLOCKS,
  (SELECT MAX(cntr_value) FROM sys.dm_os_performance_counters
  WHERE counter_name = 'Database pages' AND object_name LIKE '%Buffer Manager%') AS DATACSZ,
  CAST(YEAR(i.sqlserver_start_time) / 100 - 19 AS varchar(1))
  + FORMAT(i.sqlserver_start_time, 'yyMMddHHmmss') + '000' AS SRVSTARTT,
  DATEDIFF(minute, i.sqlserver_start_time, GETDATE()) AS SRVAGE,
  CAST(SERVERPROPERTY('ErrorLogFileName') AS nvarchar(260)) AS ERRLOG,
  h.host_platform AS OSTYPE, ISNULL(NULLIF(h.host_release, ''), h.host_distribution) AS OSVERSN,
  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS SQLVER
  FROM sys.dm_os_sys_info i CROSS JOIN sys.dm_os_host_info h;
else;
insert_select SELECT (SELECT COUNT(*) FROM sys.dm_tran_locks) AS LOCKCOUNT,
  CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS SRVTYPE,
  CAST(SERVERPROPERTY('ProductMajorVersion') AS nvarchar(128)) AS SRVVERSN,
  'Active' AS SRVSTATUS,
  (SELECT CAST(value_in_use AS int) FROM sys.configurations WHERE name = 'locks') AS MAXLOCKS,
  (SELECT CASE WHEN CAST(value_in_use AS int) = 0 THEN -1 ELSE CAST(ROUND(100.0
  * (SELECT COUNT(*) FROM sys.dm_tran_locks) / CAST(value_in_use AS int), 0) AS int) END
  FROM sys.configurations WHERE name = 'locks') AS PCTLOCKS,
  (SELECT MAX(cntr_value) FROM sys.dm_os_performance_counters
  WHERE counter_name = 'Database pages' AND object_name LIKE '%Buffer Manager%') AS DATACSZ,
  CAST(YEAR(i.sqlserver_start_time) / 100 - 19 AS varchar(1))
  + FORMAT(i.sqlserver_start_time, 'yyMMddHHmmss') + '000' AS SRVSTARTT,
  DATEDIFF(minute, i.sqlserver_start_time, GETDATE()) AS SRVAGE,
  CAST(SERVERPROPERTY('ErrorLogFileName') AS nvarchar(260)) AS ERRLOG,
  'Windows' AS OSTYPE, w.windows_release AS OSVERSN,
  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS SQLVER
  FROM sys.dm_os_sys_info i CROSS JOIN sys.dm_os_windows_info w;
endif;
pre_cursor PROCCACH;
pre_cursor JSVPROBD;
pre_cursor SRVVER;
demand;
stale 60;
limit 1;

; The server statistics' CPU milliseconds and stolen pages of the previous sample (the loads
; of JSVSRVS keep them; -1 before the first sample since the collector's start).
cursor SRVSPREV;
INSERT INTO SRVSPREV (SSPIDLE, SSPBUSY, SSPSTOLEN) VALUES (:SSPIDLE, :SSPBUSY, :SSPSTOLEN);
virtual;

; Server statistics: edition, status and versions; locks against the configured maximum and
; the lock requests that wait; CPU, I/O and idle shares and milliseconds since the server's
; start (@@CPU_BUSY, @@IO_BUSY, @@IDLE and @@TIMETICKS) with their growth since the previous
; sample; the buffer cache (request 15), failed jobs (request 12), replication (request 19),
; memory and page figures (jsvserv) and the procedure cache (request 8). The collector answers,
; so its status is "Active"; the agent writes the other states itself. The two bytes after
; PMVALUE are a gap of the table, sent as blanks. Cumulative figures wrap modulo 2^31 in their
; 32-bit fields, so that differences stay right: the milliseconds here (their growth is taken
; from the whole values), the per-second page counters as jsvserv writes them and the
; replication counts as request 19 writes them.
; A growth since the previous sample is no data (-1) when the value of this sample or of the
; previous one is (a reading that failed, no previous sample since the collector's start): the
; field takes the difference, and a decode compares it with the difference that a value of -1
; would give (IDLEFIRST and the like). The milliseconds count since the server's start and
; are taken whole: a growth below 0 means that the server started again (or that the counts
; overflowed, past about 49 days of CPU time), and is no data too, as are milliseconds and
; shares that the overflowed counts give below 0 (or shares above 100).
; The stolen pages are a level, whose growth may be below 0.
cursor JSVSRVS;
INSERT INTO JSVSRVS (LOCKCOUNT, MAXLOCKS, CPUBUSY, IOBUSY, IDLE, IDLEMSALL, BUSYMSALL,
  IDLEFIRST, BUSYFIRST, STOLENNOW, STOLENFIRST, SERVERID, HOSTNAME, SRVTYPE,
  SRVSTATUS, COLLSTATUS, DATACHSZ, PROCCHSZ,
  PCTLOCKS, PCTCPU, PCTOSCPU, SRVAGE, SRVVERSN, CURRINTL, SAMPTIME, PMDESC, PMVALUE, FILLER,
  CACHAVGFCN, CACHHITR, CACHMAXFP, CACHFREEB, SQLFAILJ, PCTCPUIO, PCTCPUIDLE, BLKLCKREQ,
  LOCKSREM, LAZYWRTSEC, STOLENPGS, STOLENPGGR, PAGERDSSEC, RDAHDPGSEC, PAGEWRTSEC, CKPTPGSEC,
  RDDELLATEN, RDDELCMDS, RDDELTRANS, RLDELLATEN, RLDELCMDS, RLDELTRANS, RMCONFLCTS,
  RMUPLDCHGS, RMDNLDCHGS, CPUIDLEMS, CPUIDLEDLT, CPUUSAGEMS, CPUUSAGDLT, TOTSVRMEM, SQLVER,
  TOTPAGE, MIXPGALCPS)
  VALUES (:NS!LOCKCOUNT, :NS!MAXLOCKS, :NS!CPUBUSY, :NS!IOBUSY, :NS!IDLE, :NS!IDLEMSALL,
  :NS!BUSYMSALL, :NS!IDLEFIRST, :NS!BUSYFIRST, :NS!STOLENNOW, :NS!STOLENFIRST, :%me, :%machine,
  :SRVTYPE^12, :SRVSTATUS^12, :COLLSTATUS^12,
  :INT!SERVSTAT.SVDATAKB, :INT!PROCCACH.PROCCSIZ, :INT!PCTLOCKS, :INT!PCTCPU, :INT!PCTOSCPU,
  :INT!SRVAGE, :SRVVERSN^8, :INT!%current_interval, :TS!%now_time, :PMDESC^1, :PMVALUE^1,
  :FILLER^2, :INT!BUFCACH.BCSCANAVG, :INT!BUFCACH.BCHITR, :INT!BUFCACH.BCSCANMAX,
  :INT!BUFCACH.BCFREEB, :INT!FAILJOB.FJCOUNT, :INT!PCTCPUIO, :INT!PCTCPUIDLE, :INT!BLKLCKREQ,
  :INT!LOCKSREM, :INT!SERVSTAT.SVLAZYW, :INT!SERVSTAT.SVSTOLEN, :INT!STOLENPGGR,
  :INT!SERVSTAT.SVPGREAD, :INT!SERVSTAT.SVRDAHD, :INT!SERVSTAT.SVPGWRT, :INT!SERVSTAT.SVCKPT,
  :INT!REPLLAT.RDLAT, :INT!REPLLAT.RDCMDS, :INT!REPLLAT.RDTRANS, :INT!REPLLAT.RLLAT,
  :INT!REPLLAT.RLCMDS, :INT!REPLLAT.RLTRANS, :INT!REPLLAT.RMCONF, :INT!REPLLAT.RMUPLD,
  :INT!REPLLAT.RMDNLD, :INT!CPUIDLEMS, :INT!CPUIDLEDLT, :INT!CPUUSAGEMS, :INT!CPUUSAGDLT,
  :INT!SERVSTAT.SVTOTMEM, :SQLVER^16, :INT!SERVSTAT.SVTOTPG, :INT!SERVSTAT.SVMIXPG);
insert_select SELECT CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS SRVTYPE,
  'Active' AS SRVSTATUS, 'Active' AS COLLSTATUS,
  (SELECT COUNT(*) FROM sys.dm_tran_locks) AS LOCKCOUNT,
  (SELECT COUNT(*) FROM sys.dm_tran_locks WHERE request_status = 'WAIT') AS BLKLCKREQ,
  (SELECT CAST(value_in_use AS int) FROM sys.configurations WHERE name = 'locks') AS MAXLOCKS,
  (SELECT CASE WHEN CAST(value_in_use AS int) = 0 THEN -1 ELSE CAST(ROUND(100.0
  * (SELECT COUNT(*) FROM sys.dm_tran_locks) / CAST(value_in_use AS int), 0) AS int) END
  FROM sys.configurations WHERE name = 'locks') AS PCTLOCKS,
  (SELECT CASE WHEN CAST(value_in_use AS int) = 0 THEN -1 ELSE CAST(value_in_use AS int)
  - (SELECT COUNT(*) FROM sys.dm_tran_locks) END FROM sys.configurations
  WHERE name = 'locks') AS LOCKSREM,
  @@CPU_BUSY AS CPUBUSY, @@IO_BUSY AS IOBUSY, @@IDLE AS IDLE,
  CAST(@@IDLE AS bigint) * @@TIMETICKS / 1000 AS IDLEMSALL,
  CAST(@@CPU_BUSY AS bigint) * @@TIMETICKS / 1000 AS BUSYMSALL,
  CAST(@@IDLE AS bigint) * @@TIMETICKS / 1000 % 2147483648 AS CPUIDLEMS,
  CAST(@@CPU_BUSY AS bigint) * @@TIMETICKS / 1000 % 2147483648 AS CPUUSAGEMS,
  (SELECT DATEDIFF(minute, sqlserver_start_time, GETDATE()) FROM sys.dm_os_sys_info) AS SRVAGE,
  CAST(SERVERPROPERTY('ProductMajorVersion') AS nvarchar(128)) AS SRVVERSN,
  ' ' AS PMDESC, ' ' AS PMVALUE, '  ' AS FILLER,
  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS SQLVER;
math decimal 0 PCTCPU CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTOSCPU ( CPUBUSY + IOBUSY ) * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTCPUIO IOBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTCPUIDLE IDLE * 100 / ( CPUBUSY + IOBUSY + IDLE );
decode PCTCPU < 0 , -1;
decode PCTCPU > 100 , -1;
decode PCTOSCPU < 0 , -1;
decode PCTOSCPU > 100 , -1;
decode PCTCPUIO < 0 , -1;
decode PCTCPUIO > 100 , -1;
decode PCTCPUIDLE < 0 , -1;
decode PCTCPUIDLE > 100 , -1;
decode CPUIDLEMS < 0 , -1;
decode CPUUSAGEMS < 0 , -1;
math decimal 0 IDLEFIRST IDLEMSALL + 1;
math decimal 0 BUSYFIRST BUSYMSALL + 1;
math decimal 0 STOLENNOW 0 - 1 - SRVSPREV.SSPSTOLEN;
math decimal 0 STOLENFIRST SERVSTAT.SVSTOLEN + 1;
math decimal 0 CPUIDLEDLT IDLEMSALL - SRVSPREV.SSPIDLE;
math decimal 0 CPUUSAGDLT BUSYMSALL - SRVSPREV.SSPBUSY;
math decimal 0 STOLENPGGR SERVSTAT.SVSTOLEN - SRVSPREV.SSPSTOLEN;
decode CPUIDLEDLT < 0 , -1;
decode CPUIDLEDLT = IDLEFIRST , -1;
decode CPUUSAGDLT < 0 , -1;
decode CPUUSAGDLT = BUSYFIRST , -1;
decode STOLENPGGR = STOLENNOW , -1;
decode STOLENPGGR = STOLENFIRST , -1;
load IDLEMSALL -> SRVSPREV.SSPIDLE;
load BUSYMSALL -> SRVSPREV.SSPBUSY;
load SERVSTAT.SVSTOLEN -> SRVSPREV.SSPSTOLEN;
pre_cursor SRVVER;
pre_cursor BUFCACH;
pre_cursor FAILJOB;
pre_cursor REPLLAT;
pre_cursor SERVSTAT;
pre_cursor PROCCACH;
demand;
stale 30;
limit 1;

; Server summary: the figures of the cursors above, each run first (the database detail's
; smallest free percentages, the process detail's counts, the error log's figures, logons and
; licences of request 11, the read and write rates of the server statistics, the table with the
; most locks of request 20), beside the locks, lock waits, CPU shares and the logins holding
; and blocking the most locks read here. The server's and the application's CPU share are the
; CPU share again, each a math of its own: a decode acts on the first field of its name alone.
cursor JSVSRVRE;
INSERT INTO JSVSRVRE (MAXLOCKS, CPUBUSY, IOBUSY, IDLE, SERVERID, HOSTNAME, COLLSTATUS,
  PCTLOCKS, PCTCPU, PCTOSCPU, SRVAGE, SRVVERSN, NUMDBS, MINDBFREE, MINLOGFREE, NUMLOCKS,
  NUMCONFL, MAXLOCK, MAXBLOCK, TBMXLOCK,
  PCTBLOCK, SRVCPUPCT, APPCPUPCT, NUMPROCESS, NUMBLOCK, LASTERRAGE, MAXSEV, MAXSEVTIME,
  NUMSEVG17, ERRLOGSZ, LOGONCURR, LOGONPCT, PHYRDPSEC, PHYWRPSEC, IOERRSCURR, SAMPTIME,
  SRVSTATUS, UMAXLOCK, UMAXBLOCK, UTBMXLOCK, SQLVER)
  VALUES (:NS!MAXLOCKS, :NS!CPUBUSY, :NS!IOBUSY, :NS!IDLE, :%me, :%machine, :COLLSTATUS^12,
  :INT!PCTLOCKS, :INT!PCTCPU, :INT!PCTOSCPU,
  :INT!SRVAGE, :SRVVERSN^8, :INT!DBSTOT.DBSCOUNT, :INT!DBSTOT.DBSMINDF, :INT!DBSTOT.DBSMINLF,
  :INT!LOCKCOUNT, :INT!NUMCONFL, :MAXLOCK^32, :MAXBLOCK^32, :LOCKTBL.LTTABLE^32,
  :INT!PCTBLOCK, :INT!SRVCPUPCT, :INT!APPCPUPCT, :INT!PRCTOT.PRCCOUNT, :INT!PRCTOT.PRCBLOCKED,
  :INT!JSVPROBD.ERRFIRSTAGE, :JSVPROBD.ERRMAXSEV^4, :JSVPROBD.ERRMAXSTMP^16,
  :INT!ERRPREV.NUMSEVG17, :INT!JSVPROBD.ERRLOGSZ, :INT!LOGONS.USERPROCS, :INT!LOGONS.LICPCT,
  :INT!JSVSTATS.PHYRDPSEC, :INT!JSVSTATS.PHYWRPSEC, :INT!IOERRSCURR, :TS!%now_time,
  :SRVSTATUS^12, :MAXLOCK^384, :MAXBLOCK^384, :LOCKTBL.LTTABLE^384, :SQLVER^16);
insert_select SELECT 'Active' AS COLLSTATUS, 'Active' AS SRVSTATUS,
  (SELECT COUNT(*) FROM sys.dm_tran_locks) AS LOCKCOUNT,
  (SELECT COUNT(*) FROM sys.dm_tran_locks WHERE request_status = 'WAIT') AS NUMCONFL,
  (SELECT CAST(value_in_use AS int) FROM sys.configurations WHERE name = 'locks') AS MAXLOCKS,
  (SELECT CASE WHEN CAST(value_in_use AS int) = 0 THEN -1 ELSE CAST(ROUND(100.0
  * (SELECT COUNT(*) FROM sys.dm_tran_locks) / CAST(value_in_use AS int), 0) AS int) END
  FROM sys.configurations WHERE name = 'locks') AS PCTLOCKS,
  @@CPU_BUSY AS CPUBUSY, @@IO_BUSY AS IOBUSY, @@IDLE AS IDLE, @@TOTAL_ERRORS AS IOERRSCURR,
  (SELECT DATEDIFF(minute, sqlserver_start_time, GETDATE()) FROM sys.dm_os_sys_info) AS SRVAGE,
  CAST(SERVERPROPERTY('ProductMajorVersion') AS nvarchar(128)) AS SRVVERSN,
  (SELECT TOP 1 s.login_name FROM sys.dm_tran_locks l JOIN sys.dm_exec_sessions s
  ON s.session_id = l.request_session_id GROUP BY s.login_name ORDER BY COUNT(*) DESC)
  AS MAXLOCK,
  (SELECT TOP 1 s.login_name FROM sys.dm_exec_requests r JOIN sys.dm_exec_sessions s
  ON s.session_id = r.blocking_session_id GROUP BY s.login_name ORDER BY COUNT(*) DESC)
  AS MAXBLOCK,
  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS SQLVER;
math decimal 0 PCTCPU CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTOSCPU ( CPUBUSY + IOBUSY ) * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 PCTBLOCK PRCTOT.PRCBLOCKED * 100 / PRCTOT.PRCCOUNT;
math decimal 0 SRVCPUPCT CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
math decimal 0 APPCPUPCT CPUBUSY * 100 / ( CPUBUSY + IOBUSY + IDLE );
decode PCTCPU < 0 , -1;
decode PCTCPU > 100 , -1;
decode PCTOSCPU < 0 , -1;
decode PCTOSCPU > 100 , -1;
decode SRVCPUPCT < 0 , -1;
decode SRVCPUPCT > 100 , -1;
decode APPCPUPCT < 0 , -1;
decode APPCPUPCT > 100 , -1;
pre_cursor JSVDBD;
pre_cursor JSVPRCD;
pre_cursor JSVPROBD;
pre_cursor JSVSTATS;
pre_cursor LOCKTBL;
demand;
stale 30;
limit 1;

; Statistics detail: one row per statistic that the server counts since its start (the @@
; functions): its reading, the same as the cumulative value, and its average per minute since
; the start. The server keeps no extremes of its own, so the maximum and minimum carry -1, the
; agent's mark of a figure without data. A count below 0 (@@CPU_BUSY, @@IO_BUSY and @@IDLE
; overflow past about 49 days of CPU time) is no data as well, and so is its average.
cursor JSVSTATD;
INSERT INTO JSVSTATD (SERVERID, HOSTNAME, STATNAME, STATCURR, STATCUM, STATAVGS, STATMAX,
  STATMIN, SAMPTIME)
  VALUES (:%me, :%machine, :STATNAME^32, :INT!STATCURR, :INT!STATCUM, :INT!STATAVGS,
  :INT!STATMAX, :INT!STATMIN, :TS!%now_time);
insert_select SELECT v.STATNAME AS STATNAME, v.STATCUM AS STATCURR, v.STATCUM AS STATCUM,
  v.STATCUM / NULLIF(DATEDIFF(minute, i.sqlserver_start_time, GETDATE()), 0) AS STATAVGS,
  -1 AS STATMAX, -1 AS STATMIN
  FROM sys.dm_os_sys_info i CROSS JOIN (SELECT 'CPU busy ticks' AS STATNAME,
  @@CPU_BUSY AS STATCUM UNION ALL SELECT 'IO busy ticks', @@IO_BUSY
  UNION ALL SELECT 'Idle ticks', @@IDLE UNION ALL SELECT 'Connections', @@CONNECTIONS
  UNION ALL SELECT 'Packets received', @@PACK_RECEIVED UNION ALL SELECT 'Packets sent', @@PACK_SENT
  UNION ALL SELECT 'Packet errors', @@PACKET_ERRORS UNION ALL SELECT 'Disk reads', @@TOTAL_READ
  UNION ALL SELECT 'Disk writes', @@TOTAL_WRITE UNION ALL SELECT 'Disk errors', @@TOTAL_ERRORS) v;
decode STATCURR < 0 , -1;
decode STATCUM < 0 , -1;
decode STATAVGS < 0 , -1;
demand;
stale 30;
limit 20;

end;
