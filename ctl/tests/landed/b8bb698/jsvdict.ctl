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

;; The result columns of the fetch exits: a cursor's insert_select names them in the order in
;; which its exit writes the fields of a row, and its host variables take them by name.

; Remote servers (request 31): id, status, name, network name, connection level.
name RSRVID;
type CHAR(12);
name RSRVSTATUS;
type CHAR(8);
name RSRVNAME;
type CHAR(12);
name RSRVNETNM;
type CHAR(16);
name RSRVCONNLV;
type INTEGER;

; Memory manager counters (request 22), in the request's order.
name CONMEM;
type INTEGER;
name GRNTMEM;
type INTEGER;
name LKMEMKB;
type INTEGER;
name LKBLKAL;
type INTEGER;
name LOWNBAL;
type INTEGER;
name LKBLKS;
type INTEGER;
name LOBLKS;
type INTEGER;
name MAXWMEM;
type INTEGER;
name MEMGOUT;
type INTEGER;
name MEMGPEN;
type INTEGER;
name OMEMKB;
type INTEGER;
name SQLCAMEM;
type INTEGER;
name TARGMEM;
type INTEGER;
name TOTMEM;
type INTEGER;

; Resource pool counters (request 24): the pool's name, then its counters.
name RPNAME;
type CHAR(384);
name RPSCPUPER;
type INTEGER;
name CPUTARGET;
type INTEGER;
name CPUCONEFF;
type INTEGER;
name CACHMEMTAR;
type INTEGER;
name COMPMEMTAR;
type INTEGER;
name QUERYEMT;
type INTEGER;
name MEMGPS;
type INTEGER;
name MGTPERSEC;
type INTEGER;
name ACTMEMGC;
type INTEGER;
name ACTMEMGA;
type INTEGER;
name PENMEMGC;
type INTEGER;
name MAXMEMKB;
type INTEGER;
name USEMEMKB;
type INTEGER;
name TARMEMKB;
type INTEGER;

; Workload group counters (request 25): the group's name, then its counters.
name WLGNAME;
type CHAR(384);
name WGSCPUPER;
type INTEGER;
name QUEUEREC;
type INTEGER;
name ACTREQS;
type INTEGER;
name RCPERSEC;
type INTEGER;
name MAXREQCT;
type INTEGER;
name BLKTASK;
type INTEGER;
name RMGPERSEC;
type INTEGER;
name MAXREQMG;
type INTEGER;
name QOPERSEC;
type INTEGER;
name SOPERSEC;
type INTEGER;
name APTHREADS;
type INTEGER;

; Batch statistics counters (request 30), in the request's order.
name BATCHSEC;
type INTEGER;
name APARAMSEC;
type INTEGER;
name FAPARAMSEC;
type INTEGER;
name SAPARAMSEC;
type INTEGER;
name UAPARAMSEC;
type INTEGER;
name CMPLSEC;
type INTEGER;
name ATTNRATE;
type INTEGER;
name RCMPLSEC;
type INTEGER;
name FPARAMSEC;
type INTEGER;

; Database mirroring (request 23): the database's name, its synchronisation flag, state and
; role, then its counters.
name MIRNAME;
type CHAR(384);
name SYNCSTATE;
type INTEGER;
name MIRSTATE;
type INTEGER;
name MIRROLE;
type INTEGER;
name BSPERSEC;
type INTEGER;
name PSPERSEC;
type INTEGER;
name SPERSEC;
type INTEGER;
name TRANDEL;
type INTEGER;
name REDOQKB;
type INTEGER;
name REDOPSEC;
type INTEGER;
name LOGSQKB;
type INTEGER;
name BRPERSEC;
type INTEGER;
name RECPSEC;
type INTEGER;
name LBRPSEC;
type INTEGER;
name LBSPSEC;
type INTEGER;
name SRATIME;
type INTEGER;
name LCBRPS;
type INTEGER;
name LCBSPS;
type INTEGER;
name MWTPS;
type INTEGER;
name LSFUKB;
type INTEGER;
name LRFUKB;
type INTEGER;
name LBSFCPS;
type INTEGER;
name LBRFCPS;
type INTEGER;
name LOGSFCT;
type INTEGER;
name LHARDTIME;
type INTEGER;

; Lock detail (request 4): mode, holder, database, table, page, resource type, request state.
name LOCKTYPE;
type CHAR(30);
name PIDHOLD;
type INTEGER;
name UDBNAME;
type CHAR(384);
name DBID;
type INTEGER;
name UTBNAME;
type CHAR(384);
name PAGE;
type INTEGER;
name LCKRSCTYPE;
type INTEGER;
name LCKRQSTATE;
type INTEGER;

