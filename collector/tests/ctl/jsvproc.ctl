;; Processes of the whole-program tests of the agent's requests: the collector runs its interval
;; cursors every minute, "evx" answers the agent between the runs.
process collector;
type local;
interval 60;
sleep 1;
process evx;
type local;
interval 1;
end;
