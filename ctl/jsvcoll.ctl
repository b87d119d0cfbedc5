; The collection file: the cursors of the collector, each from its "cursor" statement to the
; next one or the final "end".
;
; The server's performance counters, every minute.
cursor PERFCNT;
INSERT INTO sys.dm_os_performance_counters (object_name, counter_name, instance_name, cntr_value)
  VALUES (:object_name, :counter_name, :instance_name, :INT64!cntr_value);
interval 60;
limit 2000;
end;
