// The one list of the agent's table layouts, those the generic sample routine serves and the
// error-log table's: for each table its id, header form, row size, attributes (lower-case
// name, row offset, width, type) and the bytes that belong to no attribute. Offsets are those
// of the agent's row; the collector's row starts behind the header.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "table_layout.h"

namespace jsv {

// Database detail.
inline constexpr auto JSVDBD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"dbname", 184, 30, kChars},
    {"dbid", 214, 12, kChars}, {"owner", 226, 8, kChars}, {"errstatus", 234, 3, kChars},
    {"dboonly", 237, 3, kChars}, {"singuser", 240, 3, kChars}, {"readonly", 243, 3, kChars},
    {"selintob", 246, 3, kChars}, {"dumptrdate", 249, 8, kChars}, {"nofreespa", 257, 3, kChars},
    {"nockptrec", 260, 3, kChars}, {"dbsize", 264, 4, kInt}, {"logsize", 268, 4, kInt},
    {"dbfree", 272, 4, kInt}, {"logfree", 276, 4, kInt}, {"pctdbfree", 280, 4, kInt},
    {"pctlogfree", 284, 4, kInt}, {"numdevices", 288, 4, kInt}, {"samptime", 292, 16, kChars},
    {"pctdbuse", 308, 4, kInt}, {"dbstat", 312, 4, kInt}, {"pctlogused", 316, 4, kInt},
    {"oldoptran", 320, 4, kInt}, {"suspectdb", 324, 4, kInt}, {"reptrate", 328, 4, kInt},
    {"reptrans", 332, 4, kInt}, {"reptlat", 336, 4, kInt}, {"uowner", 340, 72, kUtf8},
    {"udbname", 412, 384, kUtf8}, {"logmaxgrsz", 796, 4, kInt}, {"dbmaxgrsz", 800, 4, kInt},
    {"lastdbsize", 804, 4, kInt}, {"dbgrwthpct", 808, 4, kInt}, {"activtrans", 812, 4, kInt},
    {"transsec", 816, 4, kInt}, {"logfilenm", 820, 840, kChars}, {"datafilenm", 1660, 840, kChars},
    {"wrtransec", 2500, 4, kInt}, {"lrtpid", 2504, 4, kInt}, {"lrttps", 2508, 4, kInt},
    {"lrtname", 2512, 128, kChars}, {"dbstate", 2640, 32, kChars}, {"tablecnt", 2672, 4, kInt},
    {"acsval", 2676, 4, kInt}, {"loggrth", 2680, 4, kInt}, {"logbflshps", 2684, 4, kInt},
    {"dtffree", 2688, 4, kInt}, {"adbfree", 2692, 4, kInt}, {"adbfreepct", 2696, 4, kInt},
    {"pageverify", 2700, 4, kInt}, {"recovmodel", 2704, 4, kInt}});
// nockptrec ends at 260 + 3 = 263, and one filler byte puts dbsize on 264, a multiple of four. The
// three-byte flags above leave that odd end, so a change of width among them changes this gap and
// may move the offsets behind it.
inline constexpr Gap JSVDBD_GAPS[] = {{263, 1}};
// The size is the end of the last attribute, recovmodel: 2704 + 4 = 2708. TableBase::AddData steps
// from one row to the next by the layout's row size, so an attribute appended to the list needs a
// larger size here too.
inline constexpr TableDef JSVDBD{"JSVDBD", Header::numbered, 2708, JSVDBD_FIELDS, JSVDBD_GAPS};
JSV_CHECK_LAYOUT(JSVDBD);

// Database summary.
inline constexpr auto JSVDBS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"numdbs", 184, 4, kInt},
    {"mindbfree", 188, 4, kInt}, {"minlogfree", 192, 4, kInt}, {"numerrst", 196, 4, kInt},
    {"numro", 200, 4, kInt}, {"numdbo", 204, 4, kInt}, {"numsing", 208, 4, kInt},
    {"numnofrsp", 212, 4, kInt}, {"currintl", 216, 4, kInt}, {"samptime", 220, 16, kChars},
    {"pmdesc", 236, 1, kChars}, {"pmvalue", 237, 1, kChars}});
// The two one-byte attributes end at 238, and the gap fills the row up to 240. It lies behind the
// last attribute, yet it counts: in a block of several rows the second one starts at 240, not at
// 238.
inline constexpr Gap JSVDBS_GAPS[] = {{238, 2}};
// 240 is pmvalue's end, 237 + 1 = 238, plus the two filler bytes. With the size left at 238, each
// row after the first would be read two bytes too early, and a further two for every row behind
// it.
inline constexpr TableDef JSVDBS{"JSVDBS", Header::numbered, 240, JSVDBS_FIELDS, JSVDBS_GAPS};
JSV_CHECK_LAYOUT(JSVDBS);

// Device detail; the server version comes before the host name.
inline constexpr auto JSVDEVD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"srvversn", 120, 8, kChars}, {"hostname", 128, 64, kChars},
    {"dbname", 192, 30, kChars}, {"device", 222, 30, kChars}, {"dvsize", 252, 4, kInt},
    {"dvfree", 256, 4, kInt}, {"pctdvfree", 260, 4, kInt}, {"dvtype", 264, 20, kChars},
    {"phyname", 284, 64, kChars}, {"mirror", 348, 64, kChars}, {"samptime", 412, 16, kChars},
    {"udbname", 428, 384, kUtf8}, {"udevice", 812, 384, kUtf8}, {"uphyname", 1196, 192, kUtf8},
    {"sqlver", 1388, 16, kChars}});
// No gap is needed although two names are 30 bytes wide: dbname and device together take 60 bytes,
// from 192 to 252, so dvsize falls on a multiple of four by itself. Changing just one of the two
// widths would upset that. The row ends with sqlver at 1388 + 16 = 1404.
inline constexpr TableDef JSVDEVD{"JSVDEVD", Header::numbered, 1404, JSVDEVD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVDEVD);

