// What a run removes when it ends before its work is finished: only the
// temporary files and folders it made itself.  Each is held as a name in a
// folder that stays open, so that neither a folder renamed meanwhile nor a
// symbolic link put in place of one can turn the removal to other files.
#pragma once

// Removes `name` in the open folder `folder_fd`: a file, a symbolic link
// (never what it points to), or a folder with everything in it.  What isn't
// there is no error.  Makes only system calls, so a signal handler may use
// it.
void remove_tree_at(int folder_fd, const char *name);

// `name` in `folder_fd` is removed when the run ends, by exit or by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT, unless it is kept first.  The folder must
// stay open until then; `name` is one path component.
void remove_when_the_run_ends(int folder_fd, const char *name);
void keep_when_the_run_ends(int folder_fd, const char *name);

// `name` in `folder_fd` (registered or not) is an earlier output moved aside
// from `final_name` while its replacement is renamed into place: when the
// run ends before it is kept, it is renamed back to `final_name` if nothing
// has that name, and removed otherwise.
void put_back_when_the_run_ends(int folder_fd, const char *name, const char *final_name);

// The stop signals wait (pending) from hold_stop_signals until
// release_stop_signals, so that a name made in between is registered before
// a handler can run.  Threads started meanwhile keep them blocked for good,
// so that the handlers always run on the thread that registers names.
void hold_stop_signals(void);
void release_stop_signals(void);