; Lock counters per lock resource type (request 17): the counter instance's name, four
; counters, the name again, the average wait's base (the requests that waited) and its
; milliseconds whole. LCKREQALL, the base's field, keeps the name it had when it held every
; request, so that an instance's own copy of this file or of the collection file from before
; still loads beside the other one delivered.
name LOCKRSCTYP;
type CHAR(32);
name LCKREQSEC;
type INTEGER;
name LCKTOSEC;
type INTEGER;
name LCKWAITTM;
type INTEGER;
name LCKDDLKSEC;
type INTEGER;
name LRTSNAME;
type CHAR(32);
name LCKREQALL;
type INTEGER;
name LCKWAITALL;
type INTEGER;

; Log shipping (requests 27 to 29) and SQL Server Agent jobs (requests 14 and 26). The texts
; that several requests write share one element.
name AGTTYPE;
type INTEGER;
name SEQNUM;
type INTEGER;
name LOGTIME;
type CHAR(32);
name ERRMSG;
type CHAR(840);
name ERSOURCE;
type CHAR(128);
name SESSID;
type INTEGER;
name JOBSTATUS;
type INTEGER;
name SRVTYPELS;
type INTEGER;
name THRESHOLD;
type INTEGER;
name THRESEXCD;
type INTEGER;
name LSTFILE;
type CHAR(256);
name LSTFILTM;
type CHAR(32);
name LSSOURCE;
type CHAR(128);
name JOBID;
type CHAR(64);
name JOBNAME;
type CHAR(384);
name JOBENABLED;
type INTEGER;
name CURSTATUS;
type INTEGER;
name LSTRUNTIME;
type CHAR(16);
name LSTRUNSTAT;
type INTEGER;
name NXTRUNTIME;
type CHAR(16);
name JOBSRUN;
type INTEGER;
name JOBSFAIL;
type INTEGER;
name REQTIME;
type CHAR(16);
name JOBCATID;
type INTEGER;
name JOBCATNAME;
type CHAR(384);
name JOBSTATNUM;
type INTEGER;
name JOBDUR;
type INTEGER;
name JOBERRCODE;
type CHAR(8);
name FAILTOT;
type INTEGER;
name RUNPEAK;
type INTEGER;
name FAILPEAK;
type INTEGER;
name ACTJOBS;
type INTEGER;
name FAILJOBS;
type INTEGER;
name JOBSUCRATE;
type INTEGER;
name QJOBS;
type INTEGER;
name SUCCJOBS;
type INTEGER;

; The previous sample's words of the job request (request 14): the request's time stamp, the
; failure total, the running peak and the failure peak. The initial values are the words of
; the first sample; the job cursor's loads keep them current.
name JOBPTIME;
type CHAR(16);
initial '0000000000000003';
name JOBPFAIL;
type INTEGER;
initial 0;
name JOBPRUN;
type INTEGER;
initial 0;
name JOBPFPEAK;
type INTEGER;
initial 0;

; Filegroups (jsvfgrp) and the server's services (jsvsrvc).
name FGID;
type INTEGER;
name FGNAME;
type CHAR(384);
name FGSIZE;
type INTEGER;
name FGPCTUSE;
type INTEGER;
name FGMAXSIZE;
type INTEGER;
name SRVCNAME;
type CHAR(384);
name SRVCSTATE;
type INTEGER;
name SRVCSTATUS;
type INTEGER;
name STARTMODE;
type INTEGER;
name SRVCTYPE;
type INTEGER;

; Table and index detail (request 13) and lock escalations (request 18).
name UTBLNAME;
type CHAR(384);
name TBLID;
type INTEGER;
name OPTSTATAGE;
type INTEGER;
name PCTFRAG;
type INTEGER;
name SPCUSED;
type INTEGER;
name UIDXNAME;
type CHAR(384);
name IDXID;
type INTEGER;
name TBLDTIME;
type CHAR(16);
name TLCKESCSEC;
type INTEGER;

; The statement text of one server process (jsvtxt: the whole line, quotes included).
name SQLTEXT;
type CHAR(2048);

