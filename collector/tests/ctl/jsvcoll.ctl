;; Cursors of the whole-program tests of the agent's requests, on a SQLite database that the
;; test fills. One demand cursor per table that the collector feeds, its columns in the order,
;; send types and lengths of the table's collector bytes, then cursors for the request
;; parameters, the stale times and the kept rows.
cursor JSVTBLD;
INSERT INTO JSVTBLD (serverid, hostname, udbname, dbid, utblname, tblid, uidxname, idxid,
  optstatage, pctfrag, spcused, samptime)
  VALUES (:serverid^32, :hostname^64, :udbname^384, :INT!dbid, :utblname^384, :INT!tblid,
  :uidxname^384, :INT!idxid, :INT!optstatage, :INT!pctfrag, :INT!spcused, :TS!samptime);
demand;
cursor JSVLOKSU;
INSERT INTO JSVLOKSU (serverid, hostname, excextlok, totextlok, updextlok, excintlok, shrintlok,
  totintlok, excpaglok, shrpaglok, totpaglok, updpaglok, exctbllok, shrtbllok, tottbllok,
  exclok, shrlok, samptime, tlckescsec)
  VALUES (:serverid^32, :hostname^64, :INT!excextlok, :INT!totextlok, :INT!updextlok,
  :INT!excintlok, :INT!shrintlok, :INT!totintlok, :INT!excpaglok, :INT!shrpaglok,
  :INT!totpaglok, :INT!updpaglok, :INT!exctbllok, :INT!shrtbllok, :INT!tottbllok, :INT!exclok,
  :INT!shrlok, :TS!samptime, :INT!tlckescsec);
demand;
cursor JSVJOBD;
INSERT INTO JSVJOBD (serverid, hostname, jobname, jobid, jobenabled, curstatus, lstruntime,
  lstrunstat, nxtruntime, samptime, jobcatid, jobcatname, jobstatnum, jobdur, joberrcode)
  VALUES (:serverid^32, :hostname^64, :jobname^384, :jobid^64, :INT!jobenabled, :INT!curstatus,
  :lstruntime^16, :INT!lstrunstat, :nxtruntime^16, :TS!samptime, :INT!jobcatid, :jobcatname^384,
  :INT!jobstatnum, :INT!jobdur, :joberrcode^8);
demand;
cursor JSVJOBS;
INSERT INTO JSVJOBS (serverid, hostname, numjruncur, maxjruncur, numjbadcur, maxjbadcur,
  numjbadtot, samptime, actjobs, failjobs, jobsucrate, qjobs, succjobs)
  VALUES (:serverid^32, :hostname^64, :INT!numjruncur, :INT!maxjruncur, :INT!numjbadcur,
  :INT!maxjbadcur, :INT!numjbadtot, :TS!samptime, :INT!actjobs, :INT!failjobs, :INT!jobsucrate,
  :INT!qjobs, :INT!succjobs);
demand;
cursor JSVSRVCD;
INSERT INTO JSVSRVCD (serverid, hostname, srvcname, srvcstate, srvcstatus, startmode, srvctype,
  samptime)
  VALUES (:serverid^32, :hostname^64, :srvcname^384, :INT!srvcstate, :INT!srvcstatus,
  :INT!startmode, :INT!srvctype, :TS!samptime);
demand;
cursor JSVFGRPD;
INSERT INTO JSVFGRPD (serverid, hostname, udbname, fgid, fgname, fgsize, fgpctuse, fgmaxsize,
  samptime)
  VALUES (:serverid^32, :hostname^64, :udbname^384, :INT!fgid, :fgname^384, :INT!fgsize,
  :INT!fgpctuse, :INT!fgmaxsize, :TS!samptime);
demand;
cursor JSVLRTS;
INSERT INTO JSVLRTS (serverid, hostname, lockrsctyp, lckreqsec, lcktosec, lckwaittm, lckddlksec,
  samptime, avgwaittm)
  VALUES (:serverid^32, :hostname^64, :INT!lockrsctyp, :INT!lckreqsec, :INT!lcktosec,
  :INT!lckwaittm, :INT!lckddlksec, :TS!samptime, :INT!avgwaittm);
demand;
cursor JSVWLGS;
INSERT INTO JSVWLGS (serverid, hostname, wlgname, wgscpuper, queuerec, rcpersec, actreqs,
  maxreqct, blktask, rmgpersec, maxreqmg, qopersec, sopersec, apthreads, samptime)
  VALUES (:serverid^32, :hostname^64, :wlgname^384, :INT!wgscpuper, :INT!queuerec,
  :INT!rcpersec, :INT!actreqs, :INT!maxreqct, :INT!blktask, :INT!rmgpersec, :INT!maxreqmg,
  :INT!qopersec, :INT!sopersec, :INT!apthreads, :TS!samptime);