// Lock conflicts.
inline constexpr auto JSVLOCK_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"dbname", 184, 30, kChars},
    {"dbid", 216, 4, kInt}, {"srvuser", 220, 8, kChars}, {"clntuser", 228, 8, kChars},
    {"srvgroup", 236, 8, kChars}, {"processid", 244, 4, kInt}, {"blockid", 248, 4, kInt},
    {"samptime", 252, 16, kChars}, {"udbname", 268, 384, kUtf8}});
// dbname ends at 184 + 30 = 214, and two filler bytes bring the integer dbid to 216.
inline constexpr Gap JSVLOCK_GAPS[] = {{214, 2}};
// udbname closes the row at 268 + 384 = 652. The database name is there twice, as 30 bytes of
// kChars and as 384 bytes of kUtf8, and the two are separate attributes with their own offsets.
inline constexpr TableDef JSVLOCK{"JSVLOCK", Header::numbered, 652, JSVLOCK_FIELDS, JSVLOCK_GAPS};
JSV_CHECK_LAYOUT(JSVLOCK);

// Locks.
inline constexpr auto JSVLOCKS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"locktype", 184, 30, kChars},
    {"pidhold", 216, 4, kInt}, {"dbname", 220, 16, kChars}, {"dbid", 236, 4, kInt},
    {"tbname", 240, 16, kChars}, {"page", 256, 4, kInt}, {"samptime", 260, 16, kChars},
    {"lckrsctype", 276, 4, kInt}, {"lckrqstate", 280, 4, kInt}, {"udbname", 284, 384, kUtf8},
    {"utbname", 668, 384, kUtf8}});
// The same two bytes as in JSVLOCK, but here they follow locktype, which takes 184 to 214, and
// they align pidhold. dbname comes later and is 16 bytes wide in this table, so it leaves no gap.
inline constexpr Gap JSVLOCKS_GAPS[] = {{214, 2}};
// Two kUtf8 names of 384 bytes end the row: udbname from 284 to 668 and utbname from 668 to 1052.
// The integers lckrsctype and lckrqstate stand between samptime and these names, not among the
// other integers.
inline constexpr TableDef JSVLOCKS{
    "JSVLOCKS", Header::numbered, 1052, JSVLOCKS_FIELDS, JSVLOCKS_GAPS};
JSV_CHECK_LAYOUT(JSVLOCKS);

// Process detail.
inline constexpr auto JSVPRCD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"processid", 184, 4, kInt},
    {"dbname", 188, 30, kChars}, {"status", 218, 12, kChars}, {"cpu", 232, 4, kInt},
    {"pctcpu", 236, 4, kInt}, {"io", 240, 4, kInt}, {"memory", 244, 4, kInt},
    {"blockid", 248, 8, kChars}, {"ospid", 256, 10, kChars}, {"srvuser", 266, 8, kChars},
    {"cmdname", 274, 16, kChars}, {"clnthost", 290, 16, kChars}, {"clntpid", 306, 16, kChars},
    {"pgmname", 322, 16, kChars}, {"clntuser", 338, 8, kChars}, {"srvgroup", 346, 8, kChars},
    {"processnm", 354, 30, kChars}, {"samptime", 384, 16, kChars}, {"udbname", 400, 384, kUtf8},
    {"ucmdname", 784, 48, kUtf8}, {"upgmname", 832, 48, kUtf8}, {"procdursec", 880, 4, kInt},
    {"procntuser", 884, 24, kUtf8}});
// dbname and status are 30 and 12 bytes wide and end at 230, so two filler bytes precede the
// integer cpu at 232. The text run from blockid to samptime needs none, because its widths add up
// to 152 and udbname is text as well.
inline constexpr Gap JSVPRCD_GAPS[] = {{230, 2}};
// The row ends with procntuser at 884 + 24 = 908. blockid is eight characters here but an integer
// in JSVLOCK; the type decides how IsAttributeException compares a value, so a definition can't be
// carried over from one table to the other by name alone.
inline constexpr TableDef JSVPRCD{"JSVPRCD", Header::numbered, 908, JSVPRCD_FIELDS, JSVPRCD_GAPS};
JSV_CHECK_LAYOUT(JSVPRCD);

// Process summary.
inline constexpr auto JSVPRCS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"srvcpupct", 184, 4, kInt},
    {"appcpupct", 188, 4, kInt}, {"numprocess", 192, 4, kInt}, {"numblock", 196, 4, kInt},
    {"pctblock", 200, 4, kInt}, {"numinfect", 204, 4, kInt}, {"pctinfect", 208, 4, kInt},
    {"numbad", 212, 4, kInt}, {"pctbad", 216, 4, kInt}, {"numstopped", 220, 4, kInt},
    {"pctstopped", 224, 4, kInt}, {"numslplck", 228, 4, kInt}, {"pctslplck", 232, 4, kInt},
    {"numslpoth", 236, 4, kInt}, {"pctslpoth", 240, 4, kInt}, {"pctsleep", 244, 4, kInt},
    {"numlogsus", 248, 4, kInt}, {"currintl", 252, 4, kInt}, {"samptime", 256, 16, kChars},
    {"pmdesc", 272, 1, kChars}, {"pmvalue", 273, 1, kChars}});
// Filler behind pmvalue, which ends at 274; it rounds the row up to a multiple of four, as in
// JSVDBS.
inline constexpr Gap JSVPRCS_GAPS[] = {{274, 2}};
// 273 + 1 + 2 = 276. The integers run without a break from srvcpupct at 184 to currintl at 252, so
// one inserted among them moves the later ones, samptime, the two single bytes and the gap by
// four.
inline constexpr TableDef JSVPRCS{"JSVPRCS", Header::numbered, 276, JSVPRCS_FIELDS, JSVPRCS_GAPS};
JSV_CHECK_LAYOUT(JSVPRCS);