; Database detail (request 6, fifty fields) and database files (request 7). The database name
; and id are the elements above.
name DBMINDPCT;
type INTEGER;
name DBMINLPCT;
type INTEGER;
name UOWNER;
type CHAR(128);
name ERRSTATUS;
type CHAR(3);
name DBOONLY;
type CHAR(3);
name SINGUSER;
type CHAR(3);
name READONLY;
type CHAR(3);
name SELINTOB;
type CHAR(3);
name DUMPTRDATE;
type CHAR(8);
name NOFREESPA;
type CHAR(3);
name NOCKPTREC;
type CHAR(3);
name DBSIZE;
type INTEGER;
name LOGSIZE;
type INTEGER;
name DBFREE;
type INTEGER;
name LOGFREE;
type INTEGER;
name PCTDBFREE;
type INTEGER;
name PCTLOGFREE;
type INTEGER;
name NUMDEVICES;
type INTEGER;
name PCTDBUSE;
type INTEGER;
name DBSTAT;
type INTEGER;
name PCTLOGUSED;
type INTEGER;
name OLDOPTRAN;
type INTEGER;
name SUSPECTDB;
type INTEGER;
name REPTRATE;
type INTEGER;
name REPTRANS;
type INTEGER;
name REPTLAT;
type INTEGER;
name LOGMAXGRSZ;
type INTEGER;
name DBMAXGRSZ;
type INTEGER;
name LASTDBSIZE;
type INTEGER;
name DBGRWTHPCT;
type INTEGER;
name ACTIVTRANS;
type INTEGER;
name TRANSSEC;
type INTEGER;
name LOGFILENM;
type CHAR(840);
name DATAFILENM;
type CHAR(840);
name WRTRANSEC;
type INTEGER;
name LRTPID;
type INTEGER;
name LRTTPS;
type INTEGER;
name LRTNAME;
type CHAR(128);
name DBSTATE;
type CHAR(60);
name TABLECNT;
type INTEGER;
name ACSVAL;
type INTEGER;
name LOGGRTH;
type INTEGER;
name LOGBFLSHPS;
type INTEGER;
name DTFFREE;
type INTEGER;
name ADBFREE;
type INTEGER;
name ADBFREEPCT;
type INTEGER;
name PAGEVERIFY;
type INTEGER;
name RECOVMODEL;
type INTEGER;
name DEVNAME;
type CHAR(384);
name DVSIZE;
type INTEGER;
name DVFREE;
type INTEGER;
name PCTDVFREE;
type INTEGER;
name DVTYPE;
type CHAR(20);
name PHYNAME;
type CHAR(384);
name MIRROR;
type CHAR(384);

; The database summary's figures, loaded from the database detail after each of its runs.
name DBSCOUNT;
type INTEGER;
initial 0;
name DBSMINDF;
type INTEGER;
initial 0;
name DBSMINLF;
type INTEGER;
initial 0;
name DBSERRST;
type INTEGER;
initial 0;
name DBSRO;
type INTEGER;
initial 0;
name DBSDBO;
type INTEGER;
initial 0;
name DBSSING;
type INTEGER;
initial 0;
name DBSNOFRSP;
type INTEGER;
initial 0;
; Blanks for the one-character fields and the pads of the summaries.
name BLANKS;
type CHAR(2);
initial ' ';

; The error log's lines and summary figures (jsverr: twenty blank-separated fields).
name MSGTIME;
type CHAR(16);
name MSGAGE;
type INTEGER;
name ERRORID;
type CHAR(12);
name SEVERITY;
type INTEGER;
name SEVERITY2;
type INTEGER;
name SQLSTATE;
type INTEGER;
name MSGISSUER;
type CHAR(32);
name MSGTEXT;
type CHAR(1024);
name SRVSTART;
type CHAR(32);
name ERRLOGSZ;
type INTEGER;
name ERRTOTAL;
type INTEGER;
name ERRROWNO;
type INTEGER;
name ERRBELOW;
type INTEGER;
name ERRAFTER;
type INTEGER;
name ERRNEWEST;
type CHAR(32);
name ERRMAXAFT;
type INTEGER;
name ERRMAXSEV;
type INTEGER;
name ERRMAXSTMP;
type CHAR(16);
name ERRSPID;
type CHAR(48);
name ERRFIRSTAGE;
type INTEGER;
; The time of the previous error-log sample, from which jsverr counts the current interval;
; the first sample counts every line. The errors above severity 17, counted by a load.
name ERRSTAMP;
type CHAR(16);
initial '0000000000000003';
name NUMSEVG17;
type INTEGER;
initial 0;

; The process summary's counts, loaded from the process detail after each of its runs.
name PRCCOUNT;
type INTEGER;
initial 0;
name PRCBLOCKED;
type INTEGER;
initial 0;
name PRCSLPLCK;
type INTEGER;
initial 0;
name PRCSLPOTH;
type INTEGER;
initial 0;

