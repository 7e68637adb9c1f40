// The result save of the calculation programs.
#pragma once

// Writes SolMdd in text form to the file OutName names. A save that fails
// ends the run with status 1 and the report "Cannot open <OutName> for
// writing" or "Cannot write to the file, disk full?", given in the frame of
// NWSave, or, where a write fails while the body of the model is written,
// in the writer's own frame, NWReadWrite. (A pipe whose reader has gone
// ends the run by SIGPIPE, as it ends a plain write, unless the run was
// started with SIGPIPE ignored or blocked.)
//
// "Another user's" file, pipe or link below is one that belongs neither to
// this user nor to the owner of the folder that holds it.
//
// Where a plain write of the file (opened, emptied, written) would succeed,
// so does the save, and it leaves what that write would leave: the model,
// under every name the file had, with the owner, group, mode, inode flags
// and extended attributes that write would leave it. The cases where it
// does not are these, each told below with the rest:
// - in a sticky folder that anyone may write, another user's regular file
//   or pipe is never written into, nor another user's symbolic link that
//   the name ends in followed: the save is refused with the name's report,
//   or, for root or the folder's owner, whom the sticky bit does not bind,
//   another user's file that takes the name just before the rename is
//   replaced, unwritten;
// - a file that is replaced needs a new file beside it: where that cannot
//   be made, written or synced to the disk (no room or no inode left, above
//   all; any failure but those that have the file written in place, below),
//   the run ends with a report and the previous result whole, which a plain
//   write could have emptied and then cut short; where the folder cannot be
//   synced after the rename, the run ends with the write report and the new
//   result in place, as where the new file cannot be closed;
// - a file that is replaced is a new file under the old name: a program
//   that holds the old one open goes on reading the previous result, and
//   extended attributes this user is not shown (trusted.* ones, to anyone
//   but root) are not carried to it.
//
// - Symbolic links are followed to their target. Where the name ends in one
//   in a sticky folder that anyone may write, only one of this user or of
//   the folder's owner is followed; links to folders before the name's last
//   part are followed as the system follows them. A regular file or pipe of
//   another user in such a folder is refused whether it was there when the
//   save began or took the name meanwhile (but for the rename above).
// - A device, a pipe and an open file named through /proc are written into.
// - A regular file is replaced by a complete new one in one rename; the new
//   file is synced to disk before the rename, and the folder after it,
//   where it can be opened for that (not where this user may not read it).
//   Where the file system allows it, the new file is written without a name
//   and named together with the rename, so that a run ended while it is
//   written leaves the previous result and no temporary. It gets the old
//   file's owner, group, mode, the extended attributes this user is shown
//   (its ACL among them) and inode flags before the model is written into
//   it, so that the kernel's rules for a write apply to it as to the old
//   file; a new result gets what a plain create gives. A save that fails
//   before the rename ends the run with the previous result whole; one that
//   fails after it (the close, the folder's sync), with the new result in
//   place. A signal that comes while the new file is named and renamed ends
//   the run as soon as the new result has its name, before the folder is
//   synced: the new file is on the disk by then, and a power cut leaves the
//   previous or the new result whole.
// - A file that another writer replaces or removes while the save gets
//   ready to replace it is looked up again and the save decided again;
//   after the fourth change it is written in place. A change after the old
//   file's attributes are carried is not noticed: the rename then replaces
//   whatever has the name, where the system lets it (where it does not, the
//   file is written in place, below).
// - Where the file system cannot make a file without a name (NFS, vfat),
//   the new file is the temporary "<name>.XXXXXX" from the start. A failed
//   save removes it, as does any of the ending signals below.
// - A signal the run does not catch (SIGKILL above all, which cannot be
//   caught) can leave a temporary beside the previous result, which it
//   leaves whole: where the file system refuses nameless files, at any
//   moment until the rename, partial while the model is written into it;
//   elsewhere only in the moment between naming the new file and the
//   rename, complete.
// - The signals that end a run are caught, so that they remove the
//   temporary: SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
//   SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, and
//   SIGRTMIN to SIGRTMAX. They are all the signals whose default action
//   ends the process, but for SIGKILL, which cannot be caught; the faults a
//   crash raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
//   SIGABRT); SIGXFSZ, which the run ignores, so that a write past the file
//   size limit fails and is reported as a failed write; and signals 32 and
//   33, which belong to the C library. One the run was started with ignored
//   stays ignored, and one it was started with blocked stays blocked.
// - It is written in place instead where a replacement would leave
//   something else or cannot be made: a file with a second name, a file
//   mounted over the name, one this user may not write (the open then fails
//   as a plain write's does) or only append to, one whose owner, group,
//   attributes or flags a new file could not carry, one whose attributes
//   cannot be read at once because another program holds a lease on it, one
//   in a folder whose names cannot be removed or added or that refuses this
//   user a new name or the rename, one whose name leaves no room for the
//   temporary's suffix (249 bytes or more, or fewer on a file system with
//   shorter names), one whose nameless new file cannot be named, and one
//   that changed four times. It is opened without being emptied, and the
//   open may wait (on another program's lease, or for a reader of a pipe):
//   a signal that comes before the open is done ends the run with the file
//   untouched (a new one, where the open made it, empty). Once the file
//   opened is known to be a regular one, the ending signals wait until it
//   is emptied, written and closed, so that the run ends with the model
//   complete.
void SaveSolution();