// Problem detail.
inline constexpr auto JSVPROBD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"msgtime", 184, 16, kChars},
    {"msgage", 200, 4, kInt}, {"errorid", 204, 12, kChars}, {"severity", 216, 4, kChars},
    {"sqlstate", 220, 4, kInt}, {"msgissuer", 224, 8, kChars}, {"msgtext", 232, 120, kChars},
    {"samptime", 352, 16, kChars}, {"umsgtext", 368, 360, kUtf8}, {"errspid", 728, 48, kUtf8}});
// errspid ends the row at 728 + 48 = 776, and no byte is left over. severity is four characters in
// this table, while JSVERROR has an integer of the same width at the same offset 216, so a wrong
// type there would not show in the offsets.
inline constexpr TableDef JSVPROBD{"JSVPROBD", Header::numbered, 776, JSVPROBD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVPROBD);

// Problem summary.
inline constexpr auto JSVPROBS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"lasterrage", 184, 4, kInt},
    {"maxsev", 188, 2, kChars}, {"maxsevtime", 190, 16, kChars}, {"maxsevcurr", 206, 2, kChars},
    {"numerrors", 208, 4, kInt}, {"numcurr", 212, 4, kInt}, {"numsevg17", 216, 4, kInt},
    {"numother", 220, 4, kInt}, {"errlogsz", 224, 4, kInt}, {"currintl", 228, 4, kInt},
    {"samptime", 232, 16, kChars}, {"pmdesc", 248, 1, kChars}, {"pmvalue", 249, 1, kChars}});
// pmvalue ends at 250, and the two bytes behind it fill the row to 252. The two-byte maxsev and
// maxsevcurr need no filler of their own: with the 16 bytes of maxsevtime between them they take
// 188 to 208, which is where numerrors starts.
inline constexpr Gap JSVPROBS_GAPS[] = {{250, 2}};
// 252 is the last attribute's end, 249 + 1 = 250, plus the gap of two.
inline constexpr TableDef JSVPROBS{
    "JSVPROBS", Header::numbered, 252, JSVPROBS_FIELDS, JSVPROBS_GAPS};
JSV_CHECK_LAYOUT(JSVPROBS);

// Configuration parameters.
inline constexpr auto JSVSCFG_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"configname", 184, 30, kChars},
    {"parmtype", 214, 7, kChars}, {"configval", 221, 12, kChars}, {"runvalue", 233, 12, kChars},
    {"minval", 245, 12, kChars}, {"maxval", 257, 12, kChars}, {"samptime", 269, 16, kChars}});
// The seven bytes of parmtype put everything behind it on odd offsets, which does no harm because
// this table has no integer. samptime ends at 269 + 16 = 285, and three filler bytes round the row
// up to 288.
inline constexpr Gap JSVSCFG_GAPS[] = {{285, 3}};
// An integer appended to this table would have to start at 288, behind the gap, and the size would
// become 292.
inline constexpr TableDef JSVSCFG{"JSVSCFG", Header::numbered, 288, JSVSCFG_FIELDS, JSVSCFG_GAPS};
JSV_CHECK_LAYOUT(JSVSCFG);

// Statistics detail.
inline constexpr auto JSVSTATD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"statname", 184, 32, kChars},
    {"statcurr", 216, 4, kInt}, {"statcum", 220, 4, kInt}, {"statavgs", 224, 4, kInt},
    {"statmax", 228, 4, kInt}, {"statmin", 232, 4, kInt}, {"samptime", 236, 16, kChars}});
// Every width in this row is a multiple of four, so the integers are aligned without filler. The
// row ends with samptime at 236 + 16 = 252.
inline constexpr TableDef JSVSTATD{"JSVSTATD", Header::numbered, 252, JSVSTATD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVSTATD);

// Statistics summary.
inline constexpr auto JSVSTATS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"pctcpu", 184, 4, kInt},
    {"pctio", 188, 4, kInt}, {"logoncurr", 192, 4, kInt}, {"logonpct", 196, 4, kInt},
    {"logonpsec", 200, 4, kInt}, {"logonmax", 204, 4, kInt}, {"phyrdpsec", 208, 4, kInt},
    {"phywrpsec", 212, 4, kInt}, {"diskio", 216, 4, kInt}, {"ioerrs", 220, 4, kInt},
    {"ioerrscurr", 224, 4, kInt}, {"ioerrspct", 228, 4, kInt}, {"currintl", 232, 4, kInt},
    {"samptime", 236, 16, kChars}, {"pmdesc", 252, 1, kChars}, {"pmvalue", 253, 1, kChars},
    {"clntcnt", 256, 4, kInt}, {"clntpct", 260, 4, kInt}, {"ntwkrdrate", 264, 4, kInt},
    {"ntwkwrrate", 268, 4, kInt}, {"pctusrcrem", 272, 4, kInt}, {"logoutpsec", 276, 4, kInt}});
// Here the filler lies inside the row: pmvalue ends at 254, and six integers follow from 256 on.
// In JSVDBS and JSVPRCS the same pair of bytes closes the row instead.
inline constexpr Gap JSVSTATS_GAPS[] = {{254, 2}};
// The row ends with the last of those integers, logoutpsec, at 276 + 4 = 280. The gap is not added
// again, since it is already part of the offsets from clntcnt on.
inline constexpr TableDef JSVSTATS{
    "JSVSTATS", Header::numbered, 280, JSVSTATS_FIELDS, JSVSTATS_GAPS};
JSV_CHECK_LAYOUT(JSVSTATS);

// Table and index detail.
inline constexpr auto JSVTBLD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"udbname", 184, 384, kUtf8},
    {"dbid", 568, 4, kInt}, {"utblname", 572, 384, kUtf8}, {"tblid", 956, 4, kInt},
    {"uidxname", 960, 384, kUtf8}, {"idxid", 1344, 4, kInt}, {"optstatage", 1348, 4, kInt},
    {"pctfrag", 1352, 4, kInt}, {"spcused", 1356, 4, kInt}, {"samptime", 1360, 16, kChars}});
