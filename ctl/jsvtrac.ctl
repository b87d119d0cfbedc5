;; Trace file of the SQL Server collector (jsvtrac.ctl).
;;
;; Switches the collector's detailed logging on for chosen cursors. Read at start-up and again
;; after the agent's "RETRACE" request, which first clears every cursor's trace, traced and
;; tracem switches (show_row and show_cursor stay). Lines beginning ";;" are never shown;
;; lines beginning ";" are comments. Each statement ends with ";". Keywords are written all in
;; lower case or all in upper case; cursor names exactly as in jsvcoll.ctl, case included.
;;
;;   trace NAME, NAME;      the cursors' runs
;;   traced NAME;           their decodes
;;   tracem NAME;           their math
;;   show_row NAME;         their rows, once
;;   show_cursor NAME;      their host table and columns, once
;;   trace_all;             trace, show_row and show_cursor for every cursor
;;
;; Put an instance's own copy in COLL_HOME/<serverid>/jsvtrac.ctl (or name it
;; COLL_HOME/<serverid>_jsvtrac.ctl) to trace that instance alone.

end;
