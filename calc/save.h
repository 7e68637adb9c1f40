// The result save of the calculation programs.
#pragma once

// Writes SolMdd in text form to the file OutName names, or ends the run
// with the NWSave report ("Cannot open <OutName> for writing", or "Cannot
// write to the file, disk full?") and status 1. A save leaves what a plain
// write of the file (opened, truncated, written) would leave: the result
// keeps and loses what a plain write keeps and loses, and where a plain
// write would succeed, so does the save, with one exception: a file that
// is replaced (below) needs room for the new file beside it, and where the
// disk has no room or no inode left for that, the run ends with the write
// report and the previous result whole, which a plain write could have
// emptied and then cut short.
//
// - Symbolic links are followed to their target; in a sticky folder that
//   anyone may write, only links of this user or of the folder's owner.
//   In such a folder a file or pipe of another user is not written at all,
//   whether it was there when the save began or took the name meanwhile.
// - A device, a pipe and an open file named through /proc are written into.
// - A regular file is replaced by a complete new one in one rename, synced
//   to disk before and after. The new file is written without a name and
//   named together with the rename, so that a run ended while it is
//   written leaves the previous result and no temporary. It gets the old
//   file's owner, group, mode, extended attributes (its ACL among them)
//   and inode flags before the model is written into it, so that the
//   kernel's rules for a write apply to it as to the old file; a new result
//   gets what a plain create gives. A save that fails before the rename
//   leaves the previous result whole; a failed sync of the folder after it
//   ends the run with the new result in place. A file that another writer
//   replaces or removes while the save gets ready is looked up again, and
//   the save decided again.
// - Where the file system cannot make a file without a name (NFS, vfat),
//   the new file is the temporary "<name>.XXXXXX" from the start. A signal
//   that ends the run removes it, as does a failed save; a SIGKILL, which
//   cannot be caught, leaves it complete beside the previous result. So
//   does a SIGKILL in the moment between naming a nameless file and the
//   rename. The signals that end a run are every one whose default action
//   ends the process, but SIGKILL, SIGSTOP and the faults a crash raises.
// - It is written in place instead where a replacement would leave
//   something else: a file with a second name, a file mounted over the
//   name, one whose owner, group, attributes or flags a new file could not
//   carry, one only appendable, one in a folder whose names cannot be
//   removed or that refuses this user new names, one whose name leaves no
//   room for the temporary's suffix. The signals that end a run wait while
//   a regular file is written in place, so that the run ends with the model
//   complete; the signal mask the run was started with is kept.
void SaveSolution();