// The three 384-byte names are each followed by an integer: dbid at 568, tblid at 956 and idxid at
// 1344. samptime ends the row at 1360 + 16 = 1376.
inline constexpr TableDef JSVTBLD{"JSVTBLD", Header::numbered, 1376, JSVTBLD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVTBLD);

// Lock summary; tlckescsec follows samptime.
inline constexpr auto JSVLOKSU_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"excextlok", 184, 4, kInt},
    {"totextlok", 188, 4, kInt}, {"updextlok", 192, 4, kInt}, {"excintlok", 196, 4, kInt},
    {"shrintlok", 200, 4, kInt}, {"totintlok", 204, 4, kInt}, {"excpaglok", 208, 4, kInt},
    {"shrpaglok", 212, 4, kInt}, {"totpaglok", 216, 4, kInt}, {"updpaglok", 220, 4, kInt},
    {"exctbllok", 224, 4, kInt}, {"shrtbllok", 228, 4, kInt}, {"tottbllok", 232, 4, kInt},
    {"exclok", 236, 4, kInt}, {"shrlok", 240, 4, kInt}, {"samptime", 244, 16, kChars},
    {"tlckescsec", 260, 4, kInt}});
// Since tlckescsec stands behind samptime, it sets the size: 260 + 4 = 264. Taking the end of
// samptime, 260, would cut the last attribute off and put the next row's start on top of it.
inline constexpr TableDef JSVLOKSU{"JSVLOKSU", Header::numbered, 264, JSVLOKSU_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVLOKSU);

// Job detail.
inline constexpr auto JSVJOBD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"jobname", 184, 384, kUtf8},
    {"jobid", 568, 64, kChars}, {"jobenabled", 632, 4, kInt}, {"curstatus", 636, 4, kInt},
    {"lstruntime", 640, 16, kChars}, {"lstrunstat", 656, 4, kInt}, {"nxtruntime", 660, 16, kChars},
    {"samptime", 676, 16, kChars}, {"jobcatid", 692, 4, kInt}, {"jobcatname", 696, 384, kUtf8},
    {"jobstatnum", 1080, 4, kInt}, {"jobdur", 1084, 4, kInt}, {"joberrcode", 1088, 8, kChars}});
// joberrcode is text, eight bytes from 1088, and ends the row at 1096. samptime sits in the middle
// at 676, with the job category and the last three attributes behind it.
inline constexpr TableDef JSVJOBD{"JSVJOBD", Header::numbered, 1096, JSVJOBD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVJOBD);

// Job summary.
inline constexpr auto JSVJOBS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"numjruncur", 184, 4, kInt},
    {"maxjruncur", 188, 4, kInt}, {"numjbadcur", 192, 4, kInt}, {"maxjbadcur", 196, 4, kInt},
    {"numjbadtot", 200, 4, kInt}, {"samptime", 204, 16, kChars}, {"actjobs", 220, 4, kInt},
    {"failjobs", 224, 4, kInt}, {"jobsucrate", 228, 4, kInt}, {"qjobs", 232, 4, kInt},
    {"succjobs", 236, 4, kInt}});
// Five integers follow samptime, from actjobs at 220 to succjobs at 236, so the row ends at 240.
// JSVDBS has the same size, but its last two bytes are filler.
inline constexpr TableDef JSVJOBS{"JSVJOBS", Header::numbered, 240, JSVJOBS_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVJOBS);

// Services of the instance.
inline constexpr auto JSVSRVCD_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"srvcname", 176, 384, kUtf8},
    {"srvcstate", 560, 4, kInt}, {"srvcstatus", 564, 4, kInt}, {"startmode", 568, 4, kInt},
    {"srvctype", 572, 4, kInt}, {"samptime", 576, 16, kChars}});
// With the short header the first attribute is at 80 and not at 88, so offsets can't be copied
// from a numbered table without taking off eight. The row ends at 576 + 16 = 592, which leaves 592
// - 80 = 512 bytes behind the header.
inline constexpr TableDef JSVSRVCD{"JSVSRVCD", Header::short_form, 592, JSVSRVCD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVSRVCD);

// Filegroup detail.
inline constexpr auto JSVFGRPD_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"udbname", 176, 384, kUtf8},
    {"fgid", 560, 4, kInt}, {"fgname", 564, 384, kUtf8}, {"fgsize", 948, 4, kInt},
    {"fgpctuse", 952, 4, kInt}, {"fgmaxsize", 956, 4, kInt}, {"samptime", 960, 16, kChars}});
// fgname is a 384-byte name between integers, from 564 to 948, where fgsize follows directly. The
// end of samptime gives the size: 960 + 16 = 976.
inline constexpr TableDef JSVFGRPD{"JSVFGRPD", Header::short_form, 976, JSVFGRPD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVFGRPD);

// Lock resource type statistics; avgwaittm follows samptime.
inline constexpr auto JSVLRTS_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"lockrsctyp", 176, 4, kInt},
    {"lckreqsec", 180, 4, kInt}, {"lcktosec", 184, 4, kInt}, {"lckwaittm", 188, 4, kInt},
    {"lckddlksec", 192, 4, kInt}, {"samptime", 196, 16, kChars}, {"avgwaittm", 212, 4, kInt}});
// avgwaittm at 212 is the last attribute, so the size is 212 + 4 = 216, four bytes more than the
// end of samptime.
inline constexpr TableDef JSVLRTS{"JSVLRTS", Header::short_form, 216, JSVLRTS_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVLRTS);