; Logons, licence use, remaining connections and user processes (request 11); logouts
; (request 16).
name LOGONS;
type INTEGER;
name LICPCT;
type INTEGER;
name REMCONN;
type INTEGER;
name USERPROCS;
type INTEGER;
name LOGOUTS;
type INTEGER;
; The server statistics' counters of the previous sample and its start in milliseconds, for the
; rates per second: no data (-1) until a sample kept them. SPSECS, the start's field, keeps the
; name it had when it held seconds, so that an instance's own copy of this file or of the
; collection file from before still loads beside the other one delivered.
name SPREAD;
type INTEGER;
initial '-1';
name SPWRITE;
type INTEGER;
initial '-1';
name SPRECV;
type INTEGER;
initial '-1';
name SPSENT;
type INTEGER;
initial '-1';
name SPLOGOUT;
type INTEGER;
initial '-1';
name SPLOGON;
type INTEGER;
initial '-1';
name SPSECS;
type INTEGER;
initial '-1';

; Procedure cache (request 8): active and used buffers and cache in hundredths of a percent,
; the number of buffers and the cache's size.
name PCTPROCBA;
type INTEGER;
name PROCBTOT;
type INTEGER;
name PCTPROCBU;
type INTEGER;
name PCTPROCCA;
type INTEGER;
name PROCCSIZ;
type INTEGER;
name PCTPROCCU;
type INTEGER;

; The server's version (request 21): the major version and the build level, or 0 and 0 (and an
; empty third field) when the server gave none.
name MAJORVER;
type INTEGER;
name BUILDLVL;
type CHAR(15);
name VERREST;
type CHAR(1);

; The table holding the most table locks (request 20: an empty field, then the name).
name LTEMPTY;
type CHAR(1);
name LTTABLE;
type CHAR(384);

; Buffer cache (request 15): 0, the hit ratio in hundredths of a percent, 0, the free pages.
name BCSCANAVG;
type INTEGER;
name BCHITR;
type INTEGER;
name BCSCANMAX;
type INTEGER;
name BCFREEB;
type INTEGER;

; Failed jobs (request 12): the failures since the previous sample and the newest failure's
; instance id, run date and run time.
name FJCOUNT;
type INTEGER;
name FJINST;
type INTEGER;
name FJDATE;
type INTEGER;
name FJTIME;
type INTEGER;
; The words request 12 takes: the previous sample's instance id, run date and run time; the
; initial values are those of the first sample (a run date of 9999 marks it), the failed-jobs
; cursor's loads keep them current.
name FJPINST;
type INTEGER;
initial 0;
name FJPDATE;
type INTEGER;
initial 9999;
name FJPTIME;
type INTEGER;
initial 0;

; Replication (request 19): an empty field, then the distribution agent's latency, commands
; and transactions, the log reader's, and the merge conflicts, uploads and downloads.
name RLEMPTY;
type CHAR(2);
name RDLAT;
type INTEGER;
name RDCMDS;
type INTEGER;
name RDTRANS;
type INTEGER;
name RLLAT;
type INTEGER;
name RLCMDS;
type INTEGER;
name RLTRANS;
type INTEGER;
name RMCONF;
type INTEGER;
name RMUPLD;
type INTEGER;
name RMDNLD;
type INTEGER;

; Memory and buffer figures (jsvserv): data pages in kilobytes, stolen pages in kilobytes,
; lazy writes, stolen pages, page reads, read-ahead pages, page writes, checkpoint pages, the
; server's total memory in kilobytes, total pages and mixed page allocations.
name SVDATAKB;
type INTEGER;
name SVSTOLKB;
type INTEGER;
name SVLAZYW;
type INTEGER;
name SVSTOLEN;
type INTEGER;
name SVPGREAD;
type INTEGER;
name SVRDAHD;
type INTEGER;
name SVPGWRT;
type INTEGER;
name SVCKPT;
type INTEGER;
name SVTOTMEM;
type INTEGER;
name SVTOTPG;
type INTEGER;
name SVMIXPG;
type INTEGER;

; The server statistics' CPU milliseconds and stolen pages of the previous sample, for the
; differences over the interval: no data (-1) until a sample kept them.
name SSPIDLE;
type INTEGER;
initial '-1';
name SSPBUSY;
type INTEGER;
initial '-1';
name SSPSTOLEN;
type INTEGER;
initial '-1';

end;
