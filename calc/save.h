// The result save of the calculation programs.
#pragma once

// Writes SolMdd in text form to the file OutName names, or ends the run
// with the NWSave report ("Cannot open <OutName> for writing", or "Cannot
// write to the file, disk full?") and status 1, the previous result whole.
//
// - Symbolic links are followed to their target; in a sticky folder that
//   anyone may write, only links of this user or of the folder's owner.
//   In such a folder an existing file or pipe of another user is not
//   written at all.
// - A device, a pipe and an open file named through /proc are written into.
// - A regular file is replaced by a complete new one in one rename, synced
//   to disk before and after, so that a run killed, failing or ended by
//   SIGINT, SIGTERM or SIGHUP while saving leaves the previous result and
//   no temporary. The new file carries the old one's owner, group, mode and
//   extended attributes (its ACL among them); a new result gets what a
//   plain create gives.
// - It is written in place instead where replacing it would change what
//   it is: a file with a second name, one whose owner, mode or attributes a
//   new file could not carry, one in a folder that refuses this user new
//   names, one whose name leaves no room for the temporary's suffix.
void SaveSolution();