// Workload group statistics.
inline constexpr auto JSVWLGS_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"wlgname", 176, 384, kUtf8},
    {"wgscpuper", 560, 4, kInt}, {"queuerec", 564, 4, kInt}, {"rcpersec", 568, 4, kInt},
    {"actreqs", 572, 4, kInt}, {"maxreqct", 576, 4, kInt}, {"blktask", 580, 4, kInt},
    {"rmgpersec", 584, 4, kInt}, {"maxreqmg", 588, 4, kInt}, {"qopersec", 592, 4, kInt},
    {"sopersec", 596, 4, kInt}, {"apthreads", 600, 4, kInt}, {"samptime", 604, 16, kChars}});
// Eleven integers lie between wlgname, which ends at 560, and samptime at 560 + 11 * 4 = 604. The
// size is then 604 + 16 = 620.
inline constexpr TableDef JSVWLGS{"JSVWLGS", Header::short_form, 620, JSVWLGS_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVWLGS);

// Resource pool statistics.
inline constexpr auto JSVRPOOL_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"rpname", 176, 384, kUtf8},
    {"rpscpuper", 560, 4, kInt}, {"cputarget", 564, 4, kInt}, {"cpuconeff", 568, 4, kInt},
    {"cachmemtar", 572, 4, kInt}, {"compmemtar", 576, 4, kInt}, {"queryemt", 580, 4, kInt},
    {"memgps", 584, 4, kInt}, {"mgtpersec", 588, 4, kInt}, {"actmemgc", 592, 4, kInt},
    {"actmemga", 596, 4, kInt}, {"penmemgc", 600, 4, kInt}, {"maxmemkb", 604, 4, kInt},
    {"usememkb", 608, 4, kInt}, {"tarmemkb", 612, 4, kInt}, {"samptime", 616, 16, kChars}});
// Fourteen integers from 560 put samptime at 560 + 14 * 4 = 616, and the row ends at 632. An
// integer added before samptime moves samptime and the size by four.
inline constexpr TableDef JSVRPOOL{"JSVRPOOL", Header::short_form, 632, JSVRPOOL_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVRPOOL);

// Database mirroring.
inline constexpr auto JSVDBMIR_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"mirname", 176, 384, kUtf8},
    {"syncstate", 560, 4, kInt}, {"mirstate", 564, 4, kInt}, {"mirrole", 568, 4, kInt},
    {"bspersec", 572, 4, kInt}, {"pspersec", 576, 4, kInt}, {"spersec", 580, 4, kInt},
    {"trandel", 584, 4, kInt}, {"redoqkb", 588, 4, kInt}, {"redopsec", 592, 4, kInt},
    {"logsqkb", 596, 4, kInt}, {"brpersec", 600, 4, kInt}, {"recpsec", 604, 4, kInt},
    {"lbrpsec", 608, 4, kInt}, {"lbspsec", 612, 4, kInt}, {"sratime", 616, 4, kInt},
    {"lcbrps", 620, 4, kInt}, {"lcbsps", 624, 4, kInt}, {"mwtps", 628, 4, kInt},
    {"lsfukb", 632, 4, kInt}, {"lrfukb", 636, 4, kInt}, {"lbsfcps", 640, 4, kInt},
    {"lbrfcps", 644, 4, kInt}, {"logsfct", 648, 4, kInt}, {"lhardtime", 652, 4, kInt},
    {"samptime", 656, 16, kChars}});
// From syncstate at 560 to lhardtime at 652 there are 24 integers, 96 bytes, so samptime starts at
// 656 and the row ends at 672. The names are close to each other, as lbrpsec and lcbrps show, so
// go by the offset when changing one.
inline constexpr TableDef JSVDBMIR{"JSVDBMIR", Header::short_form, 672, JSVDBMIR_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVDBMIR);

// Memory manager.
inline constexpr auto JSVMEMGR_FIELDS = short_header({
    {"serverid", 80, 32, kChars}, {"hostname", 112, 64, kChars}, {"conmem", 176, 4, kInt},
    {"grntmem", 180, 4, kInt}, {"lkmemkb", 184, 4, kInt}, {"lkblkal", 188, 4, kInt},
    {"lownbal", 192, 4, kInt}, {"lkblks", 196, 4, kInt}, {"loblks", 200, 4, kInt},
    {"maxwmem", 204, 4, kInt}, {"memgout", 208, 4, kInt}, {"memgpen", 212, 4, kInt},
    {"omemkb", 216, 4, kInt}, {"sqlcamem", 220, 4, kInt}, {"targmem", 224, 4, kInt},
    {"totmem", 228, 4, kInt}, {"samptime", 232, 16, kChars}});
// No long name here: fourteen integers follow the host name directly, from 176 to 232, and
// samptime brings the row to 248.
inline constexpr TableDef JSVMEMGR{"JSVMEMGR", Header::short_form, 248, JSVMEMGR_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVMEMGR);

// Log-shipping database detail; no host name.
inline constexpr auto JSVLSDBD_FIELDS = short_header({
    {"srvtypels", 80, 4, kInt}, {"serverid", 84, 32, kChars}, {"udbname", 116, 384, kUtf8},
    {"dbid", 500, 4, kInt}, {"threshold", 504, 4, kInt}, {"thresexcd", 508, 4, kInt},
    {"lstfile", 512, 256, kUtf8}, {"lstfiltm", 768, 16, kChars}, {"errmsg", 784, 840, kUtf8},
    {"lssource", 1624, 128, kUtf8}, {"samptime", 1752, 16, kChars}});
// An integer precedes the server id, which therefore starts at 84 and not at 80 as in most
// short-header tables. Code that needs the server id has to take its offset from the field list.
// The row ends at 1752 + 16 = 1768.
inline constexpr TableDef JSVLSDBD{"JSVLSDBD", Header::short_form, 1768, JSVLSDBD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVLSDBD);

// Log-shipping errors; no host name.
inline constexpr auto JSVLSERR_FIELDS = short_header({
    {"agttype", 80, 4, kInt}, {"serverid", 84, 32, kChars}, {"dbname", 116, 30, kChars},
    {"dbid", 148, 4, kInt}, {"seqnum", 152, 4, kInt}, {"logtime", 156, 16, kChars},
    {"errmsg", 172, 840, kChars}, {"ersource", 1012, 128, kChars}, {"samptime", 1140, 16, kChars}});