demand;
cursor JSVRPOOL;
INSERT INTO JSVRPOOL (serverid, hostname, rpname, rpscpuper, cputarget, cpuconeff, cachmemtar,
  compmemtar, queryemt, memgps, mgtpersec, actmemgc, actmemga, penmemgc, maxmemkb, usememkb,
  tarmemkb, samptime)
  VALUES (:serverid^32, :hostname^64, :rpname^384, :INT!rpscpuper, :INT!cputarget,
  :INT!cpuconeff, :INT!cachmemtar, :INT!compmemtar, :INT!queryemt, :INT!memgps, :INT!mgtpersec,
  :INT!actmemgc, :INT!actmemga, :INT!penmemgc, :INT!maxmemkb, :INT!usememkb, :INT!tarmemkb,
  :TS!samptime);
demand;
cursor JSVDBMIR;
INSERT INTO JSVDBMIR (serverid, hostname, mirname, syncstate, mirstate, mirrole, bspersec,
  pspersec, spersec, trandel, redoqkb, redopsec, logsqkb, brpersec, recpsec, lbrpsec, lbspsec,
  sratime, lcbrps, lcbsps, mwtps, lsfukb, lrfukb, lbsfcps, lbrfcps, logsfct, lhardtime,
  samptime)
  VALUES (:serverid^32, :hostname^64, :mirname^384, :INT!syncstate, :INT!mirstate, :INT!mirrole,
  :INT!bspersec, :INT!pspersec, :INT!spersec, :INT!trandel, :INT!redoqkb, :INT!redopsec,
  :INT!logsqkb, :INT!brpersec, :INT!recpsec, :INT!lbrpsec, :INT!lbspsec, :INT!sratime,
  :INT!lcbrps, :INT!lcbsps, :INT!mwtps, :INT!lsfukb, :INT!lrfukb, :INT!lbsfcps, :INT!lbrfcps,
  :INT!logsfct, :INT!lhardtime, :TS!samptime);
demand;
cursor JSVMEMGR;
INSERT INTO JSVMEMGR (serverid, hostname, conmem, grntmem, lkmemkb, lkblkal, lownbal, lkblks,
  loblks, maxwmem, memgout, memgpen, omemkb, sqlcamem, targmem, totmem, samptime)
  VALUES (:serverid^32, :hostname^64, :INT!conmem, :INT!grntmem, :INT!lkmemkb, :INT!lkblkal,
  :INT!lownbal, :INT!lkblks, :INT!loblks, :INT!maxwmem, :INT!memgout, :INT!memgpen, :INT!omemkb,
  :INT!sqlcamem, :INT!targmem, :INT!totmem, :TS!samptime);
demand;
cursor JSVLSERR;
INSERT INTO JSVLSERR (agttype, serverid, dbname, dbid, seqnum, logtime, errmsg, ersource,
  samptime)
  VALUES (:INT!agttype, :serverid^32, :dbname^30, :INT!dbid, :INT!seqnum, :logtime^16,
  :errmsg^840, :ersource^128, :TS!samptime);
demand;
cursor JSVLSJBD;
INSERT INTO JSVLSJBD (agttype, serverid, dbid, dbname, sessid, jobstatus, errmsg, logtime,
  jobname, samptime)
  VALUES (:INT!agttype, :serverid^32, :INT!dbid, :dbname^30, :INT!sessid, :INT!jobstatus,
  :errmsg^840, :logtime^16, :jobname^384, :TS!samptime);
demand;
cursor JSVLSDBD;
INSERT INTO JSVLSDBD (srvtypels, serverid, udbname, dbid, threshold, thresexcd, lstfile,
  lstfiltm, errmsg, lssource, samptime)
  VALUES (:INT!srvtypels, :serverid^32, :udbname^384, :INT!dbid, :INT!threshold, :INT!thresexcd,
  :lstfile^256, :lstfiltm^16, :errmsg^840, :lssource^128, :TS!samptime);
demand;
cursor JSVBTCHS;
INSERT INTO JSVBTCHS (aparamsec, batchsec, faparamsec, saparamsec, attnrate, cmplsec,
  uaparamsec, rcmplsec, fparamsec, serverid, hostname)
  VALUES (:INT!aparamsec, :INT!batchsec, :INT!faparamsec, :INT!saparamsec, :INT!attnrate,
  :INT!cmplsec, :INT!uaparamsec, :INT!rcmplsec, :INT!fparamsec, :serverid^32, :hostname^64);
demand;
; One session's rows: the agent's first request parameter picks the session.
cursor SESSN;
INSERT INTO sessions (spid, sqltext) VALUES (:INT!spid, :sqltext^20);
insert_select SELECT spid, sqltext FROM sessions WHERE spid = [%parm0 ;
demand;
; Demand cursors run again once their rows are older than their stale time.
cursor STALE60;
INSERT INTO counter (n) VALUES (:INT!n);
demand;
stale 60;
cursor STALE0;
INSERT INTO counter (n) VALUES (:INT!n);
demand;
stale 0;
; 100 rows kept from the interval run.
cursor KEPT100;
INSERT INTO kept (id, name) VALUES (:INT!id, :name^20);
interval 60;
end;
