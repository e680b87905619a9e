#pragma once

// What tamo-mount does with its command line before libfuse mounts: answers
// help and version requests itself, refuses a mount point that is not a
// folder, and adds the options it mounts with by default.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libfuse's help and version options in the command line ("-h", "--help",
// "-ho", "-V", "--version"), read as libfuse reads them; empty when there are
// none, and none at all when libfuse cannot read the command line (it has
// said why on standard error).
std::optional<std::vector<std::string>> HelpOrVersionArguments(int argc, char** argv);

// Prints what tamo-mount is and its version, then libfuse's text for the
// arguments, all on standard output. Returns the exit status: 0, or 1 when
// the text could not be written (said on standard error).
int ShowHelpOrVersion(char* program, const std::vector<std::string>& arguments,
                      std::string_view version);

// The mount point that libfuse reads in the arguments, resolved as libfuse
// mounts it, when it is a folder. Otherwise nothing, and the reason, or the
// usage when there is no mount point, has been printed on standard error.
std::optional<std::string> FolderMountPoint(std::vector<char*>& arguments);

// Whether the folder that libfuse's subdir module is to show at the mount's
// root ("-o modules=subdir,subdir=DIR") can be reached as every request will
// reach it: following no link, a relative DIR from the working folder, which
// is "/" once the daemon runs in the background. True as well when the
// module is not asked for; otherwise the reason has been printed on standard
// error, as for a mount point.
bool SubdirIsFolder(std::vector<char*>& arguments);

// The command line for libfuse: the program, "-o" with the default options,
// then the user's arguments, whose options come later and so win. Ends with
// a null pointer, which the count leaves out.
std::vector<char*> LibfuseArguments(int argc, char** argv);

// Checks how the mount is shared with other users (allow_other). Served one
// request at a time (-s), any user could stop it for everyone with a host
// call that waits (a lease on a file of theirs, a FUSE mount of theirs):
// refused, false, with the reason on standard error. A daemon that is not
// root cannot take a requester's ids and serves every user with its own
// rights: it warns so on standard error.
bool SharingIsSound(std::vector<char*>& arguments);