// dbname is 30 bytes wide and ends at 116 + 30 = 146; two filler bytes bring dbid to 148.
inline constexpr Gap JSVLSERR_GAPS[] = {{146, 2}};
// The error text and its source are kChars here, while JSVLSDBD holds an errmsg of the same 840
// bytes as kUtf8. The row ends with samptime at 1140 + 16 = 1156.
inline constexpr TableDef JSVLSERR{
    "JSVLSERR", Header::short_form, 1156, JSVLSERR_FIELDS, JSVLSERR_GAPS};
JSV_CHECK_LAYOUT(JSVLSERR);

// Log-shipping job detail; no host name.
inline constexpr auto JSVLSJBD_FIELDS = short_header({
    {"agttype", 80, 4, kInt}, {"serverid", 84, 32, kChars}, {"dbid", 116, 4, kInt},
    {"dbname", 120, 30, kChars}, {"sessid", 152, 4, kInt}, {"jobstatus", 156, 4, kInt},
    {"errmsg", 160, 840, kChars}, {"logtime", 1000, 16, kChars}, {"jobname", 1016, 384, kChars},
    {"samptime", 1400, 16, kChars}});
// dbid comes before dbname in this table, the reverse of JSVLSERR. The name therefore ends at 120
// + 30 = 150, and the two filler bytes align sessid at 152.
inline constexpr Gap JSVLSJBD_GAPS[] = {{150, 2}};
// samptime ends the row at 1400 + 16 = 1416. jobname has the 384 bytes of the JSVJOBD attribute of
// that name, but its type is kChars and not kUtf8.
inline constexpr TableDef JSVLSJBD{
    "JSVLSJBD", Header::short_form, 1416, JSVLSJBD_FIELDS, JSVLSJBD_GAPS};
JSV_CHECK_LAYOUT(JSVLSJBD);

// Batch statistics; no samptime, server id and host name last.
inline constexpr auto JSVBTCHS_FIELDS = numbered({
    {"aparamsec", 88, 4, kInt}, {"batchsec", 92, 4, kInt}, {"faparamsec", 96, 4, kInt},
    {"saparamsec", 100, 4, kInt}, {"attnrate", 104, 4, kInt}, {"cmplsec", 108, 4, kInt},
    {"uaparamsec", 112, 4, kInt}, {"rcmplsec", 116, 4, kInt}, {"fparamsec", 120, 4, kInt},
    {"serverid", 124, 32, kChars}, {"hostname", 156, 64, kChars}});
// The nine integers start right behind the header and take 88 to 124, which moves serverid to 124
// and hostname to 156. The row ends with the host name at 156 + 64 = 220, so neither of these two
// is at the offset it has in the other numbered tables.
inline constexpr TableDef JSVBTCHS{"JSVBTCHS", Header::numbered, 220, JSVBTCHS_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVBTCHS);

// Server summary; its status rows carry the collector's and the server's state.
inline constexpr auto JSVSRVRE_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"collstatus", 184, 12, kChars},
    {"pctlocks", 196, 4, kInt}, {"pctcpu", 200, 4, kInt}, {"pctoscpu", 204, 4, kInt},
    {"srvage", 208, 4, kInt}, {"srvversn", 212, 8, kChars}, {"numdbs", 220, 4, kInt},
    {"mindbfree", 224, 4, kInt}, {"minlogfree", 228, 4, kInt}, {"numlocks", 232, 4, kInt},
    {"numconfl", 236, 4, kInt}, {"maxlock", 240, 32, kChars}, {"maxblock", 272, 32, kChars},
    {"tbmxlock", 304, 32, kChars}, {"pctblock", 336, 4, kInt}, {"srvcpupct", 340, 4, kInt},
    {"appcpupct", 344, 4, kInt}, {"numprocess", 348, 4, kInt}, {"numblock", 352, 4, kInt},
    {"lasterrage", 356, 4, kInt}, {"maxsev", 360, 4, kChars}, {"maxsevtime", 364, 16, kChars},
    {"numsevg17", 380, 4, kInt}, {"errlogsz", 384, 4, kInt}, {"logoncurr", 388, 4, kInt},
    {"logonpct", 392, 4, kInt}, {"phyrdpsec", 396, 4, kInt}, {"phywrpsec", 400, 4, kInt},
    {"ioerrscurr", 404, 4, kInt}, {"samptime", 408, 16, kChars}, {"srvstatus", 424, 12, kChars},
    {"umaxlock", 436, 384, kUtf8}, {"umaxblock", 820, 384, kUtf8},
    {"utbmxlock", 1204, 384, kUtf8}, {"sqlver", 1588, 16, kChars}});
// collstatus is at 184 and srvstatus at 424, both twelve bytes of text, so a status row has to set
// two separate places. Three 384-byte names and sqlver follow, and the row ends at 1588 + 16 =
// 1604.
inline constexpr TableDef JSVSRVRE{"JSVSRVRE", Header::numbered, 1604, JSVSRVRE_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVSRVRE);

// Remote servers.
inline constexpr auto JSVSRVR_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"rsrvid", 184, 12, kChars},
    {"rsrvstatus", 196, 8, kChars}, {"rsrvname", 204, 12, kChars}, {"rsrvnetnm", 216, 16, kChars},
    {"rsrvconnlv", 232, 4, kInt}, {"currintl", 236, 4, kInt}, {"samptime", 240, 16, kChars}});
// The four texts about the remote server take 12 + 8 + 12 + 16 = 48 bytes, so rsrvconnlv is
// aligned at 232 without filler. The row ends at 240 + 16 = 256.
inline constexpr TableDef JSVSRVR{"JSVSRVR", Header::numbered, 256, JSVSRVR_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVSRVR);

