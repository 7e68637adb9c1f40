// The result save of the calculation programs.
#pragma once

// Writes SolMdd in text form to the file OutName names, leaving what a
// plain write (the file opened, emptied and written) leaves. A symbolic
// link is followed to its target. A regular file, or a name that is free
// (or whose status cannot be looked up), is replaced where it can be: a
// complete new file, synced to the disk, takes the name in one rename, and
// the folder is synced after it where it can be opened for that. The new
// file first gets the old one's owner, group, mode, the extended attributes
// this user is shown, and inode flags. A save that fails, or a signal that
// ends the run meanwhile, leaves a replaced file's previous result whole
// until the new one has the name.
//
// Some files are written in place instead, as a plain write writes them: a
// device, a pipe, an open file named through /proc, and a regular file
// that a new file could not stand in for, or whose replacement fails for a
// reason that a plain write would not meet. Which files those are, and
// why, the code that decides it says (save.cpp). A failed write in place
// leaves what a plain write that failed at the same point leaves. A
// replacement that fails for another reason (no room or no quota left, a
// folder that took the name, an I/O error) is not written in place: it
// ends the run with the previous result whole (see below).
//
// A save that fails ends the run with status 1 and the report "Cannot open
// <OutName> for writing" or "Cannot write to the file, disk full?", in the
// frame of NWSave or, where a write of the model's body fails, of
// NWReadWrite. It leaves no temporary file, and:
// - a file it replaces: the previous result whole where the save fails
//   before the rename; the new one under the name, perhaps not yet on the
//   disk, where closing the new file or syncing the folder fails after it;
// - a file it writes in place: what a plain write that failed at the same
//   point leaves.
//
// A signal that ends a run ends it, with the status that signal gives, as
// follows. SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
// SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR and
// SIGRTMIN to SIGRTMAX are caught, whichever thread of the run the system
// hands them to (one the run was started with ignored stays ignored, and
// one it was started with blocked stays blocked):
// - a file being replaced keeps the previous result until the new file
//   takes the name; a signal that comes while the new file is named and
//   renamed waits until that is done, and the run then ends with the new
//   result under the name (or, where naming or renaming failed, with the
//   previous one);
// - a regular file written in place is untouched until its open is done (a
//   free name may get the empty file the open makes); from then on the
//   signal waits until the file is emptied, written and closed, so that the
//   run ends with the model complete (where that write fails, the run ends
//   as a failed save does, with status 1);
// - a device or a pipe is written with the signals free: one ends the run
//   at once;
// - no temporary file is left.
// Signals that are not caught (SIGKILL above all, and the faults a crash
// raises) leave the file as they find it, which may be a regular file
// written in place as far as it was written, and may leave a temporary
// "<name>.XXXXXX" beside the previous result: where the file system cannot
// make files without a name, at any moment until the rename, partly
// written while the model is written into it; elsewhere only in the moment
// between naming the new file and the rename, complete. SIGXFSZ is
// ignored, so that a write past the file size limit fails and is reported
// as a failed write; signals 32 and 33 are the C library's own and are not
// caught.
//
// Where the save differs from a plain write:
// - A replaced file is a new file under the old name, with an inode number
//   and a birth time of its own. A program that holds the old one open
//   goes on reading the previous result. Extended attributes this user is
//   not shown (trusted.* ones, to a user without CAP_SYS_ADMIN) and a
//   project quota's id are not carried to it.
// - A replacement needs room for a second copy. Where the new file cannot
//   be made, written, synced, named or renamed (no room or no quota left,
//   above all, but also a folder that took the name, or an I/O error), the
//   run ends with a report and the previous result whole, where a plain
//   write might succeed, or might empty the file and then be cut short.
//   Where it fails for a reason that a plain write would not meet (above
//   all a folder that refuses this user a new name or the rename: see
//   InPlaceAfter), or where the new file cannot take the old one's
//   attributes for any reason, no room among them, the file is written in
//   place instead.
// - Where closing the new file or syncing the folder fails after the
//   rename, the run ends with the write report, the new result in place.
// - What takes the name late in the save (after the old file's attributes
//   are carried, or, where the name was free, after it was looked up), be
//   it a pipe, a device, a file with a second name or a symbolic link, is
//   replaced by the rename, where the system allows that rename, while a
//   plain write would write into it.
// - In a sticky folder that anyone may write, another user's regular file
//   or pipe, and another user's symbolic link that the name ends in, are
//   refused with the open report and left as they are, also where they
//   took the name during the save; "another user's" is what belongs
//   neither to this user nor to the folder's owner. Root and the folder's
//   owner, whom the sticky bit does not bind, replace another user's file,
//   pipe or link that takes the name just before the rename, unwritten.
void SaveSolution();