// Server statistics.
inline constexpr auto JSVSRVS_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"srvtype", 184, 12, kChars},
    {"srvstatus", 196, 12, kChars}, {"collstatus", 208, 12, kChars}, {"datachsz", 220, 4, kInt},
    {"procchsz", 224, 4, kInt}, {"pctlocks", 228, 4, kInt}, {"pctcpu", 232, 4, kInt},
    {"pctoscpu", 236, 4, kInt}, {"srvage", 240, 4, kInt}, {"srvversn", 244, 8, kChars},
    {"currintl", 252, 4, kInt}, {"samptime", 256, 16, kChars}, {"pmdesc", 272, 1, kChars},
    {"pmvalue", 273, 1, kChars}, {"cachavgfcn", 276, 4, kInt}, {"cachhitr", 280, 4, kInt},
    {"cachmaxfp", 284, 4, kInt}, {"cachfreeb", 288, 4, kInt}, {"sqlfailj", 292, 4, kInt},
    {"pctcpuio", 296, 4, kInt}, {"pctcpuidle", 300, 4, kInt}, {"blklckreq", 304, 4, kInt},
    {"locksrem", 308, 4, kInt}, {"lazywrtsec", 312, 4, kInt}, {"stolenpgs", 316, 4, kInt},
    {"stolenpggr", 320, 4, kInt}, {"pagerdssec", 324, 4, kInt}, {"rdahdpgsec", 328, 4, kInt},
    {"pagewrtsec", 332, 4, kInt}, {"ckptpgsec", 336, 4, kInt}, {"rddellaten", 340, 4, kInt},
    {"rddelcmds", 344, 4, kInt}, {"rddeltrans", 348, 4, kInt}, {"rldellaten", 352, 4, kInt},
    {"rldelcmds", 356, 4, kInt}, {"rldeltrans", 360, 4, kInt}, {"rmconflcts", 364, 4, kInt},
    {"rmupldchgs", 368, 4, kInt}, {"rmdnldchgs", 372, 4, kInt}, {"cpuidlems", 376, 4, kInt},
    {"cpuidledlt", 380, 4, kInt}, {"cpuusagems", 384, 4, kInt}, {"cpuusagdlt", 388, 4, kInt},
    {"totsvrmem", 392, 4, kInt}, {"sqlver", 396, 16, kChars}, {"totpage", 412, 4, kInt},
    {"mixpgalcps", 416, 4, kInt}});
// pmvalue ends at 274, and the filler aligns cachavgfcn at 276. A long run of integers follows, so
// a wrong length here would shift all of them.
inline constexpr Gap JSVSRVS_GAPS[] = {{274, 2}};
// mixpgalcps ends the row at 416 + 4 = 420. sqlver, 16 bytes of text, stands among the last
// integers at 396, with totpage directly behind it at 412.
inline constexpr TableDef JSVSRVS{"JSVSRVS", Header::numbered, 420, JSVSRVS_FIELDS, JSVSRVS_GAPS};
JSV_CHECK_LAYOUT(JSVSRVS);

// Server detail.
inline constexpr auto JSVSRVD_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"srvtype", 184, 12, kChars},
    {"srvversn", 196, 8, kChars}, {"srvstatus", 204, 8, kChars}, {"curlocks", 212, 4, kInt},
    {"maxlocks", 216, 4, kInt}, {"pctlocks", 220, 4, kInt}, {"datacsz", 224, 4, kInt},
    {"proccsz", 228, 4, kInt}, {"proccpct", 232, 4, kInt}, {"srvstartt", 236, 16, kChars},
    {"srvage", 252, 4, kInt}, {"errlog", 256, 64, kChars}, {"errlogsz", 320, 4, kInt},
    {"ostype", 324, 8, kChars}, {"osversn", 332, 8, kChars}, {"samptime", 340, 16, kChars},
    {"pctprocba", 356, 4, kInt}, {"procbtot", 360, 4, kInt}, {"pctprocbu", 364, 4, kInt},
    {"pctprocca", 368, 4, kInt}, {"proccsiz", 372, 4, kInt}, {"pctproccu", 376, 4, kInt},
    {"uerrlog", 380, 192, kUtf8}, {"sqlver", 572, 16, kChars}});
// srvstatus is eight bytes wide here and twelve in JSVSRVS and JSVSRVRE, so a status text that
// fits those tables may be too long for this one. The row ends with sqlver at 572 + 16 = 588.
inline constexpr TableDef JSVSRVD{"JSVSRVD", Header::numbered, 588, JSVSRVD_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVSRVD);

// SQL text of one server process, asked for by its process id.
inline constexpr auto JSVSQL_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"dbname", 184, 30, kChars},
    {"clnthost", 214, 16, kChars}, {"clntpid", 230, 16, kChars}, {"pid", 248, 4, kInt},
    {"cpu", 252, 4, kInt}, {"status", 256, 12, kChars}, {"sqltext", 268, 255, kChars},
    {"samptime", 523, 16, kChars}, {"udbname", 539, 384, kUtf8}, {"usqltext", 923, 2048, kUtf8}});
// Two gaps. clntpid ends at 246, and two bytes align pid at 248. sqltext has 255 bytes, so
// samptime, udbname and usqltext start at the odd offsets 523, 539 and 923; usqltext ends at 2971,
// and one byte rounds the row up to 2972.
inline constexpr Gap JSVSQL_GAPS[] = {{246, 2}, {2971, 1}};
// The size takes in the final filler byte: 923 + 2048 + 1 = 2972. Widening sqltext to 256 would
// move three attributes by one and use up that byte, leaving the size as it is.
inline constexpr TableDef JSVSQL{"JSVSQL", Header::numbered, 2972, JSVSQL_FIELDS, JSVSQL_GAPS};
JSV_CHECK_LAYOUT(JSVSQL);

// Error-log events: not asked of the collector; the agent's own error-log monitor fills the
// row behind the header with the server id, the host name and the event.
inline constexpr auto JSVERROR_FIELDS = numbered({
    {"serverid", 88, 32, kChars}, {"hostname", 120, 64, kChars}, {"msgtime", 184, 16, kChars},
    {"msgage", 200, 4, kInt}, {"errorid", 204, 12, kChars}, {"severity", 216, 4, kInt},
    {"sqlstate", 220, 4, kInt}, {"msgissuer", 224, 8, kChars}, {"samptime", 232, 16, kChars},
    {"umsgtext", 248, 360, kUtf8}, {"errspid", 608, 48, kUtf8}});
// errspid ends the row at 608 + 48 = 656. This layout is in neither of the two table lists below,
// so find_table returns null for its id, and code that needs it has to name the constant.
inline constexpr TableDef JSVERROR{"JSVERROR", Header::numbered, 656, JSVERROR_FIELDS, {}};
JSV_CHECK_LAYOUT(JSVERROR);

// The tables served by the generic routine, as (lower-case id, layout), in the order in which
// the agent's loader calls their initialisers.
#define JSV_GENERIC_TABLES(X) \
  X(jsvdbs, JSVDBS) X(jsvdbd, JSVDBD) X(jsvdevd, JSVDEVD) X(jsvlocks, JSVLOCKS) \
  X(jsvlock, JSVLOCK) X(jsvprcs, JSVPRCS) X(jsvprcd, JSVPRCD) X(jsvprobs, JSVPROBS) \
  X(jsvprobd, JSVPROBD) X(jsvstats, JSVSTATS) X(jsvstatd, JSVSTATD) X(jsvscfg, JSVSCFG) \
  X(jsvtbld, JSVTBLD) X(jsvloksu, JSVLOKSU) X(jsvjobd, JSVJOBD) X(jsvjobs, JSVJOBS) \
  X(jsvsrvcd, JSVSRVCD) X(jsvfgrpd, JSVFGRPD) X(jsvlrts, JSVLRTS) X(jsvwlgs, JSVWLGS) \
  X(jsvrpool, JSVRPOOL) X(jsvdbmir, JSVDBMIR) X(jsvmemgr, JSVMEMGR) X(jsvlsdbd, JSVLSDBD) \
  X(jsvlserr, JSVLSERR) X(jsvlsjbd, JSVLSJBD) X(jsvbtchs, JSVBTCHS)

// Uses the layout alone and drops the lower-case id. The comma belongs to the macro because the
// list puts nothing between its entries; the one left after the last entry is allowed in a braced
// list.
#define JSV_TABLE_ADDRESS(lower, table) &table,
// Holds 27 pointers in the order of the list above. The layouts are inline constants, so each has
// one address in the whole program, and the pointers stay valid for as long as it runs.
inline constexpr const TableDef* kGenericTables[] = {JSV_GENERIC_TABLES(JSV_TABLE_ADDRESS)};
#undef JSV_TABLE_ADDRESS

// The lower-case id of each entry names the member's classes and initialiser.
constexpr bool is_lower_case_of(const char* lower, const char* id) {
  // Folds the id alone and compares everything outside A to Z as it is, so an upper-case letter in
  // the first argument is a mismatch: 'J' against the folded 'j' returns false.
  for (; *lower && *id; ++lower, ++id)
    if (*lower != (*id >= 'A' && *id <= 'Z' ? *id - 'A' + 'a' : *id)) return false;
  // The loop stops at the end of the shorter string, so both must have ended here. For "jsvlock"
  // and "JSVLOCKS" seven letters agree, then the terminator meets 'S' and the result is false.
  return *lower == *id;
}
// Turns the lower-case token into a string and compares it while compiling. A mixed-up pair such
// as jsvlock with JSVLOCKS thus stops the build, with both names in the message.
#define JSV_CHECK_LOWER_ID(lower, table) \
  static_assert(is_lower_case_of(#lower, table.id), #lower " is not the lower-case id of " #table);
// Stands without a semicolon because every expansion brings its own.
JSV_GENERIC_TABLES(JSV_CHECK_LOWER_ID)
#undef JSV_CHECK_LOWER_ID

// The tables whose sample adds to the generic routine (status rows, a request parameter),
// in the loader's order.
#define JSV_OWN_SAMPLE_TABLES(X) \
  X(jsvsrvr, JSVSRVR) X(jsvsrvs, JSVSRVS) X(jsvsrvd, JSVSRVD) X(jsvsrvre, JSVSRVRE) \
  X(jsvsql, JSVSQL)

#define JSV_TABLE_ADDRESS(lower, table) &table,
inline constexpr const TableDef* kOwnSampleTables[] = {JSV_OWN_SAMPLE_TABLES(JSV_TABLE_ADDRESS)};
#undef JSV_TABLE_ADDRESS
// Defined anew because the first definition was removed after its use; the check is the same for
// both lists.
#define JSV_CHECK_LOWER_ID(lower, table) \
  static_assert(is_lower_case_of(#lower, table.id), #lower " is not the lower-case id of " #table);
// Covers the five tables with a sample of their own. A table added to either list is checked
// without further work.
JSV_OWN_SAMPLE_TABLES(JSV_CHECK_LOWER_ID)
#undef JSV_CHECK_LOWER_ID

// The table of that id (exact case), or null.
constexpr const TableDef* find_table(std::string_view id) {
  // The two arrays differ in length and so in type; as spans they have one type and fit in a
  // single braced list. The generic tables are searched first, which would matter only if an id
  // were in both lists.
  for (const auto& list : {std::span<const TableDef* const>(kGenericTables),
                           std::span<const TableDef* const>(kOwnSampleTables)})
    for (const TableDef* t : list)
      if (id == t->id) return t;
  // Reached for an unknown id and also for one in lower case, such as "jsvdbs", so callers have to
  // test the result before using it.
  return nullptr;
}

}  // namespace jsv
